#include "loop_timer.h"

#include <functional>

namespace zavo::win32 {
namespace {
constexpr UINT_PTR kTimerId = 1;
}  // namespace

LoopTimer::LoopTimer() : window_(&LoopTimer::OnMessage, this) {}

LoopTimer::~LoopTimer() {
  if (window_.handle() != nullptr) KillTimer(window_.handle(), kTimerId);
}

void LoopTimer::SetInterval(std::uint32_t ms) {
  Apply(rule_.SetInterval(ms));
}

void LoopTimer::SetEnabled(bool enabled) {
  Apply(rule_.SetEnabled(enabled));
}

void LoopTimer::Apply(TimerEnableRule::Change change) {
  if (window_.handle() == nullptr) return;
  if (change.stop) KillTimer(window_.handle(), kTimerId);
  if (change.start) SetTimer(window_.handle(), kTimerId, rule_.Interval(), nullptr);
}

void LoopTimer::OnMessage(void* context, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (message != WM_TIMER || wParam != kTimerId) return;
  auto* self = static_cast<LoopTimer*>(context);
  // A WM_TIMER already queued when the timer was stopped.
  if (!self->rule_.Enabled()) return;
  try {
    // A copy: the handler may disable or destroy this timer.
    const std::function<void()> handler = self->OnTimer;
    if (handler) handler();
  } catch (...) {
    // Nothing may unwind into the system's message dispatch.
  }
}

}  // namespace zavo::win32
