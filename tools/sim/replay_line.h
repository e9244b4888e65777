// The simulator's replay: plays the devices' frames of a capture on its line
// at their captured offsets, hears the host's answers and says what differs
// (the schedule and the comparison are the replay library's; this is the
// line, the clock and the output).
//
// The replay begins once a host is there: on a network line when a client
// connects; on a pseudo-terminal or a device, which cannot tell, at the
// host's first bytes (a host shows its displays as it opens the port) or at
// a line on standard input, whichever comes first. Output lines:
//   HH:MM:SS.mmm tx frame N <what> [<hex>]   a captured frame played
//   HH:MM:SS.mmm rx [<hex>]                  bytes the host wrote
//   <a finding>                              with --compare, as each frame's answers are in
// and at the end the report, or with --json one JSON object.
#pragma once

#include <functional>
#include <string>

#include "console.h"
#include "replay.h"
#include "serial_device.h"

namespace zavo::sim {

struct ReplaySettings {
  replay::Options options;
  bool live = false;  // --compare: each frame's findings as they are in
  bool json = false;
};

// Returns the exit status: replay::kExitSame, kExitDiffers; 1 also when the
// line went away or the replay was stopped before its end.
int RunReplay(SerialDevice& device, Console& console, const replay::Plan& plan, const ReplaySettings& settings,
              const std::function<void(const std::string&)>& print);

}  // namespace zavo::sim
