#include "host_loop.h"

#include <windows.h>

#include <chrono>

namespace zavo::cli {
namespace {

volatile LONG stopRequested = 0;

BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  // Ctrl-C, Ctrl-Break, the console closing: all end the run the same way.
  InterlockedExchange(&stopRequested, 1);
  return TRUE;
}

constexpr wchar_t kClassName[] = L"ZavoToolHost";

class Win32HostLoop final : public HostLoop {
 public:
  explicit Win32HostLoop(std::function<void()> onEvent) : onEvent_(std::move(onEvent)) {}
  ~Win32HostLoop() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  Win32HostLoop(const Win32HostLoop&) = delete;
  Win32HostLoop& operator=(const Win32HostLoop&) = delete;

  bool Start() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Win32HostLoop::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);  // already registered is fine
    // A message-only window: the library needs a window to tell, the
    // terminal has nothing to show.
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, this);
    return window_ != nullptr;
  }

  [[nodiscard]] ZavoWindow window() const override { return window_; }

  void RunFor(int ms) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (stopRequested == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 100 ? left : 100), QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32HostLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == ZAVO_WM_CALLER_EVENT) {
      if (wParam == 1 && lParam == 1 && self != nullptr && self->onEvent_) self->onEvent_();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  std::function<void()> onEvent_;
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<HostLoop> HostLoop::Create(std::function<void()> onEvent, std::string& error) {
  auto loop = std::make_unique<Win32HostLoop>(std::move(onEvent));
  if (!loop->Start()) {
    error = "cannot create the window the library reports calls to";
    return nullptr;
  }
  return loop;
}

void PrepareTerminal() {
  SetConsoleOutputCP(CP_UTF8);
}

void InstallStopHandlers() {
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool StopRequested() {
  return stopRequested != 0;
}

}  // namespace zavo::cli
