#include "describe.h"

namespace zavo::protocol {
namespace {

std::uint8_t At(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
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

// What the link form makes of a delivery: the library's own classification.
void TakeClassification(std::string_view bytes, Description& d) {
  const DeliveryClass c = ClassifyDelivery(bytes);
  d.outcome = c.outcome;
  if (c.outcome == Outcome::kAnswered || c.outcome == Outcome::kReported) {
    d.code = c.code;
    d.caller = KeypadCaller(c.address);
    d.eventKind = c.eventKind;
    if (bytes.size() > 7 && At(bytes, 2) == 3) d.value = At(bytes, 7);
  }
}

// The head as far as it goes (FF 68 L L 68), and the length it tells: no
// frame, a frame cut short, or none of these for a whole frame.
std::optional<FrameKind> Unfinished(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n < 2 || At(bytes, 0) != kHead || At(bytes, 1) != kStart || (n >= 4 && At(bytes, 2) != At(bytes, 3)) ||
      (n >= 5 && At(bytes, 4) != kStart)) {
    return FrameKind::kNotFrame;
  }
  const std::size_t total = n >= 3 ? At(bytes, 2) + kFrameOverhead : kFrameOverhead;
  if (n < 5 || n < total) return FrameKind::kTruncated;
  return std::nullopt;
}

// A whole frame's length, check byte and end byte; returns its user data.
std::string_view CheckWholeFrame(std::string_view bytes, Description& d) {
  const std::size_t total = At(bytes, 2) + kFrameOverhead;
  d.frameLength = total;
  d.trailing = bytes.size() - total;
  const std::string_view data = bytes.substr(5, total - kFrameOverhead);
  d.checkByte = At(bytes, total - 2);
  const std::optional<std::uint8_t> fixed = FixedCheckByte(data);
  if (d.direction == Direction::kToDevices) {
    // An evaluator takes its prompt only with the fixed byte.
    d.expectedCheckByte = fixed.value_or(FrameChecksum(data));
  } else {
    // What a device sends with a prompt's bytes may carry either.
    d.expectedCheckByte = fixed && d.checkByte == *fixed ? *fixed : FrameChecksum(data);
  }
  d.checkOk = d.checkByte == d.expectedCheckByte;
  d.endOk = At(bytes, total - 1) == kEnd;
  return data;
}

// The library's own bytes heard back on a two-wire line: named as what was
// written, told as an echo.
Description DescribeEcho(std::string_view bytes) {
  Description echo = Describe(bytes, Direction::kToDevices);
  echo.direction = Direction::kFromDevices;
  echo.cause = ZAVO_CAUSE_ECHO;
  echo.outcome = Outcome::kEcho;
  return echo;
}

}  // namespace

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
  if (direction == Direction::kFromDevices && cause == ZAVO_CAUSE_ECHO) return DescribeEcho(bytes);
  Description d;
  d.direction = direction;
  if (direction == Direction::kToDevices) d.cause = cause;
  const std::size_t n = bytes.size();
  d.hasAddress = n > 5;
  if (n > 5) d.address = At(bytes, 5);
  if (n > 6) d.command = At(bytes, 6);
  if (direction == Direction::kFromDevices) TakeClassification(bytes, d);

  if (const std::optional<FrameKind> unfinished = Unfinished(bytes)) {
    d.kind = *unfinished;
    SetDevice(d);
    return d;
  }
  const std::string_view data = CheckWholeFrame(bytes, d);
  if (direction == Direction::kFromDevices) {
    d.kind = ReceivedKind(d.code);
  } else {
    DescribeWritten(data, d);
  }
  SetDevice(d);
  return d;
}

}  // namespace zavo::protocol
