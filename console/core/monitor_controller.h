// What the line monitor's controls do, apart from any window toolkit: the
// columns and their cells, pause, clear, copy, save and the address filter.
// Each toolkit's monitor window is a view that hands its controls' events to
// one controller, as ConsoleForm does for the main window.
#ifndef PELMO_MONITOR_CONTROLLER_H
#define PELMO_MONITOR_CONTROLLER_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor_model.h"

namespace pelmo {

// Where the technician chose to save, and which of the dialog's types.
struct MonitorSaveChoice {
  std::string path;
  bool csv = false;
};

// What the controller needs of a monitor window.
class MonitorView {
 public:
  virtual ~MonitorView() = default;
  virtual void SetPauseCaption(std::string_view caption) = 0;
  virtual std::string FilterText() const = 0;
  // The selected rows, any order.
  virtual std::vector<std::size_t> SelectedRows() const = 0;
  virtual void CopyToClipboard(const std::string& text) = 0;
  // The system's save dialog; none when the technician cancels.
  virtual std::optional<MonitorSaveChoice> AskSavePath() = 0;
  virtual void ShowError(std::string_view caption, const std::string& text) = 0;
};

class MonitorController {
 public:
  MonitorController(MonitorModel& model, MonitorView& view);

  // The list's columns and the text of one cell of a shown row.
  static std::size_t ColumnCount();
  static std::string_view ColumnCaption(std::size_t column);
  static int ColumnWidth(std::size_t column);
  [[nodiscard]] std::string Cell(std::size_t row, std::size_t column) const;
  [[nodiscard]] std::size_t RowCount() const { return model_.RowCount(); }

  // A control of the monitor's design was clicked or, for the address
  // edit, changed. Names of other controls are ignored.
  void ControlEvent(std::string_view control);

  void TogglePause();
  void Clear() { model_.Clear(); }
  // The selected rows, or every shown row when none is selected.
  void Copy();
  void Save();
  // An empty or unreadable address shows every line.
  void FilterChanged(const std::string& text);

  // Writes the shown rows to path, CSV for a .csv file, text otherwise.
  // Returns the reason when that failed, empty on success.
  std::string SaveTo(const std::string& path) const;

  MonitorModel& Model() { return model_; }

 private:
  MonitorModel& model_;
  MonitorView& view_;
};

}  // namespace pelmo

#endif  // PELMO_MONITOR_CONTROLLER_H
