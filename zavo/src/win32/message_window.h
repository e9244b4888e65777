// A message-only window owned by one backend object. Received bursts and
// timer expiries are posted to it from the serial threads or the system, and
// the host's message loop delivers them on the thread that created it.
#pragma once

#include "win32.h"

namespace zavo::win32 {

// First private message of the backend's windows.
inline constexpr UINT kMsgReceived = WM_APP + 0x2B0;
// The blocks a lost line dropped, for the owner thread (lParam: a heap
// object the receiver frees; wParam: unused).
inline constexpr UINT kMsgDropped = WM_APP + 0x2B1;
// The line's echo of what the writer sent (an echo carried in lParam): shown
// to the trace, never a delivery.
inline constexpr UINT kMsgEcho = WM_APP + 0x2B2;

class MessageWindow {
 public:
  // Called on the owner thread for WM_TIMER and for messages from WM_APP
  // upward. The callee may destroy the MessageWindow (and its owner).
  using Handler = void (*)(void* context, UINT message, WPARAM wParam, LPARAM lParam);

  MessageWindow(Handler handler, void* context);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Null when the window could not be created.
  [[nodiscard]] HWND handle() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  Handler handler_;
  void* context_;
  HWND hwnd_ = nullptr;
};

// The backend's own module (Zavo.dll, or the program it is linked into).
HMODULE ThisModule();

}  // namespace zavo::win32
