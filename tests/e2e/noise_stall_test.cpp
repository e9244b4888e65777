// A badly terminated RS-485 bus sends a stray byte every so often. Each one
// is a short burst, which the link form answers by resending every display
// it remembers; on a busy counter that is many keypads. This drives the real
// shared library over a pseudo-terminal through such a stretch of noise
// and checks that the host keeps its thread and the next real call is not
// lost behind a backlog.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <zavo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDisplays = 40;
constexpr int kAcceptEntries = 200;
// Longer than the 100 ms of silence that ends a burst, so each recall and
// each noise byte is a delivery of its own.
constexpr auto kBetweenRecalls = 130ms;
constexpr auto kNoiseEvery = 120ms;
constexpr auto kNoiseFor = 30s;

// A keypad's recall, built here so the test does not lean on the code
// under test: FF 68 02 02 68 A 01 sum 16.
std::string Recall(std::int32_t callerNo) {
  const auto address = static_cast<std::uint8_t>(callerNo + 100);
  const auto check = static_cast<std::uint8_t>((address + 1) % 255);
  return std::string{
      '\xFF', '\x68', '\x02', '\x02', '\x68', static_cast<char>(address), '\x01', static_cast<char>(check), '\x16'};
}

std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class NoiseStall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    line_ = zavo::sim::SerialDevice::CreatePty(error);
    ASSERT_TRUE(line_) << error;
    ASSERT_EQ(setenv("ZAVO_COM3", line_->path().c_str(), 1), 0);
    // The far end reads everything the library sends, as the keypads do.
    drain_ = std::thread([this] {
      std::string bytes;
      while (!stop_) {
        pollfd fd{line_->waitHandle(), POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        bytes.clear();
        if (line_->Read(bytes)) heard_ += static_cast<std::int64_t>(bytes.size());
      }
    });
    window_ = ZavoCreateWindow(&NoiseStall::WindowProc, this);
    ASSERT_GT(window_, 0);
    ASSERT_EQ(openCom(3, window_), 1);
  }

  void TearDown() override {
    CloseCom();
    ZavoDestroyWindow(window_);
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    unsetenv("ZAVO_COM3");
  }

  static std::int32_t WindowProc(ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t, void* context) {
    auto* self = static_cast<NoiseStall*>(context);
    if (message != ZAVO_WM_CALLER_EVENT) return 0;
    std::int32_t callerNo = 0;
    std::int32_t kind = 0;
    ReturnParan(&callerNo, &kind, nullptr, nullptr);
    self->reported_.insert(callerNo);
    self->lastReportAt_ = Clock::now();
    return 0;
  }

  void Write(const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(line_->Write(bytes, error)) << error;
  }

  // The host's loop, as a window toolkit runs it, timing every dispatch.
  void RunLoopUntil(
      Clock::time_point end, const std::function<bool()>& done = [] { return false; }) {
    while (Clock::now() < end && !done()) {
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (poll(&fd, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, 20))) <= 0) continue;
      const auto start = Clock::now();
      ZavoDispatch(0);
      longestDispatch_ = std::max(longestDispatch_, Clock::now() - start);
    }
  }

  std::unique_ptr<zavo::sim::SerialDevice> line_;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> heard_{0};
  ZavoWindow window_ = 0;
  std::set<std::int32_t> reported_;
  Clock::time_point lastReportAt_{};
  Clock::duration longestDispatch_{};
};

TEST_F(NoiseStall, NoiseOnABusyCountersLineDoesNotHoldTheHostOrDelayTheNextCall) {
  // The counter's table: forty keypads showing a number, then two hundred
  // that have called (callers -99 to 100, apart from the display keys 101
  // to 140 so each call makes an entry of its own).
  for (std::int32_t caller = 1; caller <= kDisplays; ++caller) SendToWindows(caller, 1, caller, 0);
  for (int pass = 0; pass < 3 && reported_.size() < kAcceptEntries; ++pass) {
    // A pass repeats the keypads whose recall the line ran into another.
    for (std::int32_t caller = -99; caller <= 100; ++caller) {
      if (reported_.count(caller) != 0) continue;
      Write(Recall(caller));
      RunLoopUntil(Clock::now() + kBetweenRecalls);
    }
    RunLoopUntil(Clock::now() + 500ms);
  }
  ASSERT_EQ(reported_.size(), static_cast<std::size_t>(kAcceptEntries));

  const std::int64_t residentBefore = ResidentBytes();
  const std::int64_t heardBefore = heard_;
  longestDispatch_ = {};
  const auto noiseEnds = Clock::now() + kNoiseFor;
  while (Clock::now() < noiseEnds) {
    Write(std::string(1, '\x00'));
    RunLoopUntil(std::min(Clock::now() + kNoiseEvery, noiseEnds));
  }
  const auto noiseEnded = Clock::now();

  // The next real call, once the line has been quiet long enough for it to
  // be a burst of its own.
  constexpr std::int32_t kCaller = 150;
  RunLoopUntil(noiseEnded + 150ms);
  Write(Recall(kCaller));
  RunLoopUntil(noiseEnded + 10s, [&] { return reported_.count(kCaller) != 0; });
  ASSERT_EQ(reported_.count(kCaller), 1U) << "the call after the noise was never reported";
  EXPECT_LT(lastReportAt_ - noiseEnded, 1s)
      << "reported " << std::chrono::duration_cast<std::chrono::milliseconds>(lastReportAt_ - noiseEnded).count()
      << " ms after the noise ended";

  std::printf(
      "noise stall: call reported %lld ms after the noise, longest dispatch %lld ms, resident %+lld KiB\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lastReportAt_ - noiseEnded).count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longestDispatch_).count()),
      static_cast<long long>((ResidentBytes() - residentBefore) / 1024));

  // One resend is 40 displays three times with a 3 ms pause each: 360 ms.
  // Two in one dispatch would be 720 ms.
  EXPECT_LT(longestDispatch_, 650ms) << "one dispatch ran "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(longestDispatch_).count()
                                     << " ms";
  EXPECT_GT(heard_ - heardBefore, 0) << "the noise was answered with the displays";
  EXPECT_LT(ResidentBytes() - residentBefore, 16 << 20) << "memory grew with the noise";
}

}  // namespace
