// The library on a real serial line: COM5 and COM10 are pseudo-terminals
// whose far ends appear as COM6 and COM7, where the test plays the caller
// keypads and evaluators (see serial-pairs). The test pulls a line the way
// a USB adapter drops out by ending the pair's socat; serial-pairs brings
// the pair back on new pseudo-terminals under the same names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port_info.h"
#include "win_test_support.h"
#include "zavo.h"

namespace {

using zavo_win_test::Bytes;
using zavo_win_test::CallerEvent;
using zavo_win_test::FarEnd;
using zavo_win_test::Hex;
using zavo_win_test::HostWindow;
using zavo_win_test::Join;
using zavo_win_test::PumpFor;
using zavo_win_test::Repeat;
using zavo_win_test::SystemText;

const Bytes kDisplay = Hex("FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16");  // caller 1: 05 and 0123
const Bytes kRecall = Hex("FF 68 02 02 68 65 01 66 16");                     // from caller 1
const Bytes kAck65 = Hex("FF 68 02 02 68 65 01 66 16");
const Bytes kConfirmE5 = Hex("FF 68 03 03 68 E5 02 05 EC 16");
const Bytes kAck01 = Hex("FF 68 02 02 68 01 01 02 16");
const Bytes kConfirm81 = Hex("FF 68 03 03 68 81 02 05 88 16");
const Bytes kClear65 = Hex("FF 68 08 08 68 65 02 00 00 0A 0A 0A 0A 8F 16");
const Bytes kEvaluate2 = Hex("FF 68 03 03 68 02 01 0B 0D 16");
const Bytes kWelcome2 = Hex("FF 68 03 03 68 02 01 0A 0C 16");
const Bytes kSound65 = Hex("FF 68 02 02 68 65 03 68 16");

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host_.handle(), nullptr);
    ASSERT_TRUE(far_.ok()) << "COM6, the far end of COM5, is missing";
    ASSERT_EQ(openCom(5, host_.handle()), 1);
  }
  void TearDown() override { CloseCom(); }

  HostWindow host_;
  FarEnd far_{"COM6"};
};

TEST_F(SerialLine, DisplayIsWrittenFourTimesWithPausesBetween) {
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  const double ms = MillisecondsSince(start);
  EXPECT_GE(ms, 12.0);    // four pauses of 3 ms
  EXPECT_LT(ms, 2000.0);  // and no waiting for the line
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
  EXPECT_TRUE(far_.Drain(300).empty());
}

TEST_F(SerialLine, RecallIsAnsweredReportedOnceAndItsRepeatRefused) {
  far_.Send(kRecall);
  const ULONGLONG sent = GetTickCount64();
  const Bytes answer = Join({kAck65, kAck65, kConfirmE5, kAck01, kConfirm81});
  EXPECT_EQ(far_.Collect(answer.size()), answer);
  ASSERT_EQ(host_.events.size(), 1U);
  EXPECT_EQ(host_.events[0], (CallerEvent{1, 1, 13, 0, 0}));

  // The same keypad two seconds later is answered but refused.
  PumpFor(static_cast<DWORD>(2000 - std::min<ULONGLONG>(2000, GetTickCount64() - sent)));
  far_.Send(kRecall);
  const Bytes refusal = Join({kAck65, kAck65, kConfirmE5, Repeat(kClear65, 3)});
  EXPECT_EQ(far_.Collect(refusal.size()), refusal);
  EXPECT_TRUE(far_.Drain(300).empty());
  EXPECT_EQ(host_.events.size(), 1U);
}

// A host inside its own calls, never running its loop: their pauses
// answer the keypad, and the event arrives as the call that took the frame
// returns.
TEST_F(SerialLine, AHostInsideItsOwnCallsIsStillAnsweredAndTold) {
  far_.Send(kRecall);
  int calls = 0;
  for (; calls < 300 && host_.events.empty(); ++calls) Eva_SendDataPingjia(2);
  ASSERT_EQ(host_.events.size(), 1U) << calls << " calls";
  EXPECT_EQ(host_.events[0], (CallerEvent{1, 1, 13, 0, 0}));
  const Bytes heard = far_.Drain(500);
  const Bytes answer = Join({kAck65, kAck65, kConfirmE5});
  EXPECT_NE(std::search(heard.begin(), heard.end(), answer.begin(), answer.end()), heard.end());
}

struct EchoCount {
  int echoes = 0;
  int deliveries = 0;
  static void ZAVO_CALLBACK Record(const ZavoTraceRecord* record, void* context) {
    auto* self = static_cast<EchoCount*>(context);
    if (record->kind != ZAVO_TRACE_DELIVERY) return;
    ++(record->cause == ZAVO_CAUSE_ECHO ? self->echoes : self->deliveries);
  }
};

// The acknowledgement's echo is keypad 1's recall byte for byte: on a line
// that hands back every byte, the recall is answered and reported once, the
// echo of each frame is traced as echo, and a second keypad 250 ms after a
// display is heard.
TEST_F(SerialLine, AnEchoingLineIsAnsweredOnceAndItsEchoNeverAnswered) {
  EchoCount count;
  ZavoSetTrace(&EchoCount::Record, &count);
  far_.echo = true;
  far_.Send(kRecall);
  const Bytes answer = Join({kAck65, kAck65, kConfirmE5, kAck01, kConfirm81});
  EXPECT_EQ(far_.Collect(answer.size()), answer);
  EXPECT_TRUE(far_.Drain(1500).empty()) << "the library answered its own echo";
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
  PumpFor(250 - 63);  // 250 ms after the display began
  far_.Send(Hex("FF 68 02 02 68 66 01 67 16"));
  const Bytes second =
      Hex("FF 68 02 02 68 66 01 67 16 FF 68 02 02 68 66 01 67 16 FF 68 03 03 68 E6 02 05 ED 16 "
          "FF 68 02 02 68 02 01 03 16 FF 68 03 03 68 82 02 05 89 16");
  EXPECT_EQ(far_.Collect(second.size()), second);
  EXPECT_TRUE(far_.Drain(1000).empty());
  ZavoSetTrace(nullptr, nullptr);
  ASSERT_EQ(host_.events.size(), 2U);
  EXPECT_EQ(host_.events[0], (CallerEvent{1, 1, 13, 0, 0}));
  EXPECT_EQ(host_.events[1], (CallerEvent{1, 2, 13, 0, 0}));
  EXPECT_EQ(count.deliveries, 2);
  EXPECT_EQ(count.echoes, 14);
}

TEST_F(SerialLine, HostMayCloseThePortWhileHandlingTheEvent) {
  host_.closeInHandler = true;
  far_.Send(kRecall);
  far_.Collect(47);
  PumpFor(200);
  ASSERT_EQ(host_.events.size(), 1U);
  std::int32_t values[4] = {7, 7, 7, 7};
  EXPECT_EQ(ReturnParan(&values[0], &values[1], &values[2], &values[3]), 0);
  // The line is free again and a new opening works as the first did.
  host_.closeInHandler = false;
  ASSERT_EQ(openCom(5, host_.handle()), 1);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
}

TEST_F(SerialLine, ShortDeliveryResendsTheRememberedDisplay) {
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(far_.Collect(60), Repeat(kDisplay, 4));
  far_.Send(Hex("01 02 03 04 05"));
  EXPECT_EQ(far_.Collect(45), Repeat(kDisplay, 3));
  EXPECT_TRUE(far_.Drain(300).empty());
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(SerialLine, RatingPromptBlocksTheOtherPromptsForSixSeconds) {
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(Eva_SendDataPingjia(2), 0);
  EXPECT_EQ(far_.Collect(kEvaluate2.size()), kEvaluate2);
  EXPECT_EQ(Eva_SendDataHYGL(2), 1);
  EXPECT_EQ(Eva_SendDataYMX(2), 1);
  EXPECT_TRUE(far_.Drain(200).empty());

  // The timer's expiry arrives through this thread's message loop.
  std::int32_t result = 1;
  while (result != 0 && GetTickCount64() - start < 15000) {
    PumpFor(100);
    result = Eva_SendDataHYGL(2);
  }
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_EQ(result, 0);
  EXPECT_GE(elapsed, 5500U);
  EXPECT_EQ(far_.Collect(kWelcome2.size()), kWelcome2);
}

TEST(SerialPorts, ReopeningMovesTheLinkToComTen) {
  const HostWindow host;
  FarEnd far7("COM7");
  ASSERT_TRUE(far7.ok()) << "COM7, the far end of COM10, is missing";
  FarEnd far6("COM6");
  ASSERT_EQ(openCom(5, host.handle()), 1);
  ASSERT_EQ(openCom(10, host.handle()), 1);
  SendToSund(1);
  EXPECT_EQ(far7.Collect(kSound65.size()), kSound65);
  EXPECT_TRUE(far6.Drain(200).empty());
  CloseCom();
}

std::string PortsDir() {
  char dir[MAX_PATH] = "";
  if (GetEnvironmentVariableA("ZAVO_SERIAL_PORTS", dir, sizeof dir) == 0) return {};
  return dir;
}

// Runs a shell command on the machine under Wine and waits until it has
// finished (a Unix process started from Wine gives no handle to wait on,
// so the command leaves a mark).
bool RunOnHost(const std::string& command) {
  const std::string dir = PortsDir();
  if (dir.empty()) return false;
  static int runs = 0;
  const std::string mark = dir + "/done." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++runs);
  std::string line = "Z:\\bin\\sh -c \"" + command + "; touch '" + mark + "'\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) == FALSE) {
    return false;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  const std::string markPath = "Z:" + mark;
  for (int i = 0; i < 500; ++i) {
    if (GetFileAttributesA(markPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileA(markPath.c_str());
      return true;
    }
    PumpFor(10);
  }
  return false;
}

std::string PairPid() {
  std::ifstream file("Z:" + PortsDir() + "/pair5.pid");
  std::string pid;
  file >> pid;
  return pid;
}

// The line of COM5 and COM6 goes, as a USB adapter drops out: its socat
// ends and both pseudo-terminals with it. Returns the pid that ended.
std::string PullLine() {
  const std::string pid = PairPid();
  if (pid.empty()) return {};
  const bool done = RunOnHost("kill " + pid +
                              "; rm -f \"$ZAVO_SERIAL_PORTS/com5\" \"$ZAVO_SERIAL_PORTS/com6\"; "
                              "while kill -0 " +
                              pid + " 2>/dev/null; do sleep 0.02; done");
  return done ? pid : std::string();
}

bool PortLinked(const char* name) {
  return GetFileAttributesA(("Z:" + PortsDir() + "/" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Pumps the message loop until done() or timeoutMs; the milliseconds it
// took, or -1.
LONGLONG WaitFor(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  while (!done()) {
    if (GetTickCount64() - start > timeoutMs) return -1;
    PumpFor(5);
  }
  return static_cast<LONGLONG>(GetTickCount64() - start);
}

// Waits for serial-pairs to bring the line back after PullLine and opens
// its far end again; linkedAt is when the new pseudo-terminals appeared.
std::unique_ptr<FarEnd> LineBack(const std::string& pulled, ULONGLONG* linkedAt = nullptr) {
  const LONGLONG ms =
      WaitFor([&pulled] { return PairPid() != pulled && PortLinked("com5") && PortLinked("com6"); }, 10000);
  if (ms < 0) return nullptr;
  if (linkedAt != nullptr) *linkedAt = GetTickCount64();
  // socat names the pseudo-terminals before it has finished setting them
  // up; a far end opened in that moment under Wine never sees a byte.
  PumpFor(300);
  auto peer = std::make_unique<FarEnd>("COM6");
  return peer->ok() ? std::move(peer) : nullptr;
}

ULONGLONG ProcessCpuMs() {
  FILETIME created;
  FILETIME ended;
  FILETIME kernel;
  FILETIME user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto ticks = [](const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return (ticks(kernel) + ticks(user)) / 10'000;
}

std::string ComErrorDetail();

// The adapter drops out under an open port and comes back: the link is
// reported lost, refuses writes meanwhile, reopens by itself, and the next
// keypad call on the new line is answered and reported.
TEST(SerialReconnect, LinkComesBackWhenTheAdapterReturns) {
  HostWindow host;
  ASSERT_EQ(openCom(5, host.handle()), 1);
  EXPECT_EQ(GetComState(), ZAVO_STATE_OPEN);
  std::string pulled;
  {
    FarEnd peer("COM6");
    ASSERT_TRUE(peer.ok());
    pulled = PullLine();
    ASSERT_FALSE(pulled.empty()) << "could not end the pair's socat";
  }
  const ULONGLONG cpuBefore = ProcessCpuMs();
  const ULONGLONG outageStart = GetTickCount64();
  ASSERT_GE(WaitFor([] { return GetComState() == ZAVO_STATE_LOST; }, 5000), 0);
  // While lost, prompts are refused, not kept for later.
  EXPECT_EQ(Eva_SendDataYMX(2), 1);

  ULONGLONG replugged = 0;
  const std::unique_ptr<FarEnd> peer = LineBack(pulled, &replugged);
  ASSERT_NE(peer, nullptr) << "the pair did not come back";
  const ULONGLONG outageMs = replugged - outageStart;
  const ULONGLONG cpuMs = ProcessCpuMs() - cpuBefore;
  // The component waits between attempts; most of what is spent here is
  // the test's own polling.
  EXPECT_LT(cpuMs, outageMs / 4 + 50) << "CPU time during an outage of " << outageMs << " ms";

  ASSERT_GE(WaitFor([] { return GetComState() == ZAVO_STATE_OPEN; }, 5000), 0);
  const ULONGLONG reopenMs = GetTickCount64() - replugged;
  peer->Send(kRecall);
  const Bytes answer = Join({kAck65, kAck65, kConfirmE5, kAck01, kConfirm81});
  EXPECT_EQ(peer->Collect(answer.size()), answer);
  ASSERT_GE(WaitFor([&host] { return !host.events.empty(); }, 2000), 0);
  const ULONGLONG reportedMs = GetTickCount64() - replugged;
  EXPECT_EQ(host.events[0], (CallerEvent{1, 1, 13, 0, 0}));
  // Reopening is tried every 500 ms, so about 1.5 s is the mark; the rest
  // is slack for a loaded machine.
  EXPECT_LT(reportedMs, 4000U);
  std::printf(
      "reconnect: outage %llu ms with %llu ms CPU; open again %llu ms after the line came back, call "
      "reported after %llu ms\n",
      outageMs, cpuMs, reopenMs, reportedMs);
  EXPECT_TRUE(peer->Drain(300).empty());
  CloseCom();
  EXPECT_EQ(GetComState(), ZAVO_STATE_NONE);
}

// The frames the trace reports as dropped with a lost line.
struct DroppedFrames {
  std::vector<Bytes> frames;
};

void ZAVO_CALLBACK NoteDropped(const ZavoTraceRecord* record, void* context) {
  if (record->kind != ZAVO_TRACE_WRITE || record->cause != ZAVO_CAUSE_DROPPED) return;
  if (record->accepted != 0) return;
  static_cast<DroppedFrames*>(context)->frames.emplace_back(record->bytes, record->bytes + record->length);
}

// Displays still queued when the adapter drops out never reach the line:
// the trace says so, and once the adapter is back each keypad among them is
// shown its display from the caller table.
TEST(SerialReconnect, DisplaysDroppedWithTheAdapterComeBackWithIt) {
  HostWindow host;
  DroppedFrames dropped;
  ZavoSetTrace(&NoteDropped, &dropped);
  ASSERT_EQ(openCom(5, host.handle()), 1);
  std::string pulled;
  {
    FarEnd peer("COM6");
    ASSERT_TRUE(peer.ok());
    // Some 2 s of line: most of it still waits when the line goes.
    for (std::int32_t caller = 1; caller <= 30; ++caller) ASSERT_EQ(SendToWindows(caller, 1, caller, 0), 1);
    pulled = PullLine();
    ASSERT_FALSE(pulled.empty()) << "could not end the pair's socat";
  }
  ASSERT_GE(WaitFor([] { return GetComState() == ZAVO_STATE_LOST; }, 5000), 0);
  PumpFor(100);
  ASSERT_FALSE(dropped.frames.empty()) << "nothing was queued when the line went";
  std::vector<Bytes> owed;
  for (const Bytes& frame : dropped.frames) {
    if (std::find(owed.begin(), owed.end(), frame) == owed.end()) owed.push_back(frame);
  }

  const std::unique_ptr<FarEnd> peer = LineBack(pulled);
  ASSERT_NE(peer, nullptr) << "the pair did not come back";
  ASSERT_GE(WaitFor([] { return GetComState() == ZAVO_STATE_OPEN; }, 5000), 0);
  Bytes heard;
  const auto allBack = [&] {
    const Bytes more = peer->Drain(20);
    heard.insert(heard.end(), more.begin(), more.end());
    return std::all_of(owed.begin(), owed.end(), [&](const Bytes& frame) {
      return std::search(heard.begin(), heard.end(), frame.begin(), frame.end()) != heard.end();
    });
  };
  EXPECT_GE(WaitFor(allBack, 8000), 0) << owed.size() << " displays dropped, " << heard.size()
                                       << " bytes heard after the line came back";
  std::printf("dropped with the line: %zu frames, %zu displays brought back\n", dropped.frames.size(), owed.size());
  ZavoSetTrace(nullptr, nullptr);
  CloseCom();
}

// CloseCom during an outage ends the attempts at once, and the port is free
// for the next opening.
TEST(SerialReconnect, CloseDuringAnOutageStopsTheAttempts) {
  HostWindow host;
  ASSERT_EQ(openCom(5, host.handle()), 1);
  const std::string pulled = PullLine();
  ASSERT_FALSE(pulled.empty());
  ASSERT_GE(WaitFor([] { return GetComState() == ZAVO_STATE_LOST; }, 5000), 0);
  const ULONGLONG start = GetTickCount64();
  CloseCom();
  EXPECT_LT(GetTickCount64() - start, 400U);
  EXPECT_EQ(GetComState(), ZAVO_STATE_NONE);
  const std::unique_ptr<FarEnd> peer = LineBack(pulled);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(openCom(5, host.handle()), 1) << ComErrorDetail();
  SendToSund(1);
  EXPECT_EQ(peer->Collect(kSound65.size()), kSound65);
  CloseCom();
}

// Frames the library reported as sent reach the line even when the port is
// closed straight after: by CloseCom, and by the close inside an openCom
// that opens the port again.
TEST(SerialClose, FramesSentJustBeforeAClosingAllArrive) {
  const HostWindow host;
  FarEnd peer("COM6");
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char* name;
    std::function<void()> cycle;
    Bytes frame;
  };
  const Case cases[] = {
      {"rating prompt, then CloseCom",
       [&host] {
         ASSERT_EQ(openCom(5, host.handle()), 1);
         EXPECT_EQ(Eva_SendDataPingjia(2), 0);
         CloseCom();
       },
       kEvaluate2},
      {"sound, then openCom again",
       [&host] {
         SendToSund(1);
         ASSERT_EQ(openCom(5, host.handle()), 1);
       },
       kSound65},
  };
  constexpr int kCycles = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(openCom(5, host.handle()), 1);
    for (int i = 0; i < kCycles; ++i) c.cycle();
    CloseCom();
    const Bytes expected = Repeat(c.frame, kCycles);
    const Bytes got = peer.Collect(expected.size(), 20000);
    EXPECT_EQ(got.size() / c.frame.size(), static_cast<std::size_t>(kCycles)) << "frames arrived";
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(peer.Drain(200).empty());
  }
}

// A peer end that takes nothing: CloseCom gives the frames its bound and
// then lets them go, instead of waiting on the stuck write.
TEST(SerialClose, StuckLineDoesNotHoldCloseCom) {
  const HostWindow host;
  ASSERT_EQ(openCom(5, host.handle()), 1);
  // Output on COM5's pseudo-terminal is stopped, as by a peer end that
  // holds off flow control: every write stays pending.
  ASSERT_TRUE(
      RunOnHost("perl -MPOSIX -e 'open(my $f, \\\"+<\\\", $ENV{ZAVO_SERIAL_PORTS}.\\\"/com5\\\") or die; "
                "POSIX::tcflow(fileno($f), POSIX::TCOOFF())'"));
  // More than the budget of 250 ms takes at 9600 baud.
  for (int i = 0; i < 40; ++i) SendToSund(1);
  PumpFor(50);
  const ULONGLONG start = GetTickCount64();
  CloseCom();
  const ULONGLONG ms = GetTickCount64() - start;
  EXPECT_GE(ms, 200U);   // the frames were given their time
  EXPECT_LT(ms, 1000U);  // 250 ms, and slack for a loaded machine
  std::printf("close on a stuck line: %llu ms\n", ms);
  // The line is pulled and comes back fresh for the tests after this one.
  const std::string pulled = PullLine();
  ASSERT_FALSE(pulled.empty());
  EXPECT_NE(LineBack(pulled), nullptr);
}

// What GetComErrorDetail says for the openings that fail.
std::string ComErrorDetail() {
  char buffer[512] = "untouched";
  GetComErrorDetail(buffer, sizeof buffer);
  return buffer;
}

TEST(SerialErrors, FailedOpeningsSayWhyAndWhatToDo) {
  const HostWindow host;
  // No COM9 in the test's prefix.
  EXPECT_EQ(openCom(9, host.handle()), 0);
  EXPECT_EQ(ComErrorDetail(), "COM9: " + SystemText(ERROR_FILE_NOT_FOUND) +
                                  " There is no such port: plug the adapter in, or choose the COM number Device "
                                  "Manager shows for it.");
  char message[128] = "";
  GetComError(message, sizeof message);
  EXPECT_STREQ(message, "Error opening serial port");
  EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NOT_FOUND);

  // The console and the tool ask before opening; the answer matches.
  EXPECT_EQ(zavo::ProbePort("COM9").availability, zavo::PortAvailability::kMissing);
  EXPECT_EQ(zavo::ProbePort("COM5").availability, zavo::PortAvailability::kFree);
  const std::vector<std::string> ports = zavo::SerialDevices();
  const auto com5 = std::find(ports.begin(), ports.end(), "COM5");
  const auto com10 = std::find(ports.begin(), ports.end(), "COM10");
  EXPECT_TRUE(com5 != ports.end() && com10 != ports.end() && com5 < com10) << ::testing::PrintToString(ports);

  // A success clears the detail.
  EXPECT_EQ(openCom(10, host.handle()), 1);
  EXPECT_EQ(ComErrorDetail(), "");
  EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NONE);
  CloseCom();
}

}  // namespace
