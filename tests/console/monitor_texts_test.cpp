/*
 * Checks the wording, hex and time formatting the monitor puts in its rows. Descriptions filled in
 * by hand pin the Chinese text for each kind and fault without any frame being parsed; the golden
 * frames then go through the protocol's Describe first, so both stages must agree. The time cases
 * run one table through DateAndTime and TimeOfDay. The tests share no state and can run in any
 * order.
 */
#include "monitor_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

using zavo::protocol::Description;
using zavo::protocol::FrameKind;

// A keypad's address is its caller number plus 100: caller 1 gives 101 (0x65). Both check flags
// start true, so a case that clears one gets just that fault in its text.
Description Keypad(FrameKind kind, int32_t caller) {
  Description d;
  d.kind = kind;
  d.address = static_cast<uint8_t>(caller + 100);
  d.caller = caller;
  d.checkOk = true;
  d.endOk = true;
  return d;
}

// An evaluator's number is its address, with no offset: evaluator 2 is address 2.
Description Evaluator(FrameKind kind, int32_t number) {
  Description d;
  d.kind = kind;
  d.address = static_cast<uint8_t>(number);
  d.evaluator = number;
  d.checkOk = true;
  d.endOk = true;
  return d;
}

TEST(DescribeInChinese, EveryKindInTheConsolesWords) {
  Description display = Keypad(FrameKind::kDisplay, 1);
  display.waiting = "05";
  display.number = "0123";
  Description cleared = Keypad(FrameKind::kClearNumber, 2);
  cleared.waiting = "05";
  cleared.number = "----";
  Description key = Keypad(FrameKind::kKeypadKey, 1);
  key.code = 3;
  // The kind is kUnknown here too, yet a rating is expected: the evaluator and value fields choose
  // the words, not the kind alone.
  Description answer = Evaluator(FrameKind::kUnknown, 2);
  answer.value = 3;
  Description unknown = Keypad(FrameKind::kUnknown, 1);
  unknown.command = 0x2A;
  Description badCheck = Keypad(FrameKind::kKeypadRecall, 1);
  badCheck.checkOk = false;
  Description trailing = Keypad(FrameKind::kAck, 1);
  trailing.trailing = 3;
  Description badEnd = Evaluator(FrameKind::kEvaluatePrompt, 2);
  badEnd.endOk = false;
  Description truncated;
  truncated.kind = FrameKind::kTruncated;

  const struct {
    Description description;
    const char* text;
  } cases[] = {
      {display, "呼叫器1 显示: 等待05 号码0123"},
      {cleared, "呼叫器2 清除号码: 等待05"},
      {Keypad(FrameKind::kSound, 1), "呼叫器1 响铃"},
      {Keypad(FrameKind::kAck, 1), "呼叫器1 应答"},
      {Keypad(FrameKind::kCallConfirm, 1), "呼叫器1 呼叫确认"},
      {Keypad(FrameKind::kKeypadRecall, 1), "呼叫器1 重呼"},
      {Keypad(FrameKind::kKeypadCall, 2), "呼叫器2 呼叫"},
      {key, "呼叫器1 按键 代码3"},
      {Evaluator(FrameKind::kEvaluatePrompt, 2), "评价器2 请评价"},
      {Evaluator(FrameKind::kWelcomePrompt, 2), "评价器2 欢迎光临"},
      {Evaluator(FrameKind::kLinePrompt, 2), "评价器2 1米线"},
      {answer, "评价器2 评价结果 3"},
      {unknown, "未知报文 呼叫器1 命令2A"},
      {badCheck, "呼叫器1 重呼 校验错"},
      {trailing, "呼叫器1 应答 多余字节 3"},
      {badEnd, "评价器2 请评价 结束符错"},
      {truncated, "不完整报文"},
      {Description{}, "非报文"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeInChinese(c.description), c.text);
}

TEST(MonitorTexts, HexAndTimes) {
  // The explicit length keeps the zero byte, which would otherwise end the string after two bytes.
  EXPECT_EQ(HexBytes(std::string("\xFF\x68\x00\x0a", 4)), "FF 68 00 0A");
  EXPECT_EQ(HexBytes(""), "");
  // Times are days since 1899-12-30 with the time as a fraction: .25 is 06:00. Milliseconds are
  // rounded: 0.9999999 of a day is 86399.99136 s, shown as 23:59:59.991.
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
    // Skips the ten characters of the date and the space.
    EXPECT_EQ(TimeOfDay(c.localTime), std::string(c.dateAndTime).substr(11));
  }
}

TEST(MonitorTexts, NowIsTheLocalDateAndTime) {
  const double now = LocalTimeNow();
  // The bounds also catch a wrong epoch or unit: days since 1970 would be near 20,000, seconds far
  // above 80,000.
  EXPECT_GT(now, 45000.0);  // after 2023
  EXPECT_LT(now, 80000.0);
}

}  // namespace
}  // namespace pelmo

#include "golden_frames.h"

namespace pelmo {
namespace {

// The protocol's own description of the shared golden frames, in the
// monitor's words: what a technician reads beside each frame on the line.
TEST(DescribeInChinese, TheGoldenFramesAsTheMonitorShowsThem) {
  using zavo::protocol::Direction;
  namespace g = zavo::golden;
  // Direction matters because FF 68 02 02 68 65 01 66 16 is an acknowledgement going out and a
  // recall coming in. The check byte is the sum of the data bytes, 65 + 01 = 66, so 67 reads as a
  // wrong check. The truncated frame announces eight data bytes but carries two.
  const struct {
    std::string pairs;
    Direction direction;
    const char* text;
  } cases[] = {
      {g::kDisplay1, Direction::kToDevices, "呼叫器1 显示: 等待05 号码0123"},
      {g::kClear1, Direction::kToDevices, "呼叫器1 清除号码: 等待00"},
      {g::kSound1, Direction::kToDevices, "呼叫器1 响铃"},
      {g::kAck65, Direction::kToDevices, "呼叫器1 应答"},
      {g::kConfirmE5, Direction::kToDevices, "呼叫器1 呼叫确认"},
      {g::kEvaluate2, Direction::kToDevices, "评价器2 请评价"},
      {g::kWelcome2, Direction::kToDevices, "评价器2 欢迎光临"},
      {g::kLine1, Direction::kToDevices, "评价器1 1米线"},
      {g::kRecall1, Direction::kFromDevices, "呼叫器1 重呼"},
      {g::kCall2, Direction::kFromDevices, "呼叫器2 呼叫"},
      {"FF 68 02 02 68 65 01 67 16", Direction::kFromDevices, "呼叫器1 重呼 校验错"},
      {g::kRecall1 + " 00 00 00", Direction::kFromDevices, "呼叫器1 重呼 多余字节 3"},
      {"FF 68 08 08 68 65 02", Direction::kToDevices, "不完整报文"},
      {"00 12 FF", Direction::kFromDevices, "非报文"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeInChinese(zavo::protocol::Describe(g::FromPairs(c.pairs), c.direction)), c.text) << c.pairs;
  }
}

}  // namespace
}  // namespace pelmo
