// zavo: the caller line from a terminal, for counters without a desktop
// and for technicians over SSH.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zavo::cli::Run(args);
}
