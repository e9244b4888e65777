// The window procedure of Pelmo's windows: each window object rides in its
// HWND's user data from WM_NCCREATE on, and gets every message after that.
#pragma once

#include <windows.h>

namespace pelmo {

template <class Window>
LRESULT ForwardToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                        LRESULT (Window::*handle)(UINT, WPARAM, LPARAM)) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before CreateWindowExW has returned the handle, and after the
  // object let go of it, get the system's default handling.
  if (self == nullptr || self->handle() == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  try {
    return (self->*handle)(message, wParam, lParam);
  } catch (...) {
    // Nothing may unwind into the system's message dispatch.
    return 0;
  }
}

}  // namespace pelmo
