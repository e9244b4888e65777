/*
 * Reads the performance counter as nanoseconds and builds the pause on it, which waits, then
 * measures again until its deadline has passed.
 */
#include "clock.h"

#include "win32.h"
// After <windows.h>, on which it builds.
#include <mmsystem.h>

namespace zavo::win32 {
namespace {

std::int64_t Counter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

std::int64_t CounterFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    // MonotonicNs divides by this, so it must not be zero.
    return value.QuadPart > 0 ? value.QuadPart : 1;
  }();
  return frequency;
}

// One wait on a high-resolution waitable timer, or false when the system
// has none.
bool WaitHighResolution(std::int64_t ns) {
  const HANDLE timer =
      CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (timer == nullptr) return false;
  LARGE_INTEGER due;
  // Below 100 ns this is 0, which expires at once; SleepNs then measures again.
  due.QuadPart = -(ns / 100);  // relative, in 100 ns units
  bool ok = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
  if (ok) ok = WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(timer);
  return ok;
}

}  // namespace

std::int64_t MonotonicNs() {
  const std::int64_t count = Counter();
  const std::int64_t frequency = CounterFrequency();
  // Seconds and remainder are scaled apart: at 10 MHz, count * 1'000'000'000 would overflow after
  // about 15 minutes.
  return count / frequency * 1'000'000'000 + count % frequency * 1'000'000'000 / frequency;
}

void SleepNs(std::int64_t ns) {
  const std::int64_t deadline = MonotonicNs() + ns;
  for (std::int64_t left = ns; left > 0; left = deadline - MonotonicNs()) {
    if (WaitHighResolution(left)) continue;
    // The finer tick is held only for this sleep; 1'200'000 ns left rounds up to 2 ms.
    timeBeginPeriod(1);
    ::Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
    timeEndPeriod(1);
  }
}

}  // namespace zavo::win32
