// The zavo program itself, run as a technician runs it, against the real
// library over pseudo-terminals whose far end the test plays with the
// simulator's code.
//
// Waits are bounded from below only: the library answers a delivery after
// more than 100 ms of silence, and a loaded machine may take far longer.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_run.h"
#include "codec.h"
#include "frame_splitter.h"
#include "golden_frames.h"
#include "protocol.h"
#include "serial_device.h"
#include "zavo_version.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kPatience = 15s;
// How long the line must stay quiet before the test takes it that nothing
// more is coming.
constexpr auto kQuiet = 600ms;

// One run of the tool with its output gathered from pipes.
class ToolRun : public zavo::testing::ChildRun {
 public:
  ToolRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : ChildRun(WithTool(args), env) {}

 private:
  static std::vector<std::string> WithTool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {ZAVO_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

int RunToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, std::string* out,
             std::string* err = nullptr) {
  ToolRun run(args, env);
  const int status = run.Wait();
  if (out != nullptr) *out = run.out;
  if (err != nullptr) *err = run.err;
  return status;
}

// The keypads' end of a line.
class ToolOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    line_ = zavo::sim::SerialDevice::CreatePty(error);
    ASSERT_TRUE(line_) << error;
  }

  std::map<std::string, std::string> Com3() const { return {{"ZAVO_COM3", line_->path()}}; }

  void Deliver(const std::string& pairs) {
    std::string error;
    ASSERT_TRUE(line_->Write(zavo::golden::FromPairs(pairs), error)) << error;
  }

  // Reads the line, while the tool's output is gathered too, until it has
  // been quiet for kQuiet after until() holds. With echo the line hands
  // every byte back at once, as a two-wire UART that hears itself.
  std::vector<std::string> TakeFrames(ToolRun& run, const std::function<bool()>& until, bool echo = false) {
    const auto giveUp = Clock::now() + kPatience;
    auto lastByte = Clock::now();
    bool done = false;
    while (Clock::now() < giveUp) {
      if (!done && until()) {
        done = true;
        lastByte = Clock::now();
      }
      if (done && Clock::now() - lastByte >= kQuiet) break;
      pollfd fd{line_->waitHandle(), POLLIN, 0};
      poll(&fd, 1, 20);
      run.Pump(0);
      std::string bytes;
      line_->Read(bytes);
      if (bytes.empty()) continue;
      lastByte = Clock::now();
      std::string error;
      if (echo) {
        EXPECT_TRUE(line_->Write(bytes, error)) << error;
      }
      for (const zavo::protocol::FrameSplitter::Piece& piece : assembler_.Feed(bytes)) {
        frames_.push_back((piece.kind == zavo::protocol::FrameSplitter::Piece::Kind::kFrame ? "" : "stray ") +
                          zavo::HexPairs(piece.bytes));
      }
    }
    return std::exchange(frames_, {});
  }

  std::unique_ptr<zavo::sim::SerialDevice> line_;
  zavo::protocol::FrameSplitter assembler_;
  std::vector<std::string> frames_;
};

TEST_F(ToolOverPty, PortsShowWhereEachPortLeadsAndWhetherItIsFree) {
  const std::map<std::string, std::string> env = {
      {"ZAVO_COM3", line_->path()}, {"ZAVO_COM4", "/nonexistent/ttyUSB9"}, {"ZAVO_COM5", "/dev/null"}};
  std::string out;
  ASSERT_EQ(RunToEnd({"ports"}, env, &out), 0);
  EXPECT_THAT(out, ContainsRegex("COM3 +" + line_->path() + " +free.*\\(environment: ZAVO_COM3\\)"));
  EXPECT_THAT(out, ContainsRegex("COM4 +/nonexistent/ttyUSB9 +missing"));
  EXPECT_THAT(out, ContainsRegex("COM5 +/dev/null +not a serial device"));
  EXPECT_THAT(out, HasSubstr("COM10 "));
  EXPECT_THAT(out, HasSubstr("Serial devices:"));

  // Another program's hold, named by its process.
  const int holder = open(line_->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(RunToEnd({"ports"}, env, &out), 0);
  close(holder);
  EXPECT_THAT(out, ContainsRegex("COM3 +" + line_->path() + " +held by pid " + std::to_string(getpid())));
}

// zavo map writes the user's port map; the port then opens the mapped
// device, and zavo ports names the file and line that said so.
TEST_F(ToolOverPty, MapPointsAPortAtTheAdapterForLater) {
  char dir[] = "/tmp/zavo-toolmap-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string map = std::string(dir) + "/zavo/ports.conf";
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir}};
  std::string out;
  std::string err;
  ASSERT_EQ(RunToEnd({"map", "com8", line_->path()}, env, &out, &err), 0) << err;
  EXPECT_THAT(out, HasSubstr("saved in " + map));
  ASSERT_EQ(RunToEnd({"ports"}, env, &out), 0);
  EXPECT_THAT(out, ContainsRegex("COM8 +" + line_->path() + " +free +\\(user file: " + map + " line 1\\)"));
  EXPECT_THAT(out, ContainsRegex("COM9 +/dev/ttyS8 +[a-z ]+\\(default\\)"));
  ASSERT_EQ(RunToEnd({"ports", "--json"}, env, &out), 0);
  EXPECT_THAT(out, HasSubstr("\"source\":\"user file\",\"where\":\"" + map + " line 1\""));
  // The display goes to the mapped line.
  ToolRun run({"sound", "COM8", "1"}, env);
  EXPECT_EQ(run.Wait(), 0) << run.err;
  ASSERT_EQ(RunToEnd({"map", "COM8", "ttyUSB0"}, env, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("not an absolute device path"));
  ASSERT_EQ(RunToEnd({"unmap", "COM8"}, env, &out), 0);
  EXPECT_THAT(out, HasSubstr("COM8 opens /dev/ttyS7 (default)"));
  EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
  // Bare zavo says how to use it, with the usage status.
  EXPECT_EQ(RunToEnd({}, {}, &out, &err), 2);
  EXPECT_THAT(err, HasSubstr("Usage: zavo"));
}

// A device server is listed by connecting and letting go: reachable or not,
// and nothing written to it. The monitor then works over it as over a tty.
TEST(ToolOverTcp, PortsListDeviceServersAndMonitorWorksOverThem) {
  std::string error;
  auto server = zavo::sim::SerialDevice::Listen("127.0.0.1:0", false, error);
  ASSERT_TRUE(server) << error;
  auto refusing = zavo::sim::SerialDevice::Listen("127.0.0.1:0", false, error);
  ASSERT_TRUE(refusing) << error;
  const std::string closed = refusing->path();
  refusing.reset();
  const std::map<std::string, std::string> env = {{"ZAVO_COM6", server->path()}, {"ZAVO_COM7", closed}};
  std::string out;
  ASSERT_EQ(RunToEnd({"ports"}, env, &out), 0);
  EXPECT_THAT(out, ContainsRegex("COM6 +" + server->path() + " +reachable +\\(environment: ZAVO_COM6\\)"));
  EXPECT_THAT(out, ContainsRegex("COM7 +" + closed + " +no answer: Connection refused"));
  std::string heard;
  server->Read(heard);
  EXPECT_EQ(heard, "") << "the probe writes nothing";

  ToolRun run({"monitor", "COM6"}, env);
  ASSERT_TRUE(run.WaitForOutput("opened COM6 (" + server->path() + ")")) << run.out << run.err;
  for (int i = 0; i < 20 && !server->Write(zavo::golden::FromPairs(zavo::golden::kRecall1), error); ++i) {
    run.Pump(50);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (run.out.find("地址:1重呼0号") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd fd{server->waitHandle(), POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) server->Read(heard);
    run.Pump(10);
  }
  EXPECT_THAT(run.out, HasSubstr("地址:1重呼0号"));
  EXPECT_THAT(zavo::HexPairs(heard), HasSubstr(zavo::golden::kAck65));
  run.Signal(SIGINT);
  run.Wait();
}

TEST_F(ToolOverPty, MonitorShowsTheRecallItsAnswersAndTheEventLine) {
  ToolRun run({"monitor", "COM3"}, Com3());
  ASSERT_TRUE(run.WaitForOutput("opened COM3")) << run.out << run.err;
  Deliver(zavo::golden::kRecall1);
  const std::vector<std::string> frames =
      TakeFrames(run, [&] { return run.out.find("地址:1重呼0号") != std::string::npos; });
  EXPECT_THAT(frames, ElementsAreArray({zavo::golden::kAck65, zavo::golden::kAck65, zavo::golden::kConfirmE5,
                                        zavo::golden::kAck01, zavo::golden::kConfirm81}));
  // A short burst makes the library resend every remembered display; the
  // caller it just accepted has none, so nothing goes out for it.
  Deliver("00");
  TakeFrames(run, [&] { return run.out.find("not a frame") != std::string::npos; });
  run.Signal(SIGINT);
  ASSERT_EQ(run.Wait(), 0) << run.err;

  // The delivery claims nothing until the library tells what it did, after
  // the answers and before the event.
  EXPECT_THAT(run.out, ContainsRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  in      " + zavo::golden::kRecall1 +
                                     "  keypad 1 recall \\(address 101\\); check byte right\n"));
  EXPECT_THAT(run.out, ContainsRegex("did     " + zavo::golden::kRecall1 +
                                     "  keypad 1 recall \\(address 101\\); reported as caller 1, event kind 13; "
                                     "check byte right\n[0-9:.]+  event   "));
  // Each answer says why the library wrote it.
  EXPECT_THAT(run.out,
              HasSubstr("out     " + zavo::golden::kAck65 + "  keypad 1 ack (address 101); answers its frame"));
  EXPECT_THAT(run.out, HasSubstr("out     " + zavo::golden::kConfirmE5 +
                                 "  keypad 1 call confirm (address 101); confirms its recall"));
  EXPECT_THAT(run.out, HasSubstr("out     " + zavo::golden::kConfirm81 +
                                 "  new caller 1 call confirm (address 1); first call of keypad 1 (address 101)"));
  EXPECT_THAT(run.out, ContainsRegex("event   地址:1重呼0号\n"));
  EXPECT_THAT(run.out, HasSubstr("in      00  not a frame\n"));
  EXPECT_THAT(run.out, HasSubstr("did     00  not a frame; short delivery: the displays are resent\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("empty write")));
  EXPECT_THAT(run.out, HasSubstr("link    closed COM3"));
  // The port is free again for the host.
  std::string ports;
  ASSERT_EQ(RunToEnd({"ports"}, Com3(), &ports), 0);
  EXPECT_THAT(ports, ContainsRegex("COM3 +" + line_->path() + " +free"));
}

// The acknowledgement's echo is keypad 1's recall byte for byte: the
// monitor shows it as the line's echo, the library answers it not, and the
// statistics say the line echoes.
TEST_F(ToolOverPty, MonitorMarksTheLinesEchoAndCountsIt) {
  ToolRun run({"monitor", "COM3", "--stats"}, Com3());
  ASSERT_TRUE(run.WaitForOutput("opened COM3")) << run.out << run.err;
  Deliver(zavo::golden::kRecall1);
  const std::vector<std::string> frames = TakeFrames(
      run, [&] { return run.out.find("地址:1重呼0号") != std::string::npos; }, true);
  EXPECT_THAT(frames, ElementsAreArray({zavo::golden::kAck65, zavo::golden::kAck65, zavo::golden::kConfirmE5,
                                        zavo::golden::kAck01, zavo::golden::kConfirm81}));
  run.Signal(SIGINT);
  ASSERT_EQ(run.Wait(), 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("echo    " + zavo::golden::kAck65 +
                                 "  keypad 1 ack (address 101); echo of the library's own bytes on the line, not "
                                 "handled; check byte right\n"));
  EXPECT_THAT(run.out, Not(ContainsRegex("event   地址:1重呼0号\n(.|\n)*event")));
  EXPECT_THAT(run.out, HasSubstr("\nthe line echoes: 5 of the library's own frames came back (dropped)"));
  // The echo is no frame from keypad 1: one in, three out, one recall.
  EXPECT_THAT(run.out, ContainsRegex("\n101 +keypad 1 +1 +3 +1 +0 "));
}

TEST_F(ToolOverPty, MonitorJsonAndLogCarryTheSameLines) {
  char logPath[] = "/tmp/zavo-monitor-XXXXXX";
  const int logFd = mkstemp(logPath);
  ASSERT_GE(logFd, 0);
  close(logFd);
  ToolRun run({"monitor", "COM3", "--json", "--log", logPath}, Com3());
  ASSERT_TRUE(run.WaitForOutput("\"type\":\"link\"")) << run.out << run.err;
  // Evaluator 2's answer, then keypad 2's first call: both make the library
  // write the same acknowledgement to address 2, for different reasons.
  Deliver("FF 68 03 03 68 02 01 0B 0E 16");
  TakeFrames(run, [&] { return run.out.find("\"cause\":\"clear-answer\"") != std::string::npos; });
  Deliver(zavo::golden::kCall2);
  TakeFrames(run, [&] { return run.out.find("\"type\":\"event\"") != std::string::npos; });
  run.Signal(SIGTERM);
  ASSERT_EQ(run.Wait(), 0) << run.err;

  std::string logged;
  if (std::FILE* logFile = std::fopen(logPath, "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, logFile)) > 0) logged.append(buffer, n);
    std::fclose(logFile);
  }
  unlink(logPath);
  EXPECT_EQ(logged, run.out);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(
        line,
        ContainsRegex("^\\{\"time\":\"[0-9-]{10}T[0-9:.]{12}[-+][0-9]{2}:[0-9]{2}\",\"type\":\"(frame|outcome|event|"
                      "link)\".*\\}$"));
  }
  const std::string ack2 = "\"hex\":\"FF 68 02 02 68 02 01 03 16\",\"kind\":\"ack\",\"address\":2,";
  EXPECT_THAT(run.out,
              HasSubstr(ack2 + "\"cause\":\"ack\",\"check_ok\":true,\"meaning\":\"evaluator 2 ack (address 2); "
                               "answers its frame; check byte right\"}"));
  EXPECT_THAT(run.out, HasSubstr(ack2 + "\"cause\":\"new-caller\",\"check_ok\":true,\"meaning\":\"new caller 2 ack "
                                        "(address 2); first call of keypad 2 (address 102), addressed with its caller "
                                        "number; check byte right\"}"));
  EXPECT_THAT(run.out, HasSubstr("\"dir\":\"in\",\"hex\":\"" + zavo::golden::kCall2 + "\",\"kind\":\"call\""));
  EXPECT_THAT(run.out, HasSubstr("\"type\":\"event\",\"caller\":2,\"kind\":12,\"value3\":0,\"value4\":0,"
                                 "\"line\":\"地址:2呼叫0号\"}"));
}

TEST_F(ToolOverPty, MonitorShowsTheLinkLostAndRestored) {
  // COM3 leads through a link, as /dev/serial/by-id does, so the adapter can
  // come back under another node.
  char dir[] = "/tmp/zavo-monitor-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/com3";
  ASSERT_EQ(symlink(line_->path().c_str(), link.c_str()), 0);
  ToolRun run({"monitor", "COM3"}, {{"ZAVO_COM3", link}});
  ASSERT_TRUE(run.WaitForOutput("opened COM3")) << run.out << run.err;

  line_.reset();  // the cable comes out
  EXPECT_TRUE(run.WaitForOutput("link    lost, reconnecting")) << run.out << run.err;
  std::string error;
  line_ = zavo::sim::SerialDevice::CreatePty(error);
  ASSERT_TRUE(line_) << error;
  unlink(link.c_str());
  ASSERT_EQ(symlink(line_->path().c_str(), link.c_str()), 0);
  EXPECT_TRUE(run.WaitForOutput("link    restored")) << run.out << run.err;
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.err;
  unlink(link.c_str());
  rmdir(dir);
}

TEST_F(ToolOverPty, OneShotsPutTheirFramesOnTheLineAndSaySo) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> frames;
    std::string said;
  };
  using namespace zavo::golden;
  const std::vector<Case> cases = {
      {{"display", "COM3", "1", "5", "123"},
       {kDisplay1, kDisplay1, kDisplay1, kDisplay1},
       "out     " + kDisplay1 + "  keypad 1 display: waiting 05, number 0123 (address 101); the host's command"},
      {{"display", "COM3", "1", "5", "123", "--sound"},
       {kSound1, kDisplay1, kDisplay1, kDisplay1, kDisplay1},
       "out     " + kSound1 + "  keypad 1 sound (address 101); the host's command"},
      {{"clear", "COM3", "1", "0"}, {kClear1, kClear1, kClear1}, "keypad 1 clear number: waiting 00 (address 101)"},
      {{"sound", "COM3", "1"}, {kSound1}, "keypad 1 sound"},
      {{"prompt", "COM3", "rate", "2"}, {kEvaluate2}, "evaluator 2 prompt: please rate"},
      {{"prompt", "COM3", "welcome", "2"}, {kWelcome2}, "evaluator 2 prompt: welcome"},
      {{"prompt", "COM3", "line", "1"}, {kLine1}, "evaluator 1 prompt: keep behind the one-metre line"},
  };
  for (const Case& c : cases) {
    ToolRun run(c.args, Com3());
    const std::vector<std::string> frames = TakeFrames(run, [&] { return run.Exited(); });
    EXPECT_EQ(run.Wait(), 0) << run.err;
    EXPECT_THAT(frames, ElementsAreArray(c.frames)) << testing::PrintToString(c.args);
    EXPECT_THAT(run.out, HasSubstr(c.said)) << testing::PrintToString(c.args);
  }
}

TEST_F(ToolOverPty, OneShotFailuresExitOneWithTheLibrarysReason) {
  std::string out;
  std::string err;
  EXPECT_EQ(RunToEnd({"sound", "COM3", "1"}, {{"ZAVO_COM3", "/nonexistent/ttyUSB9"}}, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("cannot open COM3: Error opening serial port"));

  // A port another program holds.
  const int holder = open(line_->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunToEnd({"display", "COM3", "1", "5", "123"}, Com3(), &out, &err), 1);
  close(holder);
  EXPECT_THAT(err, HasSubstr("cannot open COM3"));
}

// The listener's failures carry the library's words for the device.
TEST_F(ToolOverPty, SniffFailuresSayWhyAsTheLibraryDoes) {
  char file[] = "/tmp/zavo-sniff-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    std::string device;
    std::string said;
  } cases[] = {
      {"/nonexistent/ttyUSB9", "cannot open /nonexistent/ttyUSB9: No such file or directory."},
      {file, std::string("cannot open ") + file + ": not a serial device."},
  };
  for (const auto& c : cases) {
    std::string out;
    std::string err;
    EXPECT_EQ(RunToEnd({"sniff", c.device}, {}, &out, &err), 1) << c.device;
    EXPECT_THAT(err, HasSubstr(c.said));
  }
  unlink(file);
}

// A listening adapter pulled out and plugged in again: the sniffer waits
// for it under the same name and goes on, as the monitor does for its port.
TEST_F(ToolOverPty, SniffWaitsForItsAdapterAndResumes) {
  char dir[] = "/tmp/zavo-sniff-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/adapter";
  ASSERT_EQ(symlink(line_->path().c_str(), link.c_str()), 0);
  ToolRun run({"sniff", link}, {});
  ASSERT_TRUE(run.WaitForOutput("listening on")) << run.out << run.err;

  line_.reset();  // the adapter goes, and udev takes its link with it
  unlink(link.c_str());
  ASSERT_TRUE(run.WaitForOutput("has gone, waiting for it")) << run.out << run.err;
  std::string error;
  line_ = zavo::sim::SerialDevice::CreatePty(error);
  ASSERT_TRUE(line_) << error;
  ASSERT_EQ(symlink(line_->path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(run.WaitForOutput("listening on " + link + " again")) << run.out << run.err;
  Deliver(zavo::golden::kRecall1);
  ASSERT_TRUE(run.WaitForOutput("keypad 1 recall")) << run.out << run.err;
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.err;
  unlink(link.c_str());
  rmdir(dir);
}

TEST_F(ToolOverPty, SniffDecodesBothDirectionsAndLeavesTheDeviceAsItWas) {
  // The listening adapter's own settings before the tool takes it.
  const int probe = open(line_->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  cfsetispeed(&before, B19200);
  cfsetospeed(&before, B19200);
  ASSERT_EQ(tcsetattr(probe, TCSANOW, &before), 0);

  char pcapPath[] = "/tmp/zavo-sniff-XXXXXX";
  const int pcapFd = mkstemp(pcapPath);
  ASSERT_GE(pcapFd, 0);
  close(pcapFd);
  ToolRun run({"sniff", line_->path(), "--pcap", pcapPath}, {});
  ASSERT_TRUE(run.WaitForOutput("listening on")) << run.out << run.err;
  termios during{};
  ASSERT_EQ(tcgetattr(probe, &during), 0);
  EXPECT_EQ(cfgetispeed(&during), static_cast<speed_t>(B9600));

  // A keypad's recall, then the library's answers back to back, as a
  // second adapter on the bus hears them.
  using namespace zavo::golden;
  Deliver(kRecall1);
  std::this_thread::sleep_for(150ms);
  Deliver(kAck65 + " " + kAck65 + " " + kConfirmE5);
  ASSERT_TRUE(run.WaitForOutput("keypad 1 call confirm")) << run.out << run.err;
  run.Signal(SIGINT);
  ASSERT_EQ(run.Wait(), 0) << run.err;

  // The tap guesses each side and cause, and says that it guessed.
  const std::string check = "; check byte right\n";
  EXPECT_THAT(run.out, HasSubstr("in      " + kRecall1 +
                                 "  keypad 1 recall (address 101); reported as caller 1, event kind 13, unless a "
                                 "repeat within 3.5 s (inferred)" +
                                 check));
  const std::size_t recall = run.out.find("in      " + kRecall1);
  const std::string ack = "out     " + kAck65 + "  keypad 1 ack (address 101); answers its frame (inferred)" + check;
  const std::size_t first = run.out.find(ack, recall);
  ASSERT_NE(first, std::string::npos) << run.out;
  const std::size_t second = run.out.find(ack, first + ack.size());
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("out     " + kConfirmE5 +
                             "  keypad 1 call confirm (address 101); confirms its recall (inferred)" + check,
                         second),
            std::string::npos)
      << run.out;
  // The listener never wrote: the keypads' side read nothing.
  EXPECT_THAT(TakeFrames(run, [] { return true; }), ::testing::IsEmpty());

  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  close(probe);
  EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B19200));

  // The capture holds the same four frames, each with the direction the
  // tool guessed in its flags (1 inbound, 2 outbound).
  if (access("/usr/bin/tshark", X_OK) == 0) {
    const std::string command = "tshark -X lua_script:" ZAVO_DISSECTOR " -r " + std::string(pcapPath) +
                                " -T fields -e frame.packet_flags_direction -e zavo.kind 2>/dev/null";
    FILE* tshark = popen(command.c_str(), "r");
    ASSERT_NE(tshark, nullptr);
    std::string fields;
    std::array<char, 256> chunk{};
    while (fgets(chunk.data(), static_cast<int>(chunk.size()), tshark) != nullptr) fields += chunk.data();
    pclose(tshark);
    EXPECT_EQ(fields, "0x00000001\trecall\n0x00000002\tack\n0x00000002\tack\n0x00000002\tcall-confirm\n");
  }
  unlink(pcapPath);
}

// A lock folder of the test's own and a process that lives until the test
// ends it, for the UUCP lock files programs like minicom leave.
class LockFolder {
 public:
  LockFolder() {
    char dir[] = "/tmp/zavo-tool-locks-XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
    owner_ = fork();
    if (owner_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~LockFolder() {
    kill(owner_, SIGKILL);
    waitpid(owner_, nullptr, 0);
    std::system(("rm -rf " + path_).c_str());
  }
  LockFolder(const LockFolder&) = delete;
  LockFolder& operator=(const LockFolder&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] pid_t owner() const { return owner_; }
  // The file a program keeps for device, holding pid.
  void Lock(const std::string& device, pid_t pid) const {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(File(device), std::ios::trunc) << text;
  }
  [[nodiscard]] std::string File(const std::string& device) const {
    return path_ + "/LCK.." + device.substr(device.rfind('/') + 1);
  }

 private:
  std::string path_;
  pid_t owner_ = -1;
};

// Another program's lock file keeps the port as its flock would.
TEST_F(ToolOverPty, PortsNameTheHolderOfALockFile) {
  LockFolder locks;
  locks.Lock(line_->path(), locks.owner());
  std::string out;
  ASSERT_EQ(RunToEnd({"ports"}, {{"ZAVO_COM3", line_->path()}, {"ZAVO_LOCK_DIR", locks.path()}}, &out), 0);
  EXPECT_THAT(out, ContainsRegex("COM3 +" + line_->path() + " +held by pid " + std::to_string(locks.owner())));
}

// A held line belongs to its holder: the sniffer neither opens nor sets it
// (as root too, which passes TIOCEXCL), names the holder and says what to
// use instead.
TEST_F(ToolOverPty, SniffNeverTakesAHeldLine) {
  LockFolder locks;
  const std::map<std::string, std::string> env = {{"ZAVO_LOCK_DIR", locks.path()}};
  enum class Hold { kFlock, kLockFile, kExclusive };
  const struct {
    const char* what;
    Hold hold;
    pid_t holder;
  } cases[] = {
      {"a flock", Hold::kFlock, getpid()},
      {"a lock file", Hold::kLockFile, locks.owner()},
      {"the exclusive mode", Hold::kExclusive, getpid()},
  };
  for (const auto& c : cases) {
    const int fd = open(line_->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    switch (c.hold) {
      case Hold::kFlock:
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        break;
      case Hold::kLockFile:
        locks.Lock(line_->path(), locks.owner());
        break;
      case Hold::kExclusive:
        ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
        break;
    }
    std::string out;
    std::string err;
    EXPECT_EQ(RunToEnd({"sniff", line_->path()}, env, &out, &err), 1) << c.what;
    EXPECT_THAT(err, HasSubstr("cannot listen on " + line_->path() + ": held by another program (pid " +
                               std::to_string(c.holder)))
        << c.what;
    EXPECT_THAT(err, HasSubstr("zavo monitor COMn --attach")) << c.what;
    EXPECT_THAT(err, HasSubstr("second adapter")) << c.what;
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B19200)) << c.what << ": the holder's settings stay";
    ioctl(fd, TIOCNXCL);
    close(fd);
    unlink(locks.File(line_->path()).c_str());
  }

  // The library holding the line as a host: the sniffer leaves it every
  // byte.
  ToolRun host({"monitor", "COM3"}, {{"ZAVO_COM3", line_->path()}, {"ZAVO_LOCK_DIR", locks.path()}});
  ASSERT_TRUE(host.WaitForOutput("opened COM3")) << host.out << host.err;
  std::string out;
  std::string err;
  EXPECT_EQ(RunToEnd({"sniff", line_->path()}, env, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("held by another program (pid " + std::to_string(host.pid()) + ", zavo)"));
  Deliver(zavo::golden::kRecall1);
  EXPECT_TRUE(host.WaitForOutput("地址:1重呼0号")) << host.out << host.err;
  host.Signal(SIGINT);
  EXPECT_EQ(host.Wait(), 0) << host.err;
}

// While it listens, the sniffer holds its adapter as the library holds a
// port, lock file included, and gives it all back when it ends.
TEST_F(ToolOverPty, SniffHoldsItsAdapterWhileItListens) {
  LockFolder locks;
  const std::map<std::string, std::string> env = {{"ZAVO_COM3", line_->path()}, {"ZAVO_LOCK_DIR", locks.path()}};
  ToolRun sniff({"sniff", line_->path()}, env);
  ASSERT_TRUE(sniff.WaitForOutput("listening on")) << sniff.out << sniff.err;
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(sniff.pid()));
  std::string lock;
  std::getline(std::ifstream(locks.File(line_->path())), lock);
  EXPECT_EQ(lock + "\n", text);
  std::string out;
  std::string err;
  EXPECT_EQ(RunToEnd({"display", "COM3", "1", "5", "123"}, env, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("held by another program (pid " + std::to_string(sniff.pid()) + ", zavo)"));
  sniff.Signal(SIGINT);
  EXPECT_EQ(sniff.Wait(), 0) << sniff.err;
  EXPECT_NE(access(locks.File(line_->path()).c_str(), F_OK), 0) << "the lock file goes with the sniffer";
  EXPECT_EQ(RunToEnd({"display", "COM3", "1", "5", "123"}, env, &out, &err), 0) << err;
}

// Device servers that never answer, all behind one listener on loopback
// whose queue of connections waiting to be accepted is full: the kernel
// drops every further handshake, so each probe waits for its time-out.
// The ten probes are seen waiting at once, and the report keeps port order.
TEST(ToolOverTcp, PortsProbeSilentServersAtOnce) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "the queue's one place";
  const unsigned port = ntohs(address.sin_port);

  // The tool's handshakes to the listener still waiting for an answer
  // (other programs' sockets are not counted: a test that lets a port go
  // may still be trying it after this listener took it).
  const auto waiting = [port](pid_t tool) {
    std::set<std::string> sockets;
    const std::string fds = "/proc/" + std::to_string(tool) + "/fd";
    if (DIR* listing = opendir(fds.c_str())) {
      while (const dirent* entry = readdir(listing)) {
        std::array<char, 64> target{};
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target.data(), target.size() - 1);
        const std::string link(target.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        if (link.rfind("socket:[", 0) == 0) sockets.insert(link.substr(8, link.size() - 9));
      }
      closedir(listing);
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (peer == remote && state == "02" && sockets.count(inode) != 0) ++count;  // SYN_SENT
    }
    return count;
  };

  std::map<std::string, std::string> env;
  const std::string server = "tcp://127.0.0.1:" + std::to_string(port);
  for (int n = 1; n <= 10; ++n) env["ZAVO_COM" + std::to_string(n)] = server;
  ToolRun run({"ports"}, env);
  int most = 0;
  while (!run.Exited()) {
    most = std::max(most, waiting(run.pid()));
    run.Pump(5);
  }
  EXPECT_EQ(run.Wait(), 0) << run.err;
  // All ten wait at once (one after another would show 1); a probe whose
  // first attempt the loaded system turned away at once may show one more.
  EXPECT_GE(most, 10) << "probes waiting at once";
  std::string expected;
  for (int n = 1; n <= 10; ++n) {
    expected += "COM" + std::to_string(n) + " +" + server +
                " +no answer: Connection timed out +\\(environment: ZAVO_COM" + std::to_string(n) + "\\)\n";
  }
  EXPECT_THAT(run.out, ContainsRegex(expected));
  close(filler);
  close(listener);
}

TEST(ToolUsage, BadUsageExitsTwoAndNamesTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"dance"}, "unknown command 'dance'"},
      {{"display", "COM3", "1", "5"}, "display takes 4 arguments, got 3"},
      {{"display", "COM12", "1", "5", "123"}, "port must be COM1 to COM10, not 'COM12'"},
      {{"sound", "COM3", "one"}, "CALLER must be a whole number"},
      {{"prompt", "COM3", "goodbye", "1"}, "prompt must be rate, welcome or line, not 'goodbye'"},
      {{"monitor", "COM3", "--colour"}, "option '--colour'"},
  };
  for (const Case& c : cases) {
    std::string out;
    std::string err;
    EXPECT_EQ(RunToEnd(c.args, {}, &out, &err), 2) << testing::PrintToString(c.args);
    EXPECT_THAT(err, HasSubstr(c.said)) << testing::PrintToString(c.args);
    EXPECT_EQ(out, "");
  }
  std::string out;
  EXPECT_EQ(RunToEnd({"--help"}, {}, &out), 0);
  EXPECT_THAT(out, HasSubstr("zavo monitor COMn"));
  EXPECT_EQ(RunToEnd({"--version"}, {}, &out), 0);
  EXPECT_EQ(out, "zavo " ZAVO_VERSION_STRING "\n");
}

}  // namespace
