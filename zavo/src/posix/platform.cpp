// The platform of the POSIX build: termios serial component, timers and
// notifications on the library's message loop, the monotonic clock.
#include <memory>

#include "clock.h"
#include "loop_timer.h"
#include "message_loop.h"
#include "seams.h"
#include "serial_port.h"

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
};

}  // namespace

// Never destroyed: the module behind the exports is a static created after
// it and may still use it while the process exits.
Platform& DefaultPlatform() {
  static auto* platform = new PosixPlatform;
  return *platform;
}

}  // namespace zavo
