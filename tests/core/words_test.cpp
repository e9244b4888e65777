// The shared words: every frame kind and every cause the library gives, in
// Chinese and English side by side, and the time stamps. The event line has
// its table with the console's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "describe.h"
#include "frame_words.h"
#include "golden_frames.h"
#include "guesser.h"
#include "stamps.h"

namespace zavo::words {
namespace {

using protocol::Direction;

// One frame with the reason given for it and the exact sentence expected in each language. Bytes
// are written as hex pairs, so a row reads like a line of the trace and can extend a golden frame,
// as the row that puts 00 before a recall does.
struct Row {
  std::string pairs;
  Direction direction;
  // Goes to Describe beside the bytes because the bytes alone do not settle the meaning: the same
  // display frame reads as the host's command, a resend or a dropped frame depending on this
  // value.
  std::int32_t cause;
  // The whole sentence is compared, so the order of its parts counts too: device and kind,
  // address, reason or outcome, then the check byte, parted by semicolons. Changing a word or a
  // separator in the library means changing it here.
  std::string chinese;
  std::string english;
};

// The direction decides how identical bytes read: the acknowledgement to keypad 1 going out is an
// ack, while the same bytes coming in are that keypad's recall, unless the cause says echo.
constexpr auto kOut = Direction::kToDevices;
constexpr auto kIn = Direction::kFromDevices;

TEST(FrameWords, EveryKindAndCauseInBothLanguages) {
  // In FF 68 03 03 68 02 01 0B 0E 16 the length 03 stands twice and counts address 02, command 01
  // and key 0B; the check byte is their sum, 02 + 01 + 0B = 0E, and 16 ends the frame. In the last
  // row 65 + 01 gives 66 where 67 stands, 17 stands in the place of 16, and two bytes follow, so
  // one sentence reports three faults.
  const Row rows[] = {
      // Deliveries: what the library makes of them.
      {golden::kRecall1, kIn, ZAVO_CAUSE_NONE, "呼叫器1 重呼 (地址101); 上报呼叫器1 类型13; 校验正确",
       "keypad 1 recall (address 101); reported as caller 1, event kind 13; check byte right"},
      {golden::kCall2, kIn, ZAVO_CAUSE_NONE, "呼叫器2 呼叫 (地址102); 上报呼叫器2 类型12; 校验正确",
       "keypad 2 call (address 102); reported as caller 2, event kind 12; check byte right"},
      {"FF 68 03 03 68 02 01 0B 0E 16", kIn, ZAVO_CAUSE_NONE, "评价器2 按键0B 代码5 (地址2); 应答, 不上报; 校验正确",
       "evaluator 2 key 0B, code 5 (address 2); answered, not reported; check byte right"},
      {golden::kLineKey1, kIn, ZAVO_CAUSE_NONE, "呼叫器1 按键 代码7 (地址101); 应答, 不上报; 校验正确",
       "keypad 1 key, code 7 (address 101); answered, not reported; check byte right"},
      {"FF 68 03 03 68 65 01 0E 74 16", kIn, ZAVO_CAUSE_NONE,
       "呼叫器1 未知报文 命令01 (地址101); 上报呼叫器1 类型0; 校验正确",
       "keypad 1 unknown frame, command 01 (address 101); reported as caller 1, event kind 0; check byte right"},
      {"FF 68 02", kIn, ZAVO_CAUSE_NONE, "不完整报文; 短数据: 重发显示",
       "truncated frame; short delivery: the displays are resent"},
      {"00 " + golden::kRecall1, kIn, ZAVO_CAUSE_NONE, "非报文; 不处理", "not a frame; ignored"},
      // The line's echo reads as the library's own frame, never as a key:
      // the acknowledgement, not keypad 1's recall; the call confirm to
      // keypad 1, not a key of address 229.
      {golden::kAck65, kIn, ZAVO_CAUSE_ECHO, "呼叫器1 应答 (地址101); 线路回声: 本库自己发出的字节, 不处理; 校验正确",
       "keypad 1 ack (address 101); echo of the library's own bytes on the line, not handled; check byte right"},
      {golden::kConfirmE5, kIn, ZAVO_CAUSE_ECHO,
       "呼叫器1 呼叫确认 (地址101); 线路回声: 本库自己发出的字节, 不处理; 校验正确",
       "keypad 1 call confirm (address 101); echo of the library's own bytes on the line, not handled; check byte "
       "right"},
      // Writes, with each cause the library gives.
      {golden::kDisplay1, kOut, ZAVO_CAUSE_COMMAND, "呼叫器1 显示: 等待05 号码0123 (地址101); 主机命令; 校验正确",
       "keypad 1 display: waiting 05, number 0123 (address 101); the host's command; check byte right"},
      {golden::kDisplay1, kOut, ZAVO_CAUSE_RESEND, "呼叫器1 显示: 等待05 号码0123 (地址101); 短数据后重发; 校验正确",
       "keypad 1 display: waiting 05, number 0123 (address 101); resent after a short delivery; check byte right"},
      {golden::kDisplay1, kOut, ZAVO_CAUSE_DROPPED,
       "呼叫器1 显示: 等待05 号码0123 (地址101); 线路断开, 未发出; 校验正确",
       "keypad 1 display: waiting 05, number 0123 (address 101); dropped: the line was lost before it went out; "
       "check byte right"},
      {golden::kClear1, kOut, ZAVO_CAUSE_CLEAR_ANSWER, "呼叫器1 清除号码: 等待00 (地址101); 回应不上报的报文; 校验正确",
       "keypad 1 clear number: waiting 00 (address 101); answers a frame it does not report; check byte right"},
      {golden::kClear1, kOut, ZAVO_CAUSE_REFUSED, "呼叫器1 清除号码: 等待00 (地址101); 拒绝3.5秒内的重复; 校验正确",
       "keypad 1 clear number: waiting 00 (address 101); refuses a repeat within 3.5 s; check byte right"},
      {golden::kSound1, kOut, ZAVO_CAUSE_COMMAND, "呼叫器1 响铃 (地址101); 主机命令; 校验正确",
       "keypad 1 sound (address 101); the host's command; check byte right"},
      {golden::kAck65, kOut, ZAVO_CAUSE_ACK, "呼叫器1 应答 (地址101); 回应其报文; 校验正确",
       "keypad 1 ack (address 101); answers its frame; check byte right"},
      {golden::kConfirmE5, kOut, ZAVO_CAUSE_CALL_CONFIRM, "呼叫器1 呼叫确认 (地址101); 确认其重呼; 校验正确",
       "keypad 1 call confirm (address 101); confirms its recall; check byte right"},
      // The two acknowledgements to address 2: evaluator 2's answer, and
      // keypad 2's first call.
      {"FF 68 02 02 68 02 01 03 16", kOut, ZAVO_CAUSE_ACK, "评价器2 应答 (地址2); 回应其报文; 校验正确",
       "evaluator 2 ack (address 2); answers its frame; check byte right"},
      {"FF 68 02 02 68 02 01 03 16", kOut, ZAVO_CAUSE_NEW_CALLER,
       "新呼叫器2 应答 (地址2); 呼叫器2(地址102)首次呼叫, 以呼叫器号寻址; 校验正确",
       "new caller 2 ack (address 2); first call of keypad 2 (address 102), addressed with its caller number; check "
       "byte right"},
      {golden::kConfirm81, kOut, ZAVO_CAUSE_NEW_CALLER,
       "新呼叫器1 呼叫确认 (地址1); 呼叫器1(地址101)首次呼叫, 以呼叫器号寻址; 校验正确",
       "new caller 1 call confirm (address 1); first call of keypad 1 (address 101), addressed with its caller "
       "number; check byte right"},
      // Without a cause the bytes below address 100 do not tell which.
      {golden::kAck01, kOut, ZAVO_CAUSE_NONE, "评价器1或新呼叫器1 应答 (地址1); 校验正确",
       "evaluator 1 or new caller 1 ack (address 1); check byte right"},
      {golden::kEvaluate2, kOut, ZAVO_CAUSE_COMMAND, "评价器2 请评价 (地址2); 主机命令; 校验正确",
       "evaluator 2 prompt: please rate (address 2); the host's command; check byte right"},
      {golden::kWelcome2, kOut, ZAVO_CAUSE_COMMAND, "评价器2 欢迎光临 (地址2); 主机命令; 校验正确",
       "evaluator 2 prompt: welcome (address 2); the host's command; check byte right"},
      {golden::kLine1, kOut, ZAVO_CAUSE_COMMAND, "评价器1 1米线 (地址1); 主机命令; 校验正确",
       "evaluator 1 prompt: keep behind the one-metre line (address 1); the host's command; check byte right"},
      // Faults.
      {"FF 68 02 02 68 65 07 6C 16", kOut, ZAVO_CAUSE_NONE, "呼叫器1 未知报文 命令07 (地址101); 校验正确",
       "keypad 1 unknown frame, command 07 (address 101); check byte right"},
      {"FF 68 02 02 68 65 01 67 17 00 00", kOut, ZAVO_CAUSE_NONE,
       "呼叫器1 应答 (地址101); 校验错 67 应为66; 结束符错; 多余字节 2",
       "keypad 1 ack (address 101); check byte 67 wrong, expected 66; end byte is not 16; 2 trailing bytes"},
  };
  for (const Row& row : rows) {
    // Describe works out the facts once and Meaning only puts them into words, so both languages
    // are checked against the same description.
    const protocol::Description d = protocol::Describe(golden::FromPairs(row.pairs), row.direction, row.cause);
    EXPECT_EQ(Meaning(d, Language::kChinese), row.chinese) << row.pairs;
    EXPECT_EQ(Meaning(d, Language::kEnglish), row.english) << row.pairs;
  }
}

// The mark belongs to the cause: it stands right after the cause's words and before the check
// byte's, since the check byte is computed and never guessed.
TEST(FrameWords, AnInferredCauseSaysSo) {
  protocol::Description d = protocol::Describe(golden::FromPairs(golden::kAck65), kOut, ZAVO_CAUSE_ACK);
  // Set by hand here, so the wording is tested apart from the code that does the inferring.
  d.causeInferred = true;
  EXPECT_EQ(Meaning(d, Language::kEnglish),
            "keypad 1 ack (address 101); answers its frame (inferred); check byte right");
  EXPECT_EQ(Meaning(d, Language::kChinese), "呼叫器1 应答 (地址101); 回应其报文 (推断); 校验正确");
}

// A delivery named by what the library told it did, by a guess from its
// bytes, or while its outcome is still to come; in both languages.
TEST(FrameWords, ADeliverysOutcomeAsToldGuessedOrAwaited) {
  // Address 66 is 102 in decimal, thus keypad 2, and the check byte is 66 + 01 = 67. These bytes
  // serve four rows below, reported, refused, guessed and awaited, so only the outcome can account
  // for the different sentences.
  const std::string recall2 = "FF 68 02 02 68 66 01 67 16";
  struct Case {
    std::string pairs;
    std::int32_t told;  // a ZAVO_OUTCOME_ value; 0 for a tap's guess, -1 for awaited
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {recall2, ZAVO_OUTCOME_REPORTED, "呼叫器2 重呼 (地址102); 上报呼叫器2 类型13; 校验正确",
       "keypad 2 recall (address 102); reported as caller 2, event kind 13; check byte right"},
      {recall2, ZAVO_OUTCOME_REFUSED, "呼叫器2 重呼 (地址102); 3.5秒内的重复, 已拒绝, 不上报; 校验正确",
       "keypad 2 recall (address 102); refused as a repeat within 3.5 s, not reported; check byte right"},
      {golden::kCall2, ZAVO_OUTCOME_REFUSED, "呼叫器2 呼叫 (地址102); 3.5秒内的重复, 已拒绝, 不上报; 校验正确",
       "keypad 2 call (address 102); refused as a repeat within 3.5 s, not reported; check byte right"},
      {golden::kLineKey1, ZAVO_OUTCOME_ANSWERED, "呼叫器1 按键 代码7 (地址101); 应答, 不上报; 校验正确",
       "keypad 1 key, code 7 (address 101); answered, not reported; check byte right"},
      {"01 02 03 04 05 06 07", ZAVO_OUTCOME_NO_FRAME, "非报文; 不处理", "not a frame; ignored"},
      {"FF 68", ZAVO_OUTCOME_SHORT, "不完整报文; 短数据: 重发显示",
       "truncated frame; short delivery: the displays are resent"},
      {recall2, 0, "呼叫器2 重呼 (地址102); 上报呼叫器2 类型13, 除非是3.5秒内的重复 (推断); 校验正确",
       "keypad 2 recall (address 102); reported as caller 2, event kind 13, unless a repeat within 3.5 s (inferred); "
       "check byte right"},
      {golden::kLineKey1, 0, "呼叫器1 按键 代码7 (地址101); 应答, 不上报 (推断); 校验正确",
       "keypad 1 key, code 7 (address 101); answered, not reported (inferred); check byte right"},
      {recall2, -1, "呼叫器2 重呼 (地址102); 校验正确", "keypad 2 recall (address 102); check byte right"},
  };
  for (const Case& c : cases) {
    protocol::Description d = protocol::Describe(golden::FromPairs(c.pairs), kIn);
    // The sign of told picks the route, which holds only while the ZAVO_OUTCOME_ values used in
    // the table are above 0; a value of 0 would be taken for a guess.
    if (c.told > 0) {
      d = protocol::WithOutcome(d, c.told);
    } else if (c.told == 0) {
      // A new Guesser for each row, so that nothing heard in an earlier row can sway the guess.
      // Even with no earlier call heard, the guess for a recall keeps its proviso about a repeat
      // within 3.5 s.
      protocol::Guesser tap;
      d = tap.Hear(golden::FromPairs(c.pairs), kIn, 0);
    } else {
      // Changes the description in place, where WithOutcome returns a new one. The sentence then
      // goes straight from the address to the check byte and claims nothing about reporting.
      protocol::AwaitOutcome(d);
    }
    // The failure message adds told because the same bytes stand in several rows.
    EXPECT_EQ(Meaning(d, Language::kChinese), c.chinese) << c.pairs << " " << c.told;
    EXPECT_EQ(Meaning(d, Language::kEnglish), c.english) << c.pairs << " " << c.told;
  }
}

TEST(FrameWords, DeviceAtNamesKeypadsFromAddress100) {
  using zavo::words::DeviceAt;
  using zavo::words::Language;
  // 99 and 100 are the two sides of the border. From 100 up the keypad number is the address less
  // 100, so 103 is keypad 3 and 255, the largest a byte holds, is keypad 155. Below 100 the name
  // stays a bare address.
  const struct {
    std::uint8_t address;
    const char* chinese;
    const char* english;
  } rows[] = {{0, "地址0", "address 0"},    {2, "地址2", "address 2"},    {99, "地址99", "address 99"},
              {100, "呼叫器0", "keypad 0"}, {103, "呼叫器3", "keypad 3"}, {255, "呼叫器155", "keypad 155"}};
  for (const auto& r : rows) {
    EXPECT_EQ(DeviceAt(r.address, Language::kChinese), r.chinese);
    EXPECT_EQ(DeviceAt(r.address, Language::kEnglish), r.english);
  }
}

TEST(Stamps, DatesAndTimesOfTheLibrarysLocalTime) {
  const struct {
    double localTime;
    const char* dateAndTime;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00.000"},
      {25569.0, "1970-01-01 00:00:00.000"},
      {46015.5 + 0.120 / 86400.0, "2025-12-24 12:00:00.120"},
      {45352.0 - 0.001 / 86400.0, "2024-02-29 23:59:59.999"},
      {45351.25, "2024-02-29 06:00:00.000"},
      {46378.0 + (5 * 3600 + 57 * 60 + 35.123) / 86400.0, "2026-12-22 05:57:35.123"},
      {45351.0 + 0.9999999, "2024-02-29 23:59:59.991"},
      {46378.0 + 0.99999999999, "2026-12-23 00:00:00.000"},  // rounds into the next day, not to 24:00
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateAndTime(c.localTime), c.dateAndTime);
    // The date and the space after it take 11 characters, so the rest is the time. TimeOfDay must
    // therefore round just as DateAndTime does: in the last row it gives 00:00:00.000 as well.
    EXPECT_EQ(TimeOfDay(c.localTime), std::string(c.dateAndTime).substr(11));
  }
  // The real clock allows only a range check, yet that catches a wrong epoch or unit: days counted
  // from 1970 would fall far below the range, and seconds far above it.
  const double now = LocalTimeNow();
  EXPECT_GT(now, 45000.0);  // after 2023
  EXPECT_LT(now, 80000.0);
}

#if !defined(_WIN32)
// The offset is the zone's at that local time, summer time included.
TEST(Stamps, Iso8601CarriesTheOffsetFromUtc) {
  const char* saved = std::getenv("TZ");
  // Copied before the first setenv, which may overwrite or free the text saved points to. After
  // that saved is only compared with null, to tell whether TZ was set at all.
  const std::string previous = saved != nullptr ? saved : "";
  // A POSIX rule spelled out in full needs no zone database on the machine. Its sign runs against
  // ISO 8601: CET-1 lies one hour east of UTC and prints as +01:00. Summer time runs from the last
  // Sunday of March to the last Sunday of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library read TZ again; without it a conversion may keep using the former zone.
  tzset();
  EXPECT_EQ(Iso8601(46378.0 + (5 * 3600 + 57 * 60 + 35.123) / 86400.0), "2026-12-22T05:57:35.123+01:00");
  // 182 days before 2026-12-22, so in summer time: the offset must come from the stamped date and
  // not from the day the test runs.
  EXPECT_EQ(Iso8601(46196.5), "2026-06-23T12:00:00.000+02:00");
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  // The same 46378.25 is 06:00 here and in the next zone. The number already is local time, so a
  // change of zone alters the offset and never the clock reading.
  EXPECT_EQ(Iso8601(46378.25), "2026-12-22T06:00:00.000-05:00");
  // The angle brackets let a zone name hold a sign and digits. The half hour checks that the
  // offset's minutes are written, not just its hours.
  setenv("TZ", "<+0530>-5:30", 1);
  tzset();
  EXPECT_EQ(Iso8601(46378.25), "2026-12-22T06:00:00.000+05:30");
  // TZ belongs to the whole process, so it is put back for the tests that follow. The checks above
  // are EXPECT and not ASSERT, so a failed one still reaches this point.
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
#endif

}  // namespace
}  // namespace zavo::words
