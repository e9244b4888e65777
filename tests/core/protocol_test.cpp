// The protocol module: the builders against the golden frames, and the
// description of byte strings both ways along the line.
#include "protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "golden_frames.h"

namespace zavo::protocol {
namespace {

const char* KindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kNotFrame:
      return "not-frame";
    case FrameKind::kTruncated:
      return "truncated";
    case FrameKind::kDisplay:
      return "display";
    case FrameKind::kClearNumber:
      return "clear-number";
    case FrameKind::kSound:
      return "sound";
    case FrameKind::kAck:
      return "ack";
    case FrameKind::kCallConfirm:
      return "call-confirm";
    case FrameKind::kEvaluatePrompt:
      return "evaluate-prompt";
    case FrameKind::kWelcomePrompt:
      return "welcome-prompt";
    case FrameKind::kLinePrompt:
      return "line-prompt";
    case FrameKind::kKeypadRecall:
      return "recall";
    case FrameKind::kKeypadCall:
      return "call";
    case FrameKind::kKeypadKey:
      return "key";
    case FrameKind::kUnknown:
      return "unknown";
  }
  return "?";
}

// A description as one line, so a table row states all of it and a failure
// shows every field at once. Fields that do not apply are left out.
std::string Summary(const Description& d, std::size_t size) {
  std::string s = KindName(d.kind);
  if (d.frameLength != 0) s += " len=" + std::to_string(d.frameLength);
  if (d.trailing != 0) s += " +" + std::to_string(d.trailing);
  if (size > 5) s += " a=" + HexPair(d.address);
  if (d.caller) s += " caller=" + std::to_string(*d.caller);
  if (d.evaluator) s += " evaluator=" + std::to_string(*d.evaluator);
  if (d.greeting) s += " greeting";
  if (d.code != 0) s += " code=" + std::to_string(d.code);
  if (!d.waiting.empty() || !d.number.empty()) s += " show=" + d.waiting + "/" + d.number;
  if (d.value) s += " value=" + HexPair(*d.value);
  if (d.frameLength != 0) {
    s += d.checkOk ? " check" : " check " + HexPair(d.checkByte) + "!=" + HexPair(d.expectedCheckByte);
    if (!d.endOk) s += " bad-end";
  }
  return s;
}

struct Case {
  std::string pairs;
  std::string expected;
};

void ExpectDescriptions(Direction direction, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const zavo::Bytes bytes = golden::FromPairs(c.pairs);
    const Description d = Describe(bytes, direction);
    EXPECT_EQ(d.direction, direction);
    EXPECT_EQ(Summary(d, bytes.size()), c.expected) << c.pairs;
  }
}

TEST(Builders, LayOutTheGoldenFrames) {
  const std::pair<zavo::Bytes, std::string> cases[] = {
      {DisplayFrame(0x65, 5, 123), golden::kDisplay1},
      {DisplayFrame(0xC8, 99, 9999), golden::kDisplay200Nines},
      {ClearNumberFrame(0x65, 0), golden::kClear1},
      {ClearNumberFrame(0x65, 1234), "FF 68 08 08 68 65 02 03 04 0A 0A 0A 0A 96 16"},  // the last two digits
      {SoundFrame(0x65), golden::kSound1},
      {AckFrame(0x65), golden::kAck65},
      {AckFrame(0x01), golden::kAck01},
      {CallConfirmFrame(0x65), golden::kConfirmE5},
      {CallConfirmFrame(0x01), golden::kConfirm81},
      {CallConfirmFrame(0x81), "FF 68 03 03 68 01 02 05 08 16"},  // wraps within the byte
      {EvaluatePromptFrame(2), golden::kEvaluate2},
      {WelcomePromptFrame(2), golden::kWelcome2},
      {LinePromptFrame(1), golden::kLine1},
      {RecallFrame(0x65), golden::kRecall1},
      {KeyFrame(0x66, kArgCall), golden::kCall2},
      {KeyFrame(0x65, 0x19), golden::kStatus1},
      {EvaluatorAnswerFrame(3, 0x19), golden::kAnswer3},
  };
  for (const auto& [built, pairs] : cases) EXPECT_EQ(HexPairs(built), pairs);
}

TEST(Builders, KeypadAddressIsTheLowByteOfNumberPlus100) {
  const std::pair<std::int32_t, int> cases[] = {{0, 100},     {1, 0x65},    {kKeypadLast, 0xFF}, {156, 0x00},
                                                {-100, 0x00}, {-101, 0xFF}, {INT_MAX, 0x63}};
  for (const auto& [number, address] : cases) EXPECT_EQ(KeypadAddress(number), address) << number;
}

TEST(Describe, WrittenFrames) {
  ExpectDescriptions(
      Direction::kToDevices,
      {
          {golden::kDisplay1, "display len=15 a=65 caller=1 show=05/0123 check"},
          {golden::kDisplay200Nines, "display len=15 a=C8 caller=100 show=99/9999 check"},
          {golden::kClear1, "clear-number len=15 a=65 caller=1 show=00/---- check"},
          {"FF 68 08 08 68 65 02 0A 0B 00 0A 02 03 8B 16", "display len=15 a=65 caller=1 show=-?/0-23 check"},
          {"FF 68 08 08 68 00 02 00 05 00 01 02 03 0D 16", "display len=15 a=00 caller=-100 show=05/0123 check"},
          {golden::kSound1, "sound len=9 a=65 caller=1 check"},
          {golden::kAck65, "ack len=9 a=65 caller=1 check"},
          {golden::kConfirmE5, "call-confirm len=10 a=65 caller=1 check"},
          // A new caller greeted under its own number's low byte.
          {golden::kAck01, "ack len=9 a=01 caller=1 greeting check"},
          {golden::kConfirm81, "call-confirm len=10 a=01 caller=1 greeting check"},
          // Evaluator prompts: a fixed check byte is right, the sum is not.
          {golden::kEvaluate2, "evaluate-prompt len=10 a=02 evaluator=2 check"},
          {golden::kWelcome2, "welcome-prompt len=10 a=02 evaluator=2 check"},
          {golden::kLine1, "line-prompt len=11 a=01 evaluator=1 check"},
          {"FF 68 03 03 68 02 01 0B 0E 16", "evaluate-prompt len=10 a=02 evaluator=2 check 0E!=0D"},
          // Faults.
          {"FF 68 02 02 68 65 01 67 16", "ack len=9 a=65 caller=1 check 67!=66"},
          {"FF 68 02 02 68 65 01 66 17", "ack len=9 a=65 caller=1 check bad-end"},
          {golden::kAck65 + " " + golden::kConfirmE5, "ack len=9 +10 a=65 caller=1 check"},
          {"FF 68 02 02 68 65 07 6C 16", "unknown len=9 a=65 check"},
          {"FF 68 00 00 68 00 16", "unknown len=7 a=00 check"},
          {"FF 68 08 08 68 65 02 00", "truncated a=65"},
          {"FF 68", "truncated"},
          {"FF", "not-frame"},
          {"FF 68 02 03 68 65 01 66 16", "not-frame a=65"},
          {"01 02 03", "not-frame"},
          {"", "not-frame"},
      });
}

TEST(Describe, ReceivedFramesCarryTheLinkFormsCode) {
  ExpectDescriptions(
      Direction::kFromDevices,
      {
          // The acknowledgement's bytes, from a keypad: a recall.
          {golden::kRecall1, "recall len=9 a=65 caller=1 code=1 check"},
          {"FF 68 03 03 68 65 01 0D 73 16", "recall len=10 a=65 caller=1 code=1 value=0D check"},
          {golden::kCall2, "call len=10 a=66 caller=2 code=6 value=0C check"},
          {golden::kStatus1, "key len=10 a=65 caller=1 code=2 value=19 check"},
          {"FF 68 03 03 68 65 01 14 7A 16", "key len=10 a=65 caller=1 code=3 value=14 check"},
          {"FF 68 03 03 68 65 01 12 78 16", "key len=10 a=65 caller=1 code=4 value=12 check"},
          {"FF 68 03 03 68 65 01 0B 71 16", "key len=10 a=65 caller=1 code=5 value=0B check"},
          {golden::kLineKey1, "key len=11 a=65 caller=1 code=7 check"},
          {"FF 68 04 04 68 65 01 01 0F 12 16", "key len=11 a=65 caller=1 code=7 check"},  // the prompt's fixed byte
          {golden::kAnswer3, "key len=10 a=03 caller=-97 code=2 value=19 check"},
          // Whatever the command byte says, two user-data bytes are a recall.
          {golden::kSound1, "recall len=9 a=65 caller=1 code=1 check"},
          {"FF 68 03 03 68 65 01 0E 74 16", "unknown len=10 a=65 caller=1 code=100 value=0E check"},
          {golden::kDisplay1, "unknown len=15 a=65 caller=1 code=100 check"},
          {"FF 68 02 02 68 00 01 01 16", "recall len=9 a=00 caller=-100 code=1 check"},
          // Faults. The link form still answers what begins FF 68 and has six bytes.
          {"FF 68 02 02 68 65 01 67 16", "recall len=9 a=65 caller=1 code=1 check 67!=66"},
          {golden::kRecall1 + golden::kRecall2, "recall len=9 +9 a=65 caller=1 code=1 check"},
          {"FF 68 03 03 68 65", "truncated a=65 caller=1 code=100"},
          {"FF 68 04 04 68 65 01 01", "truncated a=65 caller=1 code=100"},
          {"FF 68 02 02 68", "truncated"},  // too short: the library resends the displays
          {"FF 68 02 03 68 65 01 66 16", "not-frame a=65 caller=1 code=1"},
          {"00 " + golden::kRecall1, "not-frame a=68"},
          {"01 02 03 04 05 06", "not-frame a=06"},
          {"", "not-frame"},
      });
}

}  // namespace
}  // namespace zavo::protocol
