// The link form against a scripted line: each test states the whole
// conversation (pauses, writes, notifications) as a table.
#include "link_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "golden_frames.h"

namespace zavo {
namespace {

using test::FakePlatform;
using Log = std::vector<std::string>;

const std::string kPause = "sleep 3";
const std::string kLongPause = "sleep 50";
const std::string kMessage = "message 11023 1 1";

std::string W(const std::string& hex) {
  return "write " + hex;
}

void Append(Log& log, const Log& more, int times = 1) {
  for (int i = 0; i < times; ++i) log.insert(log.end(), more.begin(), more.end());
}

Log Seq(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) Append(out, p);
  return out;
}

Log Times(int n, const Log& part) {
  Log out;
  Append(out, part, n);
  return out;
}

Bytes Hex(const std::string& text) {
  return HexTextToBytes(text);
}

using golden::kAck01;
using golden::kAck65;
using golden::kClear1;
using golden::kConfirm81;
using golden::kConfirmE5;
using golden::kDisplay1;
using golden::kRecall1;
using golden::kSound1;

// The reply to a keypad's first recall: acknowledged twice, confirmed, then
// the new caller is greeted under its caller number, and the host is told.
Log FirstRecallReply() {
  return {W(kAck65), W(kAck65), kPause, W(kConfirmE5), W(kAck01), kPause, W(kConfirm81), kMessage};
}

// The reply to a repeat within the window: answered, then the number cleared.
Log RefusedRecallReply() {
  return Seq({{W(kAck65), W(kAck65), kPause, W(kConfirmE5)}, Times(3, {kPause, W(kClear1)})});
}

// The recall reply without its greeting: an already known keypad.
Log KnownRecallReply() {
  return {W(kAck65), W(kAck65), kPause, W(kConfirmE5), kMessage};
}

const ZavoWindow kHost = test::Window(7);

class LinkForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form.OpenCom(3, kHost);
    platform.log.clear();
  }

  Log Take() {
    Log log = std::move(platform.log);
    platform.log.clear();
    return log;
  }

  void Deliver(const std::string& hex) { platform.comm().Deliver(Hex(hex)); }

  struct Registers {
    std::int32_t callerNo, kind, value3, value4;
    bool operator==(const Registers&) const = default;
  };
  Registers Read() const {
    Registers r{-1, -1, -1, -1};
    form.ReturnParan(&r.callerNo, &r.kind, &r.value3, &r.value4);
    return r;
  }

  FakePlatform platform;
  TForm1 form{platform};
};

TEST_F(LinkForm, DisplayFramesAndTheirFields) {
  struct Case {
    std::int32_t callerNo, twoDigit, fourDigit;
    std::string frame;
  };
  const Case cases[] = {
      {1, 5, 123, kDisplay1},
      {1, 1001, 123, "FF 68 08 08 68 65 02 00 00 00 01 02 03 6D 16"},  // above 1000 becomes 0
      {1, 1000, 123, "FF 68 08 08 68 65 02 00 00 00 01 02 03 6D 16"},  // last two digits of 1000
      {1, 5, 10001, "FF 68 08 08 68 65 02 00 05 00 00 00 00 6C 16"},
      {1, 5, -1, "FF 68 08 08 68 65 02 00 05 00 00 00 00 6C 16"},
      {1, 5, 10000, "FF 68 08 08 68 65 02 00 05 00 00 00 00 6C 16"},  // shows 0000
      {1, -5, 123, kDisplay1},                                        // the sign shows as 0
      {1, -12, 123, "FF 68 08 08 68 65 02 01 02 00 01 02 03 70 16"},
      {100, 99, 9999, golden::kDisplay200Nines},                      // 256 reduces to 1
      {156, 5, 123, "FF 68 08 08 68 00 02 00 05 00 01 02 03 0D 16"},  // address wraps to 0
      {INT_MAX, 5, 123, "FF 68 08 08 68 63 02 00 05 00 01 02 03 70 16"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form.SendToWindows(c.callerNo, c.twoDigit, c.fourDigit, 0), 1);
    EXPECT_EQ(Take(), Times(4, {kPause, W(c.frame)})) << c.callerNo << " " << c.twoDigit << " " << c.fourDigit;
  }
}

TEST_F(LinkForm, PromptCodeTenSoundsFirst) {
  form.SendToWindows(1, 5, 123, 10);
  EXPECT_EQ(Take(), Seq({{kPause, W(kSound1)}, Times(4, {kPause, W(kDisplay1)})}));
  form.SendToWindows(1, 5, 123, 9);
  EXPECT_EQ(Take(), Times(4, {kPause, W(kDisplay1)}));
}

TEST_F(LinkForm, DisplaysAreRememberedOncePerKey) {
  form.SendToWindows(1, 5, 123, 0);
  form.SendToWindows(2, 1, 1, 0);
  form.SendToWindows(1, 6, 124, 0);
  form.SendToWindows(INT_MAX, 0, 0, 0);
  ASSERT_EQ(form.callers.size(), 3U);
  EXPECT_EQ(form.callers[0].id, 101);
  EXPECT_EQ(BytesToHexText(form.callers[0].frame), "FF6808086865020006000102047416");
  EXPECT_EQ(form.callers[0].time, 0.0);
  EXPECT_EQ(form.callers[1].id, 102);
  EXPECT_EQ(form.callers[2].id, INT_MIN + 99);  // the key wraps like the 32-bit host
}

TEST_F(LinkForm, OtherKeypadCommands) {
  struct Case {
    const char* name;
    std::function<void(TForm1&)> run;
    Log expected;
  };
  const Case cases[] = {
      {"clear number", [](TForm1& f) { f.SendToWindowsCrare(1, 0); }, Times(3, {kPause, W(kClear1)})},
      {"clear number keeps a large value's digits", [](TForm1& f) { f.SendToWindowsCrare(1, 1234); },
       Times(3, {kPause, W("FF 68 08 08 68 65 02 03 04 0A 0A 0A 0A 96 16")})},
      {"sound", [](TForm1& f) { f.SendToSund(1); }, {kPause, W(kSound1)}},
      {"ack", [](TForm1& f) { f.SendAck(0x65); }, {W(kAck65)}},
      {"call confirm", [](TForm1& f) { f.SendCallConfirm(0x65); }, {kPause, W(kConfirmE5)}},
      {"call confirm wraps", [](TForm1& f) { f.SendCallConfirm(0x81); }, {kPause, W("FF 68 03 03 68 01 02 05 08 16")}},
      {"clear number by address", [](TForm1& f) { f.SendClearNumber(0x65, 0); }, Times(3, {kPause, W(kClear1)})},
  };
  for (const Case& c : cases) {
    c.run(form);
    EXPECT_EQ(Take(), c.expected) << c.name;
  }
  EXPECT_TRUE(form.callers.empty()) << "only Display is remembered";
}

TEST_F(LinkForm, EvaluatorPromptsCarryFixedCheckBytes) {
  struct Case {
    const char* name;
    std::function<std::int32_t(TForm1&)> run;
    std::string frame;
  };
  const Case cases[] = {
      {"rate 2", [](TForm1& f) { return f.Eva_SendDataPingjia(2); }, golden::kEvaluate2},
      {"welcome 2", [](TForm1& f) { return f.Eva_SendDataHYGL(2); }, golden::kWelcome2},
      {"line 1", [](TForm1& f) { return f.Eva_SendDataYMX(1); }, golden::kLine1},
      {"line 2", [](TForm1& f) { return f.Eva_SendDataYMX(2); }, "FF 68 04 04 68 02 01 01 0F 12 16"},
      {"welcome 258", [](TForm1& f) { return f.Eva_SendDataHYGL(258); }, golden::kWelcome2},
  };
  for (const Case& c : cases) {
    form.evaluatorBusy = false;
    EXPECT_EQ(c.run(form), 0) << c.name;
    EXPECT_EQ(Take(), (Log{kLongPause, W(c.frame)})) << c.name;
  }
}

TEST_F(LinkForm, RatingPromptOpensABusyWindowThatASecondOneDoesNotStretch) {
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_EQ(form.Eva_SendDataPingjia(1), 0);  // timer starts at 50 ms, after the pause
  EXPECT_TRUE(form.evaluatorBusy);
  platform.Advance(2950);
  EXPECT_EQ(form.Eva_SendDataPingjia(1), 0);  // at 3000 ms: sent, window unchanged
  platform.Advance(2999);                     // 6049 ms
  Take();
  EXPECT_EQ(form.Eva_SendDataHYGL(1), 1);
  EXPECT_EQ(form.Eva_SendDataYMX(1), 1);
  EXPECT_EQ(Take(), Log{}) << "refused prompts send nothing and do not pause";
  platform.Advance(1);  // 6050 ms: the timer fires
  EXPECT_EQ(Take(), Log{"timer"});
  EXPECT_FALSE(form.evaluatorBusy);
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_EQ(form.Eva_SendDataHYGL(1), 0);
  EXPECT_EQ(form.Eva_SendDataYMX(1), 0);
}

TEST_F(LinkForm, RefusedPromptsReportOne) {
  platform.refuseNext = 1;
  EXPECT_EQ(form.Eva_SendDataPingjia(1), 1);
  EXPECT_FALSE(form.evaluatorBusy);
  EXPECT_FALSE(form.Timer1->Enabled());
  platform.refuseNext = 1;
  EXPECT_EQ(form.Eva_SendDataHYGL(1), 1);
  platform.refuseNext = 1;
  EXPECT_EQ(form.Eva_SendDataYMX(1), 1);
  form.Comm1->Close();
  EXPECT_EQ(form.Eva_SendDataPingjia(1), 1);
}

TEST_F(LinkForm, CallConfirmRepeatsUntilAccepted) {
  platform.refuseNext = 2;
  form.SendCallConfirm(0x65);
  EXPECT_EQ(Take(), (Log{kPause, "refused " + kConfirmE5, kPause, "refused " + kConfirmE5, kPause, W(kConfirmE5)}));
}

TEST_F(LinkForm, CallConfirmGivesUpOnAStuckLineAfterATenthOfASecond) {
  platform.refuseAll = true;
  const std::int64_t start = platform.nowNs;
  form.SendCallConfirm(0x65);
  const std::int64_t spentMs = (platform.nowNs - start) / 1'000'000;
  EXPECT_GE(spentMs, 100);
  EXPECT_LE(spentMs, 103);
  const Log log = Take();
  ASSERT_EQ(log.size() % 2, 0U);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    ASSERT_EQ(log[i], kPause);
    ASSERT_EQ(log[i + 1], "refused " + kConfirmE5);
  }
}

TEST_F(LinkForm, FirstRecallIsAnsweredAndReported) {
  Registers inside{};
  platform.onMessage = [&](ZavoWindow window, std::uint32_t, std::int32_t, std::int32_t) {
    EXPECT_EQ(window, kHost);
    inside = Read();
  };
  Deliver(kRecall1);
  EXPECT_EQ(Take(), FirstRecallReply());
  EXPECT_EQ(inside, (Registers{1, 13, 0, 0}));
  ASSERT_EQ(form.callers.size(), 1U);
  EXPECT_EQ(form.callers[0].id, 1);
  EXPECT_EQ(form.callers[0].time, platform.Now());
  EXPECT_TRUE(form.callers[0].frame.empty());
}

TEST_F(LinkForm, RepeatsWithinThreeAndAHalfSecondsAreRefused) {
  struct Case {
    std::int64_t gapMs;  // from the end of the accepted reply to the repeat's check
    bool accepted;
  };
  // The repeat is checked 3 ms into its reply (after the call confirm pause).
  const Case cases[] = {{2000, false}, {3400, false}, {3497, true}, {3600, true}, {3397, false}};
  for (const Case& c : cases) {
    FakePlatform p;
    TForm1 f(p);
    f.OpenCom(1, kHost);
    p.comm().Deliver(Hex(kRecall1));
    p.log.clear();
    p.Advance(c.gapMs);
    p.comm().Deliver(Hex(kRecall1));
    EXPECT_EQ(p.log, c.accepted ? KnownRecallReply() : RefusedRecallReply()) << c.gapMs << " ms";
    Registers r{};
    f.ReturnParan(&r.callerNo, &r.kind, &r.value3, &r.value4);
    EXPECT_EQ(r, (Registers{1, 13, 0, 0}));
  }
}

TEST_F(LinkForm, SettingTheWallClockBackLosesNoCalls) {
  Deliver(kRecall1);
  const double stamped = form.callers[0].time;
  platform.wallBaseDays -= 1.0 / 24;  // daylight saving ends, or a time server corrects the clock
  platform.Advance(4000);
  Take();
  Deliver(kRecall1);
  EXPECT_EQ(Take(), KnownRecallReply());
  EXPECT_LT(form.callers[0].time, stamped) << "the stamp still follows local time";
}

TEST_F(LinkForm, ReplySequencesByFrameKind) {
  struct Case {
    const char* name;
    std::string delivery;
    Log expected;
    Registers registers;
  };
  const Case cases[] = {
      {"call from a new keypad 2",
       golden::kCall2,
       {W(golden::kAck66), W("FF 68 02 02 68 02 01 03 16"), kPause, W("FF 68 03 03 68 82 02 05 89 16"), kMessage},
       {2, 12, 0, 0}},
      {"status frame 0x19 is answered, never reported",
       golden::kStatus1,
       Seq({{W(kAck65)}, Times(3, {kPause, W(kClear1)})}),
       {1, 0, 0, 0}},
      {"evaluator-style L=4 frame",
       golden::kLineKey1,
       Seq({{W(kAck65)}, Times(3, {kPause, W(kClear1)})}),
       {1, 0, 0, 0}},
      {"unknown frame is cleared and still reported",
       "FF 68 03 03 68 65 01 0E 74 16",
       Seq({{W(kAck65)}, Times(3, {kPause, W(kClear1)}), {W(kAck01), kPause, W(kConfirm81), kMessage}}),
       {1, 0, 0, 0}},
      {"display-length frame counts as unknown",
       "FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16",
       Seq({{W(kAck65)}, Times(3, {kPause, W(kClear1)}), {W(kAck01), kPause, W(kConfirm81), kMessage}}),
       {1, 0, 0, 0}},
      {"address 0 is caller -100",
       "FF 68 02 02 68 00 01 01 16",
       {W("FF 68 02 02 68 00 01 01 16"), W("FF 68 02 02 68 00 01 01 16"), kPause, W("FF 68 03 03 68 80 02 05 87 16"),
        W("FF 68 02 02 68 9C 01 9D 16"), kPause, W("FF 68 03 03 68 1C 02 05 23 16"), kMessage},
       {-100, 13, 0, 0}},
      {"short L=3 frame reads its missing offsets as 0",
       "FF 68 03 03 68 65",
       Seq({{W(kAck65)}, Times(3, {kPause, W(kClear1)}), {W(kAck01), kPause, W(kConfirm81), kMessage}}),
       {1, 0, 0, 0}},
      {"short L=4 frame",
       "FF 68 04 04 68 65 01 01",
       Seq({{W(kAck65)}, Times(3, {kPause, W(kClear1)}), {W(kAck01), kPause, W(kConfirm81), kMessage}}),
       {1, 0, 0, 0}},
      {"only the first of two joined frames counts",
       "FF 68 02 02 68 65 01 66 16 FF 68 02 02 68 66 01 67 16",
       FirstRecallReply(),
       {1, 13, 0, 0}},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    TForm1 f(p);
    f.OpenCom(1, kHost);
    p.log.clear();
    p.comm().Deliver(Hex(c.delivery));
    EXPECT_EQ(p.log, c.expected) << c.name;
    Registers r{};
    f.ReturnParan(&r.callerNo, &r.kind, &r.value3, &r.value4);
    EXPECT_EQ(r, c.registers) << c.name;
  }
}

TEST_F(LinkForm, DeliveriesThatAreNotFramesAreIgnored) {
  Deliver(kRecall1);
  const Registers before = Read();
  Take();
  for (const char* junk :
       {"00 FF 68 02 02 68 65 01 66 16", "01 02 03 04 05 06", "FF 67 02 02 68 65 01 66 16", "68 FF 68 02 02 68 65"}) {
    Deliver(junk);
    EXPECT_EQ(Take(), Log{}) << junk;
    EXPECT_EQ(Read(), before) << junk;
  }
}

TEST_F(LinkForm, ShortDeliveryResendsTheRememberedDisplays) {
  form.SendToWindows(1, 5, 123, 0);
  Deliver(golden::kRecall2);  // keypad 2 adds an accept entry (id 2)
  form.SendToWindows(2, 1, 2, 0);
  Take();
  const std::string display2 = "FF 68 08 08 68 66 02 00 01 00 00 00 02 6B 16";
  Deliver("FF 68 02 02 68");
  // Display 101, then display 102: the accept entry between them has nothing
  // to send and costs no pause.
  EXPECT_EQ(Take(), Seq({Times(3, {kPause, W(kDisplay1)}), Times(3, {kPause, W(display2)})}));
  Deliver("");
  EXPECT_EQ(Take().size(), 12U) << "an empty delivery resends too";
}

// A large table is resent in steps from the link form's resend timer: no
// step holds the host's thread for more than kResendStepFrames pauses, the
// line is kept fed up to kResendLeadNs, every frame still goes out three
// times in table order, and short deliveries while it runs add nothing.
TEST_F(LinkForm, ResendRunsInStepsAndAddsNothingWhileItRuns) {
  constexpr int kDisplays = 10;
  Log expected;
  for (int caller = 1; caller <= kDisplays; ++caller) {
    form.SendToWindows(caller, caller, caller, 0);
    const Bytes frame = form.callers.back().frame;
    Append(expected, {kPause, W(HexPairs(frame))}, 3);
  }
  Take();
  platform.writeClasses.clear();
  auto& comm = platform.comm();

  Deliver("00");
  Log first = Take();
  EXPECT_EQ(first, Log(expected.begin(), expected.begin() + 2 * kResendStepFrames)) << "the first step goes at once";

  // The line is busy: a step that finds the queue fed writes nothing, and
  // noise meanwhile starts no second resend.
  comm.queuedLineNs = kResendLeadNs;
  platform.Advance(kResendTickMs);
  Deliver("00");
  EXPECT_EQ(Take(), (Log{"timer"}));

  comm.queuedLineNs = 0;
  Log all = first;
  for (int tick = 0; tick < 10; ++tick) {
    platform.Advance(kResendTickMs);
    for (const std::string& line : Take()) {
      if (line != "timer") all.push_back(line);
    }
  }
  EXPECT_EQ(all, expected);
  for (WriteClass c : platform.writeClasses) EXPECT_EQ(c, WriteClass::kOrdinary);

  // Once the last frames left the queue the resend is over; the next short
  // delivery starts a new one.
  Deliver("00");
  EXPECT_EQ(Take(), Log(expected.begin(), expected.begin() + 2 * kResendStepFrames));
}

// The answers to a keypad are replies, which the writer sends ahead of
// displays and resends still waiting; the host's commands are ordinary.
TEST_F(LinkForm, AnswersToKeypadsAreRepliesCommandsAreNot) {
  const auto reply = WriteClass::kReply;
  const auto ordinary = WriteClass::kOrdinary;
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<WriteClass> classes;
  };
  const std::vector<Case> cases = {
      {"display", [&] { form.SendToWindows(1, 5, 123, 10); }, std::vector<WriteClass>(5, ordinary)},
      {"first recall", [&] { Deliver(kRecall1); }, std::vector<WriteClass>(5, reply)},
      {"refused repeat", [&] { Deliver(kRecall1); }, std::vector<WriteClass>(6, reply)},
      {"answered, not reported", [&] { Deliver(golden::kStatus1); }, std::vector<WriteClass>(4, reply)},
      {"resend", [&] { Deliver("00"); }, std::vector<WriteClass>(3, ordinary)},
      {"prompt and clear number",
       [&] {
         form.Eva_SendDataHYGL(2);
         form.SendToWindowsCrare(1, 0);
       },
       std::vector<WriteClass>(4, ordinary)},
  };
  for (const Case& c : cases) {
    platform.writeClasses.clear();
    c.act();
    EXPECT_EQ(platform.writeClasses, c.classes) << c.name;
  }
}

// Each copy of a display carries a key of its keypad and copy, so that a
// newer display for the keypad takes the older one's place in the queue;
// nothing else the link form writes is replaced.
TEST_F(LinkForm, DisplayCopiesCarryTheirKeypadsReplaceKeys) {
  form.SendToWindows(1, 5, 123, 10);  // the sound first, unkeyed
  form.SendToWindows(1, 6, 124, 0);
  form.SendToWindows(257, 6, 124, 0);  // the same device address
  form.SendToWindows(2, 6, 124, 0);
  Deliver(kRecall1);
  Deliver("00");
  const std::vector<ReplaceKey>& keys = platform.writeKeys;
  ASSERT_GT(keys.size(), 1U + 4 * 4 + 5);
  EXPECT_EQ(keys[0], kNoReplaceKey);
  std::vector<ReplaceKey> copies(keys.begin() + 1, keys.begin() + 5);
  EXPECT_EQ(std::set<ReplaceKey>(copies.begin(), copies.end()).size(), 4U) << "one key per copy";
  EXPECT_EQ(std::count(copies.begin(), copies.end(), kNoReplaceKey), 0);
  EXPECT_EQ(std::vector<ReplaceKey>(keys.begin() + 5, keys.begin() + 9), copies) << "the same keypad";
  EXPECT_EQ(std::vector<ReplaceKey>(keys.begin() + 9, keys.begin() + 13), copies) << "the same address";
  for (std::size_t i = 13; i < 17; ++i) EXPECT_EQ(std::count(copies.begin(), copies.end(), keys[i]), 0) << i;
  for (std::size_t i = 17; i < keys.size(); ++i) EXPECT_EQ(keys[i], kNoReplaceKey) << "replies and resends, " << i;
}

// Copies the write queue refused are owed: the resend timer sends them
// once the line has room, one copy to each keypad in turn and the newest
// numbers only; a newer display that the queue takes owes nothing.
TEST_F(LinkForm, RefusedDisplayCopiesGoOutOnceTheLineHasRoom) {
  const std::string display2 = "FF 68 08 08 68 66 02 00 01 00 00 00 02 6B 16";
  const std::string display3old = "FF 68 08 08 68 67 02 00 01 00 00 00 03 6D 16";
  const std::string display3 = "FF 68 08 08 68 67 02 00 07 00 00 00 07 77 16";
  const std::string display4 = "FF 68 08 08 68 68 02 00 01 00 00 00 04 6F 16";
  auto& comm = platform.comm();
  comm.queuedLineNs = kResendLeadNs;  // the queue holds what the line has room for
  platform.refuseAll = true;
  EXPECT_EQ(form.SendToWindows(2, 1, 2, 0), 1);
  form.SendToWindows(3, 1, 3, 0);
  form.SendToWindows(3, 7, 7, 0);
  form.SendToWindows(5, 1, 5, 0);
  platform.refuseAll = false;
  form.SendToWindows(5, 1, 5, 0);  // taken this time: nothing owed
  platform.refuseNext = 3;
  form.SendToWindows(4, 1, 4, 0);  // one copy of four taken
  const Log before = Take();
  EXPECT_EQ(std::count(before.begin(), before.end(), "refused " + display3old), 4);

  platform.Advance(kResendTickMs);
  EXPECT_EQ(Take(), Log{"timer"}) << "a busy line: nothing yet";

  comm.queuedLineNs = 0;
  Log all;
  for (int tick = 0; tick < 10; ++tick) {
    platform.Advance(kResendTickMs);
    for (const std::string& line : Take()) {
      if (line != "timer") all.push_back(line);
    }
  }
  const Log round = {kPause, W(display2), kPause, W(display3), kPause, W(display4)};
  EXPECT_EQ(all, Seq({round,
                      round,
                      {kPause, W(display2), kPause, W(display3)},
                      {kPause, W(display4)},
                      {kPause, W(display2), kPause, W(display3)}}))
      << "every keypad before any again, newest numbers only";
  EXPECT_FALSE(platform.timers.back()->Enabled()) << "nothing left: the timer stopped";
  for (WriteClass c : platform.writeClasses) EXPECT_EQ(c, WriteClass::kOrdinary);
}

// A lost line hands back what it dropped: the displays among it are owed,
// wait while the line is away and go out once it is back; a port the host
// has not opened owes nothing.
TEST_F(LinkForm, DisplaysALostLineDroppedComeBackWithTheLine) {
  const std::string display2 = "FF 68 08 08 68 66 02 00 01 00 00 00 02 6B 16";
  form.SendToWindows(1, 5, 123, 0);
  form.SendToWindows(2, 1, 2, 0);
  Take();
  auto& comm = platform.comm();
  comm.lost = true;
  comm.Drop({Hex(display2), Hex(display2), Hex(kAck65), Hex("FF 68 08 08 68 65 02 00 09 00 00 00 09 79 16")});
  platform.Advance(kResendTickMs);
  EXPECT_EQ(Take(), Log{"timer"}) << "nothing goes while the line is away";
  platform.Advance(kOwedWaitTickMs - 1);
  EXPECT_EQ(Take(), Log{}) << "and the timer looks seldom meanwhile";
  comm.lost = false;
  platform.Advance(1);
  EXPECT_EQ(Take(), (Log{"timer", kPause, W(display2), kPause, W(display2)}))
      << "the display dropped twice, twice; an older display 1 and the reply not at all";
  platform.Advance(kOwedWaitTickMs);
  EXPECT_EQ(Take(), Log{});

  form.Comm1->Close();
  form.SendToWindows(2, 1, 2, 0);
  Take();
  platform.Advance(kOwedWaitTickMs);
  EXPECT_EQ(Take(), Log{}) << "a closed port owes nothing";
}

TEST_F(LinkForm, AcceptEntriesCostTheResendNothing) {
  // A busy counter's table: every keypad that called has an accept entry.
  for (int caller = 1; caller <= 200; ++caller) {
    const char data[] = {static_cast<char>(caller + 100), '\x01'};
    const Bytes frame = BuildFrame(std::string_view(data, sizeof data));
    platform.comm().Deliver(frame);
  }
  ASSERT_EQ(form.callers.size(), 200U);
  Take();
  const std::int64_t start = platform.nowNs;
  Deliver("00");
  EXPECT_EQ(Take(), Log{});
  EXPECT_EQ(platform.nowNs, start);
}

TEST_F(LinkForm, DeliveryLengthUsesItsLowSixteenBits) {
  form.SendToWindows(1, 5, 123, 0);
  Take();
  Bytes big(65536 + 5, '\xFF');
  form.Comm1ReceiveData(form.Comm1.get(), reinterpret_cast<const std::uint8_t*>(big.data()), 65536 + 5);
  EXPECT_EQ(Take(), Times(3, {kPause, W(kDisplay1)}));
}

TEST_F(LinkForm, DisplayEntrySharingACallersKeyCountsAsLongAgo) {
  form.SendToWindows(1, 5, 123, 0);  // display entry 101
  Take();
  // Caller 101 sits at address 201 (0xC9) and has never called.
  Deliver("FF 68 02 02 68 C9 01 CA 16");
  const Log log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kMessage);
  EXPECT_EQ(form.callers.size(), 1U) << "the display entry took the stamp";
  EXPECT_NE(form.callers[0].time, 0.0);
}

TEST_F(LinkForm, NoWindowMeansNoNotification) {
  form.OpenCom(3, ZavoWindow{});
  Take();
  Deliver(kRecall1);
  Log expected = FirstRecallReply();
  expected.pop_back();
  EXPECT_EQ(Take(), expected);
}

TEST_F(LinkForm, ReopenKeepsTableBusyFlagTimerAndRegisters) {
  form.SendToWindows(1, 5, 123, 0);
  Deliver(kRecall1);
  form.Eva_SendDataPingjia(1);
  form.OpenCom(4, test::Window(8));
  EXPECT_EQ(form.callers.size(), 2U);
  EXPECT_TRUE(form.evaluatorBusy);
  EXPECT_TRUE(form.Timer1->Enabled());
  EXPECT_EQ(Read(), (Registers{1, 13, 0, 0}));
  EXPECT_EQ(form.hostWindow, test::Window(8));
  EXPECT_EQ(platform.openedNames, (std::vector<std::string>{"COM3", "COM4"}));
}

TEST(PortName, MapsOneToTen) {
  struct Case {
    std::int32_t port;
    const char* name;
  };
  const Case cases[] = {{1, "COM1"}, {2, "COM2"}, {10, "COM10"}, {11, ""}, {0, ""}, {-1, ""}, {INT_MIN, ""}};
  for (const Case& c : cases) EXPECT_EQ(PortName(c.port), c.name) << c.port;
}

TEST(LinkFormLifecycle, StartsEmptyWithTheTimerStopped) {
  FakePlatform platform;
  TForm1 form(platform);
  EXPECT_EQ(form.Comm1->CommName, "COM2");
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_EQ(dynamic_cast<test::FakeTimer&>(*form.Timer1).interval, 6000U);
  EXPECT_FALSE(form.evaluatorBusy);
  EXPECT_TRUE(form.callers.empty());
  EXPECT_EQ(form.hostWindow, ZavoWindow{});
  std::int32_t r[4] = {9, 9, 9, 9};
  form.ReturnParan(&r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 0);
}

TEST(LinkFormLifecycle, FailedOpenLeavesThePortClosedAndTheWindowStored) {
  FakePlatform platform;
  TForm1 form(platform);
  form.OpenCom(3, kHost);
  platform.failOpen = true;
  EXPECT_THROW(form.OpenCom(5, test::Window(9)), ECommsError);
  EXPECT_FALSE(platform.comm().isOpen);
  EXPECT_EQ(form.Comm1->CommName, "COM5");
  EXPECT_EQ(form.hostWindow, test::Window(9));
  EXPECT_THROW(form.OpenCom(11, kHost), ECommsError);
  EXPECT_EQ(form.Comm1->CommName, "");
}

}  // namespace
}  // namespace zavo
