// What the tool prints for a frame, a call and a time, and that its JSON
// lines stay valid whatever bytes they carry.
#include "line_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden_frames.h"

namespace zavo::cli {
namespace {

using golden::FromPairs;
using protocol::Direction;
using ::testing::HasSubstr;

std::string MeaningOf(const std::string& pairs, Direction direction) {
  return Meaning(protocol::Describe(FromPairs(pairs), direction));
}

TEST(ToolLineText, MeaningOfEachFrame) {
  struct Case {
    std::string pairs;
    Direction direction;
    std::string meaning;
  };
  const auto out = Direction::kToDevices;
  const auto in = Direction::kFromDevices;
  const std::vector<Case> cases = {
      {golden::kDisplay1, out, "display to keypad 1: waiting 05, number 0123"},
      {golden::kClear1, out, "clear number on keypad 1: waiting 00"},
      {golden::kSound1, out, "sound on keypad 1"},
      {golden::kAck65, out, "acknowledge to keypad 1"},
      {golden::kConfirmE5, out, "call confirm to keypad 1"},
      {golden::kAck01, out, "acknowledge to new caller 1 (its own number)"},
      {golden::kConfirm81, out, "call confirm to new caller 1 (its own number)"},
      {golden::kEvaluate2, out, "evaluator 2 prompt: please rate"},
      {golden::kWelcome2, out, "evaluator 2 prompt: welcome"},
      {golden::kLine1, out, "evaluator 1 prompt: keep behind the one-metre line"},
      {golden::kRecall1, in, "keypad 1 recall"},
      {golden::kCall2, in, "keypad 2 call"},
      {golden::kStatus1, in, "keypad 1 key 19 (code 2: answered, not reported)"},
      // The same bytes with a broken check byte, and with a second frame behind.
      {"FF 68 02 02 68 65 01 67 16", in, "keypad 1 recall; check byte 67 wrong, expected 66"},
      {"FF 68 02 02 68 65 01 66 15", in, "keypad 1 recall; end byte is not 16"},
      {golden::kRecall1 + " FF 68", in, "keypad 1 recall; 2 trailing bytes"},
      {"FF 68 08 08 68 65 02", out, "truncated frame"},
      {"00 FF 68 02 02 68 65 01 66 16", in, "not a frame"},
      {"FF 68 02 02 68 65 07 6C 16", out, "unknown frame to keypad 1, command 07"},
  };
  for (const Case& c : cases) EXPECT_EQ(MeaningOf(c.pairs, c.direction), c.meaning) << c.pairs;
}

TEST(ToolLineText, JsonStringsEscapeWhatJsonForbids) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      {"地址:1重呼0号", "\"地址:1重呼0号\""},  // UTF-8 passes as it is
      // Stray bytes and cut sequences become code points, never raw bytes.
      {"\xFF\xFE", "\"\\u00FF\\u00FE\""},
      {"\xE5\x9C", "\"\\u00E5\\u009C\""},
      {"\xC0\xAF", "\"\\u00C0\\u00AF\""},  // overlong '/'
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(ToolLineText, FrameAndEventLines) {
  const double at = 46015.5;
  FrameLine frame{at, "out", FromPairs(golden::kAck65), Direction::kToDevices};
  EXPECT_EQ(FrameText(frame, false), "12:00:00.000  out     FF 68 02 02 68 65 01 66 16  acknowledge to keypad 1");
  EXPECT_EQ(FrameJson(frame),
            "{\"time\":\"2025-12-24 12:00:00.000\",\"type\":\"frame\",\"dir\":\"out\","
            "\"hex\":\"FF 68 02 02 68 65 01 66 16\",\"kind\":\"ack\",\"address\":101,\"check_ok\":true,"
            "\"meaning\":\"acknowledge to keypad 1\"}");

  const EventLine event{at, 1, 13, 0, 0};
  EXPECT_EQ(EventText(event, true), "2025-12-24 12:00:00.000  event   地址:1重呼0号");
  EXPECT_THAT(EventJson(event),
              HasSubstr("\"caller\":1,\"kind\":13,\"value3\":0,\"value4\":0,\"line\":\"地址:1重呼0号\""));
}

}  // namespace
}  // namespace zavo::cli
