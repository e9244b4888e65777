// The capture reader on any bytes: a file handed to zavo-sim --replay or
// zavo replay comes from a branch far away and may be anything. Besides
// crashes, checks that what is read is what a replay can rely on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pcapng_read.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const zavo::pcapng::ReadResult read = zavo::pcapng::ReadCapture(file);
  Require(read.ok == read.error.empty());
  std::size_t bytes = 0;
  for (const auto& packet : read.capture.packets) {
    Require(packet.cause >= 0 && packet.cause <= 255);
    bytes += packet.bytes.size();
  }
  Require(bytes <= size);
  return 0;
}
