// One table ties the describer to the link form: for every kind of
// delivery, what protocol::Describe says the library did with its bytes
// (outcome, caller, event kind, code) is what TForm1 did on the line, with
// the host and in its outcome record, and the outcome record read back by
// the describer names the same outcome. A describer that drifts from the
// link form shows the technician a conversation that never happened.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "describe.h"
#include "fakes.h"
#include "golden_frames.h"
#include "link_form.h"
#include "protocol.h"

namespace zavo {
namespace {

using protocol::Outcome;
using test::FakePlatform;
using Log = std::vector<std::string>;
namespace g = golden;

const std::string kPause = "sleep 3";
const std::string kMessage = "message 11023 1 1";
std::string W(const std::string& pairs) {
  return "write " + pairs;
}

Log Seq(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Log Times(int n, const Log& part) {
  Log out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Keypad 1 (address 0x65) with a key byte, and with any user data.
std::string Key1(std::uint8_t key) {
  return HexPairs(protocol::KeyFrame(0x65, key));
}
std::string Frame1(std::string_view tail) {
  Bytes data("\x65");
  data += tail;
  return HexPairs(BuildFrame(data));
}

// What the line sees for keypad 1's frames.
const Log kCleared = Times(3, {kPause, W(g::kClear1)});
const Log kRecallAnswer = {W(g::kAck65), W(g::kAck65), kPause, W(g::kConfirmE5)};
const Log kGreeting = {W(g::kAck01), kPause, W(g::kConfirm81)};  // new caller 1
const Log kResent = Times(3, {kPause, W(g::kDisplay1)});         // the one remembered display

struct Registers {
  std::int32_t callerNo, kind, value3, value4;
  bool operator==(const Registers&) const = default;
};

struct Outcomes {
  std::vector<std::int32_t> seen;
  static void ZAVO_CALLBACK Record(const ZavoTraceRecord* record, void* context) {
    if (record->kind == ZAVO_TRACE_OUTCOME) static_cast<Outcomes*>(context)->seen.push_back(record->cause);
  }
};

struct Row {
  const char* what;
  std::string bytes;
  std::string before;  // the same keypad's delivery two seconds earlier, if any
  // What Describe says from the bytes alone.
  Outcome outcome;
  std::optional<std::int32_t> caller;
  std::int32_t eventKind;
  std::int32_t code;
  // What the library traced, and what the describer makes of that record.
  std::int32_t traced;
  Outcome told;
  Log line;
};
// Every kind of frame a delivery can be.
std::vector<Row> Rows() {
  return {
      {"short burst", "FF 68 02 02 68", "", Outcome::kResendDisplays, std::nullopt, 0, 0, ZAVO_OUTCOME_SHORT,
       Outcome::kResendDisplays, kResent},
      {"empty burst", "", "", Outcome::kResendDisplays, std::nullopt, 0, 0, ZAVO_OUTCOME_SHORT,
       Outcome::kResendDisplays, kResent},
      {"noise",
       "00 11 22 33 44 55 66",
       "",
       Outcome::kIgnored,
       std::nullopt,
       0,
       0,
       ZAVO_OUTCOME_NO_FRAME,
       Outcome::kIgnored,
       {}},
      {"a frame behind a stray byte",
       "00 " + g::kRecall1,
       "",
       Outcome::kIgnored,
       std::nullopt,
       0,
       0,
       ZAVO_OUTCOME_NO_FRAME,
       Outcome::kIgnored,
       {}},
      {"recall L=2", g::kRecall1, "", Outcome::kReported, 1, ZAVO_KIND_RECALL, protocol::kCodeRecall,
       ZAVO_OUTCOME_REPORTED, Outcome::kReported, Seq({kRecallAnswer, kGreeting, {kMessage}})},
      {"recall L=3 0D", Key1(0x0D), "", Outcome::kReported, 1, ZAVO_KIND_RECALL, protocol::kCodeRecall,
       ZAVO_OUTCOME_REPORTED, Outcome::kReported, Seq({kRecallAnswer, kGreeting, {kMessage}})},
      {"call 0C", g::kCall1, "", Outcome::kReported, 1, ZAVO_KIND_CALL, protocol::kCodeCall, ZAVO_OUTCOME_REPORTED,
       Outcome::kReported, Seq({{W(g::kAck65)}, kGreeting, {kMessage}})},
      {"key 19", g::kStatus1, "", Outcome::kAnswered, 1, 0, protocol::kCodeKey19, ZAVO_OUTCOME_ANSWERED,
       Outcome::kAnswered, Seq({{W(g::kAck65)}, kCleared})},
      {"key 14", Key1(0x14), "", Outcome::kAnswered, 1, 0, protocol::kCodeKey14, ZAVO_OUTCOME_ANSWERED,
       Outcome::kAnswered, Seq({{W(g::kAck65)}, kCleared})},
      {"key 12", Key1(0x12), "", Outcome::kAnswered, 1, 0, protocol::kCodeKey12, ZAVO_OUTCOME_ANSWERED,
       Outcome::kAnswered, Seq({{W(g::kAck65)}, kCleared})},
      {"key 0B", Key1(0x0B), "", Outcome::kAnswered, 1, 0, protocol::kCodeKey0B, ZAVO_OUTCOME_ANSWERED,
       Outcome::kAnswered, Seq({{W(g::kAck65)}, kCleared})},
      {"one-metre line A 01 01 0F", g::kLineKey1, "", Outcome::kAnswered, 1, 0, protocol::kCodeLine,
       ZAVO_OUTCOME_ANSWERED, Outcome::kAnswered, Seq({{W(g::kAck65)}, kCleared})},
      {"unknown whole frame", Key1(0x77), "", Outcome::kReported, 1, ZAVO_KIND_OTHER, protocol::kCodeUnknown,
       ZAVO_OUTCOME_REPORTED, Outcome::kReported, Seq({{W(g::kAck65)}, kCleared, kGreeting, {kMessage}})},
      {"display-length frame", Frame1(std::string("\x02\x00\x05\x00\x01\x02\x03", 7)), "", Outcome::kReported, 1,
       ZAVO_KIND_OTHER, protocol::kCodeUnknown, ZAVO_OUTCOME_REPORTED, Outcome::kReported,
       Seq({{W(g::kAck65)}, kCleared, kGreeting, {kMessage}})},
      // Offset 7 is missing and reads as 0: no known key.
      {"truncated L=3 frame", "FF 68 03 03 68 65", "", Outcome::kReported, 1, ZAVO_KIND_OTHER, protocol::kCodeUnknown,
       ZAVO_OUTCOME_REPORTED, Outcome::kReported, Seq({{W(g::kAck65)}, kCleared, kGreeting, {kMessage}})},
      // The library never looks at the check byte: the keypad is answered as
      // for the right one.
      {"recall with a bad check byte", "FF 68 02 02 68 65 01 00 16", "", Outcome::kReported, 1, ZAVO_KIND_RECALL,
       protocol::kCodeRecall, ZAVO_OUTCOME_REPORTED, Outcome::kReported, Seq({kRecallAnswer, kGreeting, {kMessage}})},
      // Only the caller table tells a repeat: the bytes alone read as reported.
      {"recall repeated within 3.5 s", g::kRecall1, g::kRecall1, Outcome::kReported, 1, ZAVO_KIND_RECALL,
       protocol::kCodeRecall, ZAVO_OUTCOME_REFUSED, Outcome::kRefused, Seq({kRecallAnswer, kCleared})},
      {"call repeated within 3.5 s", g::kCall1, g::kCall1, Outcome::kReported, 1, ZAVO_KIND_CALL, protocol::kCodeCall,
       ZAVO_OUTCOME_REFUSED, Outcome::kRefused, Seq({{W(g::kAck65)}, kCleared})},
  };
}

TEST(Delivery, WhatTheDescriberSaysIsWhatTheLinkFormDid) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    const Bytes bytes = g::FromPairs(row.bytes);
    const protocol::Description d = protocol::Describe(bytes, protocol::Direction::kFromDevices);
    EXPECT_EQ(d.outcome, row.outcome);
    EXPECT_EQ(d.caller, row.caller);
    EXPECT_EQ(d.eventKind, row.eventKind);
    EXPECT_EQ(d.code, row.code);

    // A host that showed keypad 1 a number, so a short burst has a display
    // to resend.
    FakePlatform platform;
    LineTrace trace;
    Outcomes outcomes;
    trace.Set(&Outcomes::Record, &outcomes);
    trace.SetOutcomes(true);
    TForm1 form(platform, &trace);
    form.OpenCom(3, test::Window(7));
    form.SendToWindows(1, 5, 123, 0);
    if (!row.before.empty()) {
      platform.comm().Deliver(g::FromPairs(row.before));
      platform.Advance(2000);
    }
    const Registers before{form.callerNoRegister, form.kindRegister, 0, 0};
    std::optional<Registers> reported;
    platform.onMessage = [&](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) {
      Registers r{};
      form.ReturnParan(&r.callerNo, &r.kind, &r.value3, &r.value4);
      reported = r;
    };
    platform.log.clear();
    outcomes.seen.clear();

    platform.comm().Deliver(bytes);
    EXPECT_EQ(platform.log, row.line);
    ASSERT_EQ(outcomes.seen.size(), 1U);
    EXPECT_EQ(outcomes.seen[0], row.traced);
    const protocol::Description told = protocol::WithOutcome(d, outcomes.seen[0]);
    EXPECT_EQ(told.outcome, row.told);

    // Reported exactly when the describer reads the record as reported, with
    // the caller and kind it names; a frame answered or refused still leaves
    // its caller and kind in the registers, anything else leaves them be.
    Registers after{};
    form.ReturnParan(&after.callerNo, &after.kind, &after.value3, &after.value4);
    if (told.outcome == Outcome::kReported) {
      ASSERT_TRUE(reported.has_value() && d.caller.has_value());
      EXPECT_EQ(*reported, (Registers{*d.caller, told.eventKind, 0, 0}));
    } else {
      EXPECT_FALSE(reported.has_value());
    }
    if (d.caller.has_value()) {
      EXPECT_EQ(after, (Registers{*d.caller, d.eventKind, 0, 0}));
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace zavo
