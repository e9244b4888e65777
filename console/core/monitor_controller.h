// What the line monitor's controls do, apart from any window toolkit: the
// columns and their cells, pause, clear, copy, save, the address filter,
// attaching to a running host's line and the per-device statistics.
// Each toolkit's monitor window is a view that hands its controls' events to
// one controller, as ConsoleForm does for the main window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_attachment.h"
#include "monitor_model.h"

namespace pelmo {

enum class MonitorSaveType { kText, kCsv, kPcapng };

// Where the technician chose to save, and which of the dialog's types.
struct MonitorSaveChoice {
  std::string path;
  MonitorSaveType type = MonitorSaveType::kText;
};

// How a row of the statistics stands out: a device that refused repeats
// asks for a look; wrong check bytes and noise on the line are faults.
// A heading row names the line whose table follows.
enum class StatsMark { kNone, kWarning, kFault, kLine };

// What the controller needs of a monitor window.
class MonitorView {
 public:
  virtual ~MonitorView() = default;
  virtual void SetPauseCaption(std::string_view caption) = 0;
  virtual std::string FilterText() const = 0;
  // The selected rows, any order.
  virtual std::vector<std::size_t> SelectedRows() const = 0;
  virtual void CopyToClipboard(const std::string& text) = 0;
  // The system's save dialog; none when the technician cancels. It does not
  // ask about replacing a file: the name written may still gain the chosen
  // type's extension, and ConfirmReplace asks about that name.
  virtual std::optional<MonitorSaveChoice> AskSavePath() = 0;
  // Whether the file at path, which exists, may be replaced.
  virtual bool ConfirmReplace(const std::string& path) = 0;
  // The system's open dialog for a capture file (UTF-8 path); none when the
  // technician cancels.
  virtual std::optional<std::string> AskCapturePath() = 0;
  virtual void ShowError(std::string_view caption, const std::string& text) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetAttachCaption(std::string_view caption) = 0;
  // Which of the ports to attach to (their names shown); none when the
  // technician cancels.
  virtual std::optional<std::size_t> AskAttachPort(const std::vector<AttachCandidate>& candidates) = 0;
  // Shows or hides the statistics list (ListView2), growing the window to
  // the right to hold it or back.
  virtual void ShowStats(bool shown) = 0;
  // The statistics changed: the list redraws (its row count may differ).
  virtual void StatsChanged() = 0;
  // Rows of several lines are held (shown true) or only of one: the list
  // shows or hides its line column (MonitorController::kLineColumn) and the
  // line filter (ComboBox1 with Label3) with the choices given, the one at
  // selected chosen.
  virtual void ShowLines(bool /*shown*/, const std::vector<std::string>& /*choices*/, std::size_t /*selected*/) {}
  // The line filter's chosen item: 0 for every line.
  virtual std::size_t LineChoice() const { return 0; }
};

class MonitorController {
 public:
  // host, when given, is the console's attachment to a host's line; without
  // it 附加到主机… says there is none.
  MonitorController(MonitorModel& model, MonitorView& view, HostAttachment* host = nullptr);

  // The list's columns and the text of one cell of a shown row. The designed
  // columns come first; after them the line column, which the list shows
  // first and only while rows of several lines are held.
  static constexpr std::size_t kLineColumn = 4;
  static std::size_t ColumnCount();
  static std::string_view ColumnCaption(std::size_t column);
  static int ColumnWidth(std::size_t column);
  // The width now: with the line column shown, the bytes column is narrower
  // by the line column's width, so the meaning keeps what it had.
  [[nodiscard]] int ShownColumnWidth(std::size_t column) const;
  [[nodiscard]] std::string Cell(std::size_t row, std::size_t column) const;
  [[nodiscard]] std::size_t RowCount() const { return model_.RowCount(); }

  // A control of the monitor's design was clicked or, for the address
  // edit, changed. Names of other controls are ignored.
  void ControlEvent(std::string_view control);

  void TogglePause();
  // Empties the list; a capture shown gives way to the line again.
  void Clear();
  // The selected rows, or every shown row when none is selected.
  void Copy();
  void Save();
  // An empty or unreadable address shows every line.
  void FilterChanged(const std::string& text);
  // The line filter's item at choice: 0 shows every line, 1 the first line
  // held, and so on.
  void LineChosen(std::size_t choice);
  // Rows of several lines are held: the line column and filter show.
  [[nodiscard]] bool LinesShown() const { return !lineChoiceSources_.empty(); }
  // The line filter's items: every line, then each line held.
  [[nodiscard]] std::vector<std::string> LineChoices() const;

  // Attaches to a host's port, asking which when several publish a tap; or,
  // while attached, detaches.
  void AttachOrDetach();
  // Asks for a capture file and shows it in place of the line, read only,
  // with its statistics (detached from a host first).
  void OpenCapture();
  // The same for a capture file's contents already read; name is what the
  // title calls it. Returns the reason when it is no usable capture, empty
  // on success.
  std::string ShowCapture(const std::string& name, std::string_view file);
  // Shows or hides the statistics.
  void ToggleStats();
  [[nodiscard]] bool StatsShown() const { return statsShown_; }

  // The window's timer, a few times a second: takes what a host sent, and
  // brings the title, the attach button and the statistics up to date.
  void Tick();

  // The statistics: the columns, one row per device address seen in
  // address order, then the noise rows. With rows of several lines held,
  // each line has a table of its own, one below the other, headed by a
  // row naming it (StatsMark::kLine): its noise and its echo are its own.
  static std::size_t StatsColumnCount();
  static std::string_view StatsColumnCaption(std::size_t column);
  static int StatsColumnWidth(std::size_t column);
  static bool StatsColumnRightAligned(std::size_t column);
  [[nodiscard]] std::size_t StatsRowCount() const { return stats_.size(); }
  [[nodiscard]] std::string StatsCell(std::size_t row, std::size_t column) const;
  [[nodiscard]] StatsMark StatsRowMark(std::size_t row) const;

  // Writes the shown rows to path: CSV for a .csv file, a capture for a
  // .pcapng file, text otherwise. Returns the reason when that failed, empty
  // on success.
  std::string SaveTo(const std::string& path) const;

  // The title as it should be now.
  [[nodiscard]] std::string Title() const;

  MonitorModel& Model() { return model_; }

  // What the save dialog proposes: a file name with the date and time
  // (local time now, days since 1899-12-30) and the type last saved.
  MonitorSaveChoice ProposedSave(double now) const;
  static std::string ProposedFileName(double now, MonitorSaveType type);

 private:
  struct StatsRow {
    std::vector<std::string> cells;
    StatsMark mark = StatsMark::kNone;
  };
  void RefreshStats();
  void AddLineStats(const zavo::LineStats& stats);
  void SyncAttachment();
  void SyncLines();

  MonitorModel& model_;
  MonitorView& view_;
  HostAttachment* host_;
  bool statsShown_ = false;
  std::vector<StatsRow> stats_;
  uint64_t statsVersion_ = 0;
  bool statsBuilt_ = false;
  std::string title_;
  bool attached_ = false;
  std::vector<std::string> lineChoices_;        // as the view was last told
  std::vector<std::size_t> lineChoiceSources_;  // the line of each choice after the first
  std::size_t lineChosen_ = 0;                  // the choice the view shows
  std::string captureName_;                     // the capture shown, by file name
  std::string captureInterface_;                // the line it was captured on
  MonitorSaveType lastSaveType_ = MonitorSaveType::kText;
};

}  // namespace pelmo
