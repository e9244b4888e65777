#include "replay_line.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "codec.h"
#include "frame_words.h"
#include "simulator.h"
#include "describe.h"
#include "frame_splitter.h"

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

}  // namespace

int RunReplay(SerialDevice& device, Console& console, const replay::Plan& plan, const ReplaySettings& settings,
              const std::function<void(const std::string&)>& print) {
  const auto stamped = [&](const std::string& text, Clock::time_point at) { print(TimeStamp(at) + " " + text); };
  bool inputOpen = true;
  std::string input;
  std::string early;  // what the host wrote before the replay began
  bool lineGone = false;
  bool stopped = false;

  // Until a host is there.
  print("replay: " + std::to_string(plan.steps.size()) + " frames to play; " +
        (device.IsNetwork() ? "waiting for the host to connect"
                            : "waiting for the host's first bytes, or press Enter once it has the line open"));
  for (;;) {
    if (device.IsNetwork() ? device.HasPeer() : !early.empty()) break;
    const Readiness ready = WaitForAny(device.waitHandle(), true, console, inputOpen, -1);
    if (ready.failed || ready.stop) return 1;
    if (ready.line && !device.Read(early)) {
      print("error: the line has gone (" + device.path() + ")");
      return 1;
    }
    if (ready.input) {
      const std::size_t before = input.size();
      inputOpen = console.Read(input);
      if (input.find('\n', before) != std::string::npos) break;
    }
  }

  const Clock::time_point start = Clock::now();
  const auto sinceStart = [&start] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  };
  replay::Session session(plan, settings.options);
  if (!early.empty()) stamped("rx [" + HexPairs(early) + "] (before the replay)", start);
  std::int64_t lastReadNs = -1;
  for (;;) {
    std::int64_t now = sinceStart();
    for (std::string due = session.TakeDue(now); !due.empty(); due = session.TakeDue(now)) {
      const replay::Step& step = session.plan().steps[session.written() - 1];
      std::string error;
      if (!device.Write(due, error)) {
        print("error: a captured frame was not played: " + error);
        lineGone = true;
        break;
      }
      stamped(Played(step), Clock::now());
      now = sinceStart();
    }
    if (lineGone) break;
    if (settings.live) {
      for (const replay::Finding& f : session.Settled()) print(replay::FindingLine(f));
    }
    if (session.Over(now)) break;

    std::int64_t wake = session.EndAt();
    if (const auto next = session.NextWriteAt()) wake = std::min(wake, *next);
    // A frame cut off by silence is ended once the line has been quiet.
    if (lastReadNs >= 0) wake = std::min(wake, lastReadNs + zavo::kBurstSilenceNs + 5'000'000);
    const Readiness ready = WaitForAny(device.waitHandle(), true, console, inputOpen, MillisecondsUntil(wake, now));
    if (ready.failed) {
      print("error: waiting for the line failed");
      lineGone = true;
      break;
    }
    if (ready.stop) {
      stopped = true;
      break;
    }
    now = sinceStart();
    if (ready.line) {
      std::string bytes;
      const bool alive = device.Read(bytes);
      if (!bytes.empty()) {
        stamped("rx [" + HexPairs(bytes) + "]", Clock::now());
        session.Received(bytes, now);
        lastReadNs = now;
      }
      if (!alive) {
        print("error: the line has gone (" + device.path() + ")");
        lineGone = true;
        break;
      }
    }
    if (lastReadNs >= 0 && now - lastReadNs > zavo::kBurstSilenceNs) {
      session.Idle(now);
      lastReadNs = -1;
    }
    if (ready.input) {
      input.clear();
      inputOpen = console.Read(input);
    }
  }
  const replay::Report report = session.Finish();
  std::string text = settings.json ? replay::ReportJson(report) : replay::ReportText(report);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  print(text);
  if (lineGone || stopped) return 1;
  return report.differs ? replay::kExitDiffers : replay::kExitSame;
}

}  // namespace zavo::sim
