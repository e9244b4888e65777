// The real shared library on a line behind a device server: the simulator's
// own TCP listener, and Debian's ser2net in front of a pseudo-terminal where
// the simulator plays the keypads. Raw TCP and Telnet with the
// COM-PORT-OPTION, each the same link as a local line. Everything runs on
// 127.0.0.1 and is stopped by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavo.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec.h"
#include "commands.h"
#include "frame_splitter.h"
#include "golden_frames.h"
#include "protocol.h"
#include "serial_device.h"
#include "telnet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using zavo::golden::kAck01;
using zavo::golden::kAck65;
using zavo::golden::kConfirm81;
using zavo::golden::kConfirmE5;
using zavo::golden::kDisplay1;

constexpr auto kQuiet = 600ms;
constexpr auto kPatience = 10s;

// A port on 127.0.0.1 that nobody listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string Ser2netPath() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// ser2net with a configuration of our own, in the foreground, on
// 127.0.0.1 only, in front of the pseudo-terminal's slave.
class Ser2net {
 public:
  Ser2net(const std::string& tty, int port, const std::string& accepter) : port_(port) {
    std::array<char, 64> folder{};
    std::snprintf(folder.data(), folder.size(), "/tmp/zavo-ser2net.XXXXXX");
    dir_ = mkdtemp(folder.data()) != nullptr ? folder.data() : "/tmp";
    config_ = dir_ + "/ser2net.yaml";
    std::ofstream(config_) << "connection: &line\n"
                           << "  accepter: " << accepter << "tcp,127.0.0.1," << port << "\n"
                           << "  connector: serialdev," << tty << ",9600n81,local\n"
                           << "  options:\n"
                           << "    kickolduser: true\n"
                           << "    mdns: false\n";
  }
  ~Ser2net() {
    Stop();
    std::remove(config_.c_str());
    std::remove((dir_ + "/ser2net.pid").c_str());
    rmdir(dir_.c_str());
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Starts it and waits until it listens; the moment it was started.
  bool Start(Clock::time_point& started) {
    const std::string program = Ser2netPath();
    const std::string pid = dir_ + "/ser2net.pid";
    std::vector<std::string> args = {program, "-n", "-u", "-P", pid, "-c", config_};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    started = Clock::now();
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    return true;
  }
  bool Listening(std::chrono::milliseconds within) const {
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
      if (Accepts(port_)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int port_;
  pid_t pid_ = -1;
  std::string dir_;
  std::string config_;
};

enum class Server { kSimulator, kSer2net };
enum class Protocol { kRaw, kTelnet };

struct Mode {
  Server server;
  Protocol protocol;
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.server == Server::kSimulator ? "Simulator" : "Ser2net") +
         (info.param.protocol == Protocol::kRaw ? "Raw" : "Rfc2217");
}

class LinkOverTcp : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    port_ = FreePort();
    const bool telnet = GetParam().protocol == Protocol::kTelnet;
    std::string error;
    if (GetParam().server == Server::kSimulator) {
      line_ = zavo::sim::SerialDevice::Listen("127.0.0.1:" + std::to_string(port_), telnet, error);
      ASSERT_TRUE(line_) << error;
    } else {
      if (Ser2netPath().empty()) GTEST_SKIP() << "ser2net is not installed (scripts/setup-deps)";
      line_ = zavo::sim::SerialDevice::CreatePty(error);
      ASSERT_TRUE(line_) << error;
      ser2net_ = std::make_unique<Ser2net>(line_->path(), port_, telnet ? "telnet(rfc2217)," : "");
      Clock::time_point started;
      ASSERT_TRUE(ser2net_->Start(started));
      ASSERT_TRUE(ser2net_->Listening(5s));
    }
    url_ = std::string(telnet ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
    ASSERT_EQ(setenv("ZAVO_COM3", url_.c_str(), 1), 0);
    window_ = ZavoCreateWindow(&LinkOverTcp::WindowProc, this);
    ASSERT_GT(window_, 0);
    // The simulator's listener lives in this process: it must answer the
    // Telnet negotiation while openCom waits for it, as it would on its own.
    std::atomic<bool> opened{false};
    std::thread serve([&] {
      while (ser2net_ == nullptr && !opened.load()) {
        pollfd fd{line_->waitHandle(), POLLIN, 0};
        std::string ignored;
        if (poll(&fd, 1, 5) > 0) line_->Read(ignored);
      }
    });
    const std::int32_t result = openCom(3, window_);
    opened.store(true);
    serve.join();
    ASSERT_EQ(result, 1) << Text(GetComError) << " " << Text(GetComErrorDetail);
    // ser2net opens its device once a client has connected, and empties
    // it then: what the keypads sent before is not carried.
    if (ser2net_) RunLoopUntil([] { return false; }, 300ms);
  }

  void TearDown() override {
    CloseCom();
    if (window_ > 0) ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
  }

  static std::string Text(std::int32_t (*get)(char*, std::int32_t)) {
    std::array<char, 512> text{};
    get(text.data(), static_cast<std::int32_t>(text.size()));
    return text.data();
  }

  static std::int32_t WindowProc(ZavoWindow, std::uint32_t message, std::int32_t wParam, std::int32_t lParam,
                                 void* context) {
    auto* self = static_cast<LinkOverTcp*>(context);
    if (message != ZAVO_WM_CALLER_EVENT || wParam != 1 || lParam != 1) return 0;
    std::array<std::int32_t, 4> event{};
    ReturnParan(&event[0], &event[1], &event[2], &event[3]);
    self->events_.push_back(event);
    return 0;
  }

  void Deliver(const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(line_->Write(bytes, error)) << error;
  }

  void RunLoopUntil(const std::function<bool()>& until, Clock::duration patience = kPatience) {
    const auto giveUp = Clock::now() + patience;
    while (!until() && Clock::now() < giveUp) {
      std::array<pollfd, 2> fds{{{ZavoLoopFd(), POLLIN, 0}, {line_ ? line_->waitHandle() : -1, POLLIN, 0}}};
      poll(fds.data(), fds.size(), 20);
      if (fds[0].revents != 0) ZavoDispatch(0);
      if (fds[1].revents != 0) {
        std::string bytes;
        line_->Read(bytes);
        if (!bytes.empty()) lastByte_ = Clock::now();
        for (const zavo::protocol::FrameSplitter::Piece& piece : assembler_.Feed(bytes)) {
          frames_.push_back(piece.kind == zavo::protocol::FrameSplitter::Piece::Kind::kFrame
                                ? zavo::HexPairs(piece.bytes)
                                : "stray " + zavo::HexPairs(piece.bytes));
        }
      }
    }
  }

  std::vector<std::string> TakeFrames(std::size_t count) {
    const auto start = Clock::now();
    RunLoopUntil([&] { return frames_.size() >= count || Clock::now() - start >= kPatience; });
    lastByte_ = Clock::now();
    RunLoopUntil([&] { return Clock::now() - lastByte_ >= kQuiet; });
    return std::exchange(frames_, {});
  }

  // The recall of keypad 1, answered on the line and reported once.
  void ExpectRecallAnswered() {
    const std::size_t before = events_.size();
    Deliver(zavo::sim::RecallFrame(1));
    EXPECT_THAT(TakeFrames(5), ElementsAre(kAck65, kAck65, kConfirmE5, kAck01, kConfirm81));
    ASSERT_EQ(events_.size(), before + 1);
    EXPECT_EQ(events_.back()[0], 1);
    EXPECT_EQ(events_.back()[1], 13);
  }

  int port_ = 0;
  std::string url_;
  std::unique_ptr<zavo::sim::SerialDevice> line_;
  std::unique_ptr<Ser2net> ser2net_;
  ZavoWindow window_ = 0;
  zavo::protocol::FrameSplitter assembler_;
  std::vector<std::string> frames_;
  Clock::time_point lastByte_{};
  std::vector<std::array<std::int32_t, 4>> events_;
};

TEST_P(LinkOverTcp, DisplayArrivesFourTimesUnchanged) {
  EXPECT_EQ(GetComState(), ZAVO_STATE_OPEN);
  EXPECT_EQ(Text(GetComErrorDetail), "") << "the line was set as asked";
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_THAT(TakeFrames(4), ElementsAre(kDisplay1, kDisplay1, kDisplay1, kDisplay1));
}

TEST_P(LinkOverTcp, RecallIsAnsweredAndReported) {
  ExpectRecallAnswered();
}

// The server goes away and comes back: the line is lost meanwhile, back
// within 1.5 s of the server's return, and the next recall is reported.
TEST_P(LinkOverTcp, ServerRestartedLinkComesBack) {
  // The line works before (a recall now would make the one after the
  // restart a repeat within 3.5 s, answered with a cleared number).
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_THAT(TakeFrames(4), ElementsAre(kDisplay1, kDisplay1, kDisplay1, kDisplay1));
  Clock::time_point returned;
  if (ser2net_) {
    ser2net_->Stop();
  } else {
    line_.reset();
  }
  RunLoopUntil([] { return GetComState() == ZAVO_STATE_LOST; }, 3s);
  ASSERT_EQ(GetComState(), ZAVO_STATE_LOST);
  // Refused for a while: the library keeps trying without giving up.
  RunLoopUntil([] { return false; }, 1200ms);
  EXPECT_EQ(GetComState(), ZAVO_STATE_LOST);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1) << "the export answers as always; the write is dropped";
  if (ser2net_) {
    ASSERT_TRUE(ser2net_->Start(returned));
  } else {
    std::string error;
    returned = Clock::now();
    line_ = zavo::sim::SerialDevice::Listen("127.0.0.1:" + std::to_string(port_),
                                            GetParam().protocol == Protocol::kTelnet, error);
    ASSERT_TRUE(line_) << error;
  }
  while (GetComState() != ZAVO_STATE_OPEN && Clock::now() - returned < 3s) std::this_thread::sleep_for(5ms);
  const auto back = Clock::now() - returned;
  RecordProperty("back_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));
  EXPECT_LT(back, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(back).count() << " ms";
  // A recall after it, once the server has opened its device again.
  RunLoopUntil([] { return false; }, 300ms);
  frames_.clear();
  ExpectRecallAnswered();
}

INSTANTIATE_TEST_SUITE_P(Servers, LinkOverTcp,
                         ::testing::Values(Mode{Server::kSimulator, Protocol::kRaw},
                                           Mode{Server::kSimulator, Protocol::kTelnet},
                                           Mode{Server::kSer2net, Protocol::kRaw},
                                           Mode{Server::kSer2net, Protocol::kTelnet}),
                         ModeName);

// A server that does not answer: its one-place accept queue is full (the
// test's own connection waits there, never accepted), so the kernel drops
// every further connection request unanswered.
class DeafServer {
 public:
  DeafServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 0);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~DeafServer() {
    close(filler_);
    close(listen_);
  }
  DeafServer(const DeafServer&) = delete;
  DeafServer& operator=(const DeafServer&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int listen_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Openings that fail: within 2 s, with the component's message and a
// detail that names the host, the port and the reason.
TEST(LinkOverTcpOpening, FailuresNameHostPortAndReason) {
  const int port = FreePort();
  const DeafServer deaf;
  struct Case {
    std::string url;
    std::int32_t code;
    std::vector<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"tcp://127.0.0.1:" + std::to_string(port),
       ZAVO_ERROR_NETWORK,
       {"127.0.0.1 port " + std::to_string(port), "Connection refused"}},
      {"rfc2217://127.0.0.1:" + std::to_string(port),
       ZAVO_ERROR_NETWORK,
       {"127.0.0.1 port " + std::to_string(port), "Connection refused"}},
      {"tcp://127.0.0.1:" + std::to_string(deaf.port()),
       ZAVO_ERROR_NETWORK,
       {"127.0.0.1 port " + std::to_string(deaf.port()), "timed out"}},
      {"tcp://127.0.0.1", ZAVO_ERROR_NOT_FOUND, {"not a valid address", "no port number"}},
      {"tcp://[::1]:99999", ZAVO_ERROR_NOT_FOUND, {"port number outside 1 to 65535"}},
  };
  const ZavoWindow window = ZavoCreateWindow(nullptr, nullptr);
  for (const Case& c : cases) {
    ASSERT_EQ(setenv("ZAVO_COM3", c.url.c_str(), 1), 0);
    const auto start = Clock::now();
    EXPECT_EQ(openCom(3, window), 0) << c.url;
    EXPECT_LT(Clock::now() - start, 2s) << c.url;
    std::array<char, 512> text{};
    GetComError(text.data(), static_cast<std::int32_t>(text.size()));
    EXPECT_STREQ(text.data(), "Error opening serial port") << c.url;
    EXPECT_EQ(GetComErrorCode(), c.code) << c.url;
    GetComErrorDetail(text.data(), static_cast<std::int32_t>(text.size()));
    for (const std::string& part : c.detail) EXPECT_THAT(text.data(), HasSubstr(part)) << c.url;
    EXPECT_THAT(text.data(), HasSubstr("COM3")) << c.url;
    EXPECT_EQ(GetComState(), ZAVO_STATE_CLOSED) << c.url;
  }
  CloseCom();
  ZavoDestroyWindow(window);
  unsetenv("ZAVO_COM3");
}

// A Telnet server that does not do the COM-PORT-OPTION (ser2net's plain
// telnet accepter): the line still carries the frames, and the detail says
// the server did not set the line.
TEST(LinkOverTcpOpening, TelnetServerWithoutComPortCarriesDataAndSaysSo) {
  if (Ser2netPath().empty()) GTEST_SKIP() << "ser2net is not installed (scripts/setup-deps)";
  std::string error;
  auto line = zavo::sim::SerialDevice::CreatePty(error);
  ASSERT_TRUE(line) << error;
  const int port = FreePort();
  Ser2net server(line->path(), port, "telnet,");
  Clock::time_point started;
  ASSERT_TRUE(server.Start(started));
  ASSERT_TRUE(server.Listening(5s));
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(setenv("ZAVO_COM3", url.c_str(), 1), 0);
  const ZavoWindow window = ZavoCreateWindow(nullptr, nullptr);
  ASSERT_EQ(openCom(3, window), 1);
  std::array<char, 512> text{};
  GetComErrorDetail(text.data(), static_cast<std::int32_t>(text.size()));
  EXPECT_THAT(text.data(), HasSubstr("did not set the line"));
  EXPECT_THAT(text.data(), HasSubstr(url));
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  std::string got;
  const auto end = Clock::now() + 3s;
  while (got.size() < 4 * 15 && Clock::now() < end) {
    ZavoDispatch(0);
    pollfd fd{line->waitHandle(), POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) line->Read(got);
  }
  EXPECT_EQ(zavo::HexPairs(got), kDisplay1 + " " + kDisplay1 + " " + kDisplay1 + " " + kDisplay1);
  CloseCom();
  ZavoDestroyWindow(window);
  unsetenv("ZAVO_COM3");
}

// A hostile device server on 127.0.0.1: it never answers the
// COM-PORT-OPTION and sends its pattern as fast as the connection takes it,
// from the first moment, on every connection; it reads what it is sent, or
// leaves it unread. Counts the connections it had.
class FloodingServer {
 public:
  FloodingServer(std::string pattern, bool reads) : pattern_(std::move(pattern)), reads_(reads) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 4);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodingServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  FloodingServer(const FloodingServer&) = delete;
  FloodingServer& operator=(const FloodingServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  void Serve() {
    std::string block;
    while (block.size() < 64 * 1024) block += pattern_;
    std::array<char, 4096> sink{};
    while (!stop_) {
      pollfd waiting{listen_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      ++connections_;
      bool open = true;
      while (open && !stop_) {
        pollfd line{fd, static_cast<short>(POLLOUT | (reads_ ? POLLIN : 0)), 0};
        if (poll(&line, 1, 20) <= 0) continue;
        if ((line.revents & POLLOUT) != 0 && send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN) {
          open = false;
        }
        if (reads_ && (line.revents & POLLIN) != 0 && recv(fd, sink.data(), sink.size(), 0) == 0) open = false;
        if ((line.revents & (POLLHUP | POLLERR)) != 0) open = false;
      }
      close(fd);
    }
  }

  std::string pattern_;
  bool reads_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The process's resident memory, in kB, as the kernel counts it.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A device server that floods, during the opening and after: the library
// keeps at most a burst of it, answers no faster than it reads, reads no
// faster than its cap, and lets go of a server that keeps far above it
// (the state goes LOST, the detail says who and why, and the line is tried
// again as after any loss). A server that keeps asking and never reads
// the answers is let go at the opening or soon after.
TEST(LinkOverTcpOpening, FloodingServerIsBoundedAndLetGo) {
  const std::string iac(1, static_cast<char>(zavo::telnet::kIac));
  const auto command = [&iac](std::uint8_t verb, std::uint8_t option) {
    return iac + static_cast<char>(verb) + static_cast<char>(option);
  };
  struct Case {
    const char* name;
    std::string pattern;
    bool reads;
    const char* reason;
    // Or this: the system may take unread answers for longer than a flood
    // takes to be noticed.
    const char* orReason = nullptr;
  };
  const std::vector<Case> cases = {
      {"line data", std::string(61, '\x55'), true, "far more than a 9600-baud line carries"},
      {"Telnet commands only", iac + static_cast<char>(zavo::telnet::kNop), true,
       "far more than a 9600-baud line carries"},
      {"WILLs, each answered", command(zavo::telnet::kWill, zavo::telnet::kEcho), true,
       "far more than a 9600-baud line carries"},
      {"WILLs and the answers left unread", command(zavo::telnet::kWill, zavo::telnet::kEcho), false,
       "did not read the answers", "far more than a 9600-baud line carries"},
  };
  constexpr long kSlackKb = 24 * 1024;  // the fault held over 100 MB
  const ZavoWindow window = ZavoCreateWindow(nullptr, nullptr);
  for (const Case& c : cases) {
    FloodingServer server(c.pattern, c.reads);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(setenv("ZAVO_COM3", url.c_str(), 1), 0);
    const long before = ResidentKb();
    const bool opened = openCom(3, window) == 1;
    const long afterOpening = ResidentKb();
    EXPECT_LT(afterOpening - before, kSlackKb) << c.name << ": kept during the opening";
    std::array<char, 1024> text{};
    const auto names = [&c](const std::string& said) {
      return said.find(c.reason) != std::string::npos ||
             (c.orReason != nullptr && said.find(c.orReason) != std::string::npos);
    };
    const auto detail = [&text] {
      GetComErrorDetail(text.data(), static_cast<std::int32_t>(text.size()));
      return std::string(text.data());
    };
    if (!opened) {
      EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NETWORK) << c.name;
      EXPECT_TRUE(names(detail())) << c.name << ": refused at the opening: " << detail();
      continue;
    }
    bool lost = false;
    const auto giveUp = Clock::now() + 40s;
    while (server.connections() < 2 && Clock::now() < giveUp) {
      pollfd loop{ZavoLoopFd(), POLLIN, 0};
      if (poll(&loop, 1, 5) > 0) ZavoDispatch(0);
      lost = lost || GetComState() == ZAVO_STATE_LOST;
    }
    EXPECT_TRUE(lost) << c.name;
    EXPECT_GE(server.connections(), 2) << c.name << ": tried again as after a loss";
    const std::string said = detail();
    EXPECT_TRUE(names(said)) << c.name << ": " << said;
    EXPECT_THAT(said, HasSubstr("127.0.0.1 port " + std::to_string(server.port()))) << c.name;
    EXPECT_THAT(said, HasSubstr("COM3")) << c.name;
    EXPECT_LT(ResidentKb() - before, kSlackKb) << c.name << ": kept on the open line";
    CloseCom();
  }
  CloseCom();
  ZavoDestroyWindow(window);
  unsetenv("ZAVO_COM3");
}

// A device server that hangs up the moment it takes the connection and
// takes none after: the line reads LOST well before the first try to
// reconnect, never OPEN for a line that is gone.
TEST(LinkOverTcpOpening, AConnectionLostAtOnceReadsLost) {
  const ZavoWindow window = ZavoCreateWindow(nullptr, nullptr);
  int opened = 0;
  for (int round = 0; round < 20; ++round) {
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    std::thread server([listening] {
      close(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
      close(listening);
    });
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ASSERT_EQ(setenv("ZAVO_COM3", url.c_str(), 1), 0);
    if (openCom(3, window) == 1) {
      ++opened;
      // Well inside the 500 ms before the line is tried again.
      const auto end = Clock::now() + 300ms;
      while (GetComState() != ZAVO_STATE_LOST && Clock::now() < end) {
        pollfd loop{ZavoLoopFd(), POLLIN, 0};
        if (poll(&loop, 1, 5) > 0) ZavoDispatch(0);
      }
      EXPECT_EQ(GetComState(), ZAVO_STATE_LOST) << "round " << round;
    } else {
      EXPECT_EQ(GetComState(), ZAVO_STATE_CLOSED) << "round " << round;
    }
    server.join();
    CloseCom();
  }
  EXPECT_GT(opened, 0);
  ZavoDestroyWindow(window);
  unsetenv("ZAVO_COM3");
}

}  // namespace
