/*
 * Turns a decoded frame description into a sentence in Chinese or English, and into short fixed
 * names for machines. Sentences are put together from pieces: Head joins the device and the frame,
 * and Meaning adds the address, the outcome or cause, and the check results. The pieces come from
 * one table through Say, which picks the language and fills in the numbers. The machine names are
 * plain switches that do not use the table, so rewording a sentence leaves them unchanged.
 */
#include "frame_words.h"

#include <initializer_list>
#include <iterator>

#include "codec.h"

namespace zavo::words {
namespace {

using protocol::Description;
using protocol::Device;
using protocol::FrameKind;
using protocol::Outcome;

// The values are indexes into kWordings, so a new word needs its row at the same position there.
// kSeparator has to stay last, because InOrder takes the number of words from it.
enum class Word {
  kKeypad,
  kEvaluator,
  kEvaluatorOrNewCaller,
  kNewCaller,
  kBareAddress,
  kAddress,
  kDisplay,
  kClearNumber,
  kSound,
  kAck,
  kCallConfirm,
  kEvaluatePrompt,
  kWelcomePrompt,
  kLinePrompt,
  kRecall,
  kCall,
  kKey,
  kKeyWithoutValue,
  kUnknown,
  kNotFrame,
  kTruncated,
  kReported,
  kAnswered,
  kResendDisplays,
  kIgnored,
  kEcho,
  kRefused,
  kReportedUnlessRepeat,
  kCauseCommand,
  kCauseAck,
  kCauseCallConfirm,
  kCauseNewCaller,
  kCauseClearAnswer,
  kCauseRefused,
  kCauseResend,
  kCauseDropped,
  kInferred,
  kCheckRight,
  kCheckWrong,
  kEndWrong,
  kTrailing,
  kSeparator,
};

// One piece of a sentence in both languages. Say is given a single argument list for either
// language, so both patterns must take their arguments in the same order. Pieces that follow
// another piece directly carry their own leading space.
struct Wording {
  Word word;
  std::string_view chinese;
  std::string_view english;
};

// Each {} takes the next argument. The rows are in the order of Word.
constexpr Wording kWordings[] = {
    {Word::kKeypad, "呼叫器{}", "keypad {}"},
    {Word::kEvaluator, "评价器{}", "evaluator {}"},
    {Word::kEvaluatorOrNewCaller, "评价器{}或新呼叫器{}", "evaluator {} or new caller {}"},
    {Word::kNewCaller, "新呼叫器{}", "new caller {}"},
    {Word::kBareAddress, "地址{}", "address {}"},
    {Word::kAddress, " (地址{})", " (address {})"},
    {Word::kDisplay, " 显示: 等待{} 号码{}", " display: waiting {}, number {}"},
    {Word::kClearNumber, " 清除号码: 等待{}", " clear number: waiting {}"},
    {Word::kSound, " 响铃", " sound"},
    {Word::kAck, " 应答", " ack"},
    {Word::kCallConfirm, " 呼叫确认", " call confirm"},
    {Word::kEvaluatePrompt, " 请评价", " prompt: please rate"},
    {Word::kWelcomePrompt, " 欢迎光临", " prompt: welcome"},
    {Word::kLinePrompt, " 1米线", " prompt: keep behind the one-metre line"},
    {Word::kRecall, " 重呼", " recall"},
    {Word::kCall, " 呼叫", " call"},
    {Word::kKey, " 按键{} 代码{}", " key {}, code {}"},
    {Word::kKeyWithoutValue, " 按键 代码{}", " key, code {}"},
    {Word::kUnknown, " 未知报文 命令{}", " unknown frame, command {}"},
    {Word::kNotFrame, "非报文", "not a frame"},
    {Word::kTruncated, "不完整报文", "truncated frame"},
    {Word::kReported, "上报呼叫器{} 类型{}", "reported as caller {}, event kind {}"},
    {Word::kAnswered, "应答, 不上报", "answered, not reported"},
    {Word::kResendDisplays, "短数据: 重发显示", "short delivery: the displays are resent"},
    {Word::kIgnored, "不处理", "ignored"},
    {Word::kEcho, "线路回声: 本库自己发出的字节, 不处理", "echo of the library's own bytes on the line, not handled"},
    {Word::kRefused, "3.5秒内的重复, 已拒绝, 不上报", "refused as a repeat within 3.5 s, not reported"},
    {Word::kReportedUnlessRepeat, "上报呼叫器{} 类型{}, 除非是3.5秒内的重复",
     "reported as caller {}, event kind {}, unless a repeat within 3.5 s"},
    {Word::kCauseCommand, "主机命令", "the host's command"},
    {Word::kCauseAck, "回应其报文", "answers its frame"},
    {Word::kCauseCallConfirm, "确认其重呼", "confirms its recall"},
    {Word::kCauseNewCaller, "呼叫器{}(地址{})首次呼叫, 以呼叫器号寻址",
     "first call of keypad {} (address {}), addressed with its caller number"},
    {Word::kCauseClearAnswer, "回应不上报的报文", "answers a frame it does not report"},
    {Word::kCauseRefused, "拒绝3.5秒内的重复", "refuses a repeat within 3.5 s"},
    {Word::kCauseResend, "短数据后重发", "resent after a short delivery"},
    {Word::kCauseDropped, "线路断开, 未发出", "dropped: the line was lost before it went out"},
    {Word::kInferred, " (推断)", " (inferred)"},
    {Word::kCheckRight, "校验正确", "check byte right"},
    {Word::kCheckWrong, "校验错 {} 应为{}", "check byte {} wrong, expected {}"},
    {Word::kEndWrong, "结束符错", "end byte is not 16"},
    {Word::kTrailing, "多余字节 {}", "{} trailing bytes"},
    {Word::kSeparator, "; ", "; "},
};

// The loop finds a row that is swapped, or missing from the middle. A row missing from the end
// would pass the loop, so the size is compared as well.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kWordings); ++i) {
    if (static_cast<std::size_t>(kWordings[i].word) != i) return false;
  }
  return std::size(kWordings) == static_cast<std::size_t>(Word::kSeparator) + 1;
}
// Say indexes the table without a check of its own; this stops the build when a row is out of
// place, where otherwise a wrong text would be shown.
static_assert(InOrder(), "kWordings holds one row per Word, in order");

// Fills the placeholders from left to right. Surplus arguments are ignored, and a {} with no
// argument left stays in the text. What an argument brings in is not searched again, so a {}
// inside it is kept as it is.
std::string Say(Word word, Language language, std::initializer_list<std::string> args = {}) {
  const Wording& row = kWordings[static_cast<std::size_t>(word)];
  const std::string_view pattern = language == Language::kChinese ? row.chinese : row.english;
  std::string text;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && arg != args.end()) {
      text += *arg++;
      // Together with the loop's own step this passes over both characters of the placeholder.
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string Number(std::int32_t value) {
  return std::to_string(value);
}

// Names the device by its device number, not by its address. A keypad frame written because of a
// new caller is worded as a new caller, and this is the one place where the cause changes the
// name. With Device::kNone there is no device number to show, so the raw address is used.
std::string Who(const Description& d, Language language) {
  const std::string number = Number(d.deviceNumber);
  switch (d.device) {
    case Device::kKeypad:
      return Say(d.cause == ZAVO_CAUSE_NEW_CALLER ? Word::kNewCaller : Word::kKeypad, language, {number});
    case Device::kEvaluator:
      return Say(Word::kEvaluator, language, {number});
    case Device::kEvaluatorOrNewCaller:
      // The number is given twice because the pattern names both candidates: 2 gives "evaluator 2
      // or new caller 2".
      return Say(Word::kEvaluatorOrNewCaller, language, {number, number});
    case Device::kNone:
      break;
  }
  return Say(Word::kBareAddress, language, {Number(d.address)});
}

// Gives the part after the device name, with its leading space. The two kinds that are not whole
// frames yield empty text; Head words them itself before it gets here.
std::string What(const Description& d, Language language) {
  switch (d.kind) {
    case FrameKind::kDisplay:
      return Say(Word::kDisplay, language, {d.waiting, d.number});
    case FrameKind::kClearNumber:
      return Say(Word::kClearNumber, language, {d.waiting});
    case FrameKind::kSound:
      return Say(Word::kSound, language);
    case FrameKind::kAck:
      return Say(Word::kAck, language);
    case FrameKind::kCallConfirm:
      return Say(Word::kCallConfirm, language);
    case FrameKind::kEvaluatePrompt:
      return Say(Word::kEvaluatePrompt, language);
    case FrameKind::kWelcomePrompt:
      return Say(Word::kWelcomePrompt, language);
    case FrameKind::kLinePrompt:
      return Say(Word::kLinePrompt, language);
    case FrameKind::kKeypadRecall:
      return Say(Word::kRecall, language);
    case FrameKind::kKeypadCall:
      return Say(Word::kCall, language);
    case FrameKind::kKeypadKey:
      // The value is optional and is read only when present. It is shown as a hex pair while the
      // code is decimal, so the two numbers in one line are in different bases.
      if (d.value) return Say(Word::kKey, language, {HexPair(*d.value), Number(d.code)});
      return Say(Word::kKeyWithoutValue, language, {Number(d.code)});
    case FrameKind::kUnknown:
      return Say(Word::kUnknown, language, {HexPair(d.command)});
    case FrameKind::kNotFrame:
    case FrameKind::kTruncated:
      break;
  }
  return {};
}

// True when the bytes made a complete frame. Meaning uses it to decide whether the address, the
// check byte and the end byte are worth a word.
bool Whole(FrameKind kind) {
  return kind != FrameKind::kNotFrame && kind != FrameKind::kTruncated;
}

// What the library makes of a delivery, or why it wrote a frame.
std::string OutcomePart(const Description& d, Language language) {
  switch (d.outcome) {
    case Outcome::kReported:
      // A guess cannot know the caller table: a repeat is refused.
      return Say(d.outcomeInferred ? Word::kReportedUnlessRepeat : Word::kReported, language,
                 {Number(d.caller.value_or(0)), Number(d.eventKind)});
    case Outcome::kRefused:
      return Say(Word::kRefused, language);
    case Outcome::kAnswered:
      return Say(Word::kAnswered, language);
    case Outcome::kResendDisplays:
      return Say(Word::kResendDisplays, language);
    case Outcome::kIgnored:
      return Say(Word::kIgnored, language);
    case Outcome::kEcho:
      return Say(Word::kEcho, language);
    case Outcome::kNone:
      break;
  }
  return {};
}

// A description with an outcome is worded by that outcome alone, and the cause is looked at only
// when there is none. Each has its own inferred flag, so the mark follows whichever of the two was
// worded.
std::string Part(const Description& d, Language language) {
  if (d.outcome != Outcome::kNone) {
    std::string text = OutcomePart(d, language);
    if (d.outcomeInferred) text += Say(Word::kInferred, language);
    return text;
  }
  std::string text;
  switch (d.cause) {
    case ZAVO_CAUSE_COMMAND:
      text = Say(Word::kCauseCommand, language);
      break;
    case ZAVO_CAUSE_ACK:
      text = Say(Word::kCauseAck, language);
      break;
    case ZAVO_CAUSE_CALL_CONFIRM:
      text = Say(Word::kCauseCallConfirm, language);
      break;
    case ZAVO_CAUSE_NEW_CALLER:
      // The frame carries the caller number as its address, and the keypad's own address is worked
      // out from it: 1 gives "first call of keypad 1 (address 101)". The mask keeps the sum within
      // one byte, so 200 + 100 = 300 is shown as 44.
      text = Say(Word::kCauseNewCaller, language,
                 {Number(d.address), Number((d.address + protocol::kKeypadAddressOffset) & 0xFF)});
      break;
    case ZAVO_CAUSE_CLEAR_ANSWER:
      text = Say(Word::kCauseClearAnswer, language);
      break;
    case ZAVO_CAUSE_REFUSED:
      text = Say(Word::kCauseRefused, language);
      break;
    case ZAVO_CAUSE_RESEND:
      text = Say(Word::kCauseResend, language);
      break;
    case ZAVO_CAUSE_DROPPED:
      text = Say(Word::kCauseDropped, language);
      break;
    // No cause, or one without a wording such as ZAVO_CAUSE_ECHO, gives empty text without an
    // inferred mark.
    default:
      return {};
  }
  if (d.causeInferred) text += Say(Word::kInferred, language);
  return text;
}

}  // namespace

// The two incomplete kinds are answered first, since they have no device or command to name.
std::string Head(const Description& d, Language language) {
  if (d.kind == FrameKind::kNotFrame) return Say(Word::kNotFrame, language);
  if (d.kind == FrameKind::kTruncated) return Say(Word::kTruncated, language);
  return Who(d, language) + What(d, language);
}

// Puts the pieces in a fixed order: head, address, outcome or cause, check byte, end byte,
// trailing bytes. For an incomplete frame the address, check and end parts are left out, but the
// outcome or cause and the trailing count can still follow.
std::string Meaning(const Description& d, Language language) {
  std::string text = Head(d, language);
  if (d.hasAddress && Whole(d.kind)) text += Say(Word::kAddress, language, {Number(d.address)});
  const std::string separator = Say(Word::kSeparator, language);
  const std::string part = Part(d, language);
  // An empty part brings no separator, so a description without outcome or cause does not show two
  // in a row.
  if (!part.empty()) text += separator + part;
  if (Whole(d.kind)) {
    text += separator + (d.checkOk
                             ? Say(Word::kCheckRight, language)
                             : Say(Word::kCheckWrong, language, {HexPair(d.checkByte), HexPair(d.expectedCheckByte)}));
    // Only a wrong end byte is mentioned, while the check byte is reported either way.
    if (!d.endOk) text += separator + Say(Word::kEndWrong, language);
  }
  if (d.trailing > 0) text += separator + Say(Word::kTrailing, language, {std::to_string(d.trailing)});
  return text;
}

// With only an address to go by, the offset decides: from it upward the rest is the keypad number,
// so 100 itself gives keypad 0. Below it no device is claimed.
std::string DeviceAt(std::uint8_t address, Language language) {
  if (address >= protocol::kKeypadAddressOffset) {
    return Say(Word::kKeypad, language, {Number(address - protocol::kKeypadAddressOffset)});
  }
  return Say(Word::kBareAddress, language, {Number(address)});
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. The return after it serves values outside the enum.
std::string_view KindName(FrameKind kind) {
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
      return "prompt-rate";
    case FrameKind::kWelcomePrompt:
      return "prompt-welcome";
    case FrameKind::kLinePrompt:
      return "prompt-line";
    case FrameKind::kKeypadRecall:
      return "recall";
    case FrameKind::kKeypadCall:
      return "call";
    case FrameKind::kKeypadKey:
      return "key";
    case FrameKind::kUnknown:
      return "unknown";
  }
  return "unknown";
}

// Two names differ from their enumerators: kIgnored is "no-frame" and kResendDisplays is "short".
// Programs that read the output depend on these spellings.
std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReported:
      return "reported";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kAnswered:
      return "answered";
    case Outcome::kIgnored:
      return "no-frame";
    case Outcome::kResendDisplays:
      return "short";
    case Outcome::kEcho:
      return "echo";
    case Outcome::kNone:
      break;
  }
  return "";
}

// The cause is a plain integer, so a default is needed: ZAVO_CAUSE_NONE and values not listed both
// give an empty name.
std::string_view CauseName(std::int32_t cause) {
  switch (cause) {
    case ZAVO_CAUSE_COMMAND:
      return "command";
    case ZAVO_CAUSE_ACK:
      return "ack";
    case ZAVO_CAUSE_CALL_CONFIRM:
      return "call-confirm";
    case ZAVO_CAUSE_NEW_CALLER:
      return "new-caller";
    case ZAVO_CAUSE_CLEAR_ANSWER:
      return "clear-answer";
    case ZAVO_CAUSE_REFUSED:
      return "refused";
    case ZAVO_CAUSE_RESEND:
      return "resend";
    case ZAVO_CAUSE_ECHO:
      return "echo";
    case ZAVO_CAUSE_DROPPED:
      return "dropped";
    default:
      return "";
  }
}

}  // namespace zavo::words
