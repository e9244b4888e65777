// What the simulator waits on and talks through on Linux: descriptors, as
// poll takes them.
#pragma once

namespace zavo::sim {

using WaitHandle = int;
inline constexpr WaitHandle kNoWait = -1;
using Socket = int;
inline constexpr Socket kNoSocket = -1;

}  // namespace zavo::sim
