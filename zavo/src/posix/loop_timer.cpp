#include "loop_timer.h"

#include <functional>

namespace zavo::posix {

LoopTimer::LoopTimer() : window_(CreateLoopWindow(nullptr, nullptr)) {}

LoopTimer::~LoopTimer() {
  DestroyLoopWindow(window_);
}

// A new interval starts a fresh period when the timer runs.
void LoopTimer::SetInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) {
    Stop();
    Start();
  }
}

// Enabling a running timer changes nothing; enabling a stopped one starts
// a fresh period.
void LoopTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    Start();
  } else {
    Stop();
  }
}

// An interval of 0 leaves an enabled timer that never fires.
void LoopTimer::Start() {
  if (interval_ == 0) return;
  id_ = StartLoopTimer(window_, interval_, [this] { Fire(); });
}

void LoopTimer::Stop() {
  if (id_ == 0) return;
  StopLoopTimer(window_, id_);
  id_ = 0;
}

void LoopTimer::Fire() {
  // A copy: the handler may disable or destroy this timer.
  const std::function<void()> handler = OnTimer;
  if (handler) handler();
}

}  // namespace zavo::posix
