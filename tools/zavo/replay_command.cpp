#include "replay_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codec.h"
#include "frame_words.h"
#include "host_loop.h"
#include "capture_load.h"
#include "pcapng_read.h"
#include "port_info.h"
#include "port_name.h"
#include "replay.h"
#include "replay_port.h"
#include "stamps.h"
#include "describe.h"
#include "frame_splitter.h"

namespace zavo::cli {
namespace {

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Complain(const std::string& text) { std::fprintf(stderr, "zavo: %s\n", text.c_str()); }

std::string Stamp() { return words::TimeOfDay(words::LocalTimeNow()); }

}  // namespace

int RunReplay(const Invocation& inv) {
  replay::Options options;
  options.speed = inv.speed;
  options.fromNs = inv.fromNs;
  options.toNs = inv.toNs;
  options.toleranceNs = static_cast<std::int64_t>(inv.toleranceMs) * 1'000'000;
  options.strict = inv.strict;
  // A serial port keeps the line's pace: each frame takes its bytes' time.
  options.byteNs = zavo::kLineByteNs;

  std::string file;
  std::string why;
  if (!pcapng::LoadCaptureFile(inv.captureFile, file, why)) {
    Complain("cannot replay " + inv.captureFile + ": " + why);
    return replay::kExitUnusable;
  }
  const pcapng::ReadResult read = pcapng::ReadCapture(file);
  if (!read.ok) {
    Complain("cannot replay " + inv.captureFile + ": " + read.error);
    return replay::kExitUnusable;
  }
  const replay::Plan plan = replay::MakePlan(read.capture, options);
  if (!plan.ok) {
    Complain("cannot replay " + inv.captureFile + ": " + plan.error);
    return replay::kExitUnusable;
  }

  const std::string name = "COM" + std::to_string(inv.port);
  const std::string device = DevicePathForPort(name);
  NetworkAddress address;
  std::string bad;
  if (ParseAddress(device, address, bad) != AddressForm::kDevice) {
    Complain(name + " is a device server's line (" + device +
             "); zavo replay plays on a serial port; serve the capture with zavo-sim --replay --listen instead");
    return 1;
  }
  std::string error;
  std::unique_ptr<ReplayPort> port = ReplayPort::Open(name, device, error);
  if (!port) {
    Complain("cannot open " + error);
    return 1;
  }
  InstallStopHandlers();
  for (const std::string& warning : plan.warnings) Complain("warning: " + warning);
  if (!inv.json) {
    Say("replaying " + std::to_string(plan.steps.size()) + " frames of " + inv.captureFile + " on " + name + " (" +
        device + "), Ctrl-C ends");
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto sinceStart = [start] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  };
  replay::Session session(plan, options);
  bool failed = false;
  std::int64_t lastReadNs = -1;
  while (!StopRequested()) {
    std::int64_t now = sinceStart();
    for (std::string due = session.TakeDue(now); !due.empty(); due = session.TakeDue(now)) {
      const replay::Step& step = session.plan().steps[session.written() - 1];
      if (!port->Write(due, error)) {
        Complain("a captured frame was not played on " + name + ": " + error);
        failed = true;
        break;
      }
      if (!inv.json) {
        const protocol::Description d = protocol::Describe(step.bytes, protocol::Direction::kFromDevices);
        const std::string what = d.kind == protocol::FrameKind::kNotFrame ? std::string("noise")
                                                                           : words::Head(d, words::Language::kEnglish);
        Say(Stamp() + " tx frame " + std::to_string(step.frameNumber) + " " + what + " [" + HexPairs(step.bytes) +
            "]");
      }
      now = sinceStart();
    }
    if (failed) break;
    if (inv.compare && !inv.json) {
      for (const replay::Finding& f : session.Settled()) Say(replay::FindingLine(f));
    }
    if (session.Over(now)) break;
    std::int64_t wake = session.EndAt();
    if (const auto next = session.NextWriteAt()) wake = std::min(wake, *next);
    if (lastReadNs >= 0) wake = std::min(wake, lastReadNs + zavo::kBurstSilenceNs + 5'000'000);
    // Short waits, so Ctrl-C is seen at once.
    const auto ms = static_cast<int>(std::clamp<std::int64_t>((wake - now + 999'999) / 1'000'000, 0, 100));
    std::string bytes;
    const bool alive = port->Read(bytes, ms);
    now = sinceStart();
    if (!bytes.empty()) {
      if (!inv.json) Say(Stamp() + " rx [" + HexPairs(bytes) + "]");
      session.Received(bytes, now);
      lastReadNs = now;
    }
    if (!alive) {
      Complain(name + " (" + device + ") has gone");
      failed = true;
      break;
    }
    if (lastReadNs >= 0 && now - lastReadNs > zavo::kBurstSilenceNs) {
      session.Idle(now);
      lastReadNs = -1;
    }
  }
  const bool stopped = !session.Over(sinceStart());
  const replay::Report report = session.Finish();
  std::string text = inv.json ? replay::ReportJson(report) : replay::ReportText(report);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (failed || stopped) return 1;
  return report.differs ? replay::kExitDiffers : replay::kExitSame;
}

}  // namespace zavo::cli
