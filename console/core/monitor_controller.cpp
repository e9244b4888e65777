/*
 * Drives the monitor window: it turns control events and timer ticks into calls on the model, the
 * host attachment and the view, and answers the view's questions about cells, columns and layout.
 * The model holds the rows. What is kept here is mostly a copy of what the view was last told
 * (title, attach caption, line choices, statistics table), so the Sync methods can run on each
 * tick and touch the view only on a change. Whatever alters the model or the attachment has to be
 * followed by these Sync methods, either directly or through Tick.
 */
#include "monitor_controller.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "console_files.h"
#include "form_design.h"
#include "frame_words.h"
#include "int_conversion.h"
#include "monitor_texts.h"
#include "pcapng_read.h"
#include "shown_text.h"
#include "stamps.h"

namespace pelmo {

namespace {

// Finds the caption a control was designed with, so that a button whose caption was swapped can
// get its own back. An unknown name gives an empty caption.
std::string_view DesignedCaption(std::string_view name) {
  for (const ControlDesign& design : kMonitorControls) {
    if (design.name == name) return design.caption;
  }
  return {};
}

}  // namespace

// Keeps the designed margins and gaps while the window grows or shrinks. kMonitorControls must
// hold all three controls looked up here, since their pointers are used without a test. Sizes are
// held at zero or above, so a tiny window gives empty lists and no negative widths.
MonitorLayout LayOutMonitor(int clientWidth, int clientHeight, bool statsShown, bool linesShown) {
  const ControlDesign* frames = nullptr;
  const ControlDesign* stats = nullptr;
  const ControlDesign* legend = nullptr;
  for (const ControlDesign& design : kMonitorControls) {
    if (design.name == "ListView1") frames = &design;
    if (design.name == "ListView2") stats = &design;
    if (design.name == "Label2") legend = &design;
  }
  // The distances from the frame list's far edges to the designed window's edges, kept as fixed
  // margins at any size.
  const int right = kMonitorClientWidth - (frames->left + frames->width);
  const int bottom = kMonitorClientHeight - (frames->top + frames->height);
  // The line filter's row takes its height off the top of the lists.
  const int rowHeight = linesShown ? kMonitorLineRowHeight : 0;
  // The row height is taken off here and added to the tops by shifted, so the lists' lower edge
  // stays where it is when the line filter's row appears.
  const int height = std::max(0, clientHeight - frames->top - bottom - rowHeight);
  // Everything below is computed as if there were no line row. Each return has to pass through
  // here, or the lists would lie under that row.
  const auto shifted = [rowHeight](MonitorLayout layout) {
    layout.frames.top += rowHeight;
    layout.stats.top += rowHeight;
    layout.legend.top += rowHeight;
    return layout;
  };
  MonitorLayout layout{};
  if (!statsShown) {
    layout.frames = {frames->left, frames->top, std::max(0, clientWidth - frames->left - right), height};
    // Hidden statistics are parked at the window's right edge with no width.
    layout.stats = {clientWidth, stats->top, 0, height};
    layout.legend = {clientWidth, stats->top + height - legend->height, 0, legend->height};
    return shifted(layout);
  }
  const int statsRight = kMonitorClientWidthWithStats - (stats->left + stats->width);
  const int gap = stats->left - (frames->left + frames->width);
  // The statistics keep their designed width against the right edge until the frame list has
  // shrunk to nothing. From then on the left edge stops at the frame list's left plus the gap, and
  // the statistics get narrower instead.
  const int statsLeft = std::max(frames->left + gap, clientWidth - statsRight - stats->width);
  const int statsWidth = std::max(0, clientWidth - statsRight - statsLeft);
  // The legend takes its line and a gap off the bottom of the statistics.
  const int legendTop = stats->top + height - legend->height;
  constexpr int kLegendGap = 4;
  // With a height of 300 and a legend of 20, the statistics are 276 high and the legend starts 280
  // below their top, which leaves the 4 between them.
  layout.stats = {statsLeft, stats->top, statsWidth, std::max(0, height - legend->height - kLegendGap)};
  layout.legend = {statsLeft, legendTop, statsWidth, legend->height};
  layout.frames = {frames->left, frames->top, std::max(0, statsLeft - gap - frames->left), height};
  return shifted(layout);
}

// host may be null, and each use of it here tests for that. The title starts as the plain caption,
// so the view is first told of a title when a different one is due.
MonitorController::MonitorController(MonitorModel& model, MonitorView& view, HostAttachment* host)
    : model_(model), view_(view), host_(host), title_(kMonitorCaption) {}

std::size_t MonitorController::ColumnCount() {
  return kMonitorColumns.size();
}

std::string_view MonitorController::ColumnCaption(std::size_t column) {
  // Tested first because the line column's caption and width are constants of their own, not
  // entries of kMonitorColumns.
  if (column == kLineColumn) return kLineColumnCaption;
  return column < kMonitorColumns.size() ? kMonitorColumns[column].caption : std::string_view();
}

int MonitorController::ColumnWidth(std::size_t column) {
  if (column == kLineColumn) return kLineColumnWidth;
  return column < kMonitorColumns.size() ? kMonitorColumns[column].width : 0;
}

// The bytes column gives up exactly the line column's width while lines are shown, so the added
// column does not make the list wider.
int MonitorController::ShownColumnWidth(std::size_t column) const {
  constexpr std::size_t kBytesColumn = 2;
  if (LinesShown() && column == kBytesColumn) return ColumnWidth(column) - ColumnWidth(kLineColumn);
  return ColumnWidth(column);
}

// A row past the end gives an empty text. The row is held in a local, so its texts can be moved
// out; returning a member by name alone would copy it.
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
    case kLineColumn:
      return model_.LineCaption(model_.Line(row).source);
    default:
      return std::move(shown.meaning);
  }
}

// A name that matches none of these does nothing.
void MonitorController::ControlEvent(std::string_view control) {
  if (control == "Button1") TogglePause();
  if (control == "Button2") Clear();
  if (control == "Button3") Copy();
  if (control == "Button4") Save();
  if (control == "Edit1") FilterChanged(view_.FilterText());
  if (control == "Button5") AttachOrDetach();
  if (control == "Button6") ToggleStats();
  if (control == "Button7") OpenCapture();
  if (control == "ComboBox1") LineChosen(view_.LineChoice());
}

// The title and the line choices both derive from what the model holds, so both are worked out
// again once it is emptied.
void MonitorController::Clear() {
  model_.Clear();
  SyncAttachment();
  SyncLines();
}

// Entry 0 stands for all lines and entry i + 1 for the i-th line held. LineChosen and SyncLines
// count on this offset.
std::vector<std::string> MonitorController::LineChoices() const {
  std::vector<std::string> choices{std::string(kAllLines)};
  for (const std::size_t source : model_.LinesHeld()) choices.push_back(model_.LineCaption(source));
  return choices;
}

// The choice is read against the sources stored by the last SyncLines, because that is the list
// the view was given; the model may hold other lines by now. Choice 2 takes lineChoiceSources_[1],
// and a choice past the end falls back to all lines.
void MonitorController::LineChosen(std::size_t choice) {
  if (choice == 0 || choice > lineChoiceSources_.size()) {
    model_.SetLineFilter(std::nullopt);
    lineChosen_ = 0;
  } else {
    model_.SetLineFilter(lineChoiceSources_[choice - 1]);
    lineChosen_ = choice;
  }
}

// Brings the line filter's row in step with the model. When the model does not have several lines,
// both lists are empty, so a filter still set is not found and is dropped.
void MonitorController::SyncLines() {
  const bool shown = model_.SeveralLines();
  std::vector<std::string> choices = shown ? LineChoices() : std::vector<std::string>();
  std::vector<std::size_t> sources = shown ? model_.LinesHeld() : std::vector<std::size_t>();
  // A line filter on a line no longer held gives way to every line; one
  // the model let go (a capture opened, the list emptied) shows as every
  // line, even where the choices read as before.
  std::size_t selected = 0;
  if (const std::optional<std::size_t> filter = model_.LineFilter()) {
    const auto found = std::find(sources.begin(), sources.end(), *filter);
    if (found == sources.end()) {
      model_.SetLineFilter(std::nullopt);
    } else {
      // With sources {4, 7} and a filter on 7 the offset is 1 and the selected entry 2, as entry 0
      // is all lines.
      selected = static_cast<std::size_t>(found - sources.begin()) + 1;
    }
  }
  // The sources are compared as well as the captions, since different lines could read the same.
  // This early return is what lets each tick call here without disturbing the view.
  if (choices == lineChoices_ && sources == lineChoiceSources_ && selected == lineChosen_) {
    return;
  }
  // Stored before the view is told, so that a LineChosen arriving during ShowLines would be read
  // against the new list.
  lineChoices_ = std::move(choices);
  lineChoiceSources_ = std::move(sources);
  lineChosen_ = selected;
  view_.ShowLines(shown, lineChoices_, selected);
  // Each line's table of its own, or the one line's.
  if (statsShown_) {
    RefreshStats();
    view_.StatsChanged();
  }
}

namespace {

// No capture of the line comes near this; a file that does is refused
// before it is held in memory.
constexpr std::uintmax_t kLargestCapture = std::uintmax_t{256} << 20;

// Reads the whole file at path (UTF-8, as the open dialog gives it); the
// reason in Chinese when that failed.
std::string ReadCaptureFile(const std::string& path, std::string& content) {
  // Going through char8_t makes the path be taken as UTF-8; a plain char string would be read in
  // the platform's own narrow encoding.
  const std::u8string utf8(path.begin(), path.end());
  const std::filesystem::path file(utf8);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return "无法读取文件 " + path + ": " + error.message();
  if (size > kLargestCapture) return std::string(kCaptureTooLarge);
  std::ifstream in(file, std::ios::binary);
  if (!in) return "无法读取文件 " + path;
  content.resize(static_cast<std::size_t>(size));
  in.read(content.data(), static_cast<std::streamsize>(size));
  // Cuts the buffer to what was really read, in case the file became shorter after its size was
  // taken; otherwise zero bytes would trail the content.
  content.resize(static_cast<std::size_t>(in.gcount()));
  return {};
}

}  // namespace

// A cancelled dialog or an empty path does nothing. Failures to read and failures to parse end in
// the same message, which names the file without its folder.
void MonitorController::OpenCapture() {
  const std::optional<std::string> path = view_.AskCapturePath();
  if (!path || path->empty()) return;
  std::string content;
  const std::size_t slash = path->find_last_of("/\\");
  const std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  std::string error = ReadCaptureFile(*path, content);
  if (error.empty()) error = ShowCapture(name, content);
  if (!error.empty()) {
    view_.ShowError(kMonitorCaption, FillIn(kCaptureFailed, name) + "\n" + error + "\n" + std::string(kCaptureRemedy));
  }
}

// Parses first, so a file that cannot be read as a capture leaves the rows shown and a running
// attachment as they were. Returns the reason then, and an empty text on success.
std::string MonitorController::ShowCapture(const std::string& name, std::string_view file) {
  const zavo::pcapng::ReadResult read = zavo::pcapng::ReadCapture(file);
  if (!read.ok) return read.error;
  // A capture is read only: the host's line gives way to it.
  if (host_ != nullptr && host_->Port()) host_->Detach(model_, zavo::words::LocalTimeNow());
  const auto epochNowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  model_.ShowCapture(read.capture, zavo::words::LocalTimeNow(), epochNowNs);
  captureName_ = name;
  // The title names the capture's line, or each of its lines.
  captureInterface_.clear();
  for (const std::size_t source : model_.LinesHeld()) {
    captureInterface_ += (captureInterface_.empty() ? "" : "、") + model_.LineCaption(source);
  }
  // With no line held, the title takes the interface named in the capture's section, passed
  // through ShownText because it comes from the file, or "?" when that is empty.
  if (captureInterface_.empty()) {
    captureInterface_ =
        read.capture.section.interface.empty() ? std::string("?") : zavo::ShownText(read.capture.section.interface);
  }
  // Has to follow the two assignments above, as the title is built from the capture's name and
  // interface.
  SyncAttachment();
  SyncLines();
  return {};
}

void MonitorController::TogglePause() {
  model_.SetPaused(!model_.Paused());
  view_.SetPauseCaption(model_.Paused() ? kMonitorResumeCaption : DesignedCaption("Button1"));
}

void MonitorController::Copy() {
  std::vector<std::size_t> rows = view_.SelectedRows();
  // The rows go to the model in ascending order, whatever order the view lists the selection in.
  // With nothing selected a null pointer is passed, not an empty list.
  std::sort(rows.begin(), rows.end());
  view_.CopyToClipboard(model_.ExportText(rows.empty() ? nullptr : &rows));
}

std::string MonitorController::ProposedFileName(double now, MonitorSaveType type) {
  // "2026-12-25 13:53:14.123" gives 报文-20261225-1353.
  const std::string stamp = zavo::words::DateAndTime(now);
  std::string name = "报文-" + stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + "-" +
                     stamp.substr(11, 2) + stamp.substr(14, 2);
  switch (type) {
    case MonitorSaveType::kText:
      return name + ".txt";
    case MonitorSaveType::kCsv:
      return name + ".csv";
    case MonitorSaveType::kPcapng:
      return name + ".pcapng";
  }
  return name;
}

MonitorSaveChoice MonitorController::ProposedSave(double now) const {
  return MonitorSaveChoice{ProposedFileName(now, lastSaveType_), lastSaveType_};
}

void MonitorController::Save() {
  std::optional<MonitorSaveChoice> choice = view_.AskSavePath();
  if (!choice || choice->path.empty()) return;
  // Remembered before the question about replacing, so even a save that is then declined sets the
  // type ProposedSave offers next.
  lastSaveType_ = choice->type;
  // A name without extension takes the chosen type's.
  const std::size_t slash = choice->path.find_last_of("/\\");
  const std::size_t dot = choice->path.rfind('.');
  // A dot before the last slash belongs to a folder: in "D:\v1.2\line" the dot is at 5 and the
  // slash at 7, so the name counts as having no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    switch (choice->type) {
      case MonitorSaveType::kText:
        choice->path += ".txt";
        break;
      case MonitorSaveType::kCsv:
        choice->path += ".csv";
        break;
      case MonitorSaveType::kPcapng:
        choice->path += ".pcapng";
        break;
    }
  }
  // Asked about the name that will be written, the extension included.
  std::error_code ignored;
  const std::u8string utf8(choice->path.begin(), choice->path.end());
  // With an error code given, exists does not throw and reports a failed check as false. No
  // question is asked then, and the write gives its own error.
  if (std::filesystem::exists(std::filesystem::path(utf8), ignored) && !view_.ConfirmReplace(choice->path)) return;
  const std::string error = SaveTo(choice->path);
  if (!error.empty()) view_.ShowError(kMonitorCaption, error);
}

// The path's extension decides the format, not the type chosen in the dialog. A name typed as
// "a.csv" is written as CSV under any type, and an extension that is neither pcapng nor CSV gives
// plain text.
std::string MonitorController::SaveTo(const std::string& path) const {
  if (IsPcapngPath(path)) {
    const auto epochNowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return WriteFile(path, model_.ExportPcapng(zavo::words::LocalTimeNow(), epochNowNs));
  }
  return WriteFile(path, IsCsvPath(path) ? model_.ExportCsv() : model_.ExportText());
}

// One button serves both directions. A port counts as attached from a successful Attach on, even
// before the greeting, so a second click also ends an attachment still waiting for its host.
void MonitorController::AttachOrDetach() {
  if (host_ == nullptr) {
    view_.ShowError(kMonitorCaption, std::string(kNoHostPublishes));
    return;
  }
  if (host_->Port()) {
    host_->Detach(model_, zavo::words::LocalTimeNow());
    SyncAttachment();
    return;
  }
  const std::vector<AttachCandidate> candidates = host_->Candidates();
  if (candidates.empty()) {
    view_.ShowError(kMonitorCaption, std::string(kNoHostPublishes));
    return;
  }
  const std::optional<std::size_t> chosen = view_.AskAttachPort(candidates);
  // The index refers to the candidates gathered before the dialog opened. A host gone since then
  // shows up as an error from Attach.
  if (!chosen || *chosen >= candidates.size()) return;
  const std::string error = host_->Attach(candidates[*chosen].port);
  // Returns before the capture is cleared, so a failed attachment leaves a capture on show.
  if (!error.empty()) {
    view_.ShowError(kMonitorCaption, error);
    return;
  }
  // The host's line takes the place of a capture shown.
  if (model_.ShowingCapture()) model_.Clear();
  // The host's greeting is usually there at once.
  Tick();
}

// Works out the title and the attach button's caption from the current state. A capture on show
// comes before an attachment, and the plain caption is left for neither.
void MonitorController::SyncAttachment() {
  std::string title(kMonitorCaption);
  const bool attached = host_ != nullptr && host_->Port();
  if (model_.ShowingCapture()) {
    title = FillIn(kCaptureTitle, captureName_, captureInterface_);
  } else if (attached) {
    const std::string port = ShownPortName(*host_->Port());
    // The device is known only from the greeting on, so until then the title names just the port.
    title = host_->Greeted() ? FillIn(kAttachedTitle, port, host_->Device()) : FillIn(kAttachingTitle, port);
    // The console's own rows beside the host's: the title names both.
    std::string own;
    for (const std::size_t source : model_.LinesHeld()) {
      if (model_.Sources()[source].side != MonitorSide::kOwn) continue;
      own += (own.empty() ? "" : "、") + model_.LineCaption(source);
    }
    // Needs several lines in the model as well; otherwise the title stays with the host's line
    // alone.
    if (host_->Greeted() && !own.empty() && model_.SeveralLines()) {
      title = FillIn(kAttachedWithOwnTitle, own, port + "（" + host_->Device() + "）");
    }
  }
  if (title != title_) {
    title_ = title;
    view_.SetTitle(title_);
  }
  if (attached != attached_) {
    attached_ = attached;
    view_.SetAttachCaption(attached ? kDetachCaption : DesignedCaption("Button5"));
  }
}

std::string MonitorController::Title() const {
  return title_;
}

// The order matters: polling may add rows or end the attachment, so the title, the line choices
// and the statistics are brought up to date after it.
void MonitorController::Tick() {
  if (host_ != nullptr && host_->Port()) {
    const HostAttachment::Change change = host_->Poll(model_, zavo::words::LocalTimeNow());
    // Runs before the error is shown, so the title and button already read as detached by then.
    // The failure text outlives the ended attachment, because End does not clear it.
    SyncAttachment();
    if (change == HostAttachment::Change::kFailed) view_.ShowError(kMonitorCaption, host_->Failure());
  }
  SyncLines();
  // statsBuilt_ covers the first build, when the stored version could match by chance. A rebuild
  // already done by SyncLines has stored the new version, so it is not repeated here.
  if (statsShown_ && (!statsBuilt_ || statsVersion_ != model_.StatsVersion())) {
    RefreshStats();
    view_.StatsChanged();
  }
}

void MonitorController::ToggleStats() {
  statsShown_ = !statsShown_;
  // Built before the view shows the list, because the table is not kept current while hidden.
  if (statsShown_) RefreshStats();
  view_.ShowStats(statsShown_);
  if (statsShown_) view_.StatsChanged();
}

std::size_t MonitorController::StatsColumnCount() {
  return kStatsColumns.size();
}

std::string_view MonitorController::StatsColumnCaption(std::size_t column) {
  return column < kStatsColumns.size() ? kStatsColumns[column].caption : std::string_view();
}

int MonitorController::StatsColumnWidth(std::size_t column) {
  return column < kStatsColumns.size() ? kStatsColumns[column].width : 0;
}

bool MonitorController::StatsColumnRightAligned(std::size_t column) {
  return column < kStatsColumns.size() && kStatsColumns[column].rightAligned;
}

namespace {

std::string Count(int64_t n) {
  return std::to_string(n);
}

// The statistics' name of the device at address: keypads as 呼叫器N by
// their caller number, evaluators as 评价器N, a new caller's greeting by
// its number, from what the device's frames showed it to be.
std::string StatsDeviceName(uint8_t address, const zavo::DeviceStats& s) {
  // Address 103 is shown as 呼叫器3. Below 100 the two flags decide, and when both or neither are set
  // the name gives both possibilities.
  if (address >= 100) return "呼叫器" + std::to_string(address - 100);
  const std::string number = std::to_string(address);
  if (s.evaluator && !s.newCaller) return "评价器" + number;
  if (s.newCaller && !s.evaluator) return "新呼叫器" + number;
  return "评价器" + number + "或新呼叫器" + number;
}

}  // namespace

// Rebuilds the whole table. With several lines counted, each one's rows come under a heading that
// has its caption in the name column; with one or none there is no heading.
void MonitorController::RefreshStats() {
  stats_.clear();
  const std::vector<std::size_t> lines = model_.LinesCounted();
  if (lines.size() <= 1) {
    AddLineStats(model_.Stats());
  } else {
    for (const std::size_t source : lines) {
      StatsRow heading;
      heading.cells = {"", model_.LineCaption(source), "", "", "", "", "", "", "", ""};
      heading.mark = StatsMark::kLine;
      stats_.push_back(std::move(heading));
      AddLineStats(model_.Stats(source));
    }
  }
  // Stored so that Tick can tell whether the table is out of date.
  statsVersion_ = model_.StatsVersion();
  statsBuilt_ = true;
}

void MonitorController::AddLineStats(const zavo::LineStats& stats) {
  using zavo::words::TimeOfDay;
  for (const auto& [address, s] : stats.devices()) {
    StatsRow row;
    row.cells = {
        Count(address), StatsDeviceName(address, s), Count(s.framesIn), Count(s.framesOut),     Count(s.recalls),
        Count(s.calls), Count(s.refusedRepeats),     Count(s.badCheck), TimeOfDay(s.firstSeen), TimeOfDay(s.lastSeen)};
    // Bad check bytes outrank refused repeats when a device has both.
    row.mark = s.badCheck > 0 ? StatsMark::kFault : s.refusedRepeats > 0 ? StatsMark::kWarning : StatsMark::kNone;
    stats_.push_back(std::move(row));
  }
  // The line's noise carries no address: rows of their own below the
  // devices, the count where a device's frames from it stand. The short
  // deliveries always show, so a clean line reads 0.
  // One short delivery is a keypad powering up as often as noise; a line
  // where every tenth delivery or more is noise is a noisy line.
  const zavo::LineNoise& noise = stats.noise();
  // The base for the noise share: short deliveries, deliveries that were no frames, and the frames
  // received from each device.
  int64_t deliveries = noise.shortDeliveries + noise.notFrames;
  for (const auto& entry : stats.devices()) deliveries += entry.second.framesIn;
  // Both noise rows take their times from the same pair, so the times cover the two kinds
  // together.
  const auto noiseRow = [&](std::string_view name, int64_t count) {
    StatsRow row;
    row.cells = {"",
                 std::string(name),
                 Count(count),
                 "",
                 "",
                 "",
                 "",
                 "",
                 count > 0 ? TimeOfDay(noise.firstSeen) : "",
                 count > 0 ? TimeOfDay(noise.lastSeen) : ""};
    // Of 20 deliveries, 2 noisy ones give 20 >= 20 and a fault, while 1 gives 10 and a warning.
    // Zero is tested first, as a silent line would otherwise satisfy 0 >= 0 and be marked a fault.
    // Multiplying avoids the rounding of an integer division.
    row.mark = count == 0 ? StatsMark::kNone : count * 10 >= deliveries ? StatsMark::kFault : StatsMark::kWarning;
    stats_.push_back(std::move(row));
  };
  noiseRow(kNoiseRow, noise.shortDeliveries);
  if (noise.notFrames > 0) noiseRow(kNotFrameRow, noise.notFrames);
  // Once the line handed back the library's own frames, a row says it
  // echoes: the library drops them, the technician knows the adapter.
  const zavo::LineEcho& echo = stats.echo();
  if (echo.echoes > 0) {
    StatsRow row;
    row.cells = {"", std::string(kEchoRow),     Count(echo.echoes),      "", "", "", "",
                 "", TimeOfDay(echo.firstSeen), TimeOfDay(echo.lastSeen)};
    row.mark = StatsMark::kWarning;
    stats_.push_back(std::move(row));
  }
}

// The table can shrink between two rebuilds, so a row or column past its end gives an empty text.
std::string MonitorController::StatsCell(std::size_t row, std::size_t column) const {
  if (row >= stats_.size() || column >= stats_[row].cells.size()) return {};
  return stats_[row].cells[column];
}

StatsMark MonitorController::StatsRowMark(std::size_t row) const {
  return row < stats_.size() ? stats_[row].mark : StatsMark::kNone;
}

// Uses the edit's integer rule, so "$1F" filters on 31. Empty text, other text that is no integer,
// and values outside 0 to 255 such as "256" or "-1" remove the filter without a message, since the
// text may still be half typed.
void MonitorController::FilterChanged(const std::string& text) {
  const IntConversion address = StrToInt(text);
  if (address.ok() && address.value >= 0 && address.value <= 255) {
    model_.SetAddressFilter(static_cast<uint8_t>(address.value));
  } else {
    model_.SetAddressFilter(std::nullopt);
  }
}

}  // namespace pelmo
