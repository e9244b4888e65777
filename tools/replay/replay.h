// Replaying a capture of the line against a host: the schedule of the
// devices' frames, the host's answers heard meanwhile, and what the host does
// differently from the capture. Shared by zavo-sim --replay and zavo replay;
// nothing here does I/O or reads a clock: the program writes the bytes when
// it is told, hands in what it reads, with times in nanoseconds since the
// replay began, and prints the report.
//
// Which of the host's frames answer which device frame is taken from the
// capture's causes: the acknowledgement, the call confirm, the new caller's
// greeting, the cleared-number answers, the refusals and the resends answer
// the last device frame before them; the host's own commands (displays,
// sounds, prompts) are compared too but listed apart. The host heard now has
// its frames' causes guessed as a passive listener guesses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_splitter.h"
#include "guesser.h"
#include "pcapng_read.h"
#include "protocol.h"
#include "zavo.h"

namespace zavo::replay {

// A delivery the library took for its own write heard back on the line: not
// a device's frame, so it is not played (nor is any delivery the library
// gives a cause).
inline constexpr std::int32_t kCauseEcho = ZAVO_CAUSE_ECHO;

struct Options {
  double speed = 1.0;                  // 2: twice as fast as captured
  std::optional<std::int64_t> fromNs;  // the window, from the capture's first packet
  std::optional<std::int64_t> toNs;
  std::int64_t toleranceNs = 150'000'000;  // how much later an answer may come
  bool strict = false;                     // the host's own frames count in the verdict
  // How long one byte takes on this line when the program's writes keep the
  // line's pace (a real device); 0 when a write arrives whole at once.
  std::int64_t byteNs = 0;
  // How long after the replay begins the first frame is delivered.
  std::int64_t startNs = 200'000'000;
  // After the last frame: how long to keep listening beyond its last
  // expected answer.
  std::int64_t lingerNs = 600'000'000;
};

// One of the host's frames, captured or heard now.
struct HostFrame {
  std::string bytes;
  std::int64_t delayNs = 0;  // after the device frame it answers was delivered
  std::int32_t cause = 0;
  bool own = false;  // a command of the host's own, not an answer
};

// One device frame (or noise) to play.
struct Step {
  std::size_t frameNumber = 0;  // 1 for the capture's first packet, as packet analysers count
  std::string bytes;
  std::int64_t capturedNs = 0;   // its offset in the capture
  std::int64_t writeAtNs = 0;    // when to begin writing it, since the replay began
  std::int64_t deliverAtNs = 0;  // when the library takes it as a delivery
  std::vector<HostFrame> expected;
};

struct Plan {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::vector<Step> steps;
  std::int64_t endNs = 0;  // when the replay has heard all it waits for
};

Plan MakePlan(const pcapng::Capture& capture, const Options& options);

// The capture file at path loaded, read and made a plan of, as both the
// simulator's replay and the terminal tool's begin; false, with why (the
// file, its blocks or the plan), when it cannot be played.
bool LoadPlan(const std::string& path, const Options& options, Plan& plan, std::string& why);

struct Finding {
  enum class Kind { kSame, kLater, kDifferent, kMissing, kExtra };
  Kind kind = Kind::kSame;
  bool own = false;
  std::size_t step = 0;
  std::size_t frameNumber = 0;
  std::string device;  // "keypad 1", "address 2", "noise"
  std::string frame;   // what the device frame was
  std::optional<HostFrame> expected;
  std::optional<HostFrame> came;
};

std::string_view KindName(Finding::Kind kind);

struct DeviceSummary {
  std::string device;
  std::size_t played = 0;
  std::size_t same = 0;       // answers as captured
  std::size_t differ = 0;     // answers
  std::size_t ownDiffer = 0;  // the host's own frames
};

struct Report {
  std::size_t played = 0;
  std::vector<Finding> findings;  // every answer and own frame, the same included
  std::vector<DeviceSummary> devices;
  bool differs = false;
  std::vector<std::string> warnings;
};

// Exit statuses of the programs that replay.
inline constexpr int kExitSame = 0;
inline constexpr int kExitDiffers = 1;
inline constexpr int kExitUnusable = 2;

class Session {
 public:
  Session(Plan plan, Options options);

  // When the next frame is to be written (since the replay began); none once
  // all are written.
  [[nodiscard]] std::optional<std::int64_t> NextWriteAt() const;
  // The bytes due at nowNs, marked written; empty when none is due.
  std::string TakeDue(std::int64_t nowNs);
  // Bytes the host wrote, read at nowNs.
  void Received(std::string_view bytes, std::int64_t nowNs);
  // Ends a frame cut off by silence; call when the line has been quiet.
  void Idle(std::int64_t nowNs);
  // When the replay is over: every frame written and the last one's
  // answers given their time.
  [[nodiscard]] std::int64_t EndAt() const { return plan_.endNs; }
  [[nodiscard]] bool Over(std::int64_t nowNs) const { return next_ >= plan_.steps.size() && nowNs >= plan_.endNs; }

  // The findings of frames whose answers can no longer come (the next
  // frame has been written), not handed out before: for --compare.
  std::vector<Finding> Settled();
  // Every frame's findings, once the replay is over.
  Report Finish();

  [[nodiscard]] const Plan& plan() const { return plan_; }
  // How many frames have been written.
  [[nodiscard]] std::size_t written() const { return next_; }

 private:
  void Heard(const protocol::FrameSplitter::Piece& piece);
  std::vector<Finding> Compare(std::size_t step) const;

  Plan plan_;
  Options options_;
  std::size_t next_ = 0;
  std::size_t settled_ = 0;
  std::vector<std::vector<HostFrame>> heard_;  // by step
  std::vector<std::int64_t> writtenNs_;
  protocol::FrameSplitter splitter_;
  protocol::Guesser tap_;
  std::vector<Finding> findings_;
};

// The report for people: the differences, the host's own frames apart, a
// line per device and the verdict.
std::string ReportText(const Report& report);
// The report for a CI, one JSON object.
std::string ReportJson(const Report& report);
// One finding as a line, for --compare.
std::string FindingLine(const Finding& finding);

}  // namespace zavo::replay
