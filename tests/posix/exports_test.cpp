// The real shared library over pseudo-terminals, through its C exports
// only, as a host uses it.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_probes.h"
#include "pty.h"
#include "run_command.h"
#include "zavo.h"

namespace {

using namespace std::chrono_literals;
using zavo::testing::Bytes;
using zavo::testing::ComError;
using zavo::testing::CpuSeconds;
using zavo::testing::Pty;
using zavo::testing::RunCommand;

constexpr const char* kErrorOpening = "Error opening serial port";

// Another process trying to open COM<port> while this one may hold it.
std::pair<std::string, int> ProbePort(int port, const std::string& how = "") {
  return RunCommand(std::string(ZAVO_OPEN_PROBE) + " " + std::to_string(port) + " " + how);
}

class ExportsOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com3_.ok());
    ASSERT_TRUE(com4_.ok());
    ASSERT_EQ(setenv("ZAVO_COM3", com3_.slave().c_str(), 1), 0);
    ASSERT_EQ(setenv("ZAVO_COM4", com4_.slave().c_str(), 1), 0);
    window_ = ZavoCreateWindow(&ExportsOverPty::Proc, this);
    ASSERT_GT(window_, 0);
  }
  void TearDown() override {
    CloseCom();
    ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
    unsetenv("ZAVO_COM4");
  }

  static std::int32_t Proc(ZavoWindow, std::uint32_t message, std::int32_t wParam, std::int32_t lParam, void* context) {
    auto* self = static_cast<ExportsOverPty*>(context);
    std::array<std::int32_t, 4> event{};
    const std::int32_t got = ReturnParan(&event[0], &event[1], &event[2], &event[3]);
    self->messages_.push_back({message, wParam, lParam, got, event[0], event[1]});
    return 0;
  }

  void DispatchFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) ZavoDispatch(20);
  }

  Pty com3_;
  Pty com4_;
  ZavoWindow window_ = 0;
  // message, wParam, lParam, ReturnParan's result, caller number, kind
  std::vector<std::array<std::int64_t, 6>> messages_;
};

TEST_F(ExportsOverPty, OpenReopenAndCloseRestoreTheLine) {
  termios before{};
  ASSERT_TRUE(com3_.SlaveSettings(before));
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  EXPECT_EQ(GetComError(nullptr, 0), 0);
  termios line{};
  ASSERT_TRUE(com3_.SlaveSettings(line));
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0U);

  EXPECT_EQ(openCom(3, window_), 1) << ComError();  // closes and opens again
  CloseCom();
  termios after{};
  ASSERT_TRUE(com3_.SlaveSettings(after));
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  CloseCom();
  std::int32_t value = 7;
  EXPECT_EQ(ReturnParan(&value, &value, &value, &value), 0);
  EXPECT_EQ(value, 7);
}

TEST_F(ExportsOverPty, PortNumbersOutsideOneToTenFail) {
  for (const std::int32_t port : {11, 0, -1}) {
    EXPECT_EQ(openCom(port, window_), 0) << port;
    EXPECT_EQ(ComError(), kErrorOpening) << port;
    EXPECT_EQ(GetComError(nullptr, 0), 25) << port;
    std::array<std::int32_t, 4> event{-1, -1, -1, -1};
    EXPECT_EQ(ReturnParan(&event[0], &event[1], &event[2], &event[3]), 1);
    EXPECT_EQ(event, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  }
  ASSERT_EQ(openCom(3, window_), 1);
  EXPECT_EQ(ComError(), "");
}

// A port the user's map names opens that device; a map line the library
// cannot use is named in the detail when its port then does not open.
TEST_F(ExportsOverPty, PortMapLinesCountAtOpenAndIgnoredOnesAreNoted) {
  char dir[] = "/tmp/zavo-exports-map-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string map = std::string(dir) + "/zavo/ports.conf";
  ASSERT_EQ(mkdir((std::string(dir) + "/zavo").c_str(), 0700), 0);
  {
    FILE* file = fopen(map.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fprintf(file, "COM5 = %s\nCOM6 /nonexistent/ttyUSB9\n", com4_.slave().c_str());
    fclose(file);
  }
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", dir, 1), 0);
  unsetenv("ZAVO_COM5");
  unsetenv("ZAVO_COM6");
  EXPECT_EQ(openCom(5, window_), 1) << ComError();
  ASSERT_EQ(setenv("ZAVO_COM6", "/nonexistent/ttyS5", 1), 0);
  EXPECT_EQ(openCom(6, window_), 0);
  // The environment comes first, so the map's line for COM6 was never read.
  EXPECT_EQ(zavo::testing::ComErrorDetail().find("ignored"), std::string::npos) << zavo::testing::ComErrorDetail();
  unsetenv("ZAVO_COM6");
  EXPECT_EQ(openCom(6, window_), 0);
  const std::string note = map + " line 2 ignored: no '=' between the port and its device (COM3 = /dev/ttyUSB0).";
  const std::string detail = zavo::testing::ComErrorDetail();
  ASSERT_GE(detail.size(), note.size()) << detail;
  EXPECT_EQ(detail.substr(detail.size() - note.size()), note) << detail;
  EXPECT_EQ(detail.rfind("COM6 (/dev/ttyS5): ", 0), 0U) << detail;
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

TEST_F(ExportsOverPty, HeldPortRefusesAnotherProcess) {
  EXPECT_EQ(ProbePort(3), std::make_pair(std::string(), 0));  // free before
  ASSERT_EQ(openCom(3, window_), 1);
  EXPECT_EQ(ProbePort(3), std::make_pair(std::string(kErrorOpening), 1));
  ASSERT_EQ(openCom(4, window_), 1);  // moves to COM4 and lets COM3 go
  EXPECT_EQ(ProbePort(3), std::make_pair(std::string(), 0));
  EXPECT_EQ(ProbePort(4), std::make_pair(std::string(kErrorOpening), 1));
  CloseCom();
  EXPECT_EQ(ProbePort(4), std::make_pair(std::string(), 0));
}

// The console ends without CloseCom: the library lets the port go and
// puts its settings back on the way out.
TEST_F(ExportsOverPty, ProcessMayEndWithThePortOpen) {
  termios before{};
  ASSERT_TRUE(com3_.SlaveSettings(before));
  EXPECT_EQ(ProbePort(3, "keep"), std::make_pair(std::string(), 0));
  termios after{};
  ASSERT_TRUE(com3_.SlaveSettings(after));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
}

TEST_F(ExportsOverPty, DisplayFramesReachTheLineBackToBack) {
  ASSERT_EQ(openCom(3, window_), 1);
  const std::string display =
      Bytes({0xFF, 0x68, 0x08, 0x08, 0x68, 0x65, 0x02, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x72, 0x16});
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(com3_.Receive(4 * display.size(), 5000), display + display + display + display);
}

// A keypad call comes in on the line and reaches the window through the
// loop; with the window gone the library skips the notification.
TEST_F(ExportsOverPty, CallerEventReachesTheWindowThroughTheLoop) {
  const std::string call = Bytes({0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16});
  ASSERT_EQ(openCom(3, window_), 1);
  ASSERT_TRUE(com3_.Send(call));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (messages_.empty() && std::chrono::steady_clock::now() < end) ZavoDispatch(20);
  ASSERT_EQ(messages_.size(), 1U);
  EXPECT_EQ(messages_[0], (std::array<std::int64_t, 6>{ZAVO_WM_CALLER_EVENT, 1, 1, 1, 1, 13}));

  ZavoDestroyWindow(window_);
  ASSERT_TRUE(com3_.Send(Bytes({0xFF, 0x68, 0x03, 0x03, 0x68, 0x66, 0x01, 0x0C, 0x74, 0x16})));
  com3_.Receive(1, 3000);  // the acknowledgement shows the frame was handled
  DispatchFor(200ms);
  EXPECT_EQ(messages_.size(), 1U);
  std::array<std::int32_t, 4> event{};
  EXPECT_EQ(ReturnParan(&event[0], &event[1], &event[2], &event[3]), 1);
  EXPECT_EQ(event[0], 2);
}

// A host whose thread never returns to its loop: while it is inside its
// own display calls, their pauses answer a keypad, and the event reaches
// its window as the call that took the frame returns. A host stuck in its
// own code meanwhile is answered for by nobody.
TEST_F(ExportsOverPty, AHostBusyInItsOwnCallsStillAnswersTheKeypads) {
  const std::string recall = Bytes({0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16});
  const std::string ack = recall;  // the acknowledgement to keypad 1 has the same bytes
  const std::string confirm = Bytes({0xFF, 0x68, 0x03, 0x03, 0x68, 0xE5, 0x02, 0x05, 0xEC, 0x16});
  ASSERT_EQ(openCom(3, window_), 1) << ComError();

  // Stuck in its own code: nothing goes out until the loop runs.
  ASSERT_TRUE(com3_.Send(recall));
  EXPECT_EQ(com3_.Receive(1, 600), "");
  DispatchFor(300ms);
  EXPECT_EQ(com3_.Receive(2 * ack.size() + confirm.size() + 10, 1000).substr(0, 2 * ack.size() + confirm.size()),
            ack + ack + confirm);
  ASSERT_EQ(messages_.size(), 1U);
  messages_.clear();

  // Inside its own calls, never dispatching: keypad 2 this time.
  const std::string recall2 = Bytes({0xFF, 0x68, 0x02, 0x02, 0x68, 0x66, 0x01, 0x67, 0x16});
  const std::string confirm2 = Bytes({0xFF, 0x68, 0x03, 0x03, 0x68, 0xE6, 0x02, 0x05, 0xED, 0x16});
  ASSERT_TRUE(com3_.Send(recall2));
  std::string line;
  int calls = 0;
  for (; calls < 800 && messages_.empty(); ++calls) {
    SendToWindows(3, 5, calls, 0);
    line += com3_.Receive(4096, 1);
  }
  line += com3_.Receive(4096, 300);
  ASSERT_EQ(messages_.size(), 1U) << calls << " calls";
  EXPECT_EQ(messages_[0], (std::array<std::int64_t, 6>{ZAVO_WM_CALLER_EVENT, 1, 1, 1, 2, 13}));
  EXPECT_NE(line.find(recall2 + recall2 + confirm2), std::string::npos);
  // The loop's own turn for that burst finds nothing: no second answer,
  // no refusal of a repeat.
  DispatchFor(300ms);
  EXPECT_EQ(messages_.size(), 1U);
  line = com3_.Receive(4096, 300);
  EXPECT_EQ(line.find(recall2), std::string::npos);
}

// A host polling the link's state from a timer thread, and one setting the
// trace from another, while its window thread opens, closes, sends and
// answers keypads: nothing crashes, and under ThreadSanitizer nothing races.
TEST_F(ExportsOverPty, StateAndTraceExportsAreSafeFromAnyThread) {
  struct Seen {
    static void ZAVO_CALLBACK Record(const ZavoTraceRecord* record, void* context) {
      static_cast<std::atomic<int>*>(context)->fetch_add(record->length > 0 ? 1 : 0);
    }
  };
  std::atomic<int> traced{0};
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    std::array<char, 256> text{};
    while (!stop) {
      const std::int32_t state = GetComState();
      EXPECT_TRUE(state >= ZAVO_STATE_NONE && state <= ZAVO_STATE_LOST) << state;
      GetComError(text.data(), static_cast<std::int32_t>(text.size()));
      GetComErrorDetail(text.data(), static_cast<std::int32_t>(text.size()));
      const std::int32_t code = GetComErrorCode();
      EXPECT_TRUE(code == ZAVO_ERROR_NONE || code == ZAVO_ERROR_RANGE) << code;
      ++polls;
    }
  });
  std::thread tracer([&] {
    for (int i = 0; !stop; ++i) {
      ZavoSetTrace(i % 2 == 0 ? &Seen::Record : nullptr, &traced);
      std::this_thread::yield();
    }
  });
  const std::string recall("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9);
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(openCom(round % 3 == 2 ? 11 : 3, window_), round % 3 == 2 ? 0 : 1);
    SendToWindows(1, round, round, 0);
    ASSERT_TRUE(com3_.Send(recall));
    DispatchFor(20ms);
    if (round % 2 == 0) CloseCom();
  }
  stop = true;
  poller.join();
  tracer.join();
  ZavoSetTrace(nullptr, nullptr);
  EXPECT_GT(polls.load(), 0);
}

TEST_F(ExportsOverPty, VanishedDeviceNeitherCrashesNorSpins) {
  ASSERT_EQ(openCom(3, window_), 1);
  com3_.CloseMaster();
  // The library looks for the port again; keep it from finding the freed
  // pty number under another test's pty.
  ASSERT_EQ(setenv("ZAVO_COM3", "/nonexistent/zavo-com3", 1), 0);
  DispatchFor(50ms);
  const double cpuBefore = CpuSeconds();
  DispatchFor(300ms);
  EXPECT_LT(CpuSeconds() - cpuBefore, 0.15);  // a spinning reader would take the whole 0.3 s
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);  // its writes are lost
  // A lost line refuses writes until the device is back.
  std::int32_t refused = 0;
  for (int i = 0; i < 40 && refused == 0; ++i) refused = Eva_SendDataPingjia(1);
  EXPECT_EQ(refused, 1);
  CloseCom();
}

TEST(ExportsWithoutForm, NothingThrownLeavesTheLibrary) {
  std::array<char, 8> text{'x', 'x'};
  CloseCom();
  EXPECT_EQ(ReturnParan(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SendToWindows(1, 2, 3, 10), 0);
  SendToWindowsCrare(1, 2);
  SendToSund(1);
  EXPECT_EQ(Eva_SendDataPingjia(1), 1);
  EXPECT_EQ(Eva_SendDataHYGL(1), 1);
  EXPECT_EQ(Eva_SendDataYMX(1), 1);
  EXPECT_EQ(GetComError(nullptr, 5), 0);
  EXPECT_EQ(GetComError(text.data(), -1), 0);
  EXPECT_EQ(GetComError(text.data(), 1), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(ZavoCreateWindow(nullptr, nullptr), 0);
  for (const ZavoWindow window : {0, -3, 123456}) ZavoDestroyWindow(window);
  EXPECT_GE(ZavoLoopFd(), 0);
  EXPECT_EQ(ZavoDispatch(0), 0);
  CloseCom();
}

TEST(SharedLibrary, ExportsExactlyTheDocumentedFunctions) {
  const auto [symbols, status] = RunCommand(std::string("nm -D --defined-only ") + ZAVO_LIBRARY_FILE);
  ASSERT_EQ(status, 0);
  std::set<std::string> names;
  std::istringstream lines(symbols);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  const std::set<std::string> expected = {
      "CloseCom",           "Eva_SendDataHYGL", "Eva_SendDataPingjia", "Eva_SendDataYMX",
      "GetComError",        "ReturnParan",      "SendToSund",          "SendToWindows",
      "SendToWindowsCrare", "ZavoCreateWindow", "ZavoDestroyWindow",   "ZavoDispatch",
      "ZavoLoopFd",         "openCom",          "GetComState",         "GetComErrorDetail",
      "ZavoSetTrace",       "GetComErrorCode",  "ZavoTraceOutcomes"};
  EXPECT_EQ(names, expected);

  const auto [dynamic, readelfStatus] = RunCommand(std::string("readelf -d ") + ZAVO_LIBRARY_FILE);
  ASSERT_EQ(readelfStatus, 0);
  EXPECT_NE(dynamic.find("Library soname: [libzavo.so.1]"), std::string::npos) << dynamic;
}

}  // namespace
