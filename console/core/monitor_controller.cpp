#include "monitor_controller.h"

#include <algorithm>

#include "console_files.h"
#include "form_design.h"
#include "int_conversion.h"

namespace pelmo {

MonitorController::MonitorController(MonitorModel& model, MonitorView& view) : model_(model), view_(view) {}

std::size_t MonitorController::ColumnCount() {
  return kMonitorColumns.size();
}

std::string_view MonitorController::ColumnCaption(std::size_t column) {
  return column < kMonitorColumns.size() ? kMonitorColumns[column].caption : std::string_view();
}

int MonitorController::ColumnWidth(std::size_t column) {
  return column < kMonitorColumns.size() ? kMonitorColumns[column].width : 0;
}

std::string MonitorController::Cell(std::size_t row, std::size_t column) const {
  if (row >= model_.RowCount()) return {};
  MonitorRow shown = model_.Row(row);
  switch (column) {
    case 0:
      return std::move(shown.time);
    case 1:
      return std::move(shown.direction);
    case 2:
      return std::move(shown.hex);
    default:
      return std::move(shown.meaning);
  }
}

void MonitorController::ControlEvent(std::string_view control) {
  if (control == "Button1") TogglePause();
  if (control == "Button2") Clear();
  if (control == "Button3") Copy();
  if (control == "Button4") Save();
  if (control == "Edit1") FilterChanged(view_.FilterText());
}

void MonitorController::TogglePause() {
  model_.SetPaused(!model_.Paused());
  view_.SetPauseCaption(model_.Paused() ? kMonitorResumeCaption : kMonitorControls[0].caption);
}

void MonitorController::Copy() {
  std::vector<std::size_t> rows = view_.SelectedRows();
  std::sort(rows.begin(), rows.end());
  view_.CopyToClipboard(model_.ExportText(rows.empty() ? nullptr : &rows));
}

void MonitorController::Save() {
  std::optional<MonitorSaveChoice> choice = view_.AskSavePath();
  if (!choice || choice->path.empty()) return;
  // A name without extension takes the chosen type's.
  const std::size_t slash = choice->path.find_last_of("/\\");
  const std::size_t dot = choice->path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    choice->path += choice->csv ? ".csv" : ".txt";
  }
  const std::string error = SaveTo(choice->path);
  if (!error.empty()) view_.ShowError(kMonitorCaption, error);
}

std::string MonitorController::SaveTo(const std::string& path) const {
  return WriteFile(path, IsCsvPath(path) ? model_.ExportCsv() : model_.ExportText());
}

void MonitorController::FilterChanged(const std::string& text) {
  const IntConversion address = StrToInt(text);
  if (address.ok() && address.value >= 0 && address.value <= 255) {
    model_.SetAddressFilter(static_cast<uint8_t>(address.value));
  } else {
    model_.SetAddressFilter(std::nullopt);
  }
}

}  // namespace pelmo
