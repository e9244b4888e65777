// The Windows platform of the link form: serial component and timer on the
// creating thread's message loop, local time, the performance counter, an
// accurate pause and the host's window.
#include "win32.h"
// After <windows.h>, on which it builds.
#include <mmsystem.h>

#include <cstdint>
#include <memory>

#include "loop_timer.h"
#include "seams.h"
#include "serial_port.h"
#include "tap_endpoint.h"

namespace zavo {
namespace {

// Days from 1601-01-01 (the FILETIME origin) to 1899-12-30.
constexpr double kFileTimeToDateDays = 109205.0;
constexpr double kFileTimeTicksPerDay = 864000000000.0;

std::int64_t Counter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

std::int64_t CounterFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart > 0 ? value.QuadPart : 1;
  }();
  return frequency;
}

std::int64_t CounterNs() {
  const std::int64_t count = Counter();
  const std::int64_t frequency = CounterFrequency();
  return count / frequency * 1'000'000'000 + count % frequency * 1'000'000'000 / frequency;
}

// One wait on a high-resolution waitable timer, or false when the system
// has none.
bool WaitHighResolution(std::int64_t ns) {
  const HANDLE timer =
      CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (timer == nullptr) return false;
  LARGE_INTEGER due;
  due.QuadPart = -(ns / 100);  // relative, in 100 ns units
  bool ok = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
  if (ok) ok = WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(timer);
  return ok;
}

class Win32Platform final : public Platform {
 public:
  std::unique_ptr<TComm> CreateComm() override { return std::make_unique<win32::Win32Comm>(); }
  std::unique_ptr<TTimer> CreateTimer() override { return std::make_unique<win32::LoopTimer>(); }

  double Now() override {
    SYSTEMTIME local;
    GetLocalTime(&local);
    FILETIME stamp;
    if (SystemTimeToFileTime(&local, &stamp) == FALSE) return 0.0;
    const std::uint64_t ticks = (std::uint64_t{stamp.dwHighDateTime} << 32) | stamp.dwLowDateTime;
    return static_cast<double>(ticks) / kFileTimeTicksPerDay - kFileTimeToDateDays;
  }

  std::int64_t MonotonicNs() override { return CounterNs(); }
  bool ProcessEnding() override { return win32::ProcessEnding(); }

  // At least ms milliseconds, and not much more: the frame pauses are 3 ms,
  // below the default 15.6 ms tick of the system clock.
  void Sleep(std::uint32_t ms) override {
    const std::int64_t deadline = CounterNs() + std::int64_t{ms} * 1'000'000;
    for (std::int64_t left = deadline - CounterNs(); left > 0; left = deadline - CounterNs()) {
      if (WaitHighResolution(left)) continue;
      timeBeginPeriod(1);
      ::Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
      timeEndPeriod(1);
    }
  }

  void SendMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) override {
    if (window == nullptr || IsWindow(window) == FALSE) return;
    SendMessageW(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
  }

  std::unique_ptr<TapEndpoint> OpenTap(const std::string& portName, TapHub& hub) override {
    return win32::OpenTapEndpoint(portName, "\\\\.\\" + portName, hub);
  }
};

}  // namespace

Platform& DefaultPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace zavo
