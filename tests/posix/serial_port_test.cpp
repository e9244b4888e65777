// The termios serial component over pseudo-terminals: the settings the
// devices see, bursts as the link form receives them, and the writer.
#include "serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock.h"
#include "message_loop.h"
#include "port_info.h"
#include "pty.h"
#include "tty_line.h"

namespace zavo::posix {
namespace {

using namespace std::chrono_literals;
using zavo::testing::Bytes;
using zavo::testing::Pty;

std::string OpenError(PosixComm& comm) {
  try {
    comm.Open();
  } catch (const ECommsError& error) {
    return error.what();
  }
  return {};
}

TEST(DevicePathForPort, MapsPortNamesToDevices) {
  ASSERT_EQ(setenv("ZAVO_COM7", "/run/line7", 1), 0);
  ASSERT_EQ(setenv("ZAVO_COM8", "", 1), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"COM1", "/dev/ttyS0"},
      {"COM10", "/dev/ttyS9"},
      {"COM7", "/run/line7"},
      {"COM8", "/dev/ttyS7"},
      {"", ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM0", ""},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(DevicePathForPort(name), path) << name;
  unsetenv("ZAVO_COM7");
  unsetenv("ZAVO_COM8");
}

class CommOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    comm_ = std::make_unique<PosixComm>();
    comm_->CommName = pty_.slave();
    comm_->OnReceiveData = [this](TComm*, const std::uint8_t* buffer, std::uint16_t length) {
      bursts_.emplace_back(reinterpret_cast<const char*>(buffer), length);
      if (onBurst_) onBurst_();
    };
  }

  std::size_t ReceivedBytes() const {
    std::size_t total = 0;
    for (const auto& burst : bursts_) total += burst.size();
    return total;
  }

  void DispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) MessageLoop::ForThisThread().Dispatch(20);
  }

  Pty pty_;
  std::unique_ptr<PosixComm> comm_;
  std::vector<std::string> bursts_;
  std::function<void()> onBurst_;
};

// A tty a program opens itself (the simulator's device, zavo replay's
// port) is set as the serial component sets its port, whatever an earlier
// program left on it: no byte changed or added either way (XON/XOFF in
// particular: a tty left with IXOFF puts its own stop bytes on the line).
TEST(TtyLine, SetsTheLineWhateverAnEarlierProgramLeft) {
  struct Case {
    const char* left;
    tcflag_t iflag, oflag, cflag, lflag;
    speed_t speed;
  };
  const Case cases[] = {
      {"a terminal's defaults", ICRNL | IXON | IMAXBEL, OPOST | ONLCR, CS8 | CREAD, ICANON | ECHO | ISIG | IEXTEN,
       B38400},
      {"XON/XOFF both ways", IXON | IXOFF | IXANY, 0, CS8 | CREAD | CLOCAL, 0, B9600},
      {"7E2 with RTS/CTS", ISTRIP | INPCK | PARMRK, 0, CS7 | PARENB | CSTOPB | CRTSCTS | CREAD, 0, B1200},
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int fd = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios left{};
    ASSERT_EQ(tcgetattr(fd, &left), 0);
    left.c_iflag = c.iflag;
    left.c_oflag = c.oflag;
    left.c_cflag = c.cflag;
    left.c_lflag = c.lflag;
    cfsetispeed(&left, c.speed);
    cfsetospeed(&left, c.speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &left), 0) << c.left;

    ASSERT_TRUE(SetTtyLine(fd)) << c.left;
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    EXPECT_EQ(line.c_iflag, 0U) << c.left;
    EXPECT_EQ(line.c_oflag, 0U) << c.left;
    EXPECT_EQ(line.c_lflag, 0U) << c.left;
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8)) << c.left;
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << c.left;
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600)) << c.left;
    EXPECT_EQ(line.c_cc[VMIN], 1) << c.left;
    close(fd);
  }
}

TEST_F(CommOverPty, OpenSetsTheLineAndCloseRestoresIt) {
  termios before{};
  ASSERT_TRUE(pty_.SlaveSettings(before));
  comm_->Open();
  termios line{};
  ASSERT_TRUE(pty_.SlaveSettings(line));
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_iflag & (IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF),
            0U);
  EXPECT_EQ(line.c_oflag & OPOST, 0U);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);

  comm_->Close();
  termios after{};
  ASSERT_TRUE(pty_.SlaveSettings(after));
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  comm_->Close();  // harmless when closed
}

TEST_F(CommOverPty, OpenFailsWithTheComponentsMessages) {
  char dir[] = "/tmp/zavo-posix-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kMsgErrorOpening},
      {std::string(dir) + "/missing", kMsgErrorOpening},
      {"/dev/null", kMsgErrorOpening},  // not a terminal
  };
  for (const auto& [name, message] : cases) {
    PosixComm comm;
    comm.CommName = name;
    EXPECT_EQ(OpenError(comm), message) << name;
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.Write(reinterpret_cast<const std::uint8_t*>("x"), 1));
  }
  rmdir(dir);

  comm_->Open();
  EXPECT_EQ(OpenError(*comm_), kMsgAlreadyOpened);
  EXPECT_TRUE(comm_->IsOpen());  // the first opening stands

  PosixComm second;  // the same device through another handle
  second.CommName = pty_.slave();
  EXPECT_EQ(OpenError(second), kMsgErrorOpening);
  comm_->Close();
  EXPECT_EQ(OpenError(second), "");
}

struct BurstCase {
  const char* name;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;  // pause before each piece
  std::vector<std::size_t> burstSizes;
};

TEST_F(CommOverPty, SilenceAndSizeEndBursts) {
  // Bytes a terminal would translate or act on, to show none of that happens.
  const std::string awkward = Bytes({0xFF, 0x68, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1A, 0x7F, 0x04});
  const std::vector<BurstCase> cases = {
      {"bytes 40 ms apart stay one burst",
       {{0ms, awkward.substr(0, 3)}, {40ms, awkward.substr(3, 3)}, {40ms, awkward.substr(6)}},
       {awkward.size()}},
      {"a 150 ms gap makes two", {{0ms, awkward.substr(0, 5)}, {150ms, awkward.substr(5)}}, {5, awkward.size() - 5}},
      {"3000 bytes at once", {{0ms, std::string(3000, '\x5A')}}, {2048, 952}},
  };
  comm_->Open();
  for (const BurstCase& c : cases) {
    bursts_.clear();
    std::string sent;
    for (const auto& [pause, bytes] : c.pieces) {
      std::this_thread::sleep_for(pause);
      ASSERT_TRUE(pty_.Send(bytes));
      sent += bytes;
    }
    DispatchUntil([&] { return ReceivedBytes() >= sent.size(); });
    std::vector<std::size_t> sizes;
    std::string received;
    for (const auto& burst : bursts_) {
      sizes.push_back(burst.size());
      received += burst;
    }
    EXPECT_EQ(sizes, c.burstSizes) << c.name;
    EXPECT_EQ(received, sent) << c.name;
  }
}

TEST_F(CommOverPty, WritesGoOutInOrderEachComplete) {
  EXPECT_FALSE(comm_->Write(reinterpret_cast<const std::uint8_t*>("x"), 1));  // not open
  comm_->Open();
  EXPECT_FALSE(comm_->Write(reinterpret_cast<const std::uint8_t*>("x"), 0));
  EXPECT_FALSE(comm_->Write(nullptr, 3));
  // Within the queue's bound of three seconds on the line: about 1.5 s.
  std::string expected;
  for (int block = 0; block < 20; ++block) {
    std::string bytes(static_cast<std::size_t>(1 + block * 37 % 140), static_cast<char>(block));
    ASSERT_TRUE(
        comm_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(bytes.size())));
    expected += bytes;
  }
  EXPECT_EQ(pty_.Receive(expected.size(), 10000), expected);
  comm_->Close();
  EXPECT_FALSE(comm_->Write(reinterpret_cast<const std::uint8_t*>("x"), 1));
}

TEST_F(CommOverPty, BurstNotYetDeliveredAtCloseIsDropped) {
  comm_->Open();
  ASSERT_TRUE(pty_.Send("early"));
  pollfd loop{MessageLoop::ForThisThread().fd(), POLLIN, 0};
  ASSERT_EQ(poll(&loop, 1, 5000), 1);  // the burst waits in the loop
  comm_->Close();
  MessageLoop::ForThisThread().Dispatch(0);
  EXPECT_TRUE(bursts_.empty());

  comm_->Open();  // a new session receives again
  ASSERT_TRUE(pty_.Send("later"));
  DispatchUntil([&] { return !bursts_.empty(); });
  EXPECT_EQ(bursts_, std::vector<std::string>{"later"});
}

// The link form's pauses take ready bursts ahead of the loop: each burst
// reaches the handler once, in order, with the time it ended; a burst of an
// earlier opening never does; a wait with nothing ready lasts until its
// deadline and one that a burst ends comes back with it.
TEST_F(CommOverPty, AWaitTakesReadyBurstsAheadOfTheLoopOnceEach) {
  std::vector<std::int64_t> ends;
  onBurst_ = [&] { ends.push_back(comm_->BurstEndNs()); };
  comm_->Open();
  const std::int64_t sent = MonotonicNs();
  ASSERT_TRUE(pty_.Send("frame-1"));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(pty_.Send("frame-2"));
  std::this_thread::sleep_for(300ms);  // both ready, nobody dispatches

  const std::int64_t waited = MonotonicNs();
  EXPECT_EQ(comm_->AwaitBurst(waited + 1'000'000'000), TComm::BurstWait::kDelivered);
  ASSERT_EQ(bursts_, std::vector<std::string>{"frame-1"});
  EXPECT_GE(ends[0], sent + kBurstSilenceNs);
  EXPECT_LE(ends[0], waited);
  DispatchUntil([] { return false; }, 300ms);  // two closures, one burst left for them
  EXPECT_EQ(bursts_, (std::vector<std::string>{"frame-1", "frame-2"}));

  const std::int64_t deadline = MonotonicNs() + 50'000'000;
  EXPECT_EQ(comm_->AwaitBurst(deadline), TComm::BurstWait::kDeadline);
  EXPECT_GE(MonotonicNs(), deadline);

  std::thread keypad([&] {
    std::this_thread::sleep_for(100ms);
    pty_.Send("late-frame");
  });
  const std::int64_t far = MonotonicNs() + 3'000'000'000;
  EXPECT_EQ(comm_->AwaitBurst(far), TComm::BurstWait::kDelivered);
  EXPECT_LT(MonotonicNs(), far);
  keypad.join();
  EXPECT_EQ(bursts_.back(), "late-frame");

  ASSERT_TRUE(pty_.Send("old-frame"));
  std::this_thread::sleep_for(300ms);
  comm_->Close();
  comm_->Open();
  EXPECT_EQ(comm_->AwaitBurst(MonotonicNs() + 100'000'000), TComm::BurstWait::kDeadline);
  DispatchUntil([] { return false; }, 200ms);
  EXPECT_EQ(bursts_.size(), 3U);
}

// While the owner's thread is busy, short bursts (no frame, only a request
// to resend the displays) do not pile up; frames all arrive, in order.
TEST_F(CommOverPty, ShortBurstsWaitingTogetherCoalesceFramesNever) {
  comm_->Open();
  const std::vector<std::string> line = {"a", "b", "frame-1", "c", "frame-2", "d"};
  for (const std::string& burst : line) {
    ASSERT_TRUE(pty_.Send(burst));
    std::this_thread::sleep_for(150ms);  // each its own burst; nobody dispatches meanwhile
  }
  DispatchUntil([] { return false; }, 300ms);
  EXPECT_EQ(bursts_, (std::vector<std::string>{"a", "frame-1", "frame-2"}));
  ASSERT_TRUE(pty_.Send("e"));  // the waiting one ran, so the next is delivered
  DispatchUntil([&] { return bursts_.size() == 4; });
  EXPECT_EQ(bursts_.back(), "e");
}

// A far end that stopped reading: the queue refuses at its bound instead of
// growing, writes answer at once, and Close gives up after its budget.
TEST_F(CommOverPty, StuckLineRefusesAtTheBoundAndCloseStaysBounded) {
  comm_->Open();
  const std::string block(60'000, '\x42');
  const auto* data = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t accepted = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (comm_->Write(data, static_cast<std::uint16_t>(block.size()))) accepted += block.size();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(slowest, 50ms);
  EXPECT_LT(accepted, 20 * block.size()) << "the queue refused once full";
  EXPECT_EQ(comm_->State(), CommState::kOpen) << "a stuck line is not a lost one";

  const auto start = std::chrono::steady_clock::now();
  comm_->Close();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 300ms);
  EXPECT_EQ(comm_->State(), CommState::kClosed);
  const std::string arrived = pty_.Receive(accepted, 300);
  EXPECT_EQ(arrived, std::string(arrived.size(), '\x42')) << "what went out is what was written";
}

// The link form closes or destroys the component from inside its own
// receive handler when the host calls CloseCom while handling an event.
TEST_F(CommOverPty, HandlerMayCloseOrDestroyTheComponent) {
  for (const bool destroy : {false, true}) {
    SetUp();
    bursts_.clear();
    comm_->Open();
    onBurst_ = [this, destroy] {
      if (destroy) {
        comm_.reset();
      } else {
        comm_->Close();
      }
    };
    ASSERT_TRUE(pty_.Send("one"));
    DispatchUntil([&] { return !bursts_.empty(); });
    pty_.Send("two");  // the port may already be closed
    DispatchUntil([] { return false; }, 250ms);
    EXPECT_EQ(bursts_, std::vector<std::string>{"one"}) << (destroy ? "destroy" : "close");
    if (!destroy) {
      EXPECT_FALSE(comm_->IsOpen());
    }
    onBurst_ = nullptr;
  }
}

}  // namespace
}  // namespace zavo::posix
