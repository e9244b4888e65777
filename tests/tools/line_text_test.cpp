// What the tool prints for a frame, a call and a time, and that its JSON
// lines stay valid whatever bytes they carry. The words of a frame have
// their table with the shared words.
#include "line_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe.h"
#include "golden_frames.h"
#include "line_stats.h"
#include "stats_report.h"

namespace zavo::cli {
namespace {

using golden::FromPairs;
using protocol::Direction;
using ::testing::HasSubstr;
using ::testing::Not;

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

// The time of a JSON line in ISO 8601 with the local offset from UTC,
// "2025-12-24T12:00:00.000+01:00": the text up to the offset, and whether
// an offset of that form follows.
std::string JsonTime(const std::string& json, bool& offsetOk) {
  const std::string key = "\"time\":\"";
  const std::size_t start = json.find(key) + key.size();
  const std::string time = json.substr(start, 23);
  const std::string zone = json.substr(start + 23, 7);
  offsetOk = zone.size() == 7 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && zone[6] == '"';
  return time;
}

TEST(ToolLineText, FrameAndEventLines) {
  const double at = 46015.5;
  const std::string ack = FromPairs(golden::kAck65);
  const FrameLine frame{at, "out", ack, protocol::Describe(ack, Direction::kToDevices, ZAVO_CAUSE_ACK)};
  EXPECT_EQ(FrameText(frame, false),
            "12:00:00.000  out     FF 68 02 02 68 65 01 66 16  keypad 1 ack (address 101); answers its frame; check "
            "byte right");
  const std::string json = FrameJson(frame);
  EXPECT_THAT(json, HasSubstr("\"type\":\"frame\",\"dir\":\"out\",\"hex\":\"FF 68 02 02 68 65 01 66 16\",\"kind\":"
                              "\"ack\",\"address\":101,\"cause\":\"ack\",\"check_ok\":true,\"meaning\":\"keypad 1 ack "
                              "(address 101); answers its frame; check byte right\"}"));
  bool offsetOk = false;
  EXPECT_EQ(JsonTime(json, offsetOk), "2025-12-24T12:00:00.000");
  EXPECT_TRUE(offsetOk) << json;

  // A tap's guess says that it is one; deliveries carry no cause.
  FrameLine heard = frame;
  heard.description.causeInferred = true;
  EXPECT_THAT(FrameJson(heard), HasSubstr("\"cause\":\"ack\",\"cause_inferred\":true,"));
  const FrameLine delivery{at, "in", ack, protocol::Describe(ack, Direction::kFromDevices)};
  EXPECT_THAT(FrameJson(delivery), Not(HasSubstr("\"cause\"")));
  // The line's echo of that acknowledgement says so, though its bytes are
  // keypad 1's recall.
  const FrameLine echo{at, "echo", ack, protocol::Describe(ack, Direction::kFromDevices, ZAVO_CAUSE_ECHO)};
  EXPECT_EQ(FrameText(echo, false),
            "12:00:00.000  echo    FF 68 02 02 68 65 01 66 16  keypad 1 ack (address 101); echo of the library's own "
            "bytes on the line, not handled; check byte right");
  EXPECT_THAT(FrameJson(echo), HasSubstr("\"dir\":\"echo\",\"hex\":\"FF 68 02 02 68 65 01 66 16\",\"kind\":\"ack\","
                                         "\"address\":101,\"cause\":\"echo\","));

  const EventLine event{at, 1, 13, 0, 0};
  EXPECT_EQ(EventText(event, true), "2025-12-24 12:00:00.000  event   地址:1重呼0号");
  EXPECT_THAT(EventJson(event),
              HasSubstr("\"caller\":1,\"kind\":13,\"value3\":0,\"value4\":0,\"line\":\"地址:1重呼0号\""));
  EXPECT_EQ(JsonTime(EventJson(event), offsetOk), "2025-12-24T12:00:00.000");
  EXPECT_TRUE(offsetOk);
}

// The statistics say that the line echoes only once it did: the table of
// a line without echo is as it always was.
TEST(ToolLineText, StatisticsSayTheLineEchoesOnceItDid) {
  LineStats stats;
  const std::string ack = FromPairs(golden::kAck65);
  stats.Add(protocol::Describe(ack, Direction::kToDevices, ZAVO_CAUSE_ACK), ack.size(), 46015.5);
  EXPECT_THAT(StatsText(stats), Not(HasSubstr("echo")));
  EXPECT_THAT(StatsJson(stats), Not(HasSubstr("echo")));
  stats.Add(protocol::Describe(ack, Direction::kFromDevices, ZAVO_CAUSE_ECHO), ack.size(), 46015.5);
  EXPECT_THAT(StatsText(stats), HasSubstr("\nthe line echoes: 1 of the library's own frames came back (dropped), first "
                                          "12:00:00.000, last 12:00:00.000  <- echo\n"));
  EXPECT_THAT(StatsJson(stats), HasSubstr(",\"echoes\":1,\"echo_first_seen\":\"2025-12-24T12:00:00.000"));
  EXPECT_EQ(stats.devices().at(101).framesIn, 0) << "the echo is no frame of keypad 1's";
}

}  // namespace
}  // namespace zavo::cli
