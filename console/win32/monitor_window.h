// The line monitor 报文监视 on the Win32 API: a thin view of the console's
// monitor controller, with its controls from the shared design and an
// owner-data list view that asks the controller for the cells it draws, so
// a hundred thousand lines cost no more than ten. The statistics beside it
// are another such list, and a timer lets the controller take what an
// attached host sent.
#pragma once

#include "form_font.h"  // windows.h, ahead of the common controls
//
#include <commctrl.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "form_design.h"
#include "monitor_controller.h"

namespace pelmo {

inline constexpr wchar_t kMonitorClassName[] = L"TMonitorForm";
// Control identifiers: 1000 + the control's place in kMonitorControls.
inline constexpr int kFirstMonitorControlId = 1000;

class MonitorWindow final : public MonitorObserver, public MonitorView {
 public:
  // host is the console's attachment to a running host's line.
  MonitorWindow(MonitorModel& model, HostAttachment* host, HFONT font);
  ~MonitorWindow() override;
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;

  // Shows the window, creating it the first time.
  void Show(HINSTANCE instance, HWND owner);
  [[nodiscard]] HWND handle() const { return hwnd_; }

  // MonitorObserver
  void WillAppend(std::size_t first, std::size_t count) override;
  void WillRemoveFromFront(std::size_t count) override;
  void WillReset() override;
  void Changed() override;

  // MonitorView
  void SetPauseCaption(std::string_view caption) override;
  std::string FilterText() const override;
  std::vector<std::size_t> SelectedRows() const override;
  void CopyToClipboard(const std::string& text) override;
  std::optional<MonitorSaveChoice> AskSavePath() override;
  bool ConfirmReplace(const std::string& path) override;
  std::optional<std::string> AskCapturePath() override;
  void ShowError(std::string_view caption, const std::string& text) override;
  void SetTitle(const std::string& title) override;
  void SetAttachCaption(std::string_view caption) override;
  std::optional<std::size_t> AskAttachPort(const std::vector<AttachCandidate>& candidates) override;
  void ShowStats(bool shown) override;
  void StatsChanged() override;
  void ShowLines(bool shown, const std::vector<std::string>& choices, std::size_t selected) override;
  std::size_t LineChoice() const override;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool Create(HINSTANCE instance, HWND owner);
  [[nodiscard]] HWND Control(std::string_view name) const;
  void FillItem(NMLVDISPINFOW& info);
  void FillStatsItem(NMLVDISPINFOW& info);
  LRESULT DrawStatsItem(NMLVCUSTOMDRAW& draw) const;
  // rightAligned, when given, says which columns line up at the right.
  void AddColumns(HWND list, std::size_t count, std::string_view (*caption)(std::size_t), int (*width)(std::size_t),
                  bool (*rightAligned)(std::size_t) = nullptr);
  void Layout();

  MonitorModel& model_;
  MonitorController controller_;
  HFONT font_;
  HWND hwnd_ = nullptr;
  std::array<HWND, kMonitorControls.size()> controls_{};
  std::wstring itemText_;    // the text of the last cell asked for; the list view reads it after we return
  bool following_ = true;    // whether the newest row is in view
  int statsGrowth_ = 0;      // how much wider the client area became for the statistics
  bool lineColumn_ = false;  // the line column is in the list
};

}  // namespace pelmo
