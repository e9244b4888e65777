#include "protocol.h"

#include <algorithm>
#include <initializer_list>

namespace zavo::protocol {
namespace {

char Byte(std::int32_t value) {
  return static_cast<char>(static_cast<std::uint32_t>(value) & 0xFFU);
}

Bytes Frame(std::initializer_list<std::uint8_t> data) {
  Bytes userData;
  for (std::uint8_t b : data) userData += static_cast<char>(b);
  return BuildFrame(userData);
}

Bytes FrameWithCheck(std::initializer_list<std::uint8_t> data, std::uint8_t checkByte) {
  Bytes userData;
  for (std::uint8_t b : data) userData += static_cast<char>(b);
  return BuildFrame(userData, checkByte);
}

std::uint8_t At(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
}

// The evaluators check their prompts against fixed bytes, whatever their
// address.
std::optional<std::uint8_t> FixedCheckByte(std::string_view data) {
  if (data.size() < 3 || At(data, 1) != kCmdKey) return std::nullopt;
  if (data.size() == 3 && At(data, 2) == kArgEvaluate) return kCheckEvaluate;
  if (data.size() == 3 && At(data, 2) == kArgWelcome) return kCheckWelcome;
  if (data.size() == 4 && At(data, 2) == kArgLine && At(data, 3) == kArgLineEnd) return kCheckLine;
  return std::nullopt;
}

std::int32_t KeypadCaller(std::uint8_t address) {
  return static_cast<std::int32_t>(address) - kKeypadAddressOffset;
}

// Names a whole frame written towards the devices by its user data.
void DescribeWritten(std::string_view data, Description& d) {
  const std::size_t length = data.size();
  if (length < 2) {
    d.kind = FrameKind::kUnknown;
    return;
  }
  const std::uint8_t command = At(data, 1);
  if (length == 8 && command == kCmdDisplay) {
    for (std::size_t i = 2; i < 4; ++i) d.waiting += DisplayDigit(At(data, i));
    bool cleared = true;
    for (std::size_t i = 4; i < 8; ++i) {
      d.number += DisplayDigit(At(data, i));
      cleared = cleared && At(data, i) == kArgCleared;
    }
    d.kind = cleared ? FrameKind::kClearNumber : FrameKind::kDisplay;
    return;
  }
  if (length == 2 && (command == kCmdSound || command == kCmdKey)) {
    d.kind = command == kCmdSound ? FrameKind::kSound : FrameKind::kAck;
  } else if (length == 3 && command == kCmdDisplay && At(data, 2) == kArgConfirm) {
    d.kind = FrameKind::kCallConfirm;
    d.address = static_cast<std::uint8_t>(d.address - 0x80U);
  } else if (FixedCheckByte(data)) {
    d.kind = length == 4                   ? FrameKind::kLinePrompt
             : At(data, 2) == kArgEvaluate ? FrameKind::kEvaluatePrompt
                                           : FrameKind::kWelcomePrompt;
  } else {
    d.kind = FrameKind::kUnknown;
  }
}

FrameKind ReceivedKind(std::int32_t code) {
  switch (code) {
    case kCodeRecall:
      return FrameKind::kKeypadRecall;
    case kCodeCall:
      return FrameKind::kKeypadCall;
    case kCodeUnknown:
      return FrameKind::kUnknown;
    default:
      return FrameKind::kKeypadKey;
  }
}

void SetKeypad(Description& d, std::int32_t callerNo) {
  d.device = Device::kKeypad;
  d.deviceNumber = callerNo;
  d.caller = callerNo;
}

void SetEvaluator(Description& d) {
  d.device = Device::kEvaluator;
  d.deviceNumber = d.address;
  d.evaluator = d.address;
}

// Which device the frame is for or from. Prompts go to evaluators only; for
// the rest the address tells, and below 100 an acknowledgement or call
// confirm is a new caller's greeting under its own number only when the
// library says so.
void SetDevice(Description& d) {
  if (!d.hasAddress || (d.kind == FrameKind::kNotFrame && d.code == 0)) return;
  const bool keypadAddress = d.address >= kKeypadAddressOffset;
  if (d.direction == Direction::kFromDevices) {
    if (keypadAddress) {
      d.device = Device::kKeypad;
      d.deviceNumber = KeypadCaller(d.address);
    } else {
      SetEvaluator(d);
    }
    return;
  }
  switch (d.kind) {
    case FrameKind::kDisplay:
    case FrameKind::kClearNumber:
    case FrameKind::kSound:
      // Below 100 the address is an evaluator's, whatever the host meant.
      if (keypadAddress) {
        SetKeypad(d, KeypadCaller(d.address));
      } else {
        SetEvaluator(d);
      }
      return;
    case FrameKind::kEvaluatePrompt:
    case FrameKind::kWelcomePrompt:
    case FrameKind::kLinePrompt:
      SetEvaluator(d);
      return;
    case FrameKind::kAck:
    case FrameKind::kCallConfirm:
      if (d.cause == ZAVO_CAUSE_NEW_CALLER) {
        SetKeypad(d, d.address);
      } else if (keypadAddress) {
        SetKeypad(d, KeypadCaller(d.address));
      } else if (d.cause != ZAVO_CAUSE_NONE) {
        SetEvaluator(d);
      } else {
        d.device = Device::kEvaluatorOrNewCaller;
        d.deviceNumber = d.address;
      }
      return;
    default:
      if (keypadAddress) {
        d.device = Device::kKeypad;
        d.deviceNumber = KeypadCaller(d.address);
      } else {
        d.device = Device::kEvaluator;
        d.deviceNumber = d.address;
      }
      return;
  }
}

}  // namespace

ParsedFrame ParseFrameText(std::string_view text) {
  ParsedFrame result;
  if (text.substr(0, 4) != "FF68") return result;
  // Piece k is frame offset k; offsets past the delivery read as 0.
  auto at = [text](std::size_t offset) -> std::int32_t {
    const std::size_t pos = offset * 2;
    if (pos + 2 > text.size()) return 0;
    return HexTextValue(text.substr(pos, 2));
  };
  result.ok = true;
  result.address = static_cast<std::uint8_t>(at(5));
  const std::int32_t length = at(2);
  result.code = kCodeUnknown;
  if (length == 2) {
    result.code = kCodeRecall;
  } else if (length == 3) {
    for (const KeyCode& key : kKeyCodes) {
      if (at(7) == key.arg) result.code = key.code;
    }
  } else if (length == 4) {
    if (at(6) == kCmdKey && at(7) == kArgLine && at(8) == kArgLineEnd) result.code = kCodeLine;
  }
  return result;
}

std::uint8_t KeypadAddress(std::int32_t callerNo) {
  return static_cast<std::uint8_t>(Byte(WrapAdd(callerNo, kKeypadAddressOffset)));
}

Bytes DisplayFrame(std::uint8_t address, std::int32_t twoDigit, std::int32_t fourDigit) {
  const char data[] = {static_cast<char>(address),
                       static_cast<char>(kCmdDisplay),
                       Byte(DecimalDigitAt(twoDigit, 2, 2)),
                       Byte(DecimalDigitAt(twoDigit, 1, 2)),
                       Byte(DecimalDigitAt(fourDigit, 4, 4)),
                       Byte(DecimalDigitAt(fourDigit, 3, 4)),
                       Byte(DecimalDigitAt(fourDigit, 2, 4)),
                       Byte(DecimalDigitAt(fourDigit, 1, 4))};
  return BuildFrame(std::string_view(data, sizeof data));
}

Bytes ClearNumberFrame(std::uint8_t address, std::int32_t twoDigit) {
  return Frame({address, kCmdDisplay, static_cast<std::uint8_t>(DecimalDigitAt(twoDigit, 2, 2)),
                static_cast<std::uint8_t>(DecimalDigitAt(twoDigit, 1, 2)), kArgCleared, kArgCleared, kArgCleared,
                kArgCleared});
}

Bytes SoundFrame(std::uint8_t address) {
  return Frame({address, kCmdSound});
}

Bytes AckFrame(std::uint8_t address) {
  return Frame({address, kCmdKey});
}

Bytes CallConfirmFrame(std::uint8_t address) {
  return Frame({static_cast<std::uint8_t>(address + 0x80U), kCmdDisplay, kArgConfirm});
}

Bytes EvaluatePromptFrame(std::uint8_t evaluator) {
  return FrameWithCheck({evaluator, kCmdKey, kArgEvaluate}, kCheckEvaluate);
}

Bytes WelcomePromptFrame(std::uint8_t evaluator) {
  return FrameWithCheck({evaluator, kCmdKey, kArgWelcome}, kCheckWelcome);
}

Bytes LinePromptFrame(std::uint8_t evaluator) {
  return FrameWithCheck({evaluator, kCmdKey, kArgLine, kArgLineEnd}, kCheckLine);
}

Bytes RecallFrame(std::uint8_t address) {
  return Frame({address, kCmdKey});
}

Bytes KeyFrame(std::uint8_t address, std::uint8_t key) {
  return Frame({address, kCmdKey, key});
}

Bytes EvaluatorAnswerFrame(std::uint8_t evaluator, std::uint8_t value) {
  return Frame({evaluator, kCmdKey, value});
}

Description WithOutcome(Description d, std::int32_t outcome) {
  d.outcomeInferred = false;
  d.eventKind = 0;
  switch (outcome) {
    case ZAVO_OUTCOME_REPORTED:
      d.outcome = Outcome::kReported;
      d.eventKind = EventKindOf(d.code);
      break;
    case ZAVO_OUTCOME_REFUSED:
      d.outcome = Outcome::kRefused;
      break;
    case ZAVO_OUTCOME_ANSWERED:
      d.outcome = Outcome::kAnswered;
      break;
    case ZAVO_OUTCOME_NO_FRAME:
      d.outcome = Outcome::kIgnored;
      break;
    case ZAVO_OUTCOME_SHORT:
      d.outcome = Outcome::kResendDisplays;
      break;
    default:
      d.outcome = Outcome::kNone;
      break;
  }
  return d;
}

void AwaitOutcome(Description& d) {
  if (d.direction != Direction::kFromDevices || d.outcome == Outcome::kEcho) return;
  d.outcome = Outcome::kNone;
  d.eventKind = 0;
  d.outcomeInferred = false;
}

char DisplayDigit(std::uint8_t value) {
  if (value <= 9) return static_cast<char>('0' + value);
  if (value == kArgCleared) return '-';
  return '?';
}

Description Describe(std::string_view bytes, Direction direction, std::int32_t cause) {
  if (direction == Direction::kFromDevices && cause == ZAVO_CAUSE_ECHO) {
    Description echo = Describe(bytes, Direction::kToDevices);
    echo.direction = Direction::kFromDevices;
    echo.cause = ZAVO_CAUSE_ECHO;
    echo.outcome = Outcome::kEcho;
    return echo;
  }
  Description d;
  d.direction = direction;
  if (direction == Direction::kToDevices) d.cause = cause;
  const std::size_t n = bytes.size();
  d.hasAddress = n > 5;
  if (n > 5) d.address = At(bytes, 5);
  if (n > 6) d.command = At(bytes, 6);

  // What the link form makes of a delivery, judged exactly as it judges one.
  if (direction == Direction::kFromDevices) {
    d.outcome = n < kShortestParsed ? Outcome::kResendDisplays : Outcome::kIgnored;
    if (n >= kShortestParsed) {
      const ParsedFrame parsed = ParseFrameText(BytesToHexText(bytes));
      if (parsed.ok) {
        d.code = parsed.code;
        d.caller = KeypadCaller(parsed.address);
        d.outcome = Reported(parsed.code) ? Outcome::kReported : Outcome::kAnswered;
        if (d.outcome == Outcome::kReported) d.eventKind = EventKindOf(parsed.code);
        if (n > 7 && At(bytes, 2) == 3) d.value = At(bytes, 7);
      }
    }
  }

  // The head as far as it goes: FF 68 L L 68.
  if (n < 2 || At(bytes, 0) != kHead || At(bytes, 1) != kStart || (n >= 4 && At(bytes, 2) != At(bytes, 3)) ||
      (n >= 5 && At(bytes, 4) != kStart)) {
    d.kind = FrameKind::kNotFrame;
    SetDevice(d);
    return d;
  }
  const std::size_t total = n >= 3 ? At(bytes, 2) + kFrameOverhead : kFrameOverhead;
  if (n < 5 || n < total) {
    d.kind = FrameKind::kTruncated;
    SetDevice(d);
    return d;
  }

  d.frameLength = total;
  d.trailing = n - total;
  const std::string_view data = bytes.substr(5, total - kFrameOverhead);
  d.checkByte = At(bytes, total - 2);
  const std::optional<std::uint8_t> fixed = FixedCheckByte(data);
  if (direction == Direction::kToDevices) {
    // An evaluator takes its prompt only with the fixed byte.
    d.expectedCheckByte = fixed.value_or(FrameChecksum(data));
  } else {
    // What a device sends with a prompt's bytes may carry either.
    d.expectedCheckByte = fixed && d.checkByte == *fixed ? *fixed : FrameChecksum(data);
  }
  d.checkOk = d.checkByte == d.expectedCheckByte;
  d.endOk = At(bytes, total - 1) == kEnd;

  if (direction == Direction::kFromDevices) {
    d.kind = ReceivedKind(d.code);
  } else {
    DescribeWritten(data, d);
  }
  SetDevice(d);
  return d;
}

// Stray bytes are reported in chunks of this size at most, so a noisy line
// still shows up while it lasts.
namespace {
constexpr std::size_t kGarbageChunk = 64;
}  // namespace

std::vector<FrameSplitter::Piece> FrameSplitter::Feed(std::string_view bytes, std::int64_t nowNs) {
  std::vector<Piece> out;
  if (bytes.empty()) return out;
  if (HasPending() && nowNs - lastByteNs_ > kSilenceNs) out = Flush();
  if (buffer_.empty()) bufferStartNs_ = nowNs;
  buffer_.append(bytes);
  lastByteNs_ = nowNs;
  Scan(out);
  return out;
}

std::vector<FrameSplitter::Piece> FrameSplitter::Idle(std::int64_t nowNs) {
  if (!HasPending() || nowNs - lastByteNs_ <= kSilenceNs) return {};
  return Flush();
}

std::vector<FrameSplitter::Piece> FrameSplitter::Flush() {
  std::vector<Piece> out;
  Scan(out);
  while (!buffer_.empty()) {
    // A frame start that never finished. It may be a stray FF 68 whose
    // length swallowed real frames behind it: look for those first.
    const std::string pending = buffer_;
    const std::string pendingGarbage = garbage_;
    const std::int64_t pendingStartNs = bufferStartNs_;
    const std::int64_t pendingGarbageStartNs = garbageStartNs_;
    std::vector<Piece> inner;
    TakeGarbage(1);
    Scan(inner);
    bool found = false;
    for (const Piece& piece : inner) found = found || piece.kind == Piece::Kind::kFrame;
    if (found) {
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    buffer_.clear();
    garbage_ = pendingGarbage;
    garbageStartNs_ = pendingGarbageStartNs;
    EmitGarbage(out);
    out.push_back(Piece{Piece::Kind::kIncomplete, pending, pendingStartNs});
  }
  EmitGarbage(out);
  return out;
}

void FrameSplitter::Advance(std::size_t count) {
  buffer_.erase(0, count);
  bufferStartNs_ = std::min(bufferStartNs_ + static_cast<std::int64_t>(count) * kByteNs, lastByteNs_);
}

void FrameSplitter::TakeGarbage(std::size_t count) {
  if (garbage_.empty()) garbageStartNs_ = bufferStartNs_;
  garbage_.append(buffer_, 0, count);
  Advance(count);
}

void FrameSplitter::EmitGarbage(std::vector<Piece>& out) {
  if (garbage_.empty()) return;
  out.push_back(Piece{Piece::Kind::kGarbage, garbage_, garbageStartNs_});
  garbage_.clear();
}

void FrameSplitter::Scan(std::vector<Piece>& out) {
  constexpr char head = static_cast<char>(kHead);
  constexpr char start = static_cast<char>(kStart);
  constexpr char end = static_cast<char>(kEnd);
  while (!buffer_.empty()) {
    if (garbage_.size() >= kGarbageChunk) EmitGarbage(out);
    if (buffer_[0] != head) {
      const std::size_t next = buffer_.find(head);
      TakeGarbage(next == std::string::npos ? buffer_.size() : next);
      continue;
    }
    // Check the head as far as it has arrived; a mismatch makes the FF a
    // stray byte and the scan resumes right after it.
    if ((buffer_.size() >= 2 && buffer_[1] != start) || (buffer_.size() >= 4 && buffer_[2] != buffer_[3]) ||
        (buffer_.size() >= 5 && buffer_[4] != start)) {
      TakeGarbage(1);
      continue;
    }
    if (buffer_.size() < 5) return;  // wait for the rest of the head
    const std::size_t total = static_cast<unsigned char>(buffer_[2]) + kFrameOverhead;
    if (buffer_.size() < total) return;  // wait for the rest of the frame
    if (buffer_[total - 1] != end) {
      TakeGarbage(1);
      continue;
    }
    EmitGarbage(out);
    out.push_back(Piece{Piece::Kind::kFrame, buffer_.substr(0, total), bufferStartNs_});
    Advance(total);
  }
}

namespace {

bool Known(const Description& d) {
  return d.kind != FrameKind::kUnknown && d.kind != FrameKind::kNotFrame && d.kind != FrameKind::kTruncated &&
         d.checkOk;
}

}  // namespace

Direction Tap::GuessDirection(const Description& out, const Description& in, std::int64_t atNs) const {
  if (out.kind == FrameKind::kAck && in.kind == FrameKind::kKeypadRecall) {
    const bool answering = havePrevious_ && previousInvitesAnswer_ && atNs - previousNs_ <= kAnswerWindowNs;
    return answering ? Direction::kToDevices : Direction::kFromDevices;
  }
  // Evaluator 1's prompts read also as keys of device 1. Keypads sit at
  // addresses from 100 up and evaluators below, so a frame that reads well
  // both ways goes by its address.
  if (Known(out) && (!Known(in) || out.address < kKeypadAddressOffset)) return Direction::kToDevices;
  return Direction::kFromDevices;
}

// What the link form was answering, judged from the last delivery it would
// have handled.
std::int32_t Tap::GuessCause(const Description& d, std::int64_t /*atNs*/) {
  const bool answering = haveDelivery_ && !deliveryShort_;
  const bool forSender = answering && d.address == deliveryAddress_;
  // The new caller is greeted under caller number = sender's address - 100.
  const bool forNewCaller = answering && Reported(deliveryCode_) &&
                            static_cast<std::uint8_t>(d.address + kKeypadAddressOffset) == deliveryAddress_;
  switch (d.kind) {
    case FrameKind::kDisplay:
      return haveDelivery_ && deliveryShort_ ? ZAVO_CAUSE_RESEND : ZAVO_CAUSE_COMMAND;
    case FrameKind::kSound:
    case FrameKind::kEvaluatePrompt:
    case FrameKind::kWelcomePrompt:
    case FrameKind::kLinePrompt:
      return ZAVO_CAUSE_COMMAND;
    case FrameKind::kAck:
      if (forSender) return ZAVO_CAUSE_ACK;
      return forNewCaller ? ZAVO_CAUSE_NEW_CALLER : ZAVO_CAUSE_NONE;
    case FrameKind::kCallConfirm:
      if (forSender && deliveryCode_ == kCodeRecall) return ZAVO_CAUSE_CALL_CONFIRM;
      return forNewCaller ? ZAVO_CAUSE_NEW_CALLER : ZAVO_CAUSE_NONE;
    case FrameKind::kClearNumber:
      if (!forSender) return ZAVO_CAUSE_COMMAND;
      // Three writes each: a frame of kind 0 gets its answer first, and a
      // refusal after it.
      ++clearsSinceDelivery_;
      if (!Reported(deliveryCode_)) return ZAVO_CAUSE_CLEAR_ANSWER;
      if (deliveryCode_ == kCodeUnknown && clearsSinceDelivery_ <= 3) return ZAVO_CAUSE_CLEAR_ANSWER;
      return ZAVO_CAUSE_REFUSED;
    default:
      return ZAVO_CAUSE_NONE;
  }
}

Description Tap::Hear(std::string_view bytes, std::int64_t atNs) {
  const Description out = Describe(bytes, Direction::kToDevices);
  const Description in = Describe(bytes, Direction::kFromDevices);
  return Take(bytes, out, in, GuessDirection(out, in, atNs), atNs);
}

Description Tap::Hear(std::string_view bytes, Direction direction, std::int64_t atNs) {
  const Description out = Describe(bytes, Direction::kToDevices);
  const Description in = Describe(bytes, Direction::kFromDevices);
  return Take(bytes, out, in, direction, atNs);
}

Description Tap::Take(std::string_view bytes, const Description& out, const Description& in, Direction direction,
                      std::int64_t atNs) {
  Description d = in;
  if (direction == Direction::kToDevices) {
    const std::int32_t cause = GuessCause(out, atNs);
    d = Describe(bytes, Direction::kToDevices, cause);
    d.causeInferred = cause != ZAVO_CAUSE_NONE;
  } else {
    // A tap hears the bytes, not what the library did with them.
    d.outcomeInferred = d.outcome != Outcome::kNone && d.outcome != Outcome::kEcho;
    haveDelivery_ = true;
    deliveryShort_ = bytes.size() < kShortestParsed;
    deliveryAddress_ = in.address;
    deliveryCode_ = in.code;
    clearsSinceDelivery_ = 0;
  }
  // The library's displays and prompts are not answers to anything; its
  // call confirm is, and the acknowledgements after it belong to it.
  const bool answerShape = out.kind == FrameKind::kAck && in.kind == FrameKind::kKeypadRecall;
  havePrevious_ = true;
  previousNs_ = atNs;
  previousInvitesAnswer_ = answerShape || direction == Direction::kFromDevices || out.kind == FrameKind::kCallConfirm;
  return d;
}

}  // namespace zavo::protocol
