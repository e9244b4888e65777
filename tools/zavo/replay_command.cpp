#include "replay_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "codec.h"
#include "describe.h"
#include "frame_words.h"
#include "host_loop.h"
#include "line_rules.h"
#include "port_info.h"
#include "port_name.h"
#include "replay.h"
#include "replay_port.h"
#include "stamps.h"

namespace zavo::cli {
namespace {

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Complain(const std::string& text) {
  std::fprintf(stderr, "zavo: %s\n", text.c_str());
}

std::string Stamp() {
  return words::TimeOfDay(words::LocalTimeNow());
}

replay::Options OptionsOf(const Invocation& inv) {
  replay::Options options;
  options.speed = inv.speed;
  options.fromNs = inv.fromNs;
  options.toNs = inv.toNs;
  options.toleranceNs = static_cast<std::int64_t>(inv.toleranceMs) * 1'000'000;
  options.strict = inv.strict;
  // A serial port keeps the line's pace: each frame takes its bytes' time.
  options.byteNs = zavo::kLineByteNs;
  return options;
}

// The capture read and made a plan of; false, said why, when it cannot be
// played.
bool LoadPlan(const Invocation& inv, const replay::Options& options, replay::Plan& plan) {
  std::string why;
  if (replay::LoadPlan(inv.captureFile, options, plan, why)) return true;
  Complain("cannot replay " + inv.captureFile + ": " + why);
  return false;
}

// The serial port COMn opens; null, said why, when it is none or will not
// open.
std::unique_ptr<ReplayPort> OpenPort(const std::string& name, const std::string& device) {
  NetworkAddress address;
  std::string bad;
  if (ParseAddress(device, address, bad) != AddressForm::kDevice) {
    Complain(name + " is a device server's line (" + device +
             "); zavo replay plays on a serial port; serve the capture with zavo-sim --replay --listen instead");
    return nullptr;
  }
  std::string error;
  std::unique_ptr<ReplayPort> port = ReplayPort::Open(name, device, error);
  if (!port) Complain("cannot open " + error);
  return port;
}

// One replay on one port: the plan's frames written when due, the host's
// bytes read between them.
class Replay {
 public:
  Replay(const Invocation& inv, const replay::Plan& plan, const replay::Options& options, ReplayPort& port,
         std::string name, std::string device)
      : inv_(inv), port_(port), name_(std::move(name)), device_(std::move(device)), session_(plan, options) {}

  // Until the replay is over, Ctrl-C or a failure; false on a failure.
  bool Play() {
    while (!StopRequested()) {
      std::int64_t now = SinceStart();
      if (!WriteDue(now)) return false;
      if (inv_.compare && !inv_.json) {
        for (const replay::Finding& f : session_.Settled()) Say(replay::FindingLine(f));
      }
      if (session_.Over(now)) return true;
      if (!ReadUntil(WakeAt(), now)) return false;
    }
    return true;
  }

  // The report, and the exit status with it.
  int Finish(bool failed) {
    const bool stopped = !session_.Over(SinceStart());
    const replay::Report report = session_.Finish();
    std::string text = inv_.json ? replay::ReportJson(report) : replay::ReportText(report);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (failed || stopped) return 1;
    return report.differs ? replay::kExitDiffers : replay::kExitSame;
  }

 private:
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] std::int64_t SinceStart() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  }

  bool WriteDue(std::int64_t& now) {
    for (std::string due = session_.TakeDue(now); !due.empty(); due = session_.TakeDue(now)) {
      const replay::Step& step = session_.plan().steps[session_.written() - 1];
      if (std::string error; !port_.Write(due, error)) {
        Complain("a captured frame was not played on " + name_ + ": " + error);
        return false;
      }
      if (!inv_.json) {
        const protocol::Description d = protocol::Describe(step.bytes, protocol::Direction::kFromDevices);
        const std::string what =
            d.kind == protocol::FrameKind::kNotFrame ? std::string("noise") : words::Head(d, words::Language::kEnglish);
        Say(Stamp() + " tx frame " + std::to_string(step.frameNumber) + " " + what + " [" + HexPairs(step.bytes) + "]");
      }
      now = SinceStart();
    }
    return true;
  }

  // The next write, the replay's end, or the silence that ends a frame cut
  // off.
  [[nodiscard]] std::int64_t WakeAt() const {
    std::int64_t wake = session_.EndAt();
    if (const auto next = session_.NextWriteAt()) wake = std::min(wake, *next);
    if (lastReadNs_ >= 0) wake = std::min(wake, lastReadNs_ + zavo::kBurstSilenceNs + 5'000'000);
    return wake;
  }

  // Reads what the host writes until wake; false when the port went away.
  bool ReadUntil(std::int64_t wake, std::int64_t now) {
    // Short waits, so Ctrl-C is seen at once.
    const auto ms = static_cast<int>(std::clamp<std::int64_t>((wake - now + 999'999) / 1'000'000, 0, 100));
    std::string bytes;
    const bool alive = port_.Read(bytes, ms);
    now = SinceStart();
    if (!bytes.empty()) {
      if (!inv_.json) Say(Stamp() + " rx [" + HexPairs(bytes) + "]");
      session_.Received(bytes, now);
      lastReadNs_ = now;
    }
    if (!alive) {
      Complain(name_ + " (" + device_ + ") has gone");
      return false;
    }
    if (lastReadNs_ >= 0 && now - lastReadNs_ > zavo::kBurstSilenceNs) {
      session_.Idle(now);
      lastReadNs_ = -1;
    }
    return true;
  }

  const Invocation& inv_;
  ReplayPort& port_;
  std::string name_;
  std::string device_;
  Clock::time_point start_ = Clock::now();  // the plan's times count from here
  replay::Session session_;
  std::int64_t lastReadNs_ = -1;
};

}  // namespace

int RunReplay(const Invocation& inv) {
  const replay::Options options = OptionsOf(inv);
  replay::Plan plan;
  if (!LoadPlan(inv, options, plan)) return replay::kExitUnusable;

  const std::string name = "COM" + std::to_string(inv.port);
  const std::string device = DevicePathForPort(name);
  std::unique_ptr<ReplayPort> port = OpenPort(name, device);
  if (!port) return 1;
  InstallStopHandlers();
  for (const std::string& warning : plan.warnings) Complain("warning: " + warning);
  if (!inv.json) {
    Say("replaying " + std::to_string(plan.steps.size()) + " frames of " + inv.captureFile + " on " + name + " (" +
        device + "), Ctrl-C ends");
  }
  Replay run(inv, plan, options, *port, name, device);
  const bool played = run.Play();
  return run.Finish(!played);
}

}  // namespace zavo::cli
