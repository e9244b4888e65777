// Faults of a real counter's line, played over pseudo-terminals against the
// real shared library as a host loads it: the adapter pulled and plugged
// back, a far end that stops reading, a flood of noise, a host that opens
// and closes without end, and every way an open can fail.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_probes.h"
#include "pty.h"
#include "run_command.h"
#include "zavo.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory aside to catch late uses, which grows
// the resident set with every allocation; the flood's RSS check needs it
// kept small.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {  // NOLINT
  return "quarantine_size_mb=1";
}
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zavo::testing::Bytes;
using zavo::testing::ComError;
using zavo::testing::ComErrorDetail;
using zavo::testing::CpuSeconds;
using zavo::testing::Pty;
using zavo::testing::ResidentKiB;
using zavo::testing::RunCommand;

const std::string kRecall = Bytes({0xFF, 0x68, 0x02, 0x02, 0x68, 0x65, 0x01, 0x66, 0x16});
// The acknowledgement to keypad 0x65 happens to be the same bytes.
const std::string kAck = kRecall;

std::size_t Entries(const char* dir) {
  std::size_t count = 0;
  DIR* listing = opendir(dir);
  if (listing == nullptr) return 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(listing);
  return count;
}

// The holder's program as a person knows it: the executable's whole name,
// which the kernel's comm cuts at 15 characters.
std::string ProgramName(pid_t pid) {
  char target[4096];
  const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string path(target, static_cast<std::size_t>(length));
  return path.substr(path.rfind('/') + 1);
}

class LineFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zavo-line-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    chmod(dir, 0755);  // the permission case looks through it as another user
    link_ = dir_ + "/com3";
    ASSERT_EQ(setenv("ZAVO_COM3", link_.c_str(), 1), 0);
    window_ = ZavoCreateWindow(&LineFaults::Proc, this);
    ASSERT_GT(window_, 0);
  }
  void TearDown() override {
    CloseCom();
    ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
    unlink(link_.c_str());
    unlink((link_ + ".new").c_str());
    rmdir(dir_.c_str());
  }

  // Points COM3 at target in one step, as udev moves a by-id link.
  void PointCom3At(const std::string& target) {
    const std::string fresh = link_ + ".new";
    unlink(fresh.c_str());
    ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), link_.c_str()), 0);
  }

  static std::int32_t Proc(ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t, void* context) {
    auto* self = static_cast<LineFaults*>(context);
    if (message != ZAVO_WM_CALLER_EVENT) return 0;
    std::array<std::int32_t, 4> event{};
    ReturnParan(&event[0], &event[1], &event[2], &event[3]);
    self->events_.push_back(event);
    return 0;
  }

  // Runs the loop as a host does, noting every change of the link's state.
  template <typename Done>
  bool DispatchUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      NoteState();
      if (done()) return true;
      if (Clock::now() >= end) return false;
      ZavoDispatch(10);
    }
  }
  void DispatchFor(std::chrono::milliseconds duration) {
    DispatchUntil([] { return false; }, duration);
  }
  void NoteState() {
    const std::int32_t state = GetComState();
    if (states_.empty() || states_.back() != state) states_.push_back(state);
  }

  std::string dir_;
  std::string link_;
  ZavoWindow window_ = 0;
  std::vector<std::array<std::int32_t, 4>> events_;
  std::vector<std::int32_t> states_;
};

TEST_F(LineFaults, PulledAdapterIsFoundAgainUnderItsNewNode) {
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(first->ok());
  PointCom3At(first->slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  ASSERT_EQ(SendToWindows(7, 1, 2, 0), 1);  // a remembered display, to show the table survives
  first->Receive(4 * 15, 2000);
  NoteState();

  // The cable comes out in the middle of a keypad's frame.
  ASSERT_TRUE(first->Send(kRecall.substr(0, 4)));
  DispatchFor(20ms);
  first->CloseMaster();
  // As udev does, the link goes with the adapter, so no retry can meet a
  // pty that another program opens under the freed number meanwhile.
  unlink(link_.c_str());
  ASSERT_TRUE(DispatchUntil([] { return GetComState() == ZAVO_STATE_LOST; }, 2000ms));
  EXPECT_EQ(Eva_SendDataPingjia(1), 1) << "a lost line refuses writes";

  // The outage costs no CPU: no spinning, no busy retries.
  const double cpuBefore = CpuSeconds();
  DispatchFor(1200ms);
  const double outageCpu = CpuSeconds() - cpuBefore;
  EXPECT_LT(outageCpu, 0.1) << "over 1.2 s of outage";
  EXPECT_EQ(GetComState(), ZAVO_STATE_LOST);

  // The adapter comes back as another node, and the link follows it.
  Pty second;
  ASSERT_TRUE(second.ok());
  const auto plugged = Clock::now();
  PointCom3At(second.slave());
  ASSERT_TRUE(DispatchUntil([] { return GetComState() == ZAVO_STATE_OPEN; }, 1500ms));
  const auto reopened = Clock::now();
  ASSERT_TRUE(second.Send(kRecall));
  ASSERT_TRUE(DispatchUntil([this] { return !events_.empty(); }, 1500ms));
  const auto reported = Clock::now();
  EXPECT_EQ(events_.front(), (std::array<std::int32_t, 4>{1, 13, 0, 0})) << "the half frame before the drop is gone";
  EXPECT_EQ(second.Receive(kAck.size(), 1000).substr(0, kAck.size()), kAck);
  EXPECT_LT(reported - plugged, 1500ms);
  EXPECT_EQ(states_, (std::vector<std::int32_t>{ZAVO_STATE_OPEN, ZAVO_STATE_LOST, ZAVO_STATE_OPEN}));

  // The caller table came through: a short delivery resends the display.
  second.Receive(64, 300);
  ASSERT_TRUE(second.Send(Bytes({0x00})));
  std::string resent;
  DispatchUntil([&] { return (resent += second.Receive(3 * 15 - resent.size(), 1)).size() >= 3 * 15; }, 2000ms);
  EXPECT_EQ(resent.size(), 3U * 15U);
  EXPECT_EQ(SendToWindows(7, 1, 2, 0), 1) << "writes are accepted again";

  std::printf(
      "[ figures  ] outage CPU %.4f s over 1.2 s; link back %lld ms after the node; call reported %lld ms after it\n",
      outageCpu,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(reopened - plugged).count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(reported - plugged).count()));
}

// Displays queued when the adapter is pulled never reach the line: the
// trace says so, and once the adapter is back every keypad among them is
// shown its display from the caller table, without a short delivery.
TEST_F(LineFaults, DisplaysDroppedWithAPulledAdapterComeBackWithIt) {
  struct Seen {
    std::vector<std::string> dropped;
  } seen;
  ZavoSetTrace(
      [](const ZavoTraceRecord* record, void* context) {
        if (record->kind != ZAVO_TRACE_WRITE || record->cause != ZAVO_CAUSE_DROPPED) return;
        EXPECT_EQ(record->accepted, 0) << "a dropped frame is not shown as gone out";
        static_cast<Seen*>(context)->dropped.emplace_back(reinterpret_cast<const char*>(record->bytes),
                                                          static_cast<std::size_t>(record->length));
      },
      &seen);
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(first->ok());
  PointCom3At(first->slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  // Some 2 s of line for the queue: most of it still waits when the cable
  // comes out.
  constexpr std::int32_t kKeypads = 30;
  for (std::int32_t caller = 1; caller <= kKeypads; ++caller) ASSERT_EQ(SendToWindows(caller, 1, caller, 0), 1);
  first->CloseMaster();
  unlink(link_.c_str());
  ASSERT_TRUE(DispatchUntil([] { return GetComState() == ZAVO_STATE_LOST; }, 2000ms));
  DispatchFor(100ms);
  ASSERT_FALSE(seen.dropped.empty()) << "nothing was queued when the cable came out";
  std::vector<std::string> owed;
  for (const std::string& frame : seen.dropped) {
    if (std::find(owed.begin(), owed.end(), frame) == owed.end()) owed.push_back(frame);
  }

  Pty second;
  ASSERT_TRUE(second.ok());
  PointCom3At(second.slave());
  ASSERT_TRUE(DispatchUntil([] { return GetComState() == ZAVO_STATE_OPEN; }, 1500ms));
  std::string heard;
  const auto allBack = [&] {
    heard += second.Receive(4096, 1);
    return std::all_of(owed.begin(), owed.end(),
                       [&](const std::string& frame) { return heard.find(frame) != std::string::npos; });
  };
  EXPECT_TRUE(DispatchUntil(allBack, 5000ms))
      << owed.size() << " displays dropped, " << heard.size() << " bytes heard after the adapter came back";
  ZavoSetTrace(nullptr, nullptr);
  std::printf("[ figures  ] %zu frames dropped with the adapter, %zu displays brought back\n", seen.dropped.size(),
              owed.size());
}

TEST_F(LineFaults, CloseComStopsTheRetriesAtOnce) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PointCom3At(pty.slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  pty.CloseMaster();
  unlink(link_.c_str());
  ASSERT_TRUE(DispatchUntil([] { return GetComState() == ZAVO_STATE_LOST; }, 2000ms));
  const auto start = Clock::now();
  CloseCom();
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(GetComState(), ZAVO_STATE_NONE);

  // A new openCom during an outage takes the port afresh.
  Pty other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(openCom(3, window_), 0);
  EXPECT_EQ(GetComState(), ZAVO_STATE_CLOSED);
  PointCom3At(other.slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  EXPECT_EQ(GetComState(), ZAVO_STATE_OPEN);
}

// The line's own queue filling up is shown on the component itself, where
// blocks can be written without the commands' pauses; here the host's view.
TEST_F(LineFaults, FarEndThatStopsReadingCostsBoundedTime) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PointCom3At(pty.slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  const long rssBefore = ResidentKiB();
  auto slowest = Clock::duration::zero();
  const auto end = Clock::now() + 1000ms;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    SendToWindows(1, 5, 123, 10);
    slowest = std::max(slowest, Clock::now() - start);
  }
  EXPECT_LT(slowest, 150ms) << "a send never waits for the line (it pauses 15 ms by design)";
  EXPECT_LT(ResidentKiB() - rssBefore, 4096);
  const auto start = Clock::now();
  CloseCom();
  EXPECT_LT(Clock::now() - start, 300ms);
}

TEST_F(LineFaults, PromptsSentJustBeforeCloseReachTheLine) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PointCom3At(pty.slave());
  const std::string prompt = Bytes({0xFF, 0x68, 0x03, 0x03, 0x68, 0x01, 0x01, 0x0B, 0x0D, 0x16});
  std::size_t arrived = 0;
  std::size_t sent = 0;
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(openCom(3, window_), 1) << ComError();
    if (Eva_SendDataPingjia(1) == 0) ++sent;
    CloseCom();
    if (pty.Receive(prompt.size(), 200) == prompt) ++arrived;
  }
  EXPECT_EQ(sent, 100U);
  EXPECT_GE(arrived, 98U);
}

TEST_F(LineFaults, FloodOfNoiseAndFramesLeavesTheLineAnswering) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PointCom3At(pty.slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> flooded{0};
  // The far end floods at full speed and reads whatever comes back.
  std::thread far([&] {
    std::mt19937 random(1234);
    std::string chunk(4096, '\0');
    std::array<char, 4096> answer{};
    while (!stop.load()) {
      for (auto& byte : chunk) byte = static_cast<char>(random() & 0xFF);
      chunk.replace(random() % 4000, kRecall.size(), kRecall);
      const ssize_t n = write(pty.master(), chunk.data(), chunk.size());
      if (n > 0) flooded += static_cast<std::size_t>(n);
      while (read(pty.master(), answer.data(), answer.size()) > 0) {
      }
      if (n <= 0) std::this_thread::sleep_for(1ms);
    }
  });
  DispatchFor(1000ms);
  const long rssWarm = ResidentKiB();
  DispatchFor(2000ms);
  const long rssAfter = ResidentKiB();
  stop = true;
  far.join();
  EXPECT_GT(flooded.load(), 100'000U);
  EXPECT_LT(rssAfter - rssWarm, 8192) << "RSS " << rssWarm << " KiB, then " << rssAfter << " KiB";

  // Once the line is quiet again, a call is answered and reported.
  DispatchFor(300ms);
  pty.Receive(1 << 20, 200);
  events_.clear();
  ASSERT_TRUE(pty.Send(Bytes({0xFF, 0x68, 0x03, 0x03, 0x68, 0x6F, 0x01, 0x0C, 0x7E, 0x16})));  // keypad 11 calls
  ASSERT_TRUE(DispatchUntil([this] { return !events_.empty(); }, 3000ms));
  EXPECT_EQ(events_.back()[0], 11);
  EXPECT_EQ(events_.back()[1], 12);
}

TEST_F(LineFaults, OpenAndCloseTenThousandTimesLeavesNothingBehind) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PointCom3At(pty.slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  CloseCom();
  const std::size_t fds = Entries("/proc/self/fd");
  const std::size_t threads = Entries("/proc/self/task");
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_EQ(openCom(3, window_), 1) << i << ": " << ComError();
    CloseCom();
  }
  EXPECT_EQ(Entries("/proc/self/fd"), fds);
  // A line thread just joined can still be listed for a moment on a busy
  // machine; one that stays is a leak.
  for (int waited = 0; waited < 100 && Entries("/proc/self/task") != threads; ++waited) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Entries("/proc/self/task"), threads);
}

TEST_F(LineFaults, EachOpenFailureSaysWhy) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string file = dir_ + "/notes.txt";
  std::ofstream(file) << "not a line\n";

  const struct {
    std::int32_t port;
    std::string target;  // what COM3 points at; empty: nothing there
    std::string detail;
    std::int32_t code;
  } cases[] = {
      {3, "",
       "COM3 (" + link_ +
           "): No such file or directory. Check that the adapter is plugged in and that "
           "ZAVO_COM3 names it.",
       ZAVO_ERROR_NOT_FOUND},
      {3, file, "COM3 (" + link_ + "): not a serial device. Set ZAVO_COM3 to the adapter's device, e.g. /dev/ttyUSB0.",
       ZAVO_ERROR_NOT_SERIAL},
      {11, pty.slave(), "COM11: outside COM1 to COM10.", ZAVO_ERROR_RANGE},
      {0, pty.slave(), "COM0: outside COM1 to COM10.", ZAVO_ERROR_RANGE},
  };
  for (const auto& c : cases) {
    unlink(link_.c_str());
    if (!c.target.empty()) PointCom3At(c.target);
    EXPECT_EQ(openCom(c.port, window_), 0) << c.detail;
    EXPECT_EQ(ComError(), "Error opening serial port") << "the message stays as it always was";
    EXPECT_EQ(ComErrorDetail(), c.detail);
    EXPECT_EQ(GetComErrorDetail(nullptr, 0), static_cast<std::int32_t>(c.detail.size()));
    EXPECT_EQ(GetComErrorCode(), c.code) << c.detail;
  }
  unlink(file.c_str());

  // Held by another process, named with its pid and program.
  PointCom3At(pty.slave());
  std::array<int, 2> ready{};
  ASSERT_EQ(pipe(ready.data()), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
    const char done = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    if (write(ready[1], &done, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char done = '0';
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  ASSERT_EQ(done, '1');
  EXPECT_EQ(openCom(3, window_), 0);
  EXPECT_EQ(ComErrorDetail(), "COM3 (" + link_ + "): held by another program (pid " + std::to_string(holder) + ", " +
                                  ProgramName(holder) + "). Close that program, then open the port again.");
  EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_BUSY);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  ASSERT_EQ(openCom(3, window_), 1) << ComError();
  EXPECT_EQ(ComErrorDetail(), "") << "a successful open clears it";
  EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NONE);
}

// A user outside the device's group: run as nobody when this is root,
// else take the permission away from the node for this user. Joining the
// group is offered only when the group may read and write the device.
TEST_F(LineFaults, PermissionDeniedGivesTheRemedyThatFitsTheDevice) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PointCom3At(pty.slave());
  struct stat node {};
  ASSERT_EQ(stat(pty.slave().c_str(), &node), 0);
  const group* owners = getgrgid(node.st_gid);
  const std::string groupName = owners != nullptr ? owners->gr_name : std::to_string(node.st_gid);
  const bool root = geteuid() == 0;
  if (root && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "setpriv is needed to try the port as another user";
  const std::string join = "Add the user to the " + groupName + " group and log in again.";
  const std::string udev =
      "Add a udev rule that gives the device to a group of the user, or run as a user who may open it.";
  const struct {
    mode_t mode;
    std::string remedy;
  } cases[] = {
      {0600, udev},
      // The group may read and write: joining it helps (unless it is root's).
      {0660, node.st_gid != 0 ? join : udev},
  };
  for (const auto& c : cases) {
    if (!root && c.mode != 0600) continue;  // this user would open it through the owner's bits
    ASSERT_EQ(chmod(pty.slave().c_str(), root ? c.mode : 0), 0);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(root ? c.mode : 0));
    std::string detail;
    std::int32_t code = 0;
    if (root) {
      const auto [output, status] = RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                               std::string(ZAVO_OPEN_PROBE) + " 3 detail");
      if (output.find("Error opening serial port") == std::string::npos) {
        GTEST_SKIP() << "the probe could not run as nobody: " << output;
      }
      EXPECT_EQ(status, 1);
      std::istringstream lines(output);
      std::string message, codeLine;
      std::getline(lines, message);
      std::getline(lines, detail);
      std::getline(lines, codeLine);
      code = std::atoi(codeLine.c_str());
    } else {
      EXPECT_EQ(openCom(3, window_), 0);
      detail = ComErrorDetail();
      code = GetComErrorCode();
    }
    const passwd* user = getpwuid(node.st_uid);
    EXPECT_EQ(detail, "COM3 (" + link_ + "): Permission denied. " + link_ + " belongs to " +
                          (user != nullptr ? std::string(user->pw_name) : std::to_string(node.st_uid)) + ", group " +
                          groupName + ", mode " + mode + ". " + c.remedy);
    EXPECT_EQ(code, ZAVO_ERROR_PERMISSION);
  }
}

}  // namespace
