// How soon a keypad hears back. A keypad's recall ends with its last byte;
// the library takes the burst as ended after more than 100 ms of silence
// and answers with an acknowledgement at once. This measures, over a
// pseudo-terminal and through the real shared library, the time from the
// last byte written at the far end to the whole acknowledgement read there:
// 100 ms of silence plus however late the reader wakes to notice it.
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
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "zavo.h"

namespace {

const std::string kRecall1("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9);
const std::string kAck65("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9);

class Line {
 public:
  bool Open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) return false;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return setenv("ZAVO_COM3", name.data(), 1) == 0;
  }
  ~Line() {
    if (master_ >= 0) close(master_);
  }
  [[nodiscard]] int fd() const { return master_; }

 private:
  int master_ = -1;
};

// The host: its own thread opens the port and runs the library's loop, as
// a host's window thread does, so the far end's clock is not held up by
// the rest of the reply (pauses of the call confirm and cleared number).
class Host {
 public:
  bool Start() {
    thread_ = std::thread([this] {
      const ZavoWindow window = ZavoCreateWindow(
          [](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t, void*) -> std::int32_t { return 0; }, nullptr);
      opened_ = openCom(3, window);
      if (opened_ != 1) GetComError(error_.data(), static_cast<std::int32_t>(error_.size()));
      ready_ = true;
      while (opened_ == 1 && !stop_) {
        pollfd fd{ZavoLoopFd(), POLLIN, 0};
        if (poll(&fd, 1, 50) > 0) ZavoDispatch(0);
      }
      CloseCom();
      ZavoDestroyWindow(window);
    });
    while (!ready_) std::this_thread::yield();
    return opened_ == 1;
  }
  ~Host() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] const char* error() const { return error_.data(); }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::int32_t> opened_{0};
  std::array<char, 128> error_{};
};

// Reads the line until until() or the deadline, appending what it brings.
template <typename Until>
bool Listen(int line, std::string& heard, std::int64_t deadlineNs, Until until) {
  while (!until()) {
    const std::int64_t left = deadlineNs - zavo::posix::MonotonicNs();
    if (left <= 0) return false;
    pollfd fd{line, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 20))) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t n = read(line, chunk.data(), chunk.size());
    if (n > 0) heard.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return true;
}

Line* theLine = nullptr;

// One recall per iteration; the repeat of the same keypad is refused with a
// cleared number, which the line is left to finish before the next one.
void BM_RecallToAcknowledgement(benchmark::State& state) {
  const int line = theLine->fd();
  std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
  std::int64_t longest = 0;
  std::int64_t total = 0;
  std::int64_t count = 0;
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    std::string heard;
    if (write(line, kRecall1.data(), kRecall1.size()) != static_cast<ssize_t>(kRecall1.size())) {
      state.SkipWithError("the far end could not write");
      return;
    }
    const std::int64_t sent = zavo::posix::MonotonicNs();
    if (!Listen(line, heard, sent + 2'000'000'000, [&] { return heard.size() >= kAck65.size(); })) {
      state.SkipWithError("no acknowledgement within 2 s");
      return;
    }
    const std::int64_t took = zavo::posix::MonotonicNs() - sent;
    if (heard.compare(0, kAck65.size(), kAck65) != 0) {
      state.SkipWithError("the first reply was not the acknowledgement");
      return;
    }
    state.SetIterationTime(static_cast<double>(took) / 1e9);
    shortest = std::min(shortest, took);
    longest = std::max(longest, took);
    total += took;
    ++count;
    all.push_back(took);
    // The rest of the reply, then quiet: the next recall is a burst of its own.
    std::int64_t lastHeard = zavo::posix::MonotonicNs();
    std::size_t size = heard.size();
    Listen(line, heard, lastHeard + 3'000'000'000, [&] {
      const std::int64_t now = zavo::posix::MonotonicNs();
      if (heard.size() != size) {
        size = heard.size();
        lastHeard = now;
      }
      return now - lastHeard >= 150'000'000;
    });
  }
  if (count == 0) return;
  state.counters["min_ms"] = static_cast<double>(shortest) / 1e6;
  state.counters["mean_ms"] = static_cast<double>(total) / static_cast<double>(count) / 1e6;
  state.counters["max_ms"] = static_cast<double>(longest) / 1e6;
  // A busy machine wakes a thread late now and then; the median is the
  // figure a counter sees.
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
  state.counters["median_ms"] = static_cast<double>(all[all.size() / 2]) / 1e6;
}
BENCHMARK(BM_RecallToAcknowledgement)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Line line;
  if (!line.Open()) {
    std::fprintf(stderr, "zavo_latency_bench: cannot make a pseudo-terminal\n");
    return 1;
  }
  Host host;
  if (!host.Start()) {
    std::fprintf(stderr, "zavo_latency_bench: cannot open the pseudo-terminal line: %s\n", host.error());
    return 1;
  }
  theLine = &line;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
