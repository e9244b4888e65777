#include "loop_timer.h"

#include <functional>

namespace zavo::win32 {
namespace {
constexpr UINT_PTR kTimerId = 1;
}  // namespace

LoopTimer::LoopTimer() : window_(&LoopTimer::OnMessage, this) {}

LoopTimer::~LoopTimer() {
  SetEnabled(false);
}

void LoopTimer::Start() {
  // A zero interval keeps the timer enabled but silent.
  if (interval_ > 0 && window_.handle() != nullptr) SetTimer(window_.handle(), kTimerId, interval_, nullptr);
}

void LoopTimer::SetInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (!enabled_) return;
  KillTimer(window_.handle(), kTimerId);
  Start();
}

void LoopTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;  // enabling a running timer keeps its period
  enabled_ = enabled;
  if (enabled) {
    Start();
  } else if (window_.handle() != nullptr) {
    KillTimer(window_.handle(), kTimerId);
  }
}

void LoopTimer::OnMessage(void* context, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (message != WM_TIMER || wParam != kTimerId) return;
  auto* self = static_cast<LoopTimer*>(context);
  if (!self->enabled_) return;
  try {
    // A copy: the handler may disable or destroy this timer.
    const std::function<void()> handler = self->OnTimer;
    if (handler) handler();
  } catch (...) {
    // Nothing may unwind into the system's message dispatch.
  }
}

}  // namespace zavo::win32
