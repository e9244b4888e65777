// The line monitor's contents, apart from any window toolkit: every frame the
// library wrote or handled and every change of the link, in a ring of a fixed
// number of lines so that a day at a busy counter costs the same as an hour.
// The windows show this model and redraw only the rows they can see.
#ifndef PELMO_MONITOR_MODEL_H
#define PELMO_MONITOR_MODEL_H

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

struct MonitorLine {
  MonitorLineKind kind = MonitorLineKind::kLinkEvent;
  bool accepted = true;  // writes: false when the port refused them
  std::string bytes;     // the frame's bytes; empty for link events
  std::string event;     // link events: what happened, in the console's words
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

  // Takes one record of the library's line trace; ignored while paused.
  void AddTrace(const ZavoTraceRecord& record);
  // A change of the link; kept while paused too, so the technician sees
  // afterwards why the frames stopped.
  void AddLinkEvent(std::string text, double localTime, int64_t monotonicNs = 0);
  void Add(MonitorLine line);

  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  void Clear();

  // Only frames to or from this device address are shown; link events always
  // are. None shows everything.
  void SetAddressFilter(std::optional<uint8_t> address);
  std::optional<uint8_t> AddressFilter() const { return filter_; }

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

  // The line the frames come from, for the capture's section: the port
  // ("COM3"), its device and who saw it.
  void SetSource(std::string port, std::string device, std::string seenBy);

  // What each device did since the monitor started or was cleared: every
  // frame the line carried (a refused write did not), paused or filtered
  // away or not shown. StatsVersion() changes with each frame counted, so a
  // window redraws the table only when it changed.
  const zavo::LineStats& Stats() const { return stats_; }
  uint64_t StatsVersion() const { return statsVersion_; }

 private:
  bool Shown(const MonitorLine& line) const;
  const MonitorLine& AtSequence(uint64_t sequence) const {
    return ring_[static_cast<std::size_t>(sequence % capacity_)];
  }
  std::string Meaning(const MonitorLine& line) const;
  // Names a live delivery shown before by what the library did with it.
  void TellOutcome(const ZavoTraceRecord& record);

  std::size_t capacity_;
  std::vector<MonitorLine> ring_;  // grows up to capacity_, then wraps
  uint64_t next_ = 0;              // the sequence number of the next line
  std::size_t held_ = 0;           // lines in the ring
  std::deque<uint64_t> visible_;   // sequence numbers of the shown lines
  std::optional<uint8_t> filter_;
  bool paused_ = false;
  zavo::LineStats stats_;
  uint64_t statsVersion_ = 0;
  std::string sourcePort_;
  std::string sourceDevice_;
  std::string sourceSeenBy_;
  bool showingCapture_ = false;
  MonitorObserver* observer_ = nullptr;
};

}  // namespace pelmo

#endif  // PELMO_MONITOR_MODEL_H
