#include "replay_line.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "codec.h"
#include "describe.h"
#include "frame_words.h"
#include "line_rules.h"
#include "simulator.h"

namespace zavo::sim {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(std::int64_t deadlineNs, std::int64_t nowNs) {
  if (deadlineNs <= nowNs) return 0;
  const std::int64_t ms = (deadlineNs - nowNs + 999'999) / 1'000'000;
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

std::string Played(const replay::Step& step) {
  const protocol::Description d = protocol::Describe(step.bytes, protocol::Direction::kFromDevices);
  const std::string what =
      d.kind == protocol::FrameKind::kNotFrame ? std::string("noise") : words::Head(d, words::Language::kEnglish);
  return "tx frame " + std::to_string(step.frameNumber) + " " + what + " [" + HexPairs(step.bytes) + "]";
}

using Print = std::function<void(const std::string&)>;

// One replay on the simulator's line: the wait for a host, then the plan's
// frames written when due and the host's bytes read between them.
class LineReplay {
 public:
  LineReplay(SerialDevice& device, Console& console, const Print& print)
      : device_(device), console_(console), print_(print) {}

  // Until a host is there; false when the line or the wait failed.
  bool AwaitHost(std::size_t frames) {
    print_("replay: " + std::to_string(frames) + " frames to play; " +
           (device_.IsNetwork() ? "waiting for the host to connect"
                                : "waiting for the host's first bytes, or press Enter once it has the line open"));
    for (;;) {
      if (device_.IsNetwork() ? device_.HasPeer() : !early_.empty()) return true;
      const Readiness ready = WaitForAny(device_.waitHandle(), true, console_, inputOpen_, -1);
      if (ready.failed || ready.stop) return false;
      if (ready.line && !device_.Read(early_)) {
        print_("error: the line has gone (" + device_.path() + ")");
        return false;
      }
      if (ready.input) {
        const std::size_t before = input_.size();
        inputOpen_ = console_.Read(input_);
        if (input_.find('\n', before) != std::string::npos) return true;
      }
    }
  }

  // Plays the plan to its end, the line's failure or the stop request;
  // the report, and the exit status.
  int Play(const replay::Plan& plan, const ReplaySettings& settings) {
    start_ = Clock::now();
    replay::Session session(plan, settings.options);
    if (!early_.empty()) Stamped("rx [" + HexPairs(early_) + "] (before the replay)", start_);
    for (;;) {
      std::int64_t now = SinceStart();
      if (!WriteDue(session, now)) break;
      if (settings.live) {
        for (const replay::Finding& f : session.Settled()) print_(replay::FindingLine(f));
      }
      if (session.Over(now)) break;
      if (!WaitAndRead(session, now)) break;
    }
    const replay::Report report = session.Finish();
    std::string text = settings.json ? replay::ReportJson(report) : replay::ReportText(report);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    print_(text);
    if (lineGone_ || stopped_) return 1;
    return report.differs ? replay::kExitDiffers : replay::kExitSame;
  }

 private:
  [[nodiscard]] std::int64_t SinceStart() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  }
  void Stamped(const std::string& text, Clock::time_point at) const { print_(TimeStamp(at) + " " + text); }

  // The frames due by now, written; now follows the writes. False when
  // the line would not take one.
  bool WriteDue(replay::Session& session, std::int64_t& now) {
    for (std::string due = session.TakeDue(now); !due.empty(); due = session.TakeDue(now)) {
      const replay::Step& step = session.plan().steps[session.written() - 1];
      if (std::string error; !device_.Write(due, error)) {
        print_("error: a captured frame was not played: " + error);
        lineGone_ = true;
        return false;
      }
      Stamped(Played(step), Clock::now());
      now = SinceStart();
    }
    return true;
  }

  // Waits for the next write, the replay's end or the silence that ends a
  // frame cut off, taking the host's bytes and the console's lines; false
  // when the line went away or the stop request came.
  bool WaitAndRead(replay::Session& session, std::int64_t now) {
    std::int64_t wake = session.EndAt();
    if (const auto next = session.NextWriteAt()) wake = std::min(wake, *next);
    // A frame cut off by silence is ended once the line has been quiet.
    if (lastReadNs_ >= 0) wake = std::min(wake, lastReadNs_ + zavo::kBurstSilenceNs + 5'000'000);
    const Readiness ready = WaitForAny(device_.waitHandle(), true, console_, inputOpen_, MillisecondsUntil(wake, now));
    if (ready.failed) {
      print_("error: waiting for the line failed");
      lineGone_ = true;
      return false;
    }
    if (ready.stop) {
      stopped_ = true;
      return false;
    }
    now = SinceStart();
    if (ready.line && !ReadLine(session, now)) return false;
    if (lastReadNs_ >= 0 && now - lastReadNs_ > zavo::kBurstSilenceNs) {
      session.Idle(now);
      lastReadNs_ = -1;
    }
    if (ready.input) {
      input_.clear();
      inputOpen_ = console_.Read(input_);
    }
    return true;
  }

  bool ReadLine(replay::Session& session, std::int64_t now) {
    std::string bytes;
    const bool alive = device_.Read(bytes);
    if (!bytes.empty()) {
      Stamped("rx [" + HexPairs(bytes) + "]", Clock::now());
      session.Received(bytes, now);
      lastReadNs_ = now;
    }
    if (alive) return true;
    print_("error: the line has gone (" + device_.path() + ")");
    lineGone_ = true;
    return false;
  }

  SerialDevice& device_;
  Console& console_;
  const Print& print_;
  bool inputOpen_ = true;
  std::string input_;
  std::string early_;  // what the host wrote before the replay began
  Clock::time_point start_{};
  std::int64_t lastReadNs_ = -1;
  bool lineGone_ = false;
  bool stopped_ = false;
};

}  // namespace

int RunReplay(SerialDevice& device, Console& console, const replay::Plan& plan, const ReplaySettings& settings,
              const Print& print) {
  LineReplay replay(device, console, print);
  if (!replay.AwaitHost(plan.steps.size())) return 1;
  return replay.Play(plan, settings);
}

}  // namespace zavo::sim
