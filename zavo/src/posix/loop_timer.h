// TTimer on the message loop: a repeating timer whose expiry runs OnTimer
// on the thread that created it.
#pragma once

#include <cstdint>

#include "message_loop.h"
#include "seams.h"
#include "serial_core.h"

namespace zavo::posix {

class LoopTimer final : public TTimer {
 public:
  // Binds the timer to the calling thread's message loop.
  LoopTimer();
  ~LoopTimer() override;

  void SetInterval(std::uint32_t ms) override;
  void SetEnabled(bool enabled) override;
  [[nodiscard]] bool Enabled() const override { return rule_.Enabled(); }

 private:
  void Apply(TimerEnableRule::Change change);
  void Fire();

  ZavoWindow window_ = 0;  // hidden window: destroying it stops the timer for good
  TimerId id_ = 0;
  TimerEnableRule rule_;
};

}  // namespace zavo::posix
