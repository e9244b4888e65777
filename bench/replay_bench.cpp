// How closely zavo-sim --replay keeps a capture's times. A capture of
// twelve keypad recalls, 250 ms apart, is replayed by the simulator's own
// replay loop on its pseudo-terminal, at speed 1 and at speed 10; the
// benchmark holds the other end as a host does and stamps each frame as it
// arrives. The figures are how far each frame lands from its captured
// offset (scaled by the speed), measured from the first frame: the mean and
// the worst, in milliseconds, over every frame of every run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "pcapng_read.h"
#include "protocol.h"
#include "replay.h"
#include "replay_line.h"
#include "serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 12;
constexpr std::int64_t kSpacingNs = 250'000'000;

zavo::pcapng::Capture Recalls() {
  zavo::pcapng::Capture capture;
  for (int i = 0; i < kFrames; ++i) {
    zavo::pcapng::CapturedPacket packet;
    packet.epochNs = 1'790'000'000'000'000'000 + i * kSpacingNs;
    packet.fromDevices = true;
    packet.bytes = zavo::protocol::RecallFrame(static_cast<std::uint8_t>(101 + i % 3));
    capture.packets.push_back(packet);
  }
  return capture;
}

void Replay(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0));
  zavo::sim::ReplaySettings settings;
  settings.options.speed = speed;
  settings.options.lingerNs = 0;
  settings.options.toleranceNs = 0;
  const zavo::replay::Plan plan = zavo::replay::MakePlan(Recalls(), settings.options);
  std::vector<double> errorsMs;
  for (auto _ : state) {
    std::string error;
    auto device = zavo::sim::SerialDevice::CreatePty(error);
    int input[2];
    int stop[2];
    if (!device || pipe(input) != 0 || pipe(stop) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    auto console = zavo::sim::Console::FromHandles(input[0], stop[0], error);
    const int host = open(device->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::thread replay([&] { zavo::sim::RunReplay(*device, *console, plan, settings, [](const std::string&) {}); });
    // A host's first bytes begin the replay.
    if (write(host, "\x00", 1) != 1) state.SkipWithError("the line takes nothing");
    std::vector<Clock::time_point> arrived;
    std::string bytes;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (arrived.size() < static_cast<std::size_t>(kFrames) && Clock::now() < giveUp) {
      pollfd fd{host, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(host, chunk, sizeof chunk);
      if (n <= 0) continue;
      const auto at = Clock::now();
      bytes.append(chunk, static_cast<std::size_t>(n));
      // Each recall is nine bytes, written whole.
      while (bytes.size() >= 9) {
        arrived.push_back(at);
        bytes.erase(0, 9);
      }
    }
    replay.join();
    close(host);
    for (int fd : {input[0], input[1], stop[0], stop[1]}) close(fd);
    if (arrived.size() != static_cast<std::size_t>(kFrames)) {
      state.SkipWithError("frames went missing");
      return;
    }
    for (int i = 1; i < kFrames; ++i) {
      const double wantNs =
          static_cast<double>(plan.steps[static_cast<std::size_t>(i)].writeAtNs - plan.steps[0].writeAtNs);
      const double gotNs = static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(arrived[static_cast<std::size_t>(i)] - arrived[0])
              .count());
      errorsMs.push_back(std::abs(gotNs - wantNs) / 1e6);
    }
  }
  double sum = 0;
  for (double e : errorsMs) sum += e;
  state.counters["mean_ms"] = errorsMs.empty() ? 0.0 : sum / static_cast<double>(errorsMs.size());
  state.counters["worst_ms"] = errorsMs.empty() ? 0.0 : *std::max_element(errorsMs.begin(), errorsMs.end());
}
BENCHMARK(Replay)->Arg(1)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
