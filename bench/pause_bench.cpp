// How long the pauses between frame writes really take. Every Display
// write waits 3 ms first, an evaluator prompt 50 ms; these figures say how
// close the line's pacing comes to that. Each result carries the
// shortest, mean and longest single call in milliseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "clock.h"
#include "zavo.h"

namespace {

// Times each call and reports min, mean and max as counters, and with a
// range the share of calls that fell inside it.
// A call that returns its own figure in nanoseconds reports that instead
// of its whole duration.
void Measure(benchmark::State& state, const std::function<std::int64_t()>& call, double lowMs = 0, double highMs = 0) {
  std::int64_t inside = 0;
  std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
  std::int64_t longest = 0;
  std::int64_t total = 0;
  std::int64_t count = 0;
  for (auto _ : state) {
    const std::int64_t start = zavo::posix::MonotonicNs();
    const std::int64_t own = call();
    const std::int64_t took = own > 0 ? own : zavo::posix::MonotonicNs() - start;
    shortest = std::min(shortest, took);
    longest = std::max(longest, took);
    total += took;
    ++count;
    const double tookMs = static_cast<double>(took) / 1e6;
    if (tookMs >= lowMs && tookMs <= highMs) ++inside;
  }
  if (count == 0) return;
  state.counters["min_ms"] = static_cast<double>(shortest) / 1e6;
  state.counters["mean_ms"] = static_cast<double>(total) / static_cast<double>(count) / 1e6;
  state.counters["max_ms"] = static_cast<double>(longest) / 1e6;
  if (highMs > 0) state.counters["in_range"] = static_cast<double>(inside) / static_cast<double>(count);
}

// One pause: a plain sleep that never ends early. in_range is the share
// that lasted 3.0 to 3.3 ms; what lies beyond is the thread waking late.
void BM_Pause3ms(benchmark::State& state) {
  Measure(
      state,
      [] {
        zavo::posix::SleepMs(3);
        return std::int64_t{0};
      },
      3.0, 3.3);
}
BENCHMARK(BM_Pause3ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(500);

// Display data: four writes, each after a 3 ms pause.
void BM_SendToWindows(benchmark::State& state) {
  Measure(state, [] {
    benchmark::DoNotOptimize(SendToWindows(1, 5, 123, 0));
    return std::int64_t{0};
  });
}
BENCHMARK(BM_SendToWindows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The rating prompt: one write after a 50 ms pause.
void BM_EvaluatePrompt(benchmark::State& state) {
  Measure(state, [] {
    benchmark::DoNotOptimize(Eva_SendDataPingjia(1));
    return std::int64_t{0};
  });
}
BENCHMARK(BM_EvaluatePrompt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// The far end of the line: a pseudo-terminal whose master side is read
// and thrown away, so the library's writer never backs up.
class Line {
 public:
  bool Open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) return false;
    if (setenv("ZAVO_COM3", name.data(), 1) != 0) return false;
    drain_ = std::thread([this] {
      std::array<char, 4096> chunk{};
      while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 50) > 0 && read(master_, chunk.data(), chunk.size()) < 0) usleep(10'000);
      }
    });
    return true;
  }
  ~Line() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) close(master_);
  }

 private:
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Line line;
  if (!line.Open() || openCom(3, 0) != 1) {
    std::array<char, 128> error{};
    GetComError(error.data(), static_cast<std::int32_t>(error.size()));
    std::fprintf(stderr, "zavo_pause_bench: cannot open a pseudo-terminal line: %s\n", error.data());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  CloseCom();
  benchmark::Shutdown();
  return 0;
}
