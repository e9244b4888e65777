// The platform of the POSIX build: termios serial component, timers and
// notifications on the library's message loop, the monotonic clock.
#include <memory>

#include "clock.h"
#include "loop_timer.h"
#include "message_loop.h"
#include "port_info.h"
#include "seams.h"
#include "serial_port.h"
#include "tap_endpoint.h"

namespace zavo {
namespace {

class PosixPlatform final : public Platform {
 public:
  std::unique_ptr<TComm> CreateComm() override { return std::make_unique<posix::PosixComm>(); }
  std::unique_ptr<TTimer> CreateTimer() override { return std::make_unique<posix::LoopTimer>(); }
  double Now() override { return posix::LocalNowDays(); }
  std::int64_t MonotonicNs() override { return posix::MonotonicNs(); }
  void Sleep(std::uint32_t ms) override { posix::SleepMs(ms); }
  void SendMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) override {
    if (window == 0) return;
    posix::SendLoopMessage(window, message, wParam, lParam);
  }
  std::unique_ptr<TapEndpoint> OpenTap(const std::string& portName, TapHub& hub, std::string& why) override {
    return posix::OpenTapEndpoint(portName, DevicePathForPort(portName), hub, why);
  }
};

}  // namespace

// Never destroyed: the module behind the exports is a static created after
// it and may still use it while the process exits.
Platform& DefaultPlatform() {
  static auto* platform = new PosixPlatform;
  return *platform;
}

}  // namespace zavo
