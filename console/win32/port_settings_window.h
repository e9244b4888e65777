// 端口设置… on the Win32 API: the dialog laid out by kPortSettingsControls,
// modal to the console window, driving the console core's PortSettings.
#pragma once

#include "form_font.h"  // windows.h, ahead of everything that needs it
//
#include <array>
#include <cstdint>
#include <string>

#include "form_design.h"
#include "port_settings.h"

namespace pelmo {

// Control identifiers: 4000 + the control's place in kPortSettingsControls.
inline constexpr int kFirstPortSettingsId = 4000;
inline constexpr wchar_t kPortSettingsClassName[] = L"TPortSettings";

class PortSettingsWindow {
 public:
  PortSettingsWindow(PortSystem system, std::string title, HFONT font);

  // Shows the dialog for port (1 to 10) until it is closed; the owner is
  // disabled meanwhile, and the library's messages keep being handled.
  void Run(HINSTANCE instance, HWND owner, int32_t port);
  [[nodiscard]] HWND handle() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  [[nodiscard]] HWND Control(std::string_view name) const;
  void ShowPort(int32_t port);
  void Act(bool reset);

  PortSettings settings_;
  std::string title_;
  HFONT font_;
  HWND hwnd_ = nullptr;
  bool done_ = false;
  std::array<HWND, kPortSettingsControls.size()> controls_{};
};

}  // namespace pelmo
