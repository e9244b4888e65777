// The platform the link form runs on: local time, the pause and the
// notification of the host window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "message_loop.h"
#include "seams.h"

namespace zavo {
namespace {

TEST(PosixPlatform, NowCountsLocalDaysSince18991230) {
  // Zones without daylight saving, so the offset is fixed.
  const std::vector<std::pair<std::string, double>> zones = {{"UTC0", 0.0}, {"CST-8", 8.0}, {"EST5", -5.0}};
  for (const auto& [zone, hours] : zones) {
    ASSERT_EQ(setenv("TZ", zone.c_str(), 1), 0);
    tzset();
    const double expected = 25569.0 + (static_cast<double>(time(nullptr)) + hours * 3600.0) / 86400.0;
    const double now = DefaultPlatform().Now();
    EXPECT_NEAR(now, expected, 2.0 / 86400.0) << zone;
  }
  unsetenv("TZ");
  tzset();
}

TEST(PosixPlatform, PauseLastsAtLeastItsLength) {
  Platform& platform = DefaultPlatform();
  for (const std::uint32_t ms : {0U, 3U, 50U}) {
    const std::int64_t start = platform.MonotonicNs();
    platform.Sleep(ms);
    EXPECT_GE(platform.MonotonicNs() - start, static_cast<std::int64_t>(ms) * 1'000'000) << ms;
  }
}

// The pause runs on the host's thread: it wakes on time, and the host gets
// its own timer slack back afterwards.
TEST(PosixPlatform, PauseWakesWithTheLeastSlackAndRestoresTheHosts) {
  constexpr int kHostSlackNs = 200'000;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> pausing{false};
  int after = 0;
  std::thread host([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kHostSlackNs), 0, 0, 0);
    pausing = true;
    DefaultPlatform().Sleep(1000);
    after = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  });
  while (!pausing) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A thread shows under its own id too.
  std::ifstream file("/proc/" + std::to_string(tid.load()) + "/timerslack_ns");
  long during = -1;
  file >> during;
  host.join();
  EXPECT_EQ(after, kHostSlackNs);
  if (!file) GTEST_SKIP() << "this kernel does not show a thread's timer slack";
  EXPECT_EQ(during, 1);
}

struct Seen {
  std::vector<std::uint32_t> messages;
};

std::int32_t Record(ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t, void* context) {
  static_cast<Seen*>(context)->messages.push_back(message);
  return 0;
}

TEST(PosixPlatform, SendMessageCallsTheWindowAtOnceAndSkipsTheGone) {
  Seen seen;
  const ZavoWindow window = posix::CreateLoopWindow(&Record, &seen);
  DefaultPlatform().SendMessage(window, ZAVO_WM_CALLER_EVENT, 1, 1);
  EXPECT_EQ(seen.messages, std::vector<std::uint32_t>{ZAVO_WM_CALLER_EVENT});  // synchronous: no dispatch needed
  posix::DestroyLoopWindow(window);
  DefaultPlatform().SendMessage(window, ZAVO_WM_CALLER_EVENT, 1, 1);
  DefaultPlatform().SendMessage(0, ZAVO_WM_CALLER_EVENT, 1, 1);
  EXPECT_EQ(seen.messages.size(), 1U);
}

}  // namespace
}  // namespace zavo
