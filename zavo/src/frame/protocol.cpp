/*
 * Builds the frames sent over the line and sorts received bytes into an outcome the link form acts
 * on. On the way in, ClassifyDelivery turns raw bytes into hex text, ParseFrameText reads address
 * and code from it, and the code decides between answered and reported. On the way out, the
 * builders lay out address, command and arguments and hand them to BuildFrame. No state is kept
 * between calls.
 */
#include "protocol.h"

#include <initializer_list>

namespace zavo::protocol {
namespace {

// Goes through the unsigned type so a negative value yields its low byte: -1 gives FF.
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

// Does no bounds check, so callers test the size first.
std::uint8_t At(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
}

}  // namespace

// Takes user data, not a whole frame, and skips the address at offset 0. A match tells only the
// shape: KeyFrame with key 0B builds the same three bytes as the rating prompt.
std::optional<std::uint8_t> FixedCheckByte(std::string_view data) {
  if (data.size() < 3 || At(data, 1) != kCmdKey) return std::nullopt;
  if (data.size() == 3 && At(data, 2) == kArgEvaluate) return kCheckEvaluate;
  if (data.size() == 3 && At(data, 2) == kArgWelcome) return kCheckWelcome;
  if (data.size() == 4 && At(data, 2) == kArgLine && At(data, 3) == kArgLineEnd) return kCheckLine;
  return std::nullopt;
}

DeliveryClass ClassifyDelivery(std::string_view bytes) {
  DeliveryClass c;
  // A keypad that powers up sends a short burst: the link form gives it its
  // display back.
  if (bytes.size() < kShortBurstBytes) {
    c.outcome = Outcome::kResendDisplays;
    return c;
  }
  const ParsedFrame parsed = ParseFrameText(BytesToHexText(bytes));
  // c still holds its default outcome, kIgnored.
  if (!parsed.ok) return c;
  c.address = parsed.address;
  c.code = parsed.code;
  c.outcome = Reported(parsed.code) ? Outcome::kReported : Outcome::kAnswered;
  if (c.outcome == Outcome::kReported) c.eventKind = EventKindOf(parsed.code);
  return c;
}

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
  // For FF 68 03 03 68 69 01 0C the length is 3 and offset 7 holds 0C, giving address 105 and
  // kCodeCall.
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
  // The explicit length matters: an address of 0 (caller 156) would end a C string at once.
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

// Same bytes as RecallFrame; only the direction tells an ack from a recall.
Bytes AckFrame(std::uint8_t address) {
  return Frame({address, kCmdKey});
}

Bytes CallConfirmFrame(std::uint8_t address) {
  // The cast drops the carry: address 0x69 gives 0xE9, 0xC8 gives 0x48.
  return Frame({static_cast<std::uint8_t>(address + 0x80U), kCmdDisplay, kArgConfirm});
}

// FixedCheckByte pairs the same arguments with the same check byte, so a change to a prompt
// belongs in both places.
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

// Laid out like KeyFrame, so ParseFrameText reads it by the keypad table: a value of 1 is not in
// it and becomes kCodeUnknown.
Bytes EvaluatorAnswerFrame(std::uint8_t evaluator, std::uint8_t value) {
  return Frame({evaluator, kCmdKey, value});
}

}  // namespace zavo::protocol
