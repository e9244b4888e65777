// A counter's line brought into the lab, end to end: the example host runs
// with ZAVO_TAP=1 on a pseudo-terminal whose far end the test plays (two
// keypads recall, one repeats, a short burst of noise makes the host resend
// its display, garbage follows), and zavo monitor --attach --pcap captures
// it. zavo-sim --replay then plays that capture against the same host, which
// answers the same, and against the tap host, which answers every recall
// with a display of its own and so has other displays to resend; and zavo
// replay plays it on a serial port cabled to the host's.
//
// Waits are bounded from below only: the library answers a delivery after
// more than 100 ms of silence, and a loaded machine may take far longer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "protocol.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Child = zavo::testing::ChildRun;
using zavo::testing::Pty;

class ReplayOverPty : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zavo-replay-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    capture_ = runtime_ + "/branch.pcapng";
    Pty line;
    ASSERT_TRUE(line.ok());
    Child host({ZAVO_EXAMPLE_HOST, "3", "60"},
               {{"ZAVO_TAP", "1"}, {"ZAVO_COM3", line.slave()}, {"XDG_RUNTIME_DIR", runtime_}});
    const std::string socket = runtime_ + "/zavo/COM3.tap";
    struct stat st {};
    const auto giveUp = Clock::now() + 15s;
    while (::stat(socket.c_str(), &st) != 0 && Clock::now() < giveUp) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(S_ISSOCK(st.st_mode)) << socket << host.err;
    Child monitor({ZAVO_TOOL, "monitor", "--attach", "COM3", "--pcap", capture_}, {{"XDG_RUNTIME_DIR", runtime_}});
    ASSERT_TRUE(monitor.WaitForOutput("attached to the host holding COM3")) << monitor.err;
    // The branch's morning, 600 ms between bursts: each is a delivery of
    // its own and the repeat comes well within 3.5 s.
    const std::vector<std::string> bursts = {zavo::protocol::RecallFrame(101), zavo::protocol::RecallFrame(102),
                                             zavo::protocol::RecallFrame(102), std::string("\x00\x11\x22", 3),
                                             std::string("\x12\x34\x56\x78\x9A\xBC\xDE", 7)};
    for (const std::string& burst : bursts) {
      ASSERT_TRUE(line.Send(burst));
      line.Receive(1 << 16, 600);
    }
    ASSERT_TRUE(monitor.WaitForOutput("not a frame; ignored")) << monitor.out;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(monitor.Stop(), 0) << monitor.err;
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

  static std::string runtime_;
  static std::string capture_;
};

std::string ReplayOverPty::runtime_;
std::string ReplayOverPty::capture_;

TEST_F(ReplayOverPty, TheSameHostAnswersTheSame) {
  // The simulator's own pseudo-terminal; the host's display as it opens the
  // port begins the replay.
  Child sim({ZAVO_SIM, "--replay", capture_, "--compare"}, {});
  ASSERT_TRUE(sim.WaitForOutput("/dev/")) << sim.err;
  const std::string path = sim.out.substr(0, sim.out.find('\n'));
  Child host({ZAVO_EXAMPLE_HOST, "3", "60"}, {{"ZAVO_COM3", path}, {"XDG_RUNTIME_DIR", runtime_}});
  EXPECT_EQ(sim.Wait(), 0) << sim.out << sim.err;
  EXPECT_NE(sim.out.find("tx frame 1 keypad 1 recall [FF 68 02 02 68 65 01 66 16]"), std::string::npos) << sim.out;
  EXPECT_NE(sim.out.find(" noise [12 34 56 78 9A BC DE]"), std::string::npos) << sim.out;
  // --compare: each frame's answers as soon as the next frame is played.
  const std::size_t said = sim.out.find(
      "keypad 1, frame 1 keypad 1 recall [FF 68 02 02 68 65 01 66 16]: same "
      "keypad 1 ack");
  std::size_t third = sim.out.find(" tx frame ");
  for (int i = 0; i < 2 && third != std::string::npos; ++i) third = sim.out.find(" tx frame ", third + 1);
  ASSERT_NE(said, std::string::npos) << sim.out;
  EXPECT_LT(said, third) << sim.out;
  EXPECT_NE(sim.out.find("keypad 2: 2 frames played,"), std::string::npos) << sim.out;
  EXPECT_NE(sim.out.find(" 0 differ: the same"), std::string::npos) << sim.out;
}

TEST_F(ReplayOverPty, AHostThatAnswersRecallsWithDisplaysDiffers) {
  // Over TCP, where the host's connection begins the replay.
  Child sim({ZAVO_SIM, "--replay", capture_, "--listen", "127.0.0.1:0"}, {});
  ASSERT_TRUE(sim.WaitForOutput("tcp://")) << sim.err;
  const std::string url = sim.out.substr(0, sim.out.find('\n'));
  Child host({ZAVO_TAP_HOST, "3", "60"}, {{"ZAVO_COM3", url}, {"XDG_RUNTIME_DIR", runtime_}});
  EXPECT_EQ(sim.Wait(), 1) << sim.out << sim.err;
  // The display the short burst brings back is the tap host's, not the
  // example host's: device, frame, expected and came.
  EXPECT_NE(sim.out.find(" noise [00 11 22]: different: expected keypad 1 display: waiting 05, number "
                         "0123 [FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16], came keypad 1 display: waiting 05, "
                         "number 0100"),
            std::string::npos)
      << sim.out;
  // Its displays after the recalls are its own, listed apart.
  const std::size_t own = sim.out.find("the host's own frames (displays, sounds, prompts) that differ:\n");
  ASSERT_NE(own, std::string::npos) << sim.out;
  EXPECT_NE(sim.out.find("keypad 1, frame 1 keypad 1 recall [FF 68 02 02 68 65 01 66 16]: extra: came keypad 1 "
                         "display: waiting 05, number 0100",
                         own),
            std::string::npos)
      << sim.out;
  EXPECT_NE(sim.out.find("the host differs"), std::string::npos) << sim.out;
}

TEST_F(ReplayOverPty, TheToolReplaysOnASerialPortCabledToTheHosts) {
  // Two serial ports joined by a null-modem cable: socat's linked pair.
  if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed (scripts/setup-deps)";
  const std::string hostEnd = runtime_ + "/cable-host";
  const std::string toolEnd = runtime_ + "/cable-tool";
  Child cable({"/usr/bin/socat", "pty,raw,echo=0,link=" + hostEnd, "pty,raw,echo=0,link=" + toolEnd}, {});
  const auto giveUp = Clock::now() + 15s;
  while ((::access(hostEnd.c_str(), F_OK) != 0 || ::access(toolEnd.c_str(), F_OK) != 0) && Clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
  }
  Child host({ZAVO_EXAMPLE_HOST, "3", "60"}, {{"ZAVO_COM3", hostEnd}, {"XDG_RUNTIME_DIR", runtime_}});
  std::this_thread::sleep_for(500ms);  // the host has opened its port and shown its display
  Child tool({ZAVO_TOOL, "replay", capture_, "COM5", "--json"}, {{"ZAVO_COM5", toolEnd}});
  EXPECT_EQ(tool.Wait(), 0) << tool.out << tool.err;
  EXPECT_EQ(tool.out.rfind("{\"verdict\":\"same\",\"played\":5,", 0), 0U) << tool.out;
  EXPECT_NE(tool.out.find("\"device\":\"keypad 2\",\"played\":2,"), std::string::npos) << tool.out;
}

TEST_F(ReplayOverPty, ACaptureThatCannotBePlayedIsRefused) {
  const std::string text = runtime_ + "/notes.pcapng";
  std::ofstream(text) << "the counter's notes, not a capture\n";
  Child sim({ZAVO_SIM, "--replay", text}, {});
  EXPECT_EQ(sim.Wait(), 2);
  EXPECT_NE(sim.err.find("zavo-sim: cannot replay " + text + ": not a pcapng file"), std::string::npos) << sim.err;
  EXPECT_EQ(sim.out, "");
}

}  // namespace
