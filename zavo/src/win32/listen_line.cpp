#include "listen_line.h"

namespace zavo {

// Listening beside a running host needs a second adapter opened without
// taking it; this build offers it on Linux only.
std::unique_ptr<ListenLine> ListenLine::Open(const std::string& /*device*/, std::string& error) {
  error = "sniff is not available on Windows; run it on a Linux machine with a second adapter on the bus";
  return nullptr;
}

}  // namespace zavo
