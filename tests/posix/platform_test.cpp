// The platform the link form runs on: local time, the pause and the
// notification of the host window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <string>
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
