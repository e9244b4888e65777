// zavo replay: a capture's device frames played on a serial port cabled to
// a host's, for a technician without the simulator at hand. The schedule
// and the comparison are the replay library's, as zavo-sim --replay's.
#pragma once

#include "cli.h"

namespace zavo::cli {

// Returns 0 when the host answered as captured, 1 when something differs
// or the port failed, 2 when the capture cannot be used.
int RunReplay(const Invocation& inv);

}  // namespace zavo::cli
