// The real library on a two-wire line that hears its own transmitter: the
// simulator plays such an adapter (zavo-sim --echo=MS) on its paced
// pseudo-terminal and behind its TCP listener, handing back every byte the
// library writes at once, after a USB adapter's 16 ms latency timer, or
// after 40 ms. The acknowledgement to keypad 1 is byte for byte keypad 1's
// recall, so a library that took its echo for the keypads' frames would
// answer itself without end. On every such line it must write exactly what
// it writes on a line without echo, report one press once, trace the echo
// as echo, and still hear a second keypad calling 250 ms after a display.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <zavo.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "golden_frames.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace g = zavo::golden;

struct Line {
  const char* name;
  bool tcp;
  std::optional<int> echoMs;  // none: a line without echo
};

std::string PrintName(const ::testing::TestParamInfo<Line>& info) {
  return info.param.name;
}
void PrintTo(const Line& line, std::ostream* os) {
  *os << line.name;
}

class EchoLine : public ::testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    std::vector<std::string> options;
    if (GetParam().tcp) options = {"--listen", "127.0.0.1:0"};
    if (GetParam().echoMs) options.push_back("--echo=" + std::to_string(*GetParam().echoMs));
    sim_ = std::make_unique<zavo::testing::Sim>(options);
    ASSERT_TRUE(sim_->started());
    const std::string where = sim_->Line(5s);
    ASSERT_FALSE(where.empty()) << "the simulator did not say where its line is";
    ASSERT_EQ(setenv("ZAVO_COM3", where.c_str(), 1), 0);
    window_ = ZavoCreateWindow(&EchoLine::WindowProc, this);
    ASSERT_GT(window_, 0);
    ZavoSetTrace(&EchoLine::Trace, this);
    ASSERT_EQ(openCom(3, window_), 1) << where;
  }

  void TearDown() override {
    ZavoSetTrace(nullptr, nullptr);
    CloseCom();
    ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
  }

  static std::int32_t WindowProc(ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t, void* context) {
    if (message != ZAVO_WM_CALLER_EVENT) return 0;
    std::int32_t callerNo = 0;
    std::int32_t kind = 0;
    ReturnParan(&callerNo, &kind, nullptr, nullptr);
    static_cast<EchoLine*>(context)->reports_.push_back(std::to_string(callerNo) + "/" + std::to_string(kind));
    return 0;
  }

  // On the host's thread, inside the library.
  static void Trace(const ZavoTraceRecord* record, void* context) {
    auto* self = static_cast<EchoLine*>(context);
    const std::string bytes(reinterpret_cast<const char*>(record->bytes), static_cast<std::size_t>(record->length));
    if (record->kind == ZAVO_TRACE_WRITE) {
      self->writes_.push_back((record->accepted != 0 ? "" : "refused ") + zavo::HexPairs(bytes));
    } else if (record->cause == ZAVO_CAUSE_ECHO) {
      EXPECT_EQ(record->accepted, 0);
      self->echoes_.push_back(zavo::HexPairs(bytes));
    } else {
      self->deliveries_.push_back(zavo::HexPairs(bytes));
    }
  }

  static void RunLoopFor(Clock::duration duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      poll(&fd, 1, 10);
      if (fd.revents != 0) ZavoDispatch(0);
    }
  }

  std::unique_ptr<zavo::testing::Sim> sim_;
  ZavoWindow window_ = 0;
  std::vector<std::string> reports_;
  std::vector<std::string> writes_;
  std::vector<std::string> echoes_;
  std::vector<std::string> deliveries_;
};

TEST_P(EchoLine, OnePressIsReportedOnceAndTheLineCarriesWhatItCarriesWithoutEcho) {
  sim_->Command("recall 1");
  RunLoopFor(1500ms);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  // Keypad 2 calls 250 ms after the display, while its echo may still be
  // on its way back.
  RunLoopFor(250ms);
  sim_->Command("recall 2");
  // Long enough for a line that answers itself to show it many times over.
  RunLoopFor(3s);

  const std::vector<std::string> expectedWrites = {
      g::kAck65,
      g::kAck65,
      g::kConfirmE5,
      g::kAck01,
      g::kConfirm81,  // keypad 1, a new caller
      g::kDisplay1,
      g::kDisplay1,
      g::kDisplay1,
      g::kDisplay1,  // the host's display
      g::kAck66,
      g::kAck66,
      "FF 68 03 03 68 E6 02 05 ED 16",  // keypad 2
      "FF 68 02 02 68 02 01 03 16",
      "FF 68 03 03 68 82 02 05 89 16",  // greeted as new caller 2
  };
  EXPECT_EQ(writes_, expectedWrites);
  EXPECT_EQ(reports_, (std::vector<std::string>{"1/13", "2/13"}));
  EXPECT_EQ(deliveries_, (std::vector<std::string>{g::kRecall1, g::kRecall2}));
  // Every block the library wrote came back once and was seen as echo.
  EXPECT_EQ(echoes_, GetParam().echoMs ? expectedWrites : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lines, EchoLine,
                         ::testing::Values(Line{"PtyWithoutEcho", false, std::nullopt}, Line{"PtyEchoAtOnce", false, 0},
                                           Line{"PtyEchoAfter16Ms", false, 16}, Line{"PtyEchoAfter40Ms", false, 40},
                                           Line{"TcpWithoutEcho", true, std::nullopt}, Line{"TcpEchoAtOnce", true, 0},
                                           Line{"TcpEchoAfter16Ms", true, 16}, Line{"TcpEchoAfter40Ms", true, 40}),
                         PrintName);

}  // namespace
