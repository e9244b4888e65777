// The capture reader on any bytes: a file handed to zavo-sim --replay or
// zavo replay comes from a branch far away and may be anything. Besides
// crashes, checks that what is read is what a replay can rely on; what
// reads as a capture is then planned, played on a scripted clock with the
// host echoing every frame, and reported.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pcapng_read.h"
#include "replay.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const zavo::pcapng::ReadResult read = zavo::pcapng::ReadCapture(file);
  Require(read.ok == read.error.empty());
  std::size_t bytes = 0;
  for (const auto& packet : read.capture.packets) {
    Require(packet.cause >= 0 && packet.cause <= 255);
    bytes += packet.bytes.size();
  }
  Require(bytes <= size);
  if (!read.ok) return 0;
  zavo::replay::Options options;
  options.speed = 50;
  const zavo::replay::Plan plan = zavo::replay::MakePlan(read.capture, options);
  Require(plan.ok == plan.error.empty());
  if (!plan.ok) return 0;
  std::int64_t last = -1;
  for (const auto& step : plan.steps) {
    Require(step.writeAtNs >= last && step.deliverAtNs >= step.writeAtNs);
    last = step.writeAtNs;
  }
  zavo::replay::Session session(plan, options);
  // At most a few thousand frames are played: the clock jumps from one to
  // the next, and the host answers each with the frame itself.
  for (int guard = 0; guard < 4096; ++guard) {
    const auto next = session.NextWriteAt();
    if (!next) break;
    const std::string due = session.TakeDue(*next);
    session.Received(due, *next + 1);
  }
  const zavo::replay::Report report = session.Finish();
  Require(report.played <= plan.steps.size());
  Require(!zavo::replay::ReportJson(report).empty() && !zavo::replay::ReportText(report).empty());
  return 0;
}
