/*
 * Turns rule_'s answers to interval and enable changes into stops and starts of a loop timer,
 * whose expiry reaches OnTimer through Fire.
 */
#include "loop_timer.h"

#include <functional>

namespace zavo::posix {

LoopTimer::LoopTimer() : window_(CreateLoopWindow(nullptr, nullptr)) {}

LoopTimer::~LoopTimer() {
  DestroyLoopWindow(window_);
}

void LoopTimer::SetInterval(std::uint32_t ms) {
  Apply(rule_.SetInterval(ms));
}

void LoopTimer::SetEnabled(bool enabled) {
  Apply(rule_.SetEnabled(enabled));
}

void LoopTimer::Apply(TimerEnableRule::Change change) {
  // Stopping first lets a change with both flags restart the timer, its next expiry a full
  // interval away.
  if (change.stop && id_ != 0) {
    StopLoopTimer(window_, id_);
    id_ = 0;
  }
  if (change.start) id_ = StartLoopTimer(window_, rule_.Interval(), [this] { Fire(); });
}

void LoopTimer::Fire() {
  // A copy: the handler may disable or destroy this timer.
  const std::function<void()> handler = OnTimer;
  if (handler) handler();
}

}  // namespace zavo::posix
