// The link form's timer: a window timer on a message-only window of the
// creating thread, so its expiry arrives through that thread's message loop.
#pragma once

#include <cstdint>

#include "message_window.h"
#include "seams.h"
#include "serial_core.h"

namespace zavo::win32 {

class LoopTimer final : public TTimer {
 public:
  LoopTimer();
  ~LoopTimer() override;

  void SetInterval(std::uint32_t ms) override;
  void SetEnabled(bool enabled) override;
  [[nodiscard]] bool Enabled() const override { return rule_.Enabled(); }

 private:
  static void OnMessage(void* context, UINT message, WPARAM wParam, LPARAM lParam);
  void Apply(TimerEnableRule::Change change);

  MessageWindow window_;
  TimerEnableRule rule_;
};

}  // namespace zavo::win32
