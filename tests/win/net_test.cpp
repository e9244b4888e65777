// Zavo.dll on a line behind a device server: the simulator, run natively
// by sim-over-tcp, listens on 127.0.0.1 and plays the keypads over raw TCP.
// ZAVO_COM3 names it; ZAVO_COM4 names a port nobody listens on. ZAVO_COM5
// names a hostile server of the test's own.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "win_test_support.h"
#include "zavo.h"

namespace {

using zavo_win_test::HostWindow;
using zavo_win_test::PumpFor;

std::string Text(std::int32_t(ZAVO_API* get)(char*, std::int32_t)) {
  char text[512] = {};
  get(text, sizeof text);
  return text;
}

int echoes = 0;

void ZAVO_CALLBACK CountEcho(const ZavoTraceRecord* record, void* /*context*/) {
  if (record->kind == ZAVO_TRACE_DELIVERY && record->cause == ZAVO_CAUSE_ECHO) ++echoes;
}

TEST(NetworkLine, DisplayGoesOutAndRecallIsReported) {
  if (std::getenv("ZAVO_COM3") == nullptr) GTEST_SKIP() << "run through sim-over-tcp";
  HostWindow host;
  echoes = 0;
  ZavoSetTrace(&CountEcho, nullptr);
  ASSERT_EQ(openCom(3, host.handle()), 1) << Text(GetComError) << " " << Text(GetComErrorDetail);
  EXPECT_EQ(GetComState(), ZAVO_STATE_OPEN);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  // The simulator sends the recall a few seconds after it started.
  for (int i = 0; i < 150 && host.events.empty(); ++i) PumpFor(100);
  ASSERT_EQ(host.events.size(), 1U);
  EXPECT_EQ(host.events[0].callerNo, 1);
  EXPECT_EQ(host.events[0].kind, 13);
  PumpFor(500);  // the answers reach the line before the port closes
  CloseCom();
  ZavoSetTrace(nullptr, nullptr);
  // sim-over-tcp --echo: the line handed back the four displays and the
  // five answers, each seen as echo; without it nothing is.
  EXPECT_EQ(echoes, std::getenv("ZAVO_TEST_ECHO") != nullptr ? 9 : 0);
}

TEST(NetworkLine, RefusedConnectionNamesHostAndPort) {
  if (std::getenv("ZAVO_COM4") == nullptr) GTEST_SKIP() << "run through sim-over-tcp";
  HostWindow host;
  const DWORD start = GetTickCount();
  EXPECT_EQ(openCom(4, host.handle()), 0);
  EXPECT_LT(GetTickCount() - start, 2000U);
  EXPECT_EQ(Text(GetComError), "Error opening serial port");
  EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NETWORK);
  const std::string detail = Text(GetComErrorDetail);
  EXPECT_NE(detail.find("COM4 (tcp://127.0.0.1:"), std::string::npos) << detail;
  EXPECT_NE(detail.find("cannot connect to 127.0.0.1 port"), std::string::npos) << detail;
  EXPECT_EQ(GetComState(), ZAVO_STATE_CLOSED);
  CloseCom();
}

// A hostile device server on 127.0.0.1 in this process: it never answers
// the COM-PORT-OPTION and sends its pattern as fast as the connection takes
// it, on every connection, reading what it is sent or leaving it unread.
class FloodingServer {
 public:
  FloodingServer(std::string pattern, bool reads) : pattern_(std::move(pattern)), reads_(reads) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 4);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodingServer() {
    stop_ = true;
    thread_.join();
    closesocket(listen_);
    WSACleanup();
  }
  FloodingServer(const FloodingServer&) = delete;
  FloodingServer& operator=(const FloodingServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  static bool Ready(SOCKET s, bool write) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{0, 20'000};
    return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) > 0;
  }

  void Serve() {
    std::string block;
    while (block.size() < 64 * 1024) block += pattern_;
    std::array<char, 4096> sink{};
    while (!stop_) {
      if (!Ready(listen_, false)) continue;
      const SOCKET s = accept(listen_, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      ++connections_;
      u_long nonBlocking = 1;
      ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
      bool open = true;
      while (open && !stop_) {
        if (Ready(s, true) && send(s, block.data(), static_cast<int>(block.size()), 0) == SOCKET_ERROR &&
            WSAGetLastError() != WSAEWOULDBLOCK) {
          open = false;
        }
        if (reads_) {
          const int got = recv(s, sink.data(), static_cast<int>(sink.size()), 0);
          if (got == 0 || (got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)) open = false;
        }
      }
      closesocket(s);
    }
  }

  std::string pattern_;
  bool reads_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A device server that floods is read no faster than the cap and let go
// when it keeps far above it (LOST, then tried again), with the reason in
// the detail; one that never reads the answers owed is let go at the
// opening or soon after.
TEST(NetworkLine, FloodingServerIsLetGoWithTheReason) {
  const std::string iac(1, '\xFF');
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
      {"Telnet commands only", iac + '\xF1', true, "far more than a 9600-baud line carries"},
      {"WILLs, each answered", iac + '\xFB' + '\x01', true, "far more than a 9600-baud line carries"},
      {"WILLs and the answers left unread", iac + '\xFB' + '\x01', false, "did not read the answers",
       "far more than a 9600-baud line carries"},
  };
  HostWindow host;
  for (const Case& c : cases) {
    FloodingServer server(c.pattern, c.reads);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
    _putenv(("ZAVO_COM5=" + url).c_str());
    const auto names = [&c](const std::string& said) {
      return said.find(c.reason) != std::string::npos ||
             (c.orReason != nullptr && said.find(c.orReason) != std::string::npos);
    };
    if (openCom(5, host.handle()) == 0) {
      EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NETWORK) << c.name;
      EXPECT_TRUE(names(Text(GetComErrorDetail))) << c.name << ": " << Text(GetComErrorDetail);
      continue;
    }
    bool lost = false;
    const DWORD start = GetTickCount();
    while (server.connections() < 2 && GetTickCount() - start < 60'000) {
      PumpFor(5);
      lost = lost || GetComState() == ZAVO_STATE_LOST;
    }
    EXPECT_TRUE(lost) << c.name;
    EXPECT_GE(server.connections(), 2) << c.name << ": tried again as after a loss";
    const std::string detail = Text(GetComErrorDetail);
    EXPECT_TRUE(names(detail)) << c.name << ": " << detail;
    EXPECT_NE(detail.find("127.0.0.1 port " + std::to_string(server.port())), std::string::npos) << detail;
    CloseCom();
  }
  _putenv("ZAVO_COM5=");
}

}  // namespace
