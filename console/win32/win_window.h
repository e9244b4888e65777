// What Pelmo's windows share: their window class, the window procedure
// (each window object rides in its HWND's user data from WM_NCCREATE on, and
// gets every message after that) and reading a control's text.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

namespace pelmo {

inline std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// Registers a window class of the console: the arrow cursor and the dialog
// colour, with proc as its procedure. Answers 0 when it fails, as it does
// harmlessly for a class registered before.
inline ATOM RegisterFormClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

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
