// The real shared library, loaded as a host loads it, over a pseudo-terminal
// whose far end plays the keypads with the simulator's code. The host side
// runs the library's message loop with ZavoDispatch, as a host must.
//
// The library answers a delivery only after more than 100 ms of silence on
// the line, so waits here are generous and only ever bounded from below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <zavo.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec.h"
#include "commands.h"
#include "frame_splitter.h"
#include "golden_frames.h"
#include "protocol.h"
#include "serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using zavo::golden::kAck01;
using zavo::golden::kAck65;
using zavo::golden::kClear1;
using zavo::golden::kConfirm81;
using zavo::golden::kConfirmE5;
using zavo::golden::kDisplay1;

// How long the line must stay quiet before a test takes it that the library
// has said all it will say.
constexpr auto kQuiet = 600ms;
constexpr auto kPatience = 10s;
// Longer than the 100 ms of silence that ends a delivery, leaving the
// reader 50 ms to wake for the first part's last byte.
constexpr auto kBetweenDeliveries = 150ms;

std::string Bytes(std::string_view pairs) {
  return zavo::golden::FromPairs(pairs);
}

struct Event {
  std::int32_t result = -1;
  std::int32_t callerNo = -1;
  std::int32_t kind = -1;
  std::int32_t value3 = -1;
  std::int32_t value4 = -1;
  Clock::time_point at{};
};

class LinkOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    line_ = zavo::sim::SerialDevice::CreatePty(error);
    ASSERT_TRUE(line_) << error;
    ASSERT_EQ(setenv("ZAVO_COM3", line_->path().c_str(), 1), 0);
    window_ = ZavoCreateWindow(&LinkOverPty::WindowProc, this);
    ASSERT_GT(window_, 0);
    ASSERT_EQ(openCom(3, window_), 1) << ComError();
  }

  void TearDown() override {
    CloseCom();
    ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
  }

  static std::string ComError() {
    std::array<char, 128> text{};
    GetComError(text.data(), static_cast<std::int32_t>(text.size()));
    return text.data();
  }

  static std::int32_t WindowProc(ZavoWindow /*window*/, std::uint32_t message, std::int32_t wParam, std::int32_t lParam,
                                 void* context) {
    auto* self = static_cast<LinkOverPty*>(context);
    if (message != ZAVO_WM_CALLER_EVENT || wParam != 1 || lParam != 1) return 0;
    Event event;
    event.result = ReturnParan(&event.callerNo, &event.kind, &event.value3, &event.value4);
    event.at = Clock::now();
    self->events_.push_back(event);
    if (self->onEvent_) self->onEvent_();
    return 0;
  }

  // One delivery from the keypads' side, in one write.
  void Deliver(const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(line_->Write(bytes, error)) << error;
  }

  // Runs the library's loop and gathers what it sends, until until().
  // Gives up after kPatience, so a fault fails the assertions that follow
  // instead of hanging the suite.
  void RunLoopUntil(const std::function<bool()>& until) {
    const auto giveUp = Clock::now() + kPatience;
    while (!until() && Clock::now() < giveUp) {
      std::array<pollfd, 2> fds{{{ZavoLoopFd(), POLLIN, 0}, {line_->waitHandle(), POLLIN, 0}}};
      poll(fds.data(), fds.size(), 50);
      if (fds[0].revents != 0) ZavoDispatch(0);
      if (fds[1].revents != 0) {
        std::string bytes;
        line_->Read(bytes);
        lastByte_ = Clock::now();
        for (const zavo::protocol::FrameSplitter::Piece& piece : assembler_.Feed(bytes)) {
          frames_.push_back(piece.kind == zavo::protocol::FrameSplitter::Piece::Kind::kFrame
                                ? zavo::HexPairs(piece.bytes)
                                : "stray " + zavo::HexPairs(piece.bytes));
        }
      }
    }
  }

  void RunLoopFor(Clock::duration duration) {
    const auto end = Clock::now() + duration;
    RunLoopUntil([end] { return Clock::now() >= end; });
  }

  // Runs the loop until the line has been quiet for kQuiet (and at least
  // that long), then hands over the frames gathered so far.
  std::vector<std::string> TakeFrames() {
    const auto start = Clock::now();
    lastByte_ = start;
    RunLoopUntil([&] {
      const auto now = Clock::now();
      return now - lastByte_ >= kQuiet || now - start >= kPatience;
    });
    for (const zavo::protocol::FrameSplitter::Piece& piece : assembler_.Flush())
      frames_.push_back("stray " + zavo::HexPairs(piece.bytes));
    return std::exchange(frames_, {});
  }

  // Runs the loop until count frames have come (or patience runs out),
  // then as TakeFrames.
  std::vector<std::string> TakeFrames(std::size_t count) {
    const auto start = Clock::now();
    RunLoopUntil([&] { return frames_.size() >= count || Clock::now() - start >= kPatience; });
    return TakeFrames();
  }

  std::unique_ptr<zavo::sim::SerialDevice> line_;
  ZavoWindow window_ = 0;
  zavo::protocol::FrameSplitter assembler_;
  std::vector<std::string> frames_;
  Clock::time_point lastByte_{};
  std::vector<Event> events_;
  std::function<void()> onEvent_;
};

TEST_F(LinkOverPty, RecallIsAnsweredAndReportedOnce) {
  Deliver(zavo::sim::RecallFrame(1));
  EXPECT_THAT(TakeFrames(5), ElementsAre(kAck65, kAck65, kConfirmE5, kAck01, kConfirm81));
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].result, 1);
  EXPECT_EQ(events_[0].callerNo, 1);
  EXPECT_EQ(events_[0].kind, 13);
  EXPECT_EQ(events_[0].value3, 0);
  EXPECT_EQ(events_[0].value4, 0);
}

TEST_F(LinkOverPty, RepeatedRecallWithinSecondsIsRefusedWithAClearedNumber) {
  Deliver(zavo::sim::RecallFrame(1));
  RunLoopUntil([&] { return !events_.empty() || frames_.size() >= 5; });
  ASSERT_EQ(events_.size(), 1U);
  // Two seconds after the accepted call: well inside the 3.5 s window.
  const auto accepted = events_[0].at;
  RunLoopUntil([&] { return Clock::now() >= accepted + 2s; });
  EXPECT_THAT(std::exchange(frames_, {}), ElementsAre(kAck65, kAck65, kConfirmE5, kAck01, kConfirm81));

  Deliver(zavo::sim::RecallFrame(1));
  EXPECT_THAT(TakeFrames(6), ElementsAre(kAck65, kAck65, kConfirmE5, kClear1, kClear1, kClear1));
  EXPECT_EQ(events_.size(), 1U);
  Event now;
  EXPECT_EQ(ReturnParan(&now.callerNo, &now.kind, &now.value3, &now.value4), 1);
  EXPECT_EQ(now.callerNo, 1);
  EXPECT_EQ(now.kind, 13);
}

TEST_F(LinkOverPty, DisplayGoesOutFourTimesAfterTheSoundOnRequest) {
  struct Case {
    std::int32_t promptCode;
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      {0, {kDisplay1, kDisplay1, kDisplay1, kDisplay1}},
      {10, {zavo::golden::kSound1, kDisplay1, kDisplay1, kDisplay1, kDisplay1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendToWindows(1, 5, 123, c.promptCode), 1);
    EXPECT_EQ(TakeFrames(c.frames.size()), c.frames) << "prompt code " << c.promptCode;
  }
  EXPECT_THAT(events_, IsEmpty());
}

TEST_F(LinkOverPty, ShortDeliveryResendsTheRememberedDisplays) {
  const std::string display2 = "FF 68 08 08 68 66 02 00 07 00 00 04 02 75 16";
  SendToWindows(1, 5, 123, 0);
  SendToWindows(2, 7, 42, 0);
  ASSERT_EQ(TakeFrames(8).size(), 8U);

  Deliver(Bytes("FF 68 02 02 68"));
  EXPECT_THAT(TakeFrames(6), ElementsAre(kDisplay1, kDisplay1, kDisplay1, display2, display2, display2));
  EXPECT_THAT(events_, IsEmpty());
}

TEST_F(LinkOverPty, FrameCutByAPauseIsTwoDeliveries) {
  // A call from keypad 1, FF 68 03 03 68 65 01 0C 72 16, cut in two.
  struct Case {
    std::size_t cut;
    std::vector<std::string> frames;
    std::vector<std::int32_t> kinds;
  };
  const std::vector<Case> cases = {
      // Six bytes with the head parse as a frame whose argument byte is
      // missing: not a call but an "other" event, answered with a cleared
      // number and, for the new caller, its own acknowledgement and
      // confirm; the four bytes after the pause only ask for the displays,
      // and none is remembered.
      {6, {kAck65, kClear1, kClear1, kClear1, kAck01, kConfirm81}, {0}},
      // Four bytes are too short to parse, and the rest lacks the head.
      {4, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cut after " + std::to_string(c.cut) + " bytes");
    CloseCom();
    ASSERT_EQ(openCom(3, window_), 1) << ComError();  // a fresh caller table
    events_.clear();
    const std::string call = zavo::sim::CallFrame(1);
    Deliver(call.substr(0, c.cut));
    RunLoopFor(kBetweenDeliveries);
    Deliver(call.substr(c.cut));
    EXPECT_EQ(TakeFrames(c.frames.size()), c.frames);
    std::vector<std::int32_t> kinds;
    for (const Event& event : events_) kinds.push_back(event.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(LinkOverPty, GarbageDoesNotStopTheLinkAnsweringTheNextFrame) {
  const std::vector<std::string> bursts = {
      Bytes("00 11 22 33 44 55 66 77"),
      Bytes("68 65 01 66 16 FF 68 02 02"),  // a frame's tail and the next one's head
      Bytes("FF 00 68 02 02 68 65 01 66 16"),
      std::string(300, '\xAA'),
      std::string(3000, '\x55'),  // more than one delivery's worth
      Bytes("01 02"),
  };
  for (const std::string& burst : bursts) {
    Deliver(burst);
    RunLoopFor(kBetweenDeliveries);
  }
  EXPECT_THAT(TakeFrames(), IsEmpty());

  Deliver(zavo::sim::CallFrame(2));
  EXPECT_THAT(TakeFrames(3),
              ElementsAre(zavo::golden::kAck66, "FF 68 02 02 68 02 01 03 16", "FF 68 03 03 68 82 02 05 89 16"));
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].callerNo, 2);
  EXPECT_EQ(events_[0].kind, 12);
}

TEST_F(LinkOverPty, HostMayCloseAndReopenFromInsideItsHandler) {
  // Closing alone last: the recall it leaves unread stays on the line.
  for (const bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "close and open again" : "close");
    ASSERT_EQ(openCom(3, window_), 1) << ComError();
    CloseCom();  // start each round from a fresh link
    ASSERT_EQ(openCom(3, window_), 1) << ComError();
    events_.clear();
    bool closed = false;
    onEvent_ = [&] {
      if (closed) return;
      closed = true;
      CloseCom();
      if (reopen) {
        EXPECT_EQ(openCom(3, window_), 1) << ComError();
      }
    };
    Deliver(zavo::sim::RecallFrame(1));
    RunLoopUntil([&] { return closed; });
    TakeFrames();  // whatever was still queued when the port closed
    ASSERT_EQ(events_.size(), 1U);

    Event after;
    EXPECT_EQ(ReturnParan(&after.callerNo, &after.kind, &after.value3, &after.value4), reopen ? 1 : 0);
    Deliver(zavo::sim::RecallFrame(1));
    if (reopen) {
      // A new link: new caller table and registers, the same line.
      EXPECT_EQ(after.callerNo, 0);
      EXPECT_EQ(after.kind, 0);
      EXPECT_THAT(TakeFrames(5), ElementsAre(kAck65, kAck65, kConfirmE5, kAck01, kConfirm81));
      EXPECT_EQ(events_.size(), 2U);
    } else {
      EXPECT_EQ(after.callerNo, -1);  // untouched
      EXPECT_THAT(TakeFrames(), IsEmpty());
      EXPECT_EQ(events_.size(), 1U);
    }
    onEvent_ = nullptr;
  }
}

}  // namespace
