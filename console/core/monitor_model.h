// The line monitor's contents, apart from any window toolkit: every frame the
// library wrote or handled and every change of the link, in a ring of a fixed
// number of lines so that a day at a busy counter costs the same as an hour.
// The windows show this model and redraw only the rows they can see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_stats.h"
#include "pcapng_read.h"
#include "protocol.h"
#include "zavo.h"

namespace pelmo {

enum class MonitorLineKind {
  kWrite,      // bytes the library handed to the port
  kDelivery,   // a burst the library received and handled
  kLinkEvent,  // the port opened, closed, failed, was lost or came back
};

// Whose line a row is on: the console's own port, the port of a host the
// monitor is attached to, or a line of a capture file shown.
enum class MonitorSide { kOwn, kHost, kCapture };

// One line the monitor holds rows of: a side and a port. The console that
// opens com1 and is attached to the host of com2 shows two; opening com3
// later makes a third.
struct MonitorSource {
  MonitorSide side = MonitorSide::kOwn;
  std::string port;    // "COM1", as the library names it; a capture's interface name
  std::string device;  // the device the port leads to, when known
  std::string seenBy;  // who saw it: "host's library 1.2.0"
};

struct MonitorLine {
  MonitorLineKind kind = MonitorLineKind::kLinkEvent;
  std::size_t source = 0;  // which line: an index into MonitorModel::Sources()
  bool accepted = true;    // writes: false when the port refused them
  std::string bytes;       // the frame's bytes; empty for link events
  std::string event;       // link events: what happened, in the console's words
  int64_t monotonicNs = 0;
  double localTime = 0;             // days since 1899-12-30, the library's local time
  int16_t address = -1;             // the device address the bytes carry, -1 when none
  int32_t cause = ZAVO_CAUSE_NONE;  // writes: why the library wrote them
  // Deliveries: the ZAVO_OUTCOME_ value the library told after handling;
  // kOutcomeAwaited for a live one not told yet, kOutcomeUntold for one
  // read from a file that holds none (judged from its bytes, inferred).
  static constexpr int32_t kOutcomeAwaited = 0;
  static constexpr int32_t kOutcomeUntold = -1;
  int32_t outcome = kOutcomeUntold;
};

// One line as the windows show it and the files hold it.
struct MonitorRow {
  std::string time;       // "05:57:35.123" in the window
  std::string direction;  // 发, 收, 发(未发出) or 事件
  std::string hex;        // "FF 68 02 02 68 65 01 66 16"
  std::string meaning;    // "呼叫器1 重呼"
};

// What the model tells the window showing it, so the window moves only what
// changed: rows to be appended at the end, rows to go from the front, or
// everything. Each is said before the change, and Changed() after it, so a
// view that asks for rows in between still sees the old ones.
class MonitorObserver {
 public:
  virtual ~MonitorObserver() = default;
  virtual void WillAppend(std::size_t first, std::size_t count) = 0;
  virtual void WillRemoveFromFront(std::size_t count) = 0;
  virtual void WillReset() = 0;
  virtual void Changed() = 0;
};

class MonitorModel {
 public:
  // About a day of a busy counter's traffic; a line costs well under 100
  // bytes, so the ring stays below about 10 MB.
  static constexpr std::size_t kDefaultCapacity = 100000;

  explicit MonitorModel(std::size_t capacity = kDefaultCapacity);

  void SetObserver(MonitorObserver* observer) { observer_ = observer; }

  // Takes one record of the library's line trace, of the side's line now;
  // ignored while paused.
  void AddTrace(const ZavoTraceRecord& record, MonitorSide side = MonitorSide::kOwn);
  // A change of the link; kept while paused too, so the technician sees
  // afterwards why the frames stopped.
  void AddLinkEvent(std::string text, double localTime, int64_t monotonicNs = 0, MonitorSide side = MonitorSide::kOwn);
  void Add(MonitorLine line);

  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  void Clear();

  // Only frames to or from this device address are shown; link events always
  // are. None shows everything.
  void SetAddressFilter(std::optional<uint8_t> address);
  std::optional<uint8_t> AddressFilter() const { return filter_; }
  // Only the rows of this line (an index into Sources()) are shown; none
  // shows every line. Both filters apply together.
  void SetLineFilter(std::optional<std::size_t> source);
  std::optional<std::size_t> LineFilter() const { return lineFilter_; }

  // The rows shown, oldest first.
  std::size_t RowCount() const { return visible_.size(); }
  const MonitorLine& Line(std::size_t row) const;
  MonitorRow Row(std::size_t row) const;
  // Every line held, shown or not.
  std::size_t Held() const { return held_; }
  std::size_t Capacity() const { return capacity_; }

  // The shown rows as text (tab-separated columns, date and time) and as CSV
  // with a header line; both with CRLF line ends. rows, when given, picks the
  // rows to take (e.g. the selection), in the order given.
  std::string ExportText(const std::vector<std::size_t>* rows = nullptr) const;
  std::string ExportCsv(const std::vector<std::size_t>* rows = nullptr) const;
  // The shown frames as a pcapng capture that packet analysers open: one
  // packet per frame, the section naming the line (SetSource). Link events
  // have no packet. localNow and epochNowNs give the same moment as local
  // days and as nanoseconds since 1970 UTC, to place the frames in time.
  std::string ExportPcapng(double localNow, int64_t epochNowNs) const;

  // Shows a capture file's frames (every program of the system writes the
  // same kind) in place of the line, read only: the rows and the statistics
  // are the capture's, placed in local time by localNow and epochNowNs (the
  // same moment as local days and as nanoseconds since 1970 UTC). Until
  // Clear() the line's own records and events are not mixed in.
  void ShowCapture(const zavo::pcapng::Capture& capture, double localNow, int64_t epochNowNs);
  bool ShowingCapture() const { return showingCapture_; }

  // The line the side's records come from from now on, for the line column
  // and the capture's interfaces: the port ("COM3"), its device and who saw
  // it. A port the side had before is the same line again; its device and
  // who saw it are brought up to date.
  void SetSource(MonitorSide side, std::string port, std::string device, std::string seenBy);
  void SetSource(std::string port, std::string device, std::string seenBy) {
    SetSource(MonitorSide::kOwn, std::move(port), std::move(device), std::move(seenBy));
  }
  // Every line the monitor has had rows of since it was cleared, in the
  // order they came.
  const std::vector<MonitorSource>& Sources() const { return sources_; }
  // The lines with rows in the ring, in Sources() order: two or more, and
  // the rows say which line each is on.
  std::vector<std::size_t> LinesHeld() const;
  bool SeveralLines() const { return linesHeld_ > 1; }
  // The lines the statistics count: those with rows held and those whose
  // frames were counted while the list stood still.
  std::vector<std::size_t> LinesCounted() const;
  // A line as the line column and the line filter name it: "本机 com1",
  // "主机 com2", a capture's interface by its name.
  std::string LineCaption(std::size_t source) const;

  // What each device did since the monitor started or was cleared: every
  // frame the line carried (a refused write did not), paused or filtered
  // away or not shown. Each line keeps its own: address 3 of com1 is not
  // address 3 of com2. Stats() is the first line counted's, for a monitor of one;
  // a line without frames has an empty table. StatsVersion() changes with
  // each frame counted, so a window redraws the table only when it changed.
  const zavo::LineStats& Stats() const;
  const zavo::LineStats& Stats(std::size_t source) const;
  uint64_t StatsVersion() const { return statsVersion_; }

 private:
  bool Shown(const MonitorLine& line) const;
  std::size_t SourceOf(MonitorSide side);
  zavo::LineStats& StatsOf(std::size_t source);
  void Refilter();
  const MonitorLine& AtSequence(uint64_t sequence) const {
    return ring_[static_cast<std::size_t>(sequence % capacity_)];
  }
  std::string Meaning(const MonitorLine& line) const;
  // Names a live delivery shown before by what the library did with it.
  void TellOutcome(const ZavoTraceRecord& record);
  // The lines a capture names, in their order, and each line's interface
  // number (by source) for its packets.
  std::vector<std::size_t> CaptureLines(std::vector<uint32_t>& interfaceOf) const;

  std::size_t capacity_;
  std::vector<MonitorLine> ring_;  // grows up to capacity_, then wraps
  uint64_t next_ = 0;              // the sequence number of the next line
  std::size_t held_ = 0;           // lines in the ring
  std::deque<uint64_t> visible_;   // sequence numbers of the shown lines
  std::optional<uint8_t> filter_;
  std::optional<std::size_t> lineFilter_;
  bool paused_ = false;
  std::vector<zavo::LineStats> stats_;  // by source
  uint64_t statsVersion_ = 0;
  // The lines seen, and each side's line now (kNoSource until the first
  // record or SetSource); a Clear() forgets the lines but not the sides'
  // ports, which stay open.
  static constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);
  std::vector<MonitorSource> sources_;
  std::size_t current_[3] = {kNoSource, kNoSource, kNoSource};
  std::vector<std::size_t> heldBySource_;  // rows in the ring, by source
  std::size_t linesHeld_ = 0;              // sources with rows in the ring
  bool showingCapture_ = false;
  MonitorObserver* observer_ = nullptr;
};

}  // namespace pelmo
