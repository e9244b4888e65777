// The clocks and the pause, kept apart from the rest of the backend: the
// platform's pause and the writer's pacing use the same ones.
#pragma once

#include <cstdint>

namespace zavo::win32 {

// The performance counter in nanoseconds.
std::int64_t MonotonicNs();

// Blocks the calling thread for at least ns nanoseconds and not much more,
// also below the system clock's default 15.6 ms tick.
void SleepNs(std::int64_t ns);

}  // namespace zavo::win32
