// The protocol module: the classification the link form acts on, the
// builders against the golden frames, the description of byte strings both
// ways along the line, the frame splitter and the sniffer's guesses.
#include "protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "describe.h"
#include "frame_splitter.h"
#include "golden_frames.h"
#include "guesser.h"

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
  if (d.device == Device::kEvaluatorOrNewCaller) s += " evaluator-or-new-caller";
  if (d.code != 0) s += " code=" + std::to_string(d.code);
  if (d.outcome == Outcome::kReported) s += " reported=" + std::to_string(d.eventKind);
  if (d.outcome == Outcome::kAnswered) s += " answered";
  if (d.outcome == Outcome::kResendDisplays) s += " resend";
  if (d.outcome == Outcome::kIgnored) s += " ignored";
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
  std::int32_t cause = ZAVO_CAUSE_NONE;
};

void ExpectDescriptions(Direction direction, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const zavo::Bytes bytes = golden::FromPairs(c.pairs);
    const Description d = Describe(bytes, direction, c.cause);
    EXPECT_EQ(d.direction, direction);
    EXPECT_EQ(Summary(d, bytes.size()), c.expected) << c.pairs;
  }
}

TEST(ParseFrameText, ClassifiesKeypadFrames) {
  struct Row {
    std::string text;
    bool ok;
    int address;
    int code;
  };
  const Row cases[] = {
      {BytesToHexText(golden::FromPairs(golden::kRecall1)), true, 0x65, 1},
      {"FF680303686501"
       "0D"
       "7316",
       true, 0x65, 1},
      {"FF680303686501"
       "19"
       "0016",
       true, 0x65, 2},
      {"FF680303686501"
       "14"
       "0016",
       true, 0x65, 3},
      {"FF680303686501"
       "12"
       "0016",
       true, 0x65, 4},
      {"FF680303686501"
       "0B"
       "0016",
       true, 0x65, 5},
      {"FF680303686601"
       "0C"
       "0016",
       true, 0x66, 6},
      {"FF680303686501"
       "0E"
       "0016",
       true, 0x65, 100},
      {"FF68040468650101"
       "0F"
       "0016",
       true, 0x65, 7},
      {"FF68040468650101"
       "0E"
       "0016",
       true, 0x65, 100},
      {BytesToHexText(golden::FromPairs(golden::kDisplay1)), true, 0x65, 100},
      {"FF6802026800016616", true, 0x00, 1},
      // Short frames: missing offsets read as 0, so they classify as 100.
      {"FF6803036865", true, 0x65, 100},
      {"FF680303686501", true, 0x65, 100},
      {"FF680404686501", true, 0x65, 100},
      {"FF6804046865010116", true, 0x65, 100},
      // Not a frame: the head must come first.
      {"00FF6802026865016616", false, 0, 0},
      {"FE6802026865016616", false, 0, 0},
      {"ff6802026865016616", false, 0, 0},
  };
  for (const Row& c : cases) {
    const ParsedFrame p = ParseFrameText(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(p.address, c.address) << c.text;
    EXPECT_EQ(p.code, c.code) << c.text;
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
          {"FF 68 08 08 68 00 02 00 05 00 01 02 03 0D 16", "display len=15 a=00 evaluator=0 show=05/0123 check"},
          {golden::kSound1, "sound len=9 a=65 caller=1 check"},
          {golden::kAck65, "ack len=9 a=65 caller=1 check"},
          {golden::kConfirmE5, "call-confirm len=10 a=65 caller=1 check"},
          // Below address 100 the bytes alone do not tell the answer to
          // evaluator 1 from the greeting of new caller 1; the cause does.
          {golden::kAck01, "ack len=9 a=01 evaluator-or-new-caller check"},
          {golden::kConfirm81, "call-confirm len=10 a=01 evaluator-or-new-caller check"},
          {golden::kAck01, "ack len=9 a=01 caller=1 check", ZAVO_CAUSE_NEW_CALLER},
          {golden::kConfirm81, "call-confirm len=10 a=01 caller=1 check", ZAVO_CAUSE_NEW_CALLER},
          {golden::kAck01, "ack len=9 a=01 evaluator=1 check", ZAVO_CAUSE_ACK},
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
          {golden::kRecall1, "recall len=9 a=65 caller=1 code=1 reported=13 check"},
          {"FF 68 03 03 68 65 01 0D 73 16", "recall len=10 a=65 caller=1 code=1 reported=13 value=0D check"},
          {golden::kCall2, "call len=10 a=66 caller=2 code=6 reported=12 value=0C check"},
          {golden::kStatus1, "key len=10 a=65 caller=1 code=2 answered value=19 check"},
          {"FF 68 03 03 68 65 01 14 7A 16", "key len=10 a=65 caller=1 code=3 answered value=14 check"},
          {"FF 68 03 03 68 65 01 12 78 16", "key len=10 a=65 caller=1 code=4 answered value=12 check"},
          {"FF 68 03 03 68 65 01 0B 71 16", "key len=10 a=65 caller=1 code=5 answered value=0B check"},
          {golden::kLineKey1, "key len=11 a=65 caller=1 code=7 answered check"},
          {"FF 68 04 04 68 65 01 01 0F 12 16",
           "key len=11 a=65 caller=1 code=7 answered check"},  // the prompt's fixed byte
          {golden::kAnswer3, "key len=10 a=03 caller=-97 evaluator=3 code=2 answered value=19 check"},
          // Whatever the command byte says, two user-data bytes are a recall.
          {golden::kSound1, "recall len=9 a=65 caller=1 code=1 reported=13 check"},
          {"FF 68 03 03 68 65 01 0E 74 16", "unknown len=10 a=65 caller=1 code=100 reported=0 value=0E check"},
          {golden::kDisplay1, "unknown len=15 a=65 caller=1 code=100 reported=0 check"},
          {"FF 68 02 02 68 00 01 01 16", "recall len=9 a=00 caller=-100 evaluator=0 code=1 reported=13 check"},
          // Faults. The link form still answers what begins FF 68 and has six bytes.
          {"FF 68 02 02 68 65 01 67 16", "recall len=9 a=65 caller=1 code=1 reported=13 check 67!=66"},
          {golden::kRecall1 + golden::kRecall2, "recall len=9 +9 a=65 caller=1 code=1 reported=13 check"},
          {"FF 68 03 03 68 65", "truncated a=65 caller=1 code=100 reported=0"},
          {"FF 68 04 04 68 65 01 01", "truncated a=65 caller=1 code=100 reported=0"},
          {"FF 68 02 02 68", "truncated resend"},  // too short: the library resends the displays
          {"FF 68 02 03 68 65 01 66 16", "not-frame a=65 caller=1 code=1 reported=13"},
          {"00 " + golden::kRecall1, "not-frame a=68 ignored"},
          {"01 02 03 04 05 06", "not-frame a=06 ignored"},
          {"", "not-frame resend"},
      });
}

using Piece = FrameSplitter::Piece;
constexpr std::int64_t kMs = 1'000'000;

std::string Hex(std::string_view pairs) {
  return golden::FromPairs(pairs);
}

// A piece as "<kind> <first byte ms> <hex>", so a table states all of it.
std::string Shown(const Piece& p) {
  const char* kind = p.kind == Piece::Kind::kFrame     ? "frame"
                     : p.kind == Piece::Kind::kGarbage ? "garbage"
                                                       : "incomplete";
  return std::string(kind) + " " + std::to_string(p.firstByteNs / kMs) + " " + HexPairs(p.bytes);
}

struct Read {
  std::int64_t atMs;
  std::string pairs;  // empty: the line is idle at atMs
};

// Feeds the reads in order and ends with a long silence.
std::vector<std::string> Split(const std::vector<Read>& reads) {
  FrameSplitter splitter;
  std::vector<std::string> pieces;
  const auto take = [&](const std::vector<Piece>& got) {
    for (const Piece& p : got) pieces.push_back(Shown(p));
  };
  std::int64_t last = 0;
  for (const Read& read : reads) {
    take(read.pairs.empty() ? splitter.Idle(read.atMs * kMs) : splitter.Feed(Hex(read.pairs), read.atMs * kMs));
    last = read.atMs;
  }
  take(splitter.Idle((last + 1000) * kMs));
  EXPECT_FALSE(splitter.HasPending());
  return pieces;
}

TEST(FrameSplitter, CutsTheStreamIntoFramesAndSetsStrayBytesAside) {
  const std::string ack = golden::kAck65;
  const std::string confirm = golden::kConfirmE5;
  struct Row {
    const char* name;
    std::vector<Read> reads;
    std::vector<std::string> pieces;
  };
  const std::vector<Row> cases = {
      {"back to back",
       {{0, ack + " " + confirm + " " + golden::kDisplay1}},
       {"frame 0 " + ack, "frame 0 " + confirm, "frame 0 " + golden::kDisplay1}},
      {"noise before, between and after",
       {{0, "00 12 " + ack + " AA"}, {5, confirm + " 7E"}},
       {"garbage 0 00 12", "frame 0 " + ack, "garbage 0 AA", "frame 5 " + confirm, "garbage 5 7E"}},
      {"FF not followed by 68", {{0, "FF FF 00 " + ack}}, {"garbage 0 FF FF 00", "frame 0 " + ack}},
      {"unequal lengths", {{0, "FF 68 02 03 68 " + ack}}, {"garbage 0 FF 68 02 03 68", "frame 0 " + ack}},
      {"wrong end byte",
       {{0, "FF 68 02 02 68 65 01 66 17 " + ack}},
       {"garbage 0 FF 68 02 02 68 65 01 66 17", "frame 0 " + ack}},
      // A read returns many bytes at once: each frame began when the one
      // before had gone over the line (9 bytes, about 9.4 ms), never after
      // its bytes were read.
      {"dated by the line's speed",
       {{0, "FF 68"}, {40, "02 02 68 65 01 66 16 " + ack + " " + confirm}},
       {"frame 0 " + golden::kRecall1, "frame 9 " + ack, "frame 18 " + confirm}},
      {"never after the read",
       {{0, "FF 68"}, {5, "02 02 68 65 01 66 16 " + ack}},
       {"frame 0 " + golden::kRecall1, "frame 5 " + ack}},
      {"split across reads",
       {{0, "FF 68 08 08 68 65"}, {20, "02 00 05 00 01"}, {40, "02 03 72 16"}},
       {"frame 0 " + golden::kDisplay1}},
      {"a head cut after its first byte",
       {{0, "FF"}, {10, "68 02 02 68 65 01 66 16"}},
       {"frame 0 " + golden::kRecall1}},
      // More than 100 ms of silence ends a burst: a frame cut short comes
      // out as it is, and what follows starts afresh.
      {"silence ends a short frame",
       {{0, "FF 68 08 08 68 65 02"}, {150, golden::kRecall1}},
       {"incomplete 0 FF 68 08 08 68 65 02", "frame 150 " + golden::kRecall1}},
      {"idle within 100 ms keeps it",
       {{0, "FF 68 08 08 68 65 02"}, {50, ""}, {120, ""}},
       {"incomplete 0 FF 68 08 08 68 65 02"}},
      // FF 68 50 50 68 announces 87 bytes; the real frames behind it still
      // show once the line falls silent.
      {"a stray head does not swallow the frames behind it",
       {{0, "FF 68 50 50 68 " + ack + " " + confirm}},
       {"garbage 0 FF 68 50 50 68", "frame 0 " + ack, "frame 0 " + confirm}},
  };
  for (const Row& c : cases) EXPECT_EQ(Split(c.reads), c.pieces) << c.name;
}

TEST(FrameSplitter, ByteByByteAndFlushedAtOnce) {
  FrameSplitter splitter;
  std::vector<Piece> out;
  for (char c : Hex(golden::kDisplay1)) {
    for (Piece& p : splitter.Feed(std::string(1, c))) out.push_back(std::move(p));
  }
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(HexPairs(out[0].bytes), golden::kDisplay1);
  EXPECT_FALSE(splitter.HasPending());
  EXPECT_TRUE(splitter.Feed(Hex("FF 68 08")).empty());
  const std::vector<Piece> flushed = splitter.Flush();
  ASSERT_EQ(flushed.size(), 1U);
  EXPECT_EQ(flushed[0].kind, Piece::Kind::kIncomplete);
}

// What a tap on the line makes of a session it overhears: who wrote each
// frame, and why the library wrote it.
TEST(Guesser, GuessesTheSideAndTheCause) {
  struct Heard {
    std::int64_t atMs;
    std::string pairs;
    Direction direction;
    std::int32_t cause;
  };
  const auto out = Direction::kToDevices;
  const auto in = Direction::kFromDevices;
  const std::vector<Heard> heard = {
      {0, golden::kRecall1, in, ZAVO_CAUSE_NONE},  // nothing before it: a keypad
      {150, golden::kAck65, out, ZAVO_CAUSE_ACK},
      {150, golden::kAck65, out, ZAVO_CAUSE_ACK},
      {150, golden::kConfirmE5, out, ZAVO_CAUSE_CALL_CONFIRM},
      {150, golden::kAck01, out, ZAVO_CAUSE_NEW_CALLER},
      {150, golden::kConfirm81, out, ZAVO_CAUSE_NEW_CALLER},
      {3000, golden::kDisplay1, out, ZAVO_CAUSE_COMMAND},
      {3200, golden::kRecall1, in, ZAVO_CAUSE_NONE},  // after a display the library sends nothing unasked
      {3350, golden::kAck65, out, ZAVO_CAUSE_ACK},
      {3360, golden::kAck65, out, ZAVO_CAUSE_ACK},
      {3370, golden::kConfirmE5, out, ZAVO_CAUSE_CALL_CONFIRM},
      {3380, golden::kClear1, out, ZAVO_CAUSE_REFUSED},  // a recall answered with a cleared number was refused
      {9000, golden::kRecall1, in, ZAVO_CAUSE_NONE},     // long after the last frame
      {9100, golden::kCall2, in, ZAVO_CAUSE_NONE},
      {9250, golden::kAck66, out, ZAVO_CAUSE_ACK},
      {9300, golden::kEvaluate2, out, ZAVO_CAUSE_COMMAND},
      {9400, golden::kAnswer3, in, ZAVO_CAUSE_NONE},
      {9410, "FF 68 02 02 68 03 01 04 16", out, ZAVO_CAUSE_ACK},  // evaluator 3's answer, answered at its own address
      {9420, "FF 68 08 08 68 03 02 00 00 0A 0A 0A 0A 2D 16", out, ZAVO_CAUSE_CLEAR_ANSWER},
      {9450, golden::kLine1, out, ZAVO_CAUSE_COMMAND},  // evaluator 1's prompt reads as a key of device 1 as well
      {9600, "FF 68", in, ZAVO_CAUSE_NONE},
      {9700, golden::kDisplay1, out, ZAVO_CAUSE_RESEND},
      // Noise whose sixth byte reads as keypad 1: the library answers no
      // noise, so keypad 1's recall key after it is the keypad's own, and
      // a cleared number for keypad 1 the host's.
      {12000, "11 22 33 44 55 65 77", in, ZAVO_CAUSE_NONE},
      {12100, golden::kRecall1, in, ZAVO_CAUSE_NONE},
      {12250, golden::kAck65, out, ZAVO_CAUSE_ACK},
      {15000, "11 22 33 44 55 65 77", in, ZAVO_CAUSE_NONE},
      {15100, golden::kClear1, out, ZAVO_CAUSE_COMMAND},
  };
  Guesser guesser;
  for (const Heard& h : heard) {
    const Description d = guesser.Hear(Hex(h.pairs), h.atMs * kMs);
    EXPECT_EQ(d.direction, h.direction) << h.atMs << " " << h.pairs;
    EXPECT_EQ(d.cause, h.cause) << h.atMs << " " << h.pairs;
    EXPECT_EQ(d.causeInferred, h.cause != ZAVO_CAUSE_NONE) << h.atMs;
  }
}

}  // namespace
}  // namespace zavo::protocol
