// The tool's commands, run against the library's exports (all but sniff,
// which only listens, and replay, which plays the devices' side). Each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

namespace zavo::cli {

// Parses the arguments (program name excluded) and runs the command.
int Run(const std::vector<std::string>& args);

}  // namespace zavo::cli
