#include "monitor_model.h"

#include <utility>

#include "codec.h"
#include "frame_words.h"
#include "monitor_texts.h"
#include "pcapng.h"
#include "stamps.h"
#include "zavo_version.h"
#include "describe.h"

namespace pelmo {
namespace {

using zavo::protocol::Direction;

zavo::protocol::Description Describe(const MonitorLine& line) {
  const Direction direction = line.kind == MonitorLineKind::kWrite ? Direction::kToDevices : Direction::kFromDevices;
  zavo::protocol::Description d = zavo::protocol::Describe(line.bytes, direction, line.cause);
  if (line.kind != MonitorLineKind::kDelivery || line.cause == ZAVO_CAUSE_ECHO) return d;
  if (line.outcome == MonitorLine::kOutcomeAwaited) {
    zavo::protocol::AwaitOutcome(d);
  } else if (line.outcome == MonitorLine::kOutcomeUntold) {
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
  if (d.caller) return static_cast<int16_t>((*d.caller + zavo::protocol::kKeypadAddressOffset) & 0xFF);
  if (d.kind != zavo::protocol::FrameKind::kNotFrame) return d.address;
  return -1;
}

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
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

MonitorModel::MonitorModel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void MonitorModel::AddTrace(const ZavoTraceRecord& record) {
  if (showingCapture_) return;
  if (record.kind == ZAVO_TRACE_OUTCOME) {
    TellOutcome(record);
    return;
  }
  MonitorLine line;
  line.outcome = MonitorLine::kOutcomeAwaited;
  line.kind = record.kind == ZAVO_TRACE_WRITE ? MonitorLineKind::kWrite : MonitorLineKind::kDelivery;
  line.accepted = record.accepted != 0;
  line.cause = record.cause;
  if (record.bytes != nullptr && record.length > 0) {
    line.bytes.assign(reinterpret_cast<const char*>(record.bytes), static_cast<std::size_t>(record.length));
  }
  line.monotonicNs = record.monotonicNs;
  line.localTime = record.localTime;
  const zavo::protocol::Description d = Describe(line);
  // The table counts what the line carried, also while the list stands
  // still; a write the port refused never reached it, the line's echo did
  // though the library did not take it.
  if (line.accepted || d.outcome == zavo::protocol::Outcome::kEcho) {
    stats_.Add(d, line.bytes.size(), line.localTime);
    ++statsVersion_;
  }
  if (paused_) return;
  line.address = AddressOf(d);
  Add(std::move(line));
}

void MonitorModel::TellOutcome(const ZavoTraceRecord& record) {
  const std::string bytes = record.bytes != nullptr && record.length > 0
                                ? std::string(reinterpret_cast<const char*>(record.bytes),
                                              static_cast<std::size_t>(record.length))
                                : std::string();
  // The delivery it names is among the last lines: its time and bytes are
  // the delivery record's own. Paused or gone from the ring, nothing shows.
  constexpr std::size_t kLookBack = 256;
  for (std::size_t back = 1; back <= held_ && back <= kLookBack; ++back) {
    MonitorLine& line = ring_[static_cast<std::size_t>((next_ - back) % capacity_)];
    if (line.kind != MonitorLineKind::kDelivery || line.outcome != MonitorLine::kOutcomeAwaited) continue;
    if (line.monotonicNs != record.monotonicNs || line.bytes != bytes) continue;
    line.outcome = record.cause;
    if (observer_ != nullptr) observer_->Changed();
    return;
  }
}

void MonitorModel::AddLinkEvent(std::string text, double localTime, int64_t monotonicNs) {
  if (showingCapture_) return;
  MonitorLine line;
  line.kind = MonitorLineKind::kLinkEvent;
  line.event = std::move(text);
  line.localTime = localTime;
  line.monotonicNs = monotonicNs;
  Add(std::move(line));
}

void MonitorModel::Add(MonitorLine line) {
  if (line.kind != MonitorLineKind::kLinkEvent && line.address < 0) line.address = AddressOf(Describe(line));
  // The oldest line leaves the ring, and its row if it was shown.
  if (held_ == capacity_) {
    const uint64_t oldest = next_ - capacity_;
    --held_;
    if (!visible_.empty() && visible_.front() == oldest) {
      if (observer_ != nullptr) observer_->WillRemoveFromFront(1);
      visible_.pop_front();
      if (observer_ != nullptr) observer_->Changed();
    }
  }
  const uint64_t sequence = next_++;
  const bool shown = Shown(line);
  if (ring_.size() < capacity_) {
    ring_.push_back(std::move(line));
  } else {
    ring_[static_cast<std::size_t>(sequence % capacity_)] = std::move(line);
  }
  ++held_;
  if (shown) {
    if (observer_ != nullptr) observer_->WillAppend(visible_.size(), 1);
    visible_.push_back(sequence);
    if (observer_ != nullptr) observer_->Changed();
  }
}

void MonitorModel::ShowCapture(const zavo::pcapng::Capture& capture, double localNow, int64_t epochNowNs) {
  Clear();
  for (const zavo::pcapng::CapturedPacket& packet : capture.packets) {
    MonitorLine line;
    line.kind = packet.fromDevices ? MonitorLineKind::kDelivery : MonitorLineKind::kWrite;
    line.accepted = packet.accepted;
    line.cause = packet.cause;
    line.bytes = packet.bytes;
    // The capture's own clock: saved again, the frames keep their distances.
    line.monotonicNs = packet.epochNs;
    line.localTime = localNow - static_cast<double>(epochNowNs - packet.epochNs) / 86'400e9;
    const zavo::protocol::Description d = Describe(line);
    if (line.accepted) {
      stats_.Add(d, line.bytes.size(), line.localTime);
      ++statsVersion_;
    }
    line.address = AddressOf(d);
    Add(std::move(line));
  }
  showingCapture_ = true;
}

void MonitorModel::Clear() {
  showingCapture_ = false;
  if (observer_ != nullptr) observer_->WillReset();
  stats_ = zavo::LineStats();
  ++statsVersion_;
  ring_.clear();
  visible_.clear();
  held_ = 0;
  next_ = 0;
  if (observer_ != nullptr) observer_->Changed();
}

void MonitorModel::SetAddressFilter(std::optional<uint8_t> address) {
  if (observer_ != nullptr) observer_->WillReset();
  filter_ = address;
  visible_.clear();
  for (uint64_t sequence = next_ - held_; sequence < next_; ++sequence) {
    if (Shown(AtSequence(sequence))) visible_.push_back(sequence);
  }
  if (observer_ != nullptr) observer_->Changed();
}

bool MonitorModel::Shown(const MonitorLine& line) const {
  if (!filter_ || line.kind == MonitorLineKind::kLinkEvent) return true;
  return line.address == *filter_;
}

const MonitorLine& MonitorModel::Line(std::size_t row) const {
  return AtSequence(visible_.at(row));
}

std::string MonitorModel::Meaning(const MonitorLine& line) const {
  if (line.kind == MonitorLineKind::kLinkEvent) return line.event;
  return zavo::words::Meaning(Describe(line), zavo::words::Language::kChinese);
}

MonitorRow MonitorModel::Row(std::size_t row) const {
  const MonitorLine& line = Line(row);
  return {zavo::words::TimeOfDay(line.localTime), DirectionText(line), zavo::HexPairs(line.bytes), Meaning(line)};
}

std::string MonitorModel::ExportText(const std::vector<std::size_t>* rows) const {
  std::string text;
  const auto add = [&](std::size_t row) {
    const MonitorLine& line = Line(row);
    const MonitorRow shown = Row(row);
    text += zavo::words::DateAndTime(line.localTime) + "\t" + shown.direction + "\t" + shown.hex + "\t" +
            shown.meaning + "\r\n";
  };
  if (rows != nullptr) {
    for (const std::size_t row : *rows) add(row);
  } else {
    for (std::size_t row = 0; row < RowCount(); ++row) add(row);
  }
  return text;
}

std::string MonitorModel::ExportCsv(const std::vector<std::size_t>* rows) const {
  // The byte-order mark tells spreadsheet programs on Windows that the file
  // is UTF-8; without it they read the Chinese as the system's code page.
  std::string text = "\xEF\xBB\xBF时间,方向,字节,含义\r\n";
  const auto add = [&](std::size_t row) {
    const MonitorLine& line = Line(row);
    const MonitorRow shown = Row(row);
    text += CsvField(zavo::words::DateAndTime(line.localTime)) + "," + CsvField(shown.direction) + "," +
            CsvField(shown.hex) + "," + CsvField(shown.meaning) + "\r\n";
  };
  if (rows != nullptr) {
    for (const std::size_t row : *rows) add(row);
  } else {
    for (std::size_t row = 0; row < RowCount(); ++row) add(row);
  }
  return text;
}

void MonitorModel::SetSource(std::string port, std::string device, std::string seenBy) {
  sourcePort_ = std::move(port);
  sourceDevice_ = std::move(device);
  sourceSeenBy_ = std::move(seenBy);
}

std::string MonitorModel::ExportPcapng(double localNow, int64_t epochNowNs) const {
  zavo::pcapng::Section section;
  const std::string pelmo = std::string("Pelmo ") + ZAVO_VERSION_STRING;
  section.comment = "port " + (sourcePort_.empty() ? std::string("unknown") : sourcePort_);
  if (!sourceDevice_.empty()) section.comment += ", device " + sourceDevice_;
  section.comment += ", saved by " + pelmo;
  if (!sourceSeenBy_.empty()) section.comment += ", " + sourceSeenBy_;
  section.application = pelmo;
  section.interface = sourcePort_.empty() ? std::string("line") : sourcePort_;
  std::string file = zavo::pcapng::SectionStart(section);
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
    file += zavo::pcapng::PacketBlock(packet);
  }
  return file;
}

}  // namespace pelmo
