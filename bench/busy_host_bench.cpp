// How soon a keypad hears back while its host is busy in the library's own
// calls. The far end drains a pseudo-terminal at 9600 8N1's 960 bytes a
// second; eight keypads recall in turn every 500 ms (each one every 4 s,
// beyond the 3.5 s in which a repeat is refused). Through the real shared
// library, in one run:
//   - idle: the host only runs the library's loop;
//   - displays: the host calls SendToWindows() for another keypad in a
//     loop, running the library's loop between calls;
//   - prompts: the same with Eva_SendDataPingjia();
//   - flood: the host shows 256 keypads their displays in one go (3.2 s of
//     its thread), keypad 1 recalls 1.0 s in and again 5.0 s in (4 s
//     apart: two calls), then it runs its loop.
// For each: the acknowledgement's delay on the line, from the recall's last
// byte to the acknowledgement's last byte as the far end's UART has them
// (median, p99, max), and how many calls the host was told of. The idle
// case is the yardstick: the others are given over its p99.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "line_far_end.h"
#include "zavo.h"

namespace {

using Clock = zavo::testing::LineFarEnd::Clock;
using namespace std::chrono_literals;

constexpr auto kRecallsFor = 20s;
constexpr auto kRecallEvery = 500ms;
constexpr int kKeypads = 8;
constexpr auto kTail = 2s;
constexpr int kFloodDisplays = 256;

enum class Busy : std::uint8_t { kIdle, kDisplays, kPrompts, kFlood };

// The host: its own thread opens the port and keeps busy as the case says,
// running the library's loop as a window thread does whenever it is not.
class Host {
 public:
  explicit Host(Busy busy) : busy_(busy) {}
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
  // Set when the flood's displays have all been handed to the library.
  [[nodiscard]] bool FloodDone() const { return floodDone_; }
  // Read after Stop(): the caller numbers of the calls reported, in order.
  [[nodiscard]] const std::vector<std::int32_t>& reported() const { return reported_; }
  void BeginFlood() { beginFlood_ = true; }

 private:
  static std::int32_t Proc(ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t, void* context) {
    if (message != ZAVO_WM_CALLER_EVENT) return 0;
    std::int32_t caller = 0, kind = 0, v3 = 0, v4 = 0;
    ReturnParan(&caller, &kind, &v3, &v4);
    static_cast<Host*>(context)->reported_.push_back(caller);
    return 0;
  }

  void Run() {
    const ZavoWindow window = ZavoCreateWindow(&Host::Proc, this);
    opened_ = openCom(3, window);
    ready_ = true;
    std::int32_t round = 0;
    while (opened_ == 1 && !stop_) {
      if (busy_ == Busy::kFlood && beginFlood_ && !floodDone_) {
        for (std::int32_t caller = 1; caller <= kFloodDisplays; ++caller) SendToWindows(caller, 1, caller, 0);
        floodDone_ = true;
      }
      if (busy_ == Busy::kDisplays) SendToWindows(kKeypads + 1, 1, ++round % 10000, 0);
      if (busy_ == Busy::kPrompts) Eva_SendDataPingjia(1);
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      const bool looping = busy_ == Busy::kIdle || busy_ == Busy::kFlood;
      if (poll(&fd, 1, looping ? 20 : 0) > 0) ZavoDispatch(0);
    }
    CloseCom();
    ZavoDestroyWindow(window);
  }

  Busy busy_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> beginFlood_{false};
  std::atomic<bool> floodDone_{false};
  std::atomic<std::int32_t> opened_{0};
  std::vector<std::int32_t> reported_;
};

struct Recall {
  std::int32_t keypad;
  Clock::time_point lastByte;
};

std::string RecallFrame(std::int32_t keypad) {
  const auto address = static_cast<char>(100 + keypad);
  const auto check = static_cast<char>((100 + keypad + 1) % 255);
  return std::string("\xFF\x68\x02\x02\x68", 5) + address + '\x01' + check + '\x16';
}

// The acknowledgement to a keypad has the bytes of its recall; as pairs,
// the way the far end notes frames.
std::string AckPairs(std::int32_t keypad) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string pairs;
  for (const char c : RecallFrame(keypad)) {
    const auto byte = static_cast<unsigned char>(c);
    if (!pairs.empty()) pairs += ' ';
    pairs += kDigits[byte >> 4];
    pairs += kDigits[byte & 0x0F];
  }
  return pairs;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// The idle p99 of this run, for the others to be read against.
double idleP99Ms = -1;

void BM_AckWhileHostBusy(benchmark::State& state) {
  const auto busy = static_cast<Busy>(state.range(0));
  for (auto _ : state) {
    zavo::testing::LineFarEnd line;
    if (!line.ok() || setenv("ZAVO_COM3", line.path().c_str(), 1) != 0) {
      state.SkipWithError("cannot make the pseudo-terminal line");
      return;
    }
    Host host(busy);
    if (!host.Start()) {
      state.SkipWithError("cannot open the pseudo-terminal line");
      return;
    }
    std::vector<Recall> recalls;
    if (busy == Busy::kFlood) {
      const auto start = Clock::now();
      host.BeginFlood();
      std::this_thread::sleep_until(start + 1s);
      recalls.push_back(Recall{1, line.Send(RecallFrame(1))});
      std::this_thread::sleep_until(start + 5s);
      recalls.push_back(Recall{1, line.Send(RecallFrame(1))});
      std::this_thread::sleep_for(kTail);
    } else {
      const auto start = Clock::now() + 200ms;
      for (int i = 0; start + i * kRecallEvery < start + kRecallsFor; ++i) {
        std::this_thread::sleep_until(start + i * kRecallEvery);
        const std::int32_t keypad = i % kKeypads + 1;
        recalls.push_back(Recall{keypad, line.Send(RecallFrame(keypad))});
      }
      std::this_thread::sleep_for(kTail);
    }
    host.Stop();

    const auto heard = line.Frames();
    std::vector<double> delays;
    for (const Recall& recall : recalls) {
      const std::string ack = AckPairs(recall.keypad);
      const auto found = std::find_if(heard.begin(), heard.end(),
                                      [&](const auto& h) { return h.at >= recall.lastByte && h.frame == ack; });
      if (found != heard.end()) delays.push_back(Ms(found->at - recall.lastByte));
    }
    const double p99 = delays.empty() ? -1 : Percentile(delays, 0.99);
    if (busy == Busy::kIdle) idleP99Ms = p99;
    state.SetIterationTime(delays.empty() ? 0.0 : Percentile(delays, 0.5) / 1e3);
    state.counters["recalls"] = static_cast<double>(recalls.size());
    state.counters["acked"] = static_cast<double>(delays.size());
    state.counters["reported"] = static_cast<double>(host.reported().size());
    state.counters["ack_median_ms"] = delays.empty() ? -1 : Percentile(delays, 0.5);
    state.counters["ack_p99_ms"] = p99;
    state.counters["ack_max_ms"] = delays.empty() ? -1 : *std::max_element(delays.begin(), delays.end());
    if (busy != Busy::kIdle && idleP99Ms >= 0) state.counters["p99_over_idle_ms"] = p99 - idleP99Ms;
    unsetenv("ZAVO_COM3");
  }
}
BENCHMARK(BM_AckWhileHostBusy)
    ->ArgName("busy")  // 0 idle, 1 displays, 2 prompts, 3 flood
    ->Arg(static_cast<int>(Busy::kIdle))
    ->Arg(static_cast<int>(Busy::kDisplays))
    ->Arg(static_cast<int>(Busy::kPrompts))
    ->Arg(static_cast<int>(Busy::kFlood))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
