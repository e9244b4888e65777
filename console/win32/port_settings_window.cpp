/*
 * Runs a modal dialog that shows and changes the device target of one serial port at a time. Run
 * builds the window and its controls, fills both combo boxes and pumps messages itself until done_
 * is set. Window messages reach Handle through Proc; a new port choice refreshes the display,
 * while the save and reset buttons go through Act to settings_. Closing only sets done_, so Run
 * alone destroys the window.
 */
#include "port_settings_window.h"

#include <utility>

#include "console_texts.h"
#include "controls.h"
#include "win_text.h"
#include "win_window.h"

namespace pelmo {

PortSettingsWindow::PortSettingsWindow(PortSystem system, std::string title, HFONT font)
    : settings_(std::move(system)), title_(std::move(title)), font_(font) {}

HWND PortSettingsWindow::Control(std::string_view name) const {
  return FindControl(kPortSettingsControls, controls_, name);
}

void PortSettingsWindow::Run(HINSTANCE instance, HWND owner, int32_t port) {
  // Fails harmlessly when the class was registered before.
  RegisterFormClass(instance, kPortSettingsClassName, &PortSettingsWindow::Proc);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  RECT outer{0, 0, kPortSettingsClientWidth, kPortSettingsClientHeight};
  // Grows the client size to the outer size; left and top turn negative, so the width below has to
  // be right minus left.
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT ownerRect{};
  GetWindowRect(owner, &ownerRect);
  hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kPortSettingsClassName, Widen(std::string(kPortSettingsCaption)).c_str(),
                          style, ownerRect.left + 40, ownerRect.top + 40, outer.right - outer.left,
                          outer.bottom - outer.top, owner, nullptr, instance, this);
  if (hwnd_ == nullptr) return;
  if (!CreateControls(kPortSettingsControls, hwnd_, instance, kFirstPortSettingsId, font_, controls_)) {
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return;
  }
  const HWND ports = Control("ComboBox1");
  for (int32_t n = 1; n <= kLibraryPorts; ++n) {
    SendMessageW(ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(ShownPortName(n)).c_str()));
  }
  const HWND devices = Control("ComboBox2");
  for (const DeviceChoice& choice : settings_.Choices()) {
    SendMessageW(devices, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(choice.label).c_str()));
  }
  // Ports count from 1 and list entries from 0, so port 3 selects entry 2. Selecting by message
  // sends no CBN_SELCHANGE, hence the explicit ShowPort.
  SendMessageW(ports, CB_SETCURSEL, static_cast<WPARAM>(port - 1), 0);
  ShowPort(port);

  // Modal: the owner takes no input until the dialog is closed, while the
  // thread's messages (the library's among them) go on being handled.
  EnableWindow(owner, FALSE);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  SetFocus(devices);
  MSG msg{};
  while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(hwnd_, &msg) != FALSE) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // This loop has swallowed the WM_QUIT, so it is posted again for the caller's loop to end too.
  if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
  // The owner is enabled before the dialog goes; a disabled owner could not be activated, and
  // another program's window might come to the front.
  EnableWindow(owner, TRUE);
  SetActiveWindow(owner);
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

void PortSettingsWindow::ShowPort(int32_t port) {
  SetWindowTextW(Control("ComboBox2"), Widen(settings_.ShownTarget(port)).c_str());
  SetWindowTextW(Control("Label3"), Widen(settings_.CurrentText(port)).c_str());
}

// Saves the device box's text, or resets the port, for the port selected now. An error leaves the
// fields untouched for another try; success reads the stored state back before showing any note.
void PortSettingsWindow::Act(bool reset) {
  const auto port = static_cast<int32_t>(SendMessageW(Control("ComboBox1"), CB_GETCURSEL, 0, 0)) + 1;
  const std::string error =
      reset ? settings_.Reset(port) : settings_.Save(port, Narrow(WindowText(Control("ComboBox2"))));
  if (!error.empty()) {
    MessageBoxW(hwnd_, Widen(error).c_str(), Widen(title_).c_str(), MB_OK | MB_ICONSTOP);
    return;
  }
  ShowPort(port);
  if (const std::string note = settings_.EnvironmentNote(port); !note.empty()) {
    MessageBoxW(hwnd_, Widen(note).c_str(), Widen(title_).c_str(), MB_OK);
  }
}

LRESULT CALLBACK PortSettingsWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ForwardToWindow(hwnd, message, wParam, lParam, &PortSettingsWindow::Handle);
}

LRESULT PortSettingsWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      // Esc arrives from IsDialogMessageW as IDCANCEL, which is 2, so its index is 2 - 4000 =
      // -3998 and it lands in the out-of-range branch.
      const int index = LOWORD(wParam) - kFirstPortSettingsId;
      if (index < 0 || index >= static_cast<int>(kPortSettingsControls.size())) {
        if (LOWORD(wParam) == IDCANCEL) done_ = true;  // Esc
        break;
      }
      const std::string_view name = kPortSettingsControls[static_cast<std::size_t>(index)].name;
      if (name == "ComboBox1" && HIWORD(wParam) == CBN_SELCHANGE) {
        ShowPort(static_cast<int32_t>(SendMessageW(Control("ComboBox1"), CB_GETCURSEL, 0, 0)) + 1);
        return 0;
      }
      if (HIWORD(wParam) != BN_CLICKED) break;
      if (name == "Button1") Act(false);
      if (name == "Button2") Act(true);
      if (name == "Button3") done_ = true;
      return 0;
    }
    case WM_CLOSE:
      done_ = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace pelmo
