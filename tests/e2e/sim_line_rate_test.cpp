// zavo-sim itself on its pseudo-terminal: by default it takes the line's
// bytes at 960 a second and stamps each frame with the time its last byte
// arrives, loses none, and sends its own at the same pace; --no-line-rate
// takes everything at once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "golden_frames.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zavo::testing::Sim;

// The milliseconds of the day in a line's HH:MM:SS.mmm stamp.
long long StampMs(const std::string& line) {
  int h = 0;
  int m = 0;
  int s = 0;
  int ms = 0;
  if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// Opens the simulator's line as the library would, raw.
int OpenPort(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
  return fd;
}

constexpr int kFrames = 64;  // 960 bytes: one second of line

TEST(SimLineRate, ReceivedFramesSpreadOverTheirLineTimeAndNoneIsLost) {
  struct Case {
    std::vector<std::string> options;
    long long leastSpreadMs;  // from the first frame's stamp to the last's
    long long mostSpreadMs;
  };
  // 63 Display frames after the first at 15.625 ms each: 984 ms.
  const std::vector<Case> cases = {
      {{}, 975, 995},
      {{"--line-rate"}, 975, 995},
      {{"--no-line-rate"}, 0, 500},
  };
  const std::string display = zavo::golden::FromPairs(zavo::golden::kDisplay1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    Sim sim(c.options);
    ASSERT_TRUE(sim.started());
    const std::string path = sim.Line(5s);
    ASSERT_FALSE(path.empty());
    const int port = OpenPort(path);
    ASSERT_GE(port, 0) << path;
    std::string burst;
    for (int i = 0; i < kFrames; ++i) burst += display;
    ASSERT_EQ(write(port, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));

    std::vector<std::string> frames;
    while (frames.size() < kFrames) {
      const std::string line = sim.Line(10s);
      if (line.empty()) break;
      if (line.find(" rx ") != std::string::npos) frames.push_back(line);
    }
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (const std::string& frame : frames) {
      EXPECT_THAT(
          frame, ::testing::HasSubstr("rx keypad 1 display: waiting 05, number 0123 (address 101); check byte right [" +
                                      zavo::golden::kDisplay1 + "]"));
    }
    const long long spread = StampMs(frames.back()) - StampMs(frames.front());
    EXPECT_GE(spread, c.leastSpreadMs);
    EXPECT_LE(spread, c.mostSpreadMs);
    close(port);
  }
}

TEST(SimLineRate, SentBytesTakeTheirLineTime) {
  // 96 bytes take 100 ms on the line; the last cannot arrive sooner.
  Sim sim({});
  ASSERT_TRUE(sim.started());
  const int port = OpenPort(sim.Line(5s));
  ASSERT_GE(port, 0);
  std::string command = "raw";
  for (int i = 0; i < 96; ++i) command += " 00";
  const auto sent = Clock::now();
  sim.Command(command);
  std::string heard;
  Clock::time_point last{};
  while (heard.size() < 96 && Clock::now() < sent + 5s) {
    pollfd fd{port, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) continue;
    char chunk[128];
    const ssize_t n = read(port, chunk, sizeof chunk);
    if (n <= 0) continue;
    heard.append(chunk, static_cast<std::size_t>(n));
    last = Clock::now();
  }
  EXPECT_EQ(heard, std::string(96, '\0'));
  EXPECT_GE(last - sent, 99ms);
  close(port);
}

}  // namespace
