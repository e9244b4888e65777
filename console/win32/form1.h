// Form1, the console's main window on the Win32 API (wide-character
// functions): the controls of the console's design, the view the console
// logic works on, and the handler of the library's caller-event message.
#pragma once

#include "form_font.h"  // windows.h, ahead of everything that needs it
//
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "console_form.h"
#include "form_design.h"
#include "monitor_window.h"
#include "port_tooltip.h"
#include "win_text.h"

namespace pelmo {

// Control identifiers: 1000 + the control's place in kFormControls, so a
// test program driving the window finds each control by its design name.
inline constexpr int kFirstControlId = 1000;
inline constexpr wchar_t kForm1ClassName[] = L"TForm1";
// The log's context menu items: 2000 + the item's place in kLogMenu.
inline constexpr int kFirstLogMenuId = 2000;
// The window's menu items: 3000 + the item's place in kFormMenu.
inline constexpr int kFirstFormMenuId = 3000;

class Form1 final : public ConsoleView {
 public:
  Form1(ConsoleLibrary& library, std::string title);
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Creates the window and its controls; false when that failed.
  bool Create(HINSTANCE instance);
  [[nodiscard]] HWND handle() const { return hwnd_; }
  [[nodiscard]] HWND MonitorHandle() const { return monitor_ ? monitor_->handle() : nullptr; }

  // Keys the window takes before the dialog navigation does (F2 opens the
  // monitor). True when the message was used.
  bool PreTranslate(const MSG& msg);

  // ConsoleView.
  [[nodiscard]] std::optional<int> SelectedPortIndex() const override;
  [[nodiscard]] std::string EditText(Edit edit) const override;
  void SetEditText(Edit edit, const std::string& text) override;
  void ClearLog() override;
  void AppendLogLine(const std::string& line) override;
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void ShowEvaluatorGroup(bool shown) override;
  void ShowMonitor() override;
  void ShowPortSettings(int32_t port) override;

 private:
  // The window's own menu at screen point x, y (-1, -1: from the keyboard).
  void ShowFormMenu(int x, int y);
  // The log's window procedure, ahead of the edit's own.
  static LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void ShowLogMenu(int x, int y);
  void LogMenuCommandChosen(LogMenuCommand command);
  void SaveLog();
  void CreatePortTooltip();
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  [[nodiscard]] HWND Control(std::string_view name) const;
  [[nodiscard]] HWND EditControl(Edit edit) const;

  ConsoleForm form_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HINSTANCE instance_ = nullptr;
  HWND portTooltip_ = nullptr;
  WNDPROC memoProc_ = nullptr;
  std::wstring portTooltipText_;  // read by the tooltip after the notification returns
  std::array<HWND, kFormControls.size()> controls_{};
  std::unique_ptr<MonitorWindow> monitor_;
};

// The device each port opens on Windows and whether the system has it.
PortMapping SystemPortLookup(int32_t port);

}  // namespace pelmo
