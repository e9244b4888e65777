/*
 * Holds the monitor's lines in a ring of fixed capacity and turns them into rows, statistics and
 * exported files. Traffic and link events become lines tied to a source; Add gives them rising
 * sequence numbers, and a sequence modulo the capacity is its slot in the ring. The visible rows
 * are a list of such sequences, so a change of filter rebuilds that list and leaves the ring
 * alone. What a frame means is worked out from its stored bytes when asked for. Statistics are
 * kept per source and apart from the ring, so they outlast lines that have left it. Clear starts
 * the numbering again from 0.
 */
#include "monitor_model.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "codec.h"
#include "describe.h"
#include "frame_words.h"
#include "monitor_texts.h"
#include "pcapng.h"
#include "shown_text.h"
#include "stamps.h"
#include "zavo_version.h"

namespace pelmo {
namespace {

using zavo::protocol::Direction;

// Reads the bytes in the direction they travelled, then settles how sure the outcome is. Writes
// and echoes keep what the bytes alone give. For other deliveries, the line's outcome says whether
// the answer is still awaited, was never told, or is a known cause.
zavo::protocol::Description Describe(const MonitorLine& line) {
  const Direction direction = line.kind == MonitorLineKind::kWrite ? Direction::kToDevices : Direction::kFromDevices;
  zavo::protocol::Description d = zavo::protocol::Describe(line.bytes, direction, line.cause);
  if (line.kind != MonitorLineKind::kDelivery || line.cause == ZAVO_CAUSE_ECHO) return d;
  if (line.outcome == MonitorLine::kOutcomeAwaited) {
    zavo::protocol::AwaitOutcome(d);
  } else if (line.outcome == MonitorLine::kOutcomeUntold) {
    // The outcome read from the bytes stays but is marked as inferred; with no outcome at all
    // there is nothing to mark.
    d.outcomeInferred = d.outcome != zavo::protocol::Outcome::kNone;
  } else {
    d = zavo::protocol::WithOutcome(std::move(d), line.outcome);
  }
  return d;
}

// The device address the filter takes a frame as. A call confirm carries
// its keypad's address + 0x80, and a new caller is greeted under its own
// number; the filter takes both as the keypad's, as the technician thinks of
// them. -1 for bytes that are no frame.
int16_t AddressOf(const zavo::protocol::Description& d) {
  // The mask keeps the sum within 0 to 255, the range of the filter's byte, so an offset that runs
  // past 255 wraps round instead of never matching.
  if (d.caller) return static_cast<int16_t>((*d.caller + zavo::protocol::kKeypadAddressOffset) & 0xFF);
  if (d.kind != zavo::protocol::FrameKind::kNotFrame) return d.address;
  return -1;
}

// For a write, acceptance decides first, and the cause only tells a dropped write from a refused
// one. A link event leaves the switch and takes the last return.
std::string DirectionText(const MonitorLine& line) {
  switch (line.kind) {
    case MonitorLineKind::kWrite:
      if (line.accepted) return std::string(kDirectionWrite);
      return std::string(line.cause == ZAVO_CAUSE_DROPPED ? kDirectionDropped : kDirectionRefused);
    case MonitorLineKind::kDelivery:
      return std::string(line.cause == ZAVO_CAUSE_ECHO ? kDirectionEcho : kDirectionDelivery);
    case MonitorLineKind::kLinkEvent:
      break;
  }
  return std::string(kDirectionEvent);
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string& field) {
  // A field without special characters goes out as it is. Otherwise it is wrapped in quotes and
  // its own quotes are doubled: a"b becomes "a""b".
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// At least one slot, because the ring's positions are taken modulo the capacity and 0 would divide
// by zero.
MonitorModel::MonitorModel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

// Handles one record from the live line. An outcome record adds no row but completes an earlier
// delivery. Other records are described once, counted, and then listed unless the monitor is
// paused. While a capture is shown, records are dropped altogether, uncounted too, so that live
// traffic does not mix with the file's.
void MonitorModel::AddTrace(const ZavoTraceRecord& record, MonitorSide side) {
  if (showingCapture_) return;
  if (record.kind == ZAVO_TRACE_OUTCOME) {
    TellOutcome(record);
    return;
  }
  MonitorLine line;
  // Marks the line as one that TellOutcome may still complete; it skips lines with another
  // outcome.
  line.outcome = MonitorLine::kOutcomeAwaited;
  line.kind = record.kind == ZAVO_TRACE_WRITE ? MonitorLineKind::kWrite : MonitorLineKind::kDelivery;
  line.accepted = record.accepted != 0;
  line.cause = record.cause;
  // A record without bytes leaves the line's bytes empty; the length is checked before the cast,
  // which would turn a negative one into a huge size.
  if (record.bytes != nullptr && record.length > 0) {
    line.bytes.assign(reinterpret_cast<const char*>(record.bytes), static_cast<std::size_t>(record.length));
  }
  line.monotonicNs = record.monotonicNs;
  line.localTime = record.localTime;
  line.source = SourceOf(side);
  const zavo::protocol::Description d = Describe(line);
  // The table counts what the line carried, also while the list stands
  // still; a write the port refused never reached it, the line's echo did
  // though the library did not take it.
  if (line.accepted || d.outcome == zavo::protocol::Outcome::kEcho) {
    StatsOf(line.source).Add(d, line.bytes.size(), line.localTime);
    ++statsVersion_;
  }
  // The pause comes after the counting and before the list: a paused monitor's statistics go on,
  // but its frames are not kept for later.
  if (paused_) return;
  line.address = AddressOf(d);
  Add(std::move(line));
}

// Finds the awaited delivery by its time and bytes, searching from the newest line back through at
// most 256, and stores the cause in it. The statistics stay as they were counted.
void MonitorModel::TellOutcome(const ZavoTraceRecord& record) {
  const std::string bytes =
      record.bytes != nullptr && record.length > 0
          ? std::string(reinterpret_cast<const char*>(record.bytes), static_cast<std::size_t>(record.length))
          : std::string();
  // The delivery it names is among the last lines: its time and bytes are
  // the delivery record's own. Paused or gone from the ring, nothing shows.
  constexpr std::size_t kLookBack = 256;
  for (std::size_t back = 1; back <= held_ && back <= kLookBack; ++back) {
    // The newest line has sequence next_ - 1. With next_ at 10 and a capacity of 4, back 1 is
    // sequence 9 in slot 1. Since back never exceeds held_, the subtraction cannot fall below
    // zero.
    MonitorLine& line = ring_[static_cast<std::size_t>((next_ - back) % capacity_)];
    if (line.kind != MonitorLineKind::kDelivery || line.outcome != MonitorLine::kOutcomeAwaited) continue;
    if (line.monotonicNs != record.monotonicNs || line.bytes != bytes) continue;
    line.outcome = record.cause;
    // Only the text of an existing row changes, so no removal or append is announced first.
    if (observer_ != nullptr) observer_->Changed();
    return;
  }
}

// Link events are not held back by a pause, unlike frames, and are not counted in the statistics.
// A shown capture does keep them out.
void MonitorModel::AddLinkEvent(std::string text, double localTime, int64_t monotonicNs, MonitorSide side) {
  if (showingCapture_) return;
  MonitorLine line;
  line.kind = MonitorLineKind::kLinkEvent;
  line.source = SourceOf(side);
  line.event = std::move(text);
  line.localTime = localTime;
  line.monotonicNs = monotonicNs;
  Add(std::move(line));
}

// Puts a line into the ring, dropping the oldest when it is full, and keeps the visible rows and
// the count per source in step. The observer hears of a removal or an append before visible_
// changes and again afterwards, so the order of these calls matters.
void MonitorModel::Add(MonitorLine line) {
  if (line.kind != MonitorLineKind::kLinkEvent && line.address < 0) line.address = AddressOf(Describe(line));
  // The oldest line leaves the ring, and its row if it was shown.
  if (line.source >= sources_.size()) line.source = SourceOf(MonitorSide::kOwn);
  // Taken before the oldest line leaves, so that leaving and arriving are judged together. If the
  // only line of a source leaves and another of the same source arrives, its count goes 1, 0, 1
  // and no reset is needed.
  const bool severalBefore = SeveralLines();
  if (held_ == capacity_) {
    const uint64_t oldest = next_ - capacity_;
    --held_;
    // The oldest line's source must be read now, while its slot still holds it; further down the
    // new line overwrites that slot.
    if (--heldBySource_[AtSequence(oldest).source] == 0) --linesHeld_;
    // visible_ is in rising order, so the oldest line can only be at its front. If another
    // sequence is there, the filter had hidden the oldest one and no row goes.
    if (!visible_.empty() && visible_.front() == oldest) {
      if (observer_ != nullptr) observer_->WillRemoveFromFront(1);
      visible_.pop_front();
      if (observer_ != nullptr) observer_->Changed();
    }
  }
  const uint64_t sequence = next_++;
  // Decided before the line is moved into the ring, after which the parameter's contents can no
  // longer be relied on.
  const bool shown = Shown(line);
  // While the ring is still filling, its size equals the new sequence, so appending lands in the
  // same slot that the modulo gives later.
  if (ring_.size() < capacity_) {
    ring_.push_back(std::move(line));
  } else {
    ring_[static_cast<std::size_t>(sequence % capacity_)] = std::move(line);
  }
  ++held_;
  const std::size_t source = AtSequence(sequence).source;
  if (heldBySource_[source]++ == 0) ++linesHeld_;
  // A second line arriving (or the last but one leaving) changes every
  // row's columns.
  const bool linesChanged = severalBefore != SeveralLines();
  if (shown) {
    if (observer_ != nullptr) observer_->WillAppend(visible_.size(), 1);
    visible_.push_back(sequence);
    if (observer_ != nullptr) observer_->Changed();
  }
  if (linesChanged && observer_ != nullptr) {
    observer_->WillReset();
    observer_->Changed();
  }
}

// Gives the side's present source, making one without a port on first use, so that events before a
// port opens have somewhere to belong. heldBySource_ must grow with sources_, because both go by
// the same index.
std::size_t MonitorModel::SourceOf(MonitorSide side) {
  std::size_t& current = current_[static_cast<std::size_t>(side)];
  if (current == kNoSource) {
    MonitorSource source;
    source.side = side;
    current = sources_.size();
    sources_.push_back(std::move(source));
    heldBySource_.push_back(0);
  }
  return current;
}

// Names the port a side is on now. Opening COM3, then COM4, then COM3 again on one side leaves two
// sources, and the third call returns to the first, so its rows and statistics go on together. The
// device and seenBy are replaced each time.
void MonitorModel::SetSource(MonitorSide side, std::string port, std::string device, std::string seenBy) {
  std::size_t& current = current_[static_cast<std::size_t>(side)];
  // The side's line that has no port yet (events before the port opened)
  // takes the port; else a port the side had is the same line again.
  std::size_t found = kNoSource;
  if (current != kNoSource && sources_[current].port.empty()) found = current;
  for (std::size_t i = 0; i < sources_.size() && found == kNoSource; ++i) {
    if (sources_[i].side == side && sources_[i].port == port) found = i;
  }
  if (found == kNoSource) {
    found = sources_.size();
    sources_.push_back({side, {}, {}, {}});
    heldBySource_.push_back(0);
  }
  MonitorSource& source = sources_[found];
  source.port = std::move(port);
  source.device = std::move(device);
  source.seenBy = std::move(seenBy);
  current = found;
}

// The sources with at least one line in the ring, whether or not the filters show it, in rising
// order of index.
std::vector<std::size_t> MonitorModel::LinesHeld() const {
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < heldBySource_.size(); ++i) {
    if (heldBySource_[i] > 0) lines.push_back(i);
  }
  return lines;
}

// A captured line keeps the name from its file, or "?" without one. Other lines get a prefix for
// their side, followed by the port if there is one.
std::string MonitorModel::LineCaption(std::size_t source) const {
  if (source >= sources_.size()) return {};
  const MonitorSource& line = sources_[source];
  if (line.side == MonitorSide::kCapture) return line.port.empty() ? std::string("?") : line.port;
  // The library's "COM3" as the console's port list has it: com3.
  std::string port = line.port;
  if (port.rfind("COM", 0) == 0) port.replace(0, 3, "com");
  const std::string_view who = line.side == MonitorSide::kHost ? kHostLinePrefix : kOwnLinePrefix;
  return port.empty() ? std::string(who) : std::string(who) + " " + port;
}

// Also includes sources whose lines have all left the ring, or came in during a pause, as long as
// their statistics hold something.
std::vector<std::size_t> MonitorModel::LinesCounted() const {
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < heldBySource_.size(); ++i) {
    const zavo::LineStats& stats = Stats(i);
    const bool counted = !stats.devices().empty() || stats.noise().shortDeliveries > 0 || stats.noise().notFrames > 0 ||
                         stats.echo().echoes > 0;
    if (heldBySource_[i] > 0 || counted) lines.push_back(i);
  }
  return lines;
}

const zavo::LineStats& MonitorModel::Stats() const {
  const std::vector<std::size_t> lines = LinesCounted();
  return Stats(lines.empty() ? 0 : lines.front());
}

// A source that has counted nothing may lie past the end of stats_, which grows only in StatsOf;
// it gets a shared empty table instead.
const zavo::LineStats& MonitorModel::Stats(std::size_t source) const {
  static const zavo::LineStats kNone;
  return source < stats_.size() ? stats_[source] : kNone;
}

zavo::LineStats& MonitorModel::StatsOf(std::size_t source) {
  if (stats_.size() <= source) stats_.resize(source + 1);
  return stats_[source];
}

// Replaces the list with the packets of a file, rebuilding lines and statistics from them. A pause
// does not hold them back. With more packets than the capacity, the list keeps the last ones while
// the statistics cover the whole file.
void MonitorModel::ShowCapture(const zavo::pcapng::Capture& capture, double localNow, int64_t epochNowNs) {
  Clear();
  // Each of the file's interfaces is a line of its own, named as the file
  // names it; shown, never obeyed.
  std::vector<std::size_t> sourceOf(capture.interfaces.size(), kNoSource);
  for (const zavo::pcapng::CapturedPacket& packet : capture.packets) {
    MonitorLine line;
    if (packet.interfaceId < sourceOf.size()) {
      std::size_t& source = sourceOf[packet.interfaceId];
      // A source is made at an interface's first packet, so interfaces without packets do not
      // appear as lines.
      if (source == kNoSource) {
        const zavo::pcapng::CapturedInterface& iface = capture.interfaces[packet.interfaceId];
        source = sources_.size();
        sources_.push_back(
            {MonitorSide::kCapture, zavo::ShownText(iface.name), zavo::ShownText(iface.description), {}});
        heldBySource_.push_back(0);
      }
      line.source = source;
    } else {
      // A packet naming an interface the file does not have goes to one common source without a
      // port.
      line.source = SourceOf(MonitorSide::kCapture);
    }
    line.kind = packet.fromDevices ? MonitorLineKind::kDelivery : MonitorLineKind::kWrite;
    line.accepted = packet.accepted;
    line.cause = packet.cause;
    line.bytes = packet.bytes;
    // The capture's own clock: saved again, the frames keep their distances.
    line.monotonicNs = packet.epochNs;
    // Local time counts in days, and a day is 86,400e9 ns. A packet one hour before epochNowNs is
    // 3.6e12 ns back, so it lies about 0.0417 days before localNow.
    line.localTime = localNow - static_cast<double>(epochNowNs - packet.epochNs) / 86'400e9;
    const zavo::protocol::Description d = Describe(line);
    if (line.accepted) {
      StatsOf(line.source).Add(d, line.bytes.size(), line.localTime);
      ++statsVersion_;
    }
    line.address = AddressOf(d);
    Add(std::move(line));
  }
  // Set at the end because Clear, called at the start, resets it. From here on AddTrace and
  // AddLinkEvent ignore the live line until the next Clear.
  showingCapture_ = true;
}

// Drops lines, statistics and captured sources, and lets the live line in again. The address
// filter and the pause stay as they are.
void MonitorModel::Clear() {
  showingCapture_ = false;
  if (observer_ != nullptr) observer_->WillReset();
  stats_.clear();
  ++statsVersion_;
  // The ports open now stay the sides' lines; the others are forgotten.
  std::vector<MonitorSource> kept;
  for (std::size_t side = 0; side < 2; ++side) {
    if (current_[side] == kNoSource) continue;
    kept.push_back(std::move(sources_[current_[side]]));
    // The kept sources are packed together, so each side's index is rewritten: sides 0 and 1 at
    // sources 2 and 0 move to 0 and 1.
    current_[side] = kept.size() - 1;
  }
  current_[static_cast<std::size_t>(MonitorSide::kCapture)] = kNoSource;
  sources_ = std::move(kept);
  heldBySource_.assign(sources_.size(), 0);
  linesHeld_ = 0;
  // The line filter holds an index into sources_, which has just been renumbered; left in place it
  // could pick another line.
  lineFilter_.reset();
  ring_.clear();
  visible_.clear();
  held_ = 0;
  // Must go back to 0 together with the emptied ring, since Add relies on the first sequence
  // matching the first slot.
  next_ = 0;
  if (observer_ != nullptr) observer_->Changed();
}

void MonitorModel::SetAddressFilter(std::optional<uint8_t> address) {
  filter_ = address;
  Refilter();
}

void MonitorModel::SetLineFilter(std::optional<std::size_t> source) {
  lineFilter_ = source;
  Refilter();
}

// Goes through the held sequences, next_ - held_ up to next_ - 1, from oldest to newest. That
// keeps visible_ in the rising order Add needs when it removes from the front.
void MonitorModel::Refilter() {
  if (observer_ != nullptr) observer_->WillReset();
  visible_.clear();
  for (uint64_t sequence = next_ - held_; sequence < next_; ++sequence) {
    if (Shown(AtSequence(sequence))) visible_.push_back(sequence);
  }
  if (observer_ != nullptr) observer_->Changed();
}

// Both filters must let a line through. Link events have no device address, so the address filter
// passes them, but the line filter still applies. Bytes that are no frame have address -1, which
// no filter byte equals.
bool MonitorModel::Shown(const MonitorLine& line) const {
  if (lineFilter_ && line.source != *lineFilter_) return false;
  if (!filter_ || line.kind == MonitorLineKind::kLinkEvent) return true;
  return line.address == *filter_;
}

const MonitorLine& MonitorModel::Line(std::size_t row) const {
  return AtSequence(visible_.at(row));
}

// Worked out anew on each call, so an outcome told after the line was added shows up at the next
// redraw.
std::string MonitorModel::Meaning(const MonitorLine& line) const {
  if (line.kind == MonitorLineKind::kLinkEvent) return line.event;
  return zavo::words::Meaning(Describe(line), zavo::words::Language::kChinese);
}

MonitorRow MonitorModel::Row(std::size_t row) const {
  const MonitorLine& line = Line(row);
  return {zavo::words::TimeOfDay(line.localTime), DirectionText(line), zavo::HexPairs(line.bytes), Meaning(line)};
}

// Null rows means every shown row, while an empty list gives an empty text. Given rows are written
// in the order they come, as tab-separated fields with CRLF ends.
std::string MonitorModel::ExportText(const std::vector<std::size_t>* rows) const {
  std::string text;
  // With several lines each row says its line, after the time.
  const bool lines = SeveralLines();
  const auto add = [&](std::size_t row) {
    const MonitorLine& line = Line(row);
    const MonitorRow shown = Row(row);
    text += zavo::words::DateAndTime(line.localTime) + "\t" + (lines ? LineCaption(line.source) + "\t" : "") +
            shown.direction + "\t" + shown.hex + "\t" + shown.meaning + "\r\n";
  };
  if (rows != nullptr) {
    for (const std::size_t row : *rows) add(row);
  } else {
    for (std::size_t row = 0; row < RowCount(); ++row) add(row);
  }
  return text;
}

// Takes rows as ExportText does, but the heading is written even when there are none. The line
// column must appear in heading and rows alike, so one flag decides both.
std::string MonitorModel::ExportCsv(const std::vector<std::size_t>* rows) const {
  // The byte-order mark tells spreadsheet programs on Windows that the file
  // is UTF-8; without it they read the Chinese as the system's code page.
  const bool lines = SeveralLines();
  std::string text = lines ? "\xEF\xBB\xBF时间,线路,方向,字节,含义\r\n" : "\xEF\xBB\xBF时间,方向,字节,含义\r\n";
  const auto add = [&](std::size_t row) {
    const MonitorLine& line = Line(row);
    const MonitorRow shown = Row(row);
    text += CsvField(zavo::words::DateAndTime(line.localTime)) + "," +
            (lines ? CsvField(LineCaption(line.source)) + "," : "") + CsvField(shown.direction) + "," +
            CsvField(shown.hex) + "," + CsvField(shown.meaning) + "\r\n";
  };
  if (rows != nullptr) {
    for (const std::size_t row : *rows) add(row);
  } else {
    for (std::size_t row = 0; row < RowCount(); ++row) add(row);
  }
  return text;
}

namespace {

// A line as the capture's comment names it.
std::string CaptureLineText(const MonitorSource& line, const char* word) {
  std::string text = std::string(word) + (line.port.empty() ? std::string("unknown") : line.port);
  if (!line.device.empty()) text += ", device " + line.device;
  return text;
}

// One line gives "port COM3, saved by" and the program. With several, they are joined by
// semicolons and a host's is told apart: "port COM3; host's port COM4; saved by" and the program.
std::string CaptureComment(const std::vector<MonitorSource>& sources, const std::vector<std::size_t>& lines,
                           const std::string& pelmo) {
  std::string comment;
  if (lines.size() <= 1) {
    const MonitorSource none;
    const MonitorSource& line = lines.empty() ? none : sources[lines.front()];
    comment = CaptureLineText(line, "port ") + ", saved by " + pelmo;
    if (!line.seenBy.empty()) comment += ", " + line.seenBy;
    return comment;
  }
  // Each line in brackets, then who saved them all.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const MonitorSource& line = sources[lines[i]];
    comment += (i == 0 ? "" : "; ") + CaptureLineText(line, line.side == MonitorSide::kHost ? "host's port " : "port ");
    if (!line.seenBy.empty()) comment += ", " + line.seenBy;
  }
  return comment + "; saved by " + pelmo;
}

}  // namespace

// Returns the sources to write as interfaces and fills interfaceOf with each one's number, leaving
// UINT32_MAX for sources without a shown frame.
std::vector<std::size_t> MonitorModel::CaptureLines(std::vector<uint32_t>& interfaceOf) const {
  // One interface per line with a frame shown, numbered in the order of the
  // lines; each packet names its line's.
  interfaceOf.assign(sources_.size(), UINT32_MAX);
  std::vector<std::size_t> lines;
  for (std::size_t row = 0; row < RowCount(); ++row) {
    const MonitorLine& line = Line(row);
    if (line.kind != MonitorLineKind::kLinkEvent && interfaceOf[line.source] == UINT32_MAX) {
      // Only marks the source as seen; the real number follows after sorting. Frames met first
      // from source 3 and then from 1 end as 1 with interface 0 and 3 with interface 1.
      interfaceOf[line.source] = 0;
      lines.push_back(line.source);
    }
  }
  std::sort(lines.begin(), lines.end());
  for (std::size_t i = 0; i < lines.size(); ++i) interfaceOf[lines[i]] = static_cast<uint32_t>(i);
  // A monitor of one line names it as it always did, without frames too.
  if (lines.empty()) {
    // With no frame shown, a name is still sought: the first source held, else the one side 0 is
    // on. interfaceOf stays unfilled, as there are no packets to look it up.
    const std::vector<std::size_t> held = LinesHeld();
    const std::size_t only = !held.empty() ? held.front() : current_[0];
    if (only != kNoSource) lines.push_back(only);
  }
  return lines;
}

// Writes the shown frames as a capture: section header, interfaces, then packets. Filtered lines
// and link events are left out.
std::string MonitorModel::ExportPcapng(double localNow, int64_t epochNowNs) const {
  std::vector<uint32_t> interfaceOf;
  const std::vector<std::size_t> lines = CaptureLines(interfaceOf);

  zavo::pcapng::Section section;
  const std::string pelmo = std::string("Pelmo ") + ZAVO_VERSION_STRING;
  section.comment = CaptureComment(sources_, lines, pelmo);
  section.application = pelmo;
  std::string file = zavo::pcapng::SectionHeader(section);
  // Without any source to name, one interface called "line" is still written.
  if (lines.empty()) file += zavo::pcapng::InterfaceBlock({"line", {}});
  // The blocks must follow the order of CaptureLines, because a packet refers to its interface by
  // position in the file.
  for (const std::size_t source : lines) {
    const MonitorSource& line = sources_[source];
    file += zavo::pcapng::InterfaceBlock({line.port.empty() ? std::string("line") : line.port, line.device});
  }
  // One anchor serves all rows, tying local time to epoch time at the moment of saving.
  zavo::pcapng::TimeAnchor clock(localNow, epochNowNs);
  for (std::size_t row = 0; row < RowCount(); ++row) {
    const MonitorLine& line = Line(row);
    if (line.kind == MonitorLineKind::kLinkEvent) continue;
    zavo::pcapng::Packet packet;
    packet.epochNs = clock.EpochNs(line.localTime, line.monotonicNs);
    packet.fromDevices = line.kind == MonitorLineKind::kDelivery;
    packet.accepted = line.accepted;
    packet.cause = line.cause;
    packet.bytes = line.bytes;
    packet.interfaceId = interfaceOf[line.source];
    file += zavo::pcapng::PacketBlock(packet);
  }
  return file;
}

}  // namespace pelmo
