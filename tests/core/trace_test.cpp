// The line trace: every write the link form makes, accepted or refused, and
// every delivery it handles, in line order, through the module as the
// exports reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"
#include "golden_frames.h"
#include "module.h"

namespace zavo {
namespace {

using test::FakePlatform;
using Trace = std::vector<std::string>;
namespace g = golden;

const ZavoWindow kHost = test::Window(7);

struct Recorder {
  FakePlatform* platform = nullptr;
  Trace lines;
  std::vector<std::int32_t> causes;
  std::vector<std::int64_t> stampsNs;
  bool stampsMatchPlatform = true;

  static void ZAVO_CALLBACK Record(const ZavoTraceRecord* record, void* context) {
    auto& self = *static_cast<Recorder*>(context);
    const Bytes bytes(reinterpret_cast<const char*>(record->bytes), static_cast<std::size_t>(record->length));
    std::string line = record->kind == ZAVO_TRACE_DELIVERY ? (record->accepted ? "delivery" : "echo")
                       : record->accepted                  ? "write"
                                                           : "refused";
    if (bytes.empty()) {
      line += " (empty)";
    } else {
      line += ' ';
      line += HexPairs(bytes);
    }
    self.lines.push_back(line);
    self.causes.push_back(record->cause);
    self.stampsNs.push_back(record->monotonicNs);
    // The local time within a tenth of a millisecond: a 32-bit x87 build
    // keeps a just computed double wider than the stored one.
    const bool localNow = std::abs(record->localTime - self.platform->Now()) < 1e-4 / 86400;
    self.stampsMatchPlatform = self.stampsMatchPlatform && record->monotonicNs == self.platform->nowNs && localNow;
  }

  static void ZAVO_CALLBACK Throw(const ZavoTraceRecord* /*record*/, void* /*context*/) {
    throw std::runtime_error("a host's bug");
  }
};

class LineTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder.platform = &platform;
    // A host told of a call shows up in the trace's order too.
    platform.onMessage = [this](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) {
      recorder.lines.push_back("host told");
    };
  }

  void Deliver(const std::string& pairs) { platform.comm().Deliver(g::FromPairs(pairs)); }

  FakePlatform platform;
  Module module{platform};
  Recorder recorder;
};

std::string W(const std::string& pairs) {
  return "write " + pairs;
}
std::string R(const std::string& pairs) {
  return "refused " + pairs;
}
std::string D(const std::string& pairs) {
  return "delivery " + pairs;
}

TEST_F(LineTraceTest, DisplayExportTracesEachWriteWithItsMoment) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  platform.refuseNext = 2;  // the queue is full for the first two
  EXPECT_EQ(module.SendToWindows(1, 5, 123, 10), 1);
  EXPECT_EQ(recorder.lines, (Trace{R(g::kSound1), R(g::kDisplay1), W(g::kDisplay1), W(g::kDisplay1), W(g::kDisplay1)}));
  // Each write follows its 3 ms pause on the fake clock.
  EXPECT_EQ(recorder.stampsNs, (std::vector<std::int64_t>{3'000'000, 6'000'000, 9'000'000, 12'000'000, 15'000'000}));
  EXPECT_TRUE(recorder.stampsMatchPlatform);
}

TEST_F(LineTraceTest, RecallIsTracedBeforeItsReplies) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  Deliver(g::kRecall1);
  EXPECT_EQ(recorder.lines, (Trace{D(g::kRecall1), W(g::kAck65), W(g::kAck65), W(g::kConfirmE5), W(g::kAck01),
                                   W(g::kConfirm81), "host told"}));
  EXPECT_TRUE(recorder.stampsMatchPlatform);
}

TEST_F(LineTraceTest, RefusedWritesAreTraced) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  Deliver(g::kRecall1);  // caller 1 gets an accept entry, which holds no frame
  module.SendToWindows(2, 1, 2, 0);
  recorder.lines.clear();
  platform.refuseNext = 1;
  Deliver("FF 68 02 02 68");  // a keypad powering up: every display again
  const std::string display2 = "FF 68 08 08 68 66 02 00 01 00 00 00 02 6B 16";
  // The accept entry has no frame and the resend writes nothing for it; the
  // full queue refuses the next real frame.
  EXPECT_EQ(recorder.lines, (Trace{D("FF 68 02 02 68"), R(display2), W(display2), W(display2)}));

  // A port that did not open refuses every write, and each still shows.
  recorder.lines.clear();
  platform.failOpen = true;
  EXPECT_EQ(module.openCom(4, kHost), 0);
  module.SendToSund(1);
  EXPECT_EQ(module.Eva_SendDataHYGL(2), 1);
  EXPECT_EQ(recorder.lines, (Trace{R(g::kSound1), R(g::kWelcome2)}));
}

// What a lost line dropped was traced as accepted when it was queued; the
// dropped record follows, with accepted 0 and its own cause, so that no
// reader counts it as gone out.
TEST_F(LineTraceTest, FramesALostLineDroppedAreTracedAsDropped) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  platform.comm().lost = true;
  platform.comm().Drop({g::FromPairs(g::kDisplay1), g::FromPairs(g::kAck65)});
  EXPECT_EQ(recorder.lines, (Trace{R(g::kDisplay1), R(g::kAck65)}));
  EXPECT_EQ(recorder.causes, (std::vector<std::int32_t>{ZAVO_CAUSE_DROPPED, ZAVO_CAUSE_DROPPED}));
  EXPECT_TRUE(recorder.stampsMatchPlatform);
}

// Every record says why the link form wrote it, so a monitor need not
// guess from the bytes: keypad 2's own frame and caller 2's first call are
// answered with the same acknowledgement bytes for different reasons.
TEST_F(LineTraceTest, EveryFrameSaysWhyItWasWritten) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  const std::string clear66 = "FF 68 08 08 68 66 02 00 00 0A 0A 0A 0A 90 16";
  const std::string key5From2 = "FF 68 03 03 68 02 01 0B 0E 16";
  const std::string clear02 = "FF 68 08 08 68 02 02 00 00 0A 0A 0A 0A 2C 16";
  const std::string ack02 = "FF 68 02 02 68 02 01 03 16";
  struct Step {
    std::function<void()> act;
    std::vector<std::pair<std::string, std::int32_t>> records;
  };
  const std::vector<Step> steps = {
      {[&] { module.SendToWindows(1, 5, 123, 0); },
       {{W(g::kDisplay1), ZAVO_CAUSE_COMMAND},
        {W(g::kDisplay1), ZAVO_CAUSE_COMMAND},
        {W(g::kDisplay1), ZAVO_CAUSE_COMMAND},
        {W(g::kDisplay1), ZAVO_CAUSE_COMMAND}}},
      {[&] { Deliver(g::kRecall2); },
       {{D(g::kRecall2), ZAVO_CAUSE_NONE},
        {W(g::kAck66), ZAVO_CAUSE_ACK},
        {W(g::kAck66), ZAVO_CAUSE_ACK},
        {W("FF 68 03 03 68 E6 02 05 ED 16"), ZAVO_CAUSE_CALL_CONFIRM},
        {W(ack02), ZAVO_CAUSE_NEW_CALLER},
        {W("FF 68 03 03 68 82 02 05 89 16"), ZAVO_CAUSE_NEW_CALLER},
        {"host told", -1}}},
      {[&] {
         platform.Advance(2000);
         Deliver(g::kRecall2);
       },
       {{D(g::kRecall2), ZAVO_CAUSE_NONE},
        {W(g::kAck66), ZAVO_CAUSE_ACK},
        {W(g::kAck66), ZAVO_CAUSE_ACK},
        {W("FF 68 03 03 68 E6 02 05 ED 16"), ZAVO_CAUSE_CALL_CONFIRM},
        {W(clear66), ZAVO_CAUSE_REFUSED},
        {W(clear66), ZAVO_CAUSE_REFUSED},
        {W(clear66), ZAVO_CAUSE_REFUSED}}},
      {[&] { Deliver(key5From2); },
       {{D(key5From2), ZAVO_CAUSE_NONE},
        {W(ack02), ZAVO_CAUSE_ACK},
        {W(clear02), ZAVO_CAUSE_CLEAR_ANSWER},
        {W(clear02), ZAVO_CAUSE_CLEAR_ANSWER},
        {W(clear02), ZAVO_CAUSE_CLEAR_ANSWER}}},
      {[&] { Deliver("00"); },
       {{D("00"), ZAVO_CAUSE_NONE},
        {W(g::kDisplay1), ZAVO_CAUSE_RESEND},
        {W(g::kDisplay1), ZAVO_CAUSE_RESEND},
        {W(g::kDisplay1), ZAVO_CAUSE_RESEND}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    recorder.lines.clear();
    recorder.causes.clear();
    steps[i].act();
    std::vector<std::pair<std::string, std::int32_t>> got;
    std::size_t record = 0;
    for (const std::string& line : recorder.lines) {
      got.emplace_back(line, line == "host told" ? -1 : recorder.causes.at(record++));
    }
    EXPECT_EQ(got, steps[i].records) << "step " << i;
  }
}

// The line's echo of the library's own acknowledgement is keypad 1's recall
// byte for byte: it is traced as echo and nothing else happens, and a short
// piece of echo does not resend the displays either.
TEST_F(LineTraceTest, TheLinesEchoIsTracedAndNeverAnswered) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  module.SendToWindows(2, 1, 2, 0);
  recorder.lines.clear();
  recorder.causes.clear();
  const std::size_t logged = platform.log.size();
  platform.comm().Echo(g::FromPairs(g::kAck65));
  platform.comm().Echo(g::FromPairs("FF 68"));
  EXPECT_EQ(recorder.lines, (Trace{"echo " + std::string(g::kAck65), "echo FF 68"}));
  EXPECT_EQ(recorder.causes, (std::vector<std::int32_t>{ZAVO_CAUSE_ECHO, ZAVO_CAUSE_ECHO}));
  EXPECT_EQ(platform.log.size(), logged) << "the echo is never answered, nor paused for";
  std::int32_t caller = -1;
  std::int32_t kind = -1;
  module.ReturnParan(&caller, &kind, nullptr, nullptr);
  EXPECT_EQ(caller, 0) << "nor parsed";
}

TEST_F(LineTraceTest, TheCallbackOutlivesThePortAndCanBeCleared) {
  module.SetTrace(&Recorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  module.CloseCom();
  ASSERT_EQ(module.openCom(4, kHost), 1);  // a new link form
  module.SendToSund(1);
  EXPECT_EQ(recorder.lines, (Trace{W(g::kSound1)}));
  module.SetTrace(nullptr, &recorder);
  module.SendToSund(1);
  Deliver(g::kRecall1);
  EXPECT_EQ(recorder.lines, (Trace{W(g::kSound1), "host told"}));
}

TEST_F(LineTraceTest, AThrowingCallbackDoesNotBreakTheLine) {
  module.SetTrace(&Recorder::Throw, nullptr);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  EXPECT_EQ(module.SendToWindows(1, 5, 123, 0), 1);
  Deliver(g::kRecall1);
  const auto writes = std::count_if(platform.log.begin(), platform.log.end(),
                                    [](const std::string& line) { return line.rfind("write ", 0) == 0; });
  EXPECT_EQ(writes, 4 + 5) << "four displays, then the whole reply to the recall";
  EXPECT_EQ(recorder.lines, (Trace{"host told"}));
}

// The same conversation with the trace never set, set, and set then
// cleared: the line, the pauses and the host see exactly the same.
TEST(LineTraceOff, ChangesNothingOnTheLine) {
  auto run = [](int mode, Recorder& recorder) {
    FakePlatform platform;
    recorder.platform = &platform;
    Module module(platform);
    if (mode >= 1) module.SetTrace(&Recorder::Record, &recorder);
    if (mode == 2) module.SetTrace(nullptr, nullptr);
    module.openCom(3, kHost);
    module.SendToWindows(1, 5, 123, 10);
    platform.comm().Deliver(g::FromPairs(g::kRecall1));
    platform.comm().Deliver(g::FromPairs("FF 68 02"));
    module.Eva_SendDataPingjia(2);
    return platform.log;
  };
  Recorder never;
  Recorder set;
  Recorder cleared;
  const auto plain = run(0, never);
  EXPECT_EQ(run(1, set), plain);
  EXPECT_EQ(run(2, cleared), plain);
  EXPECT_FALSE(set.lines.empty());
  EXPECT_TRUE(cleared.lines.empty());
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

// What a host that asked for outcome records sees: every delivery's outcome,
// with the delivery's own time, after the writes it caused.
struct OutcomeRecorder {
  struct Seen {
    std::int32_t kind;
    std::int32_t cause;
    std::int32_t accepted;
    std::string bytes;
    std::int64_t atNs;
  };
  std::vector<Seen> seen;
  int told = 0;

  static void ZAVO_CALLBACK Record(const ZavoTraceRecord* record, void* context) {
    auto& self = *static_cast<OutcomeRecorder*>(context);
    self.seen.push_back({record->kind, record->cause, record->accepted,
                         Bytes(reinterpret_cast<const char*>(record->bytes), static_cast<std::size_t>(record->length)),
                         record->monotonicNs});
  }
};

Bytes Keypad(std::uint8_t address, std::string_view tail) {
  Bytes data{static_cast<char>(address), '\x01'};
  data += tail;
  return BuildFrame(data);
}

TEST(LineTraceOutcome, EachDeliverySaysWhatTheLinkFormDidWithIt) {
  FakePlatform platform;
  Module module{platform};
  OutcomeRecorder recorder;
  platform.onMessage = [&](ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t) {
    if (message == ZAVO_WM_CALLER_EVENT) ++recorder.told;
  };
  module.SetTrace(&OutcomeRecorder::Record, &recorder);
  module.TraceOutcomes(true);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  const std::uint8_t caller2 = 102;
  struct Row {
    const char* what;
    std::int64_t waitMs;  // before the delivery
    Bytes bytes;
    std::int32_t outcome;
    bool told;
    bool refusedWrite;
  };
  const std::vector<Row> rows = {
      {"recall of a new caller", 0, Keypad(caller2, ""), ZAVO_OUTCOME_REPORTED, true, false},
      {"recall repeated within 3.5 s", 2000, Keypad(caller2, ""), ZAVO_OUTCOME_REFUSED, false, true},
      {"recall after 3.5 s", 5000, Keypad(caller2, "\x0D"), ZAVO_OUTCOME_REPORTED, true, false},
      {"call within 3.5 s", 1000, Keypad(caller2, "\x0C"), ZAVO_OUTCOME_REFUSED, false, true},
      {"call", 5000, Keypad(caller2, "\x0C"), ZAVO_OUTCOME_REPORTED, true, false},
      {"key 19", 0, Keypad(caller2, "\x19"), ZAVO_OUTCOME_ANSWERED, false, false},
      {"key 14", 0, Keypad(caller2, "\x14"), ZAVO_OUTCOME_ANSWERED, false, false},
      {"key 12", 0, Keypad(caller2, "\x12"), ZAVO_OUTCOME_ANSWERED, false, false},
      {"key 0B", 0, Keypad(2, "\x0B"), ZAVO_OUTCOME_ANSWERED, false, false},
      {"one-metre line", 0, BuildFrame(std::string("\x03\x01\x01\x0F", 4)), ZAVO_OUTCOME_ANSWERED, false, false},
      {"code 100", 5000, Keypad(caller2, "\x77"), ZAVO_OUTCOME_REPORTED, true, false},
      {"noise", 0, g::FromPairs("00 11 22 33 44 55 66"), ZAVO_OUTCOME_NO_FRAME, false, false},
      {"short burst", 0, g::FromPairs("FF 68 02"), ZAVO_OUTCOME_SHORT, false, false},
  };
  for (const Row& row : rows) {
    platform.Advance(row.waitMs);
    recorder.seen.clear();
    recorder.told = 0;
    platform.comm().Deliver(row.bytes);
    ASSERT_GE(recorder.seen.size(), 2U) << row.what;
    const OutcomeRecorder::Seen& delivery = recorder.seen.front();
    const OutcomeRecorder::Seen& outcome = recorder.seen.back();
    EXPECT_EQ(delivery.kind, ZAVO_TRACE_DELIVERY) << row.what;
    EXPECT_EQ(outcome.kind, ZAVO_TRACE_OUTCOME) << row.what << ": the outcome comes after every write";
    EXPECT_EQ(outcome.cause, row.outcome) << row.what;
    EXPECT_EQ(outcome.accepted, row.outcome == ZAVO_OUTCOME_REPORTED ? 1 : 0) << row.what;
    EXPECT_EQ(outcome.bytes, delivery.bytes) << row.what;
    EXPECT_EQ(outcome.atNs, delivery.atNs) << row.what << ": the delivery's time names it";
    EXPECT_EQ(recorder.told, row.told ? 1 : 0) << row.what;
    const bool refusedWrite = std::any_of(recorder.seen.begin(), recorder.seen.end(), [](const auto& s) {
      return s.kind == ZAVO_TRACE_WRITE && s.cause == ZAVO_CAUSE_REFUSED;
    });
    EXPECT_EQ(refusedWrite, row.refusedWrite) << row.what;
    const auto outcomes = std::count_if(recorder.seen.begin(), recorder.seen.end(),
                                        [](const auto& s) { return s.kind == ZAVO_TRACE_OUTCOME; });
    EXPECT_EQ(outcomes, 1) << row.what;
  }

  // The line's echo is not handled and has no outcome.
  recorder.seen.clear();
  platform.comm().Echo(g::FromPairs(g::kAck65));
  ASSERT_EQ(recorder.seen.size(), 1U);
  EXPECT_EQ(recorder.seen[0].cause, ZAVO_CAUSE_ECHO);
}

// A host that never asked sees the two kinds it was built for; the tap
// carries outcomes whatever the host asked.
TEST(LineTraceOutcome, OnlyAHostThatAskedGetsThem) {
  FakePlatform platform;
  Module module{platform};
  OutcomeRecorder recorder;
  module.SetTrace(&OutcomeRecorder::Record, &recorder);
  ASSERT_EQ(module.openCom(3, kHost), 1);
  platform.comm().Deliver(g::FromPairs(g::kRecall1));
  platform.comm().Deliver(g::FromPairs("00 11 22 33 44 55 66"));
  for (const auto& seen : recorder.seen) EXPECT_NE(seen.kind, ZAVO_TRACE_OUTCOME);
  module.TraceOutcomes(true);
  module.TraceOutcomes(false);
  recorder.seen.clear();
  platform.comm().Deliver(g::FromPairs("FF 68"));
  for (const auto& seen : recorder.seen) EXPECT_NE(seen.kind, ZAVO_TRACE_OUTCOME);
}

}  // namespace
}  // namespace zavo
