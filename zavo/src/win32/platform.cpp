// The Windows platform of the link form: serial component and timer on the
// creating thread's message loop, local time, the performance counter, an
// accurate pause and the host's window.
#include <cstdint>
#include <memory>

#include "clock.h"
#include "loop_timer.h"
#include "seams.h"
#include "serial_port.h"
#include "tap_endpoint.h"
#include "win32.h"

namespace zavo {
namespace {

// Days from 1601-01-01 (the FILETIME origin) to 1899-12-30.
constexpr double kFileTimeToDateDays = 109205.0;
constexpr double kFileTimeTicksPerDay = 864000000000.0;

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

  std::int64_t MonotonicNs() override { return win32::MonotonicNs(); }
  // The threads are gone by then and waiting for them, under the loader
  // lock, could never finish.
  bool ProcessEnding() override {
    using Query = BOOLEAN(WINAPI*)();
    static const Query query = [] {
      const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      const FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
      return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(proc));
    }();
    return query != nullptr && query() != FALSE;
  }

  // At least ms milliseconds, and not much more: the frame pauses are 3 ms,
  // below the default 15.6 ms tick of the system clock.
  void Sleep(std::uint32_t ms) override { win32::SleepNs(std::int64_t{ms} * 1'000'000); }

  void SendMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) override {
    if (window == nullptr || IsWindow(window) == FALSE) return;
    SendMessageW(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
  }

  std::unique_ptr<TapEndpoint> OpenTap(const std::string& portName, TapHub& hub, std::string& why) override {
    return win32::OpenTapEndpoint(portName, DevicePathForPort(portName), hub, why);
  }
};

}  // namespace

Platform& DefaultPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace zavo
