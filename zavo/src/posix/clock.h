// The clocks and the pause, kept apart from the rest of the backend so the
// pause benchmark measures exactly the code the library runs.
#pragma once

#include <cstdint>

namespace zavo::posix {

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t MonotonicNs();

// Local date and time as days since 1899-12-30, the fraction the time of
// day, to the millisecond.
double LocalNowDays();

// Blocks the calling thread for ms milliseconds against an absolute
// deadline, so signals arriving meanwhile do not stretch the pause.
void SleepMs(std::uint32_t ms);

// For its lifetime the calling thread wakes from its timed waits with the
// least timer slack the kernel allows, instead of up to 50 us late; then it
// gets back what the host had set. The pauses and the link form's waits
// for a burst hold one.
class LeastTimerSlack {
 public:
  LeastTimerSlack();
  ~LeastTimerSlack();
  LeastTimerSlack(const LeastTimerSlack&) = delete;
  LeastTimerSlack& operator=(const LeastTimerSlack&) = delete;

 private:
  int previous_;
};

}  // namespace zavo::posix
