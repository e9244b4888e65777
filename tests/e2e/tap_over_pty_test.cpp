// A running host's line watched through its tap, end to end: a host
// started with ZAVO_TAP=1 holds COM3 on a pseudo-terminal whose far end the
// test plays; zavo monitor --attach shows what it writes and receives and
// captures it for Wireshark; another user is kept out; and a watcher that
// stops reading costs the host nothing.
//
// Waits are bounded from below only: the library answers a delivery after
// more than 100 ms of silence, and a loaded machine may take far longer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "protocol.h"
#include "pty.h"
#include "run_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Child = zavo::testing::ChildRun;
using zavo::testing::Pty;
using zavo::testing::RunCommand;

constexpr auto kPatience = 15s;

// (address, kind) of every frame line the monitor printed as JSON.
std::vector<std::string> JsonFrames(const std::string& output) {
  std::vector<std::string> frames;
  const std::regex frame(R"re("type":"frame".*"kind":"([^"]+)","address":(\d+))re");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, frame)) frames.push_back(m[2].str() + " " + m[1].str());
  }
  return frames;
}

class TapOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    char pattern[] = "/tmp/zavo-tap-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    socket_ = runtime_ + "/zavo/COM3.tap";
    host_ = std::make_unique<Child>(std::vector<std::string>{ZAVO_TAP_HOST, "3", "120"},
                                    std::map<std::string, std::string>{
                                        {"ZAVO_TAP", "1"}, {"ZAVO_COM3", pty_.slave()}, {"XDG_RUNTIME_DIR", runtime_}});
    ASSERT_TRUE(host_->WaitForOutput("opened")) << host_->err;
    struct stat st {};
    const auto giveUp = Clock::now() + kPatience;
    while (::stat(socket_.c_str(), &st) != 0 && Clock::now() < giveUp) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(S_ISSOCK(st.st_mode)) << socket_;
  }
  void TearDown() override {
    host_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

  std::map<std::string, std::string> ToolEnv() const { return {{"XDG_RUNTIME_DIR", runtime_}}; }

  // Reads from the line until want shows up in what the host wrote.
  bool HostWrites(const std::string& want, std::string& seen) const {
    const auto giveUp = Clock::now() + kPatience;
    while (seen.find(want) == std::string::npos && Clock::now() < giveUp) seen += pty_.Receive(1, 50);
    return seen.find(want) != std::string::npos;
  }

  Pty pty_;
  std::string runtime_;
  std::string socket_;
  std::unique_ptr<Child> host_;
};

TEST_F(TapOverPty, AnAttachedMonitorShowsTheHostsLineAndWiresharkReadsTheSame) {
  const std::string pcap = runtime_ + "/f.pcapng";
  Child tool({ZAVO_TOOL, "monitor", "--attach", "COM3", "--json", "--pcap", pcap, "--stats"}, ToolEnv());
  ASSERT_TRUE(tool.WaitForOutput("attached to the host holding COM3")) << tool.err;

  // Keypad 1 recalls; the host acknowledges, confirms and answers with a
  // display, watched or not.
  ASSERT_TRUE(pty_.Send(zavo::protocol::RecallFrame(101)));
  std::string line;
  ASSERT_TRUE(HostWrites(zavo::protocol::DisplayFrame(101, 5, 100), line));
  EXPECT_NE(line.find(zavo::protocol::AckFrame(101)), std::string::npos);
  ASSERT_TRUE(tool.WaitForOutput(R"("kind":"display","address":101)")) << tool.out << tool.err;
  EXPECT_EQ(tool.Stop(), 0) << tool.err;
  EXPECT_TRUE(host_->WaitForOutput("answered caller 1 kind 13"));

  const std::vector<std::string> json = JsonFrames(tool.out);
  ASSERT_GE(json.size(), 5U) << tool.out;
  EXPECT_EQ(json.front(), "101 recall");
  EXPECT_NE(std::find(json.begin(), json.end(), "101 ack"), json.end());
  EXPECT_NE(std::find(json.begin(), json.end(), "101 display"), json.end());
  // The table on exit: keypad 1 recalled once and got its answers.
  EXPECT_NE(tool.out.find(R"("address":101,"device":"keypad 1","frames_in":1,)"), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find(R"("recalls":1,"calls":0,"refused_repeats":0,"bad_check":0)"), std::string::npos);

  if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup-deps)";
  const auto [fields, status] = RunCommand("tshark -X lua_script:" ZAVO_DISSECTOR " -r " + pcap +
                                           " -T fields -e zavo.address -e zavo.kind 2>/dev/null");
  ASSERT_EQ(status, 0);
  std::vector<std::string> read;
  std::istringstream lines(fields);
  for (std::string l; std::getline(lines, l);) read.push_back(std::regex_replace(l, std::regex("\t"), " "));
  EXPECT_EQ(read, json);
}

// The attached monitor's capture names its one line by the host's port and
// the device the host holds, as the console's captures name each of theirs.
TEST_F(TapOverPty, TheAttachedMonitorsCaptureNamesThePortAndTheDevice) {
  if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup-deps)";
  const std::string pcap = runtime_ + "/named.pcapng";
  Child tool({ZAVO_TOOL, "monitor", "--attach", "COM3", "--pcap", pcap}, ToolEnv());
  ASSERT_TRUE(tool.WaitForOutput("attached to the host holding COM3")) << tool.err;
  ASSERT_TRUE(pty_.Send(zavo::protocol::RecallFrame(101)));
  std::string line;
  ASSERT_TRUE(HostWrites(zavo::protocol::AckFrame(101), line));
  ASSERT_TRUE(tool.WaitForOutput("ack")) << tool.out << tool.err;
  EXPECT_EQ(tool.Stop(), 0) << tool.err;
  const auto [fields, status] =
      RunCommand("tshark -X lua_script:" ZAVO_DISSECTOR " -r " + pcap +
                 " -T fields -e frame.interface_name -e frame.interface_description -e zavo.line 2>/dev/null");
  ASSERT_EQ(status, 0);
  std::istringstream lines(fields);
  std::string first;
  ASSERT_TRUE(std::getline(lines, first)) << fields;
  EXPECT_EQ(first, "COM3\t" + pty_.slave() + "\tCOM3 (" + pty_.slave() + ")");
  for (std::string l; std::getline(lines, l);) EXPECT_EQ(l, first);
}

TEST_F(TapOverPty, AnotherUserCannotAttach) {
  if (geteuid() != 0) GTEST_SKIP() << "running the tool as another user needs root";
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups env XDG_RUNTIME_DIR=" + runtime_ +
                               " " ZAVO_TOOL " monitor --attach COM3 2>&1";
  // The folders keep it out.
  auto [output, status] = RunCommand(asNobody);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("cannot attach to COM3: the tap of COM3 is not this user's to read"), std::string::npos)
      << output;
  // Opened up by mistake, the folder is still not nobody's: the tool leaves
  // it alone, and the host still checks who is asking.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((runtime_ + "/zavo").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  std::tie(output, status) = RunCommand(asNobody);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("belongs to user root (0), not to user nobody (65534)"), std::string::npos) << output;
  std::tie(output, status) = RunCommand(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c \"import socket, sys; "
      "s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); print(s.recv(6).hex())\" " +
      socket_);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "5a54415001"
            "01\n")
      << "a refusal hello, status 1";
}

TEST_F(TapOverPty, AWatcherThatStopsReadingDoesNotDelayTheAcks) {
  // Connected and never read from again for ten seconds.
  const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_.c_str());
  ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto end = Clock::now() + 10s;
  std::chrono::milliseconds slowest{0};
  int answered = 0;
  for (int keypad = 1; Clock::now() < end; keypad = keypad % 50 + 1) {
    const std::string ack = zavo::protocol::AckFrame(static_cast<std::uint8_t>(100 + keypad));
    const auto sent = Clock::now();
    ASSERT_TRUE(pty_.Send(zavo::protocol::RecallFrame(static_cast<std::uint8_t>(100 + keypad))));
    std::string line;
    ASSERT_TRUE(HostWrites(ack, line));
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent));
    ++answered;
    // The rest of the answer (confirms, the display), then a quiet line.
    pty_.Receive(1 << 16, 200);
  }
  // The library answers after 100 ms of silence; a stuck watcher adds
  // nothing to that.
  EXPECT_LT(slowest, 1000ms) << answered << " recalls";
  EXPECT_GT(answered, 10);
  // It was attached all along: the hello and records wait for it.
  std::array<char, 4> magic{};
  EXPECT_EQ(::recv(stuck, magic.data(), magic.size(), MSG_DONTWAIT), 4);
  EXPECT_EQ(std::string(magic.data(), 4), "ZTAP");
  ::close(stuck);
  std::printf("slowest ack with a stuck watcher: %lld ms over %d recalls\n", static_cast<long long>(slowest.count()),
              answered);
}

// Root watches a host that another user runs: the tap is found through the
// user whose process holds the port's device, in that user's folder.
TEST_F(TapOverPty, RootAttachesToAnotherUsersHost) {
  if (geteuid() != 0) GTEST_SKIP() << "a host of another user needs root";
  Pty other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(::chmod(other.slave().c_str(), 0666), 0);
  Child host({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env", "-u",
              "XDG_RUNTIME_DIR", ZAVO_TAP_HOST, "4", "60"},
             {{"ZAVO_TAP", "1"}, {"ZAVO_COM4", other.slave()}});
  ASSERT_TRUE(host.WaitForOutput("opened")) << host.err;
  const std::string socket = "/tmp/zavo-65534/COM4.tap";
  struct stat st {};
  const auto giveUp = Clock::now() + kPatience;
  while (::stat(socket.c_str(), &st) != 0 && Clock::now() < giveUp) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(S_ISSOCK(st.st_mode)) << socket;

  // Root's own folder has no COM4; the holder of the device is nobody.
  Child tool({ZAVO_TOOL, "monitor", "--attach", "COM4", "--json"},
             {{"XDG_RUNTIME_DIR", runtime_}, {"ZAVO_COM4", other.slave()}});
  ASSERT_TRUE(tool.WaitForOutput("attached to the host holding COM4")) << tool.out << tool.err;
  ASSERT_TRUE(other.Send(zavo::protocol::RecallFrame(102)));
  EXPECT_TRUE(tool.WaitForOutput(R"("kind":"recall","address":102)")) << tool.out << tool.err;
  EXPECT_EQ(tool.Stop(), 0) << tool.err;
}

// A tap's hello is the host's word, shown and never obeyed: a device text
// that would clear the screen, set the title and forge a line arrives as
// escapes.
TEST_F(TapOverPty, AHellosControlCharactersReachTheTerminalEscaped) {
  const std::string path = runtime_ + "/zavo/COM5.tap";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const std::string device = "/dev/ttyUSB0\x1b[2J\x1b]0;owned\x07\r\nFORGED";
  std::string hello = std::string("ZTAP\x01\x00", 6);
  for (const std::string& text : {std::string("COM5"), device, std::string("1.0")}) {
    hello += static_cast<char>(text.size());
    hello += '\0';
    hello += text;
  }
  std::thread server([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    (void)::send(peer, hello.data(), hello.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(500ms);
    ::close(peer);
  });
  Child tool({ZAVO_TOOL, "monitor", "--attach", "COM5"}, ToolEnv());
  const bool attached = tool.WaitForOutput("read only");
  server.join();
  ::close(listener);
  ASSERT_TRUE(attached) << tool.out << tool.err;
  tool.Stop();
  EXPECT_NE(tool.out.find("(/dev/ttyUSB0\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0aFORGED)"), std::string::npos) << tool.out;
  EXPECT_EQ(tool.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(tool.out.find('\x07'), std::string::npos);
}

// A host asked for its tap where another user has put the folder first:
// the tap stays off and the tool, as the host, says why.
TEST_F(TapOverPty, AHostThatCannotPublishSaysWhy) {
  Pty other;
  ASSERT_TRUE(other.ok());
  const std::string planted = runtime_ + "/planted";
  ASSERT_EQ(::mkdir((runtime_ + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
  ASSERT_EQ(::symlink((runtime_ + "/elsewhere").c_str(), (planted + "/zavo").c_str()), 0);
  Child tool({ZAVO_TOOL, "monitor", "COM4"},
             {{"ZAVO_TAP", "1"}, {"ZAVO_COM4", other.slave()}, {"XDG_RUNTIME_DIR", planted}});
  ASSERT_TRUE(tool.WaitForOutput("opened COM4")) << tool.err;
  EXPECT_EQ(tool.Stop(), 0);
  EXPECT_NE(tool.err.find("zavo: COM4: the tap is off (ZAVO_TAP=1): " + planted +
                          "/zavo is a symbolic link, not a folder; another user may have made it. Remove it, then "
                          "open the port again."),
            std::string::npos)
      << tool.err;
  EXPECT_EQ(::access((runtime_ + "/elsewhere/COM4.tap").c_str(), F_OK), -1);
}

}  // namespace
