// How a keypad fares on a real line. The far end drains a pseudo-terminal
// at 9600 8N1's 960 bytes a second and sends a stray noise byte every
// 110 ms, each a short delivery that the library answers by resending the
// displays it remembers; keypads 1 and 2 recall in turn. Through the real
// shared library, for 0, 20 and 256 remembered displays, this measures:
//   - the acknowledgement's delay on the line, from the recall's last byte
//     to the acknowledgement's last byte as the far end's UART has them
//     (median, p95, max over the acknowledged recalls, and how many were
//     acknowledged at all);
//   - the host thread's longest ZavoDispatch();
//   - the writes and bytes the library's serial component refused, from
//     the line trace's records with accepted == 0.
// Each case runs 24 s of noise.
//
// And a host at opening time: it shows 100 or 256 keypads their displays at
// once (four copies each, 6.25 or 16 s of line) and corrects ten of them
// straight after, while keypads 1 and 2 recall in turn every 2 s from 1 s
// after the host's calls returned. This measures how long after the first
// call every keypad shows its newest display (the first arrival of it on
// the line, for the keypad that got it last), how many never did
// (not_newest: blank, or left on the older numbers) and the
// acknowledgements meanwhile.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "golden_frames.h"
#include "line_far_end.h"
#include "zavo.h"

namespace {

using Clock = zavo::testing::LineFarEnd::Clock;
using namespace std::chrono_literals;

constexpr auto kNoiseFor = 24s;
constexpr auto kNoiseEvery = 110ms;
// Keypads 1 and 2 in turn, each every 4 s: beyond the 3.5 s in which the
// library refuses a repeat.
constexpr auto kRecallEvery = 2s;
constexpr auto kQuietAroundRecall = 150ms;
// After the last recall: time for its acknowledgement, however late.
constexpr auto kTail = 3s;

// The host: its own thread opens the port, remembers the displays and runs
// the library's loop as a window thread does, timing each dispatch. The
// trace runs there too.
class Host {
 public:
  explicit Host(int displays, bool corrections = false) : displays_(displays), corrections_(corrections) {}
  bool Start() {
    thread_ = std::thread([this] { Run(); });
    while (!ready_) std::this_thread::yield();
    return opened_ == 1;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Host() { Stop(); }

  // Read after Stop().
  [[nodiscard]] Clock::duration longestDispatch() const { return longestDispatch_; }
  [[nodiscard]] std::int64_t refusedWrites() const { return refusedWrites_; }
  [[nodiscard]] std::int64_t refusedBytes() const { return refusedBytes_; }
  [[nodiscard]] std::int64_t writes() const { return writes_; }
  // When the host began showing its displays, and when its calls returned.
  [[nodiscard]] Clock::time_point began() const { return began_; }
  [[nodiscard]] Clock::time_point callsReturned() const { return callsReturned_; }

 private:
  static void Trace(const ZavoTraceRecord* record, void* context) {
    auto* self = static_cast<Host*>(context);
    if (record->kind != ZAVO_TRACE_WRITE) return;
    ++self->writes_;
    if (record->accepted != 0) return;
    ++self->refusedWrites_;
    self->refusedBytes_ += record->length;
  }

  void Run() {
    const ZavoWindow window = ZavoCreateWindow(
        [](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t, void*) -> std::int32_t { return 0; }, nullptr);
    ZavoSetTrace(&Host::Trace, this);
    opened_ = openCom(3, window);
    began_ = Clock::now();
    if (opened_ == 1) {
      for (std::int32_t caller = 1; caller <= displays_; ++caller) SendToWindows(caller, 1, caller, 0);
      for (std::int32_t caller = 5; corrections_ && caller <= 95; caller += 10) {
        SendToWindows(caller, 2, 9000 + caller, 0);
      }
    }
    callsReturned_ = Clock::now();
    ready_ = true;
    while (opened_ == 1 && !stop_) {
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      const auto begin = Clock::now();
      ZavoDispatch(0);
      longestDispatch_ = std::max(longestDispatch_, Clock::now() - begin);
    }
    CloseCom();
    ZavoSetTrace(nullptr, nullptr);
    ZavoDestroyWindow(window);
  }

  int displays_;
  bool corrections_;
  Clock::time_point began_{};
  Clock::time_point callsReturned_{};
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::int32_t> opened_{0};
  Clock::duration longestDispatch_{};
  std::int64_t refusedWrites_ = 0;
  std::int64_t refusedBytes_ = 0;
  std::int64_t writes_ = 0;
};

struct Recall {
  std::int32_t keypad;
  Clock::time_point lastByte;
};

// Noise every 110 ms with a recall every 2 s, the recalls set apart by
// silence so each is a delivery of its own.
std::vector<Recall> PlayKeypads(zavo::testing::LineFarEnd& line) {
  const std::string recall1 = zavo::golden::FromPairs(zavo::golden::kRecall1);
  const std::string recall2 = zavo::golden::FromPairs(zavo::golden::kRecall2);
  std::vector<Recall> recalls;
  const auto start = Clock::now();
  auto tick = start;
  auto nextRecall = start + kRecallEvery;
  auto lastSent = start - 1s;
  while (tick < start + kNoiseFor) {
    std::this_thread::sleep_until(tick);
    if (tick >= nextRecall) {
      std::this_thread::sleep_until(std::max(tick, lastSent + kQuietAroundRecall));
      const std::int32_t keypad = recalls.size() % 2 == 0 ? 1 : 2;
      lastSent = line.Send(keypad == 1 ? recall1 : recall2);
      recalls.push_back(Recall{keypad, lastSent});
      nextRecall += kRecallEvery;
      tick = lastSent + kQuietAroundRecall;
      continue;
    }
    lastSent = line.Send(std::string(1, '\x00'));
    tick += kNoiseEvery;
  }
  return recalls;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

void BM_AckDelayUnderNoise(benchmark::State& state) {
  const int displays = static_cast<int>(state.range(0));
  for (auto _ : state) {
    zavo::testing::LineFarEnd line;
    if (!line.ok() || setenv("ZAVO_COM3", line.path().c_str(), 1) != 0) {
      state.SkipWithError("cannot make the pseudo-terminal line");
      return;
    }
    Host host(displays);
    if (!host.Start()) {
      state.SkipWithError("cannot open the pseudo-terminal line");
      return;
    }
    const std::vector<Recall> recalls = PlayKeypads(line);
    std::this_thread::sleep_for(kTail);
    host.Stop();

    // Each recall's delay: the first acknowledgement to its keypad after
    // its last byte.
    const auto heard = line.Frames();
    std::vector<double> delays;
    for (const Recall& recall : recalls) {
      const std::string& ack = recall.keypad == 1 ? zavo::golden::kAck65 : zavo::golden::kAck66;
      const auto found = std::find_if(heard.begin(), heard.end(),
                                      [&](const auto& h) { return h.at >= recall.lastByte && h.frame == ack; });
      if (found != heard.end()) delays.push_back(Ms(found->at - recall.lastByte));
    }
    state.SetIterationTime(delays.empty() ? 0.0 : Percentile(delays, 0.5) / 1e3);
    state.counters["recalls"] = static_cast<double>(recalls.size());
    state.counters["acked"] = static_cast<double>(delays.size());
    state.counters["ack_median_ms"] = delays.empty() ? -1 : Percentile(delays, 0.5);
    state.counters["ack_p95_ms"] = delays.empty() ? -1 : Percentile(delays, 0.95);
    state.counters["ack_max_ms"] = delays.empty() ? -1 : *std::max_element(delays.begin(), delays.end());
    state.counters["dispatch_max_ms"] = Ms(host.longestDispatch());
    state.counters["writes"] = static_cast<double>(host.writes());
    state.counters["refused_writes"] = static_cast<double>(host.refusedWrites());
    state.counters["refused_bytes"] = static_cast<double>(host.refusedBytes());
    state.counters["line_bytes"] = static_cast<double>(line.BytesHeard());
    unsetenv("ZAVO_COM3");
  }
}
BENCHMARK(BM_AckDelayUnderNoise)
    ->ArgName("displays")
    ->Arg(0)
    ->Arg(20)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The Display frame of a keypad, as the far end hears it.
std::string DisplayPairs(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit) {
  const int data[] = {(callerNo + 100) & 0xFF, 0x02,
                      twoDigit / 10 % 10,      twoDigit % 10,
                      fourDigit / 1000 % 10,   fourDigit / 100 % 10,
                      fourDigit / 10 % 10,     fourDigit % 10};
  int sum = 0;
  std::string pairs = "FF 68 08 08 68";
  char pair[4];
  for (const int b : data) {
    sum += b;
    std::snprintf(pair, sizeof pair, " %02X", b);
    pairs += pair;
  }
  std::snprintf(pair, sizeof pair, " %02X", sum % 255);
  return pairs + pair + " 16";
}

void BM_EveryKeypadShownAtOnce(benchmark::State& state) {
  const int keypads = static_cast<int>(state.range(0));
  // The line time of four copies of every display and the corrections,
  // and a few seconds more.
  const auto runFor = keypads <= 100 ? 12s : 24s;
  for (auto _ : state) {
    zavo::testing::LineFarEnd line;
    if (!line.ok() || setenv("ZAVO_COM3", line.path().c_str(), 1) != 0) {
      state.SkipWithError("cannot make the pseudo-terminal line");
      return;
    }
    Host host(keypads, true);
    if (!host.Start()) {
      state.SkipWithError("cannot open the pseudo-terminal line");
      return;
    }
    const std::string recall1 = zavo::golden::FromPairs(zavo::golden::kRecall1);
    const std::string recall2 = zavo::golden::FromPairs(zavo::golden::kRecall2);
    std::vector<Recall> recalls;
    for (auto at = host.callsReturned() + 1s; at < host.began() + runFor; at += kRecallEvery) {
      std::this_thread::sleep_until(at);
      const std::int32_t keypad = recalls.size() % 2 == 0 ? 1 : 2;
      recalls.push_back(Recall{keypad, line.Send(keypad == 1 ? recall1 : recall2)});
    }
    std::this_thread::sleep_until(host.began() + runFor);
    host.Stop();

    const auto heard = line.Frames();
    int blank = 0;
    Clock::duration allShown{};
    for (std::int32_t caller = 1; caller <= keypads; ++caller) {
      const bool corrected = caller % 10 == 5 && caller < 100;
      const std::string newest = corrected ? DisplayPairs(caller, 2, 9000 + caller) : DisplayPairs(caller, 1, caller);
      const auto found = std::find_if(heard.begin(), heard.end(), [&](const auto& h) { return h.frame == newest; });
      if (found == heard.end()) {
        ++blank;
      } else {
        allShown = std::max(allShown, found->at - host.began());
      }
    }
    std::vector<double> delays;
    for (const Recall& recall : recalls) {
      const std::string& ack = recall.keypad == 1 ? zavo::golden::kAck65 : zavo::golden::kAck66;
      const auto found = std::find_if(heard.begin(), heard.end(),
                                      [&](const auto& h) { return h.at >= recall.lastByte && h.frame == ack; });
      if (found != heard.end()) delays.push_back(Ms(found->at - recall.lastByte));
    }
    state.SetIterationTime(std::chrono::duration<double>(allShown).count());
    state.counters["host_calls_ms"] = Ms(host.callsReturned() - host.began());
    state.counters["all_shown_ms"] = blank > 0 ? -1 : Ms(allShown);
    state.counters["not_newest"] = blank;
    state.counters["recalls"] = static_cast<double>(recalls.size());
    state.counters["acked"] = static_cast<double>(delays.size());
    state.counters["ack_median_ms"] = delays.empty() ? -1 : Percentile(delays, 0.5);
    state.counters["ack_max_ms"] = delays.empty() ? -1 : *std::max_element(delays.begin(), delays.end());
    state.counters["refused_writes"] = static_cast<double>(host.refusedWrites());
    unsetenv("ZAVO_COM3");
  }
}
BENCHMARK(BM_EveryKeypadShownAtOnce)
    ->ArgName("keypads")
    ->Arg(100)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
