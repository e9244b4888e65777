/*
 * Builds the byte strings sent on the line and, the other way, takes a byte string apart into a
 * Description. The builders assemble address, command and arguments as user data and leave the
 * framing to BuildFrame; the evaluator prompts also hand it a fixed check byte. Describe first
 * takes what single offsets and ParseFrameText give, then tests the frame's shape, and only for a
 * whole frame settles the check byte and the kind. No state is kept between calls.
 */
#include "protocol.h"

#include <initializer_list>

namespace zavo::protocol {
namespace {

// Going through unsigned gives negative values their low eight bits too: -1 becomes FF.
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

// The cast matters where char is signed: without it FF would read as -1 and never equal kHead. The
// offset is not checked, so callers test the size first.
std::uint8_t At(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
}

// The evaluators check their prompts against fixed bytes, whatever their
// address.
std::optional<std::uint8_t> FixedCheckByte(std::string_view data) {
  // Index 0, the address, is skipped on purpose. A keypad's key frame with the same bytes matches
  // as well, so a match alone does not prove a prompt.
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
      // One digit other than 0A makes it a display; the two waiting digits have no say.
      cleared = cleared && At(data, i) == kArgCleared;
    }
    d.kind = cleared ? FrameKind::kClearNumber : FrameKind::kDisplay;
    d.caller = KeypadCaller(d.address);
    return;
  }
  if (length == 2 && (command == kCmdSound || command == kCmdKey)) {
    d.kind = command == kCmdSound ? FrameKind::kSound : FrameKind::kAck;
  } else if (length == 3 && command == kCmdDisplay && At(data, 2) == kArgConfirm) {
    d.kind = FrameKind::kCallConfirm;
    // Undoes the 0x80 that CallConfirmFrame adds: address 69 travels as E9 and comes back as 69.
    // This has to precede the greeting test and the caller below, which both work on the keypad's
    // own address.
    d.address = static_cast<std::uint8_t>(d.address - 0x80U);
  } else if (FixedCheckByte(data)) {
    d.kind = length == 4                   ? FrameKind::kLinePrompt
             : At(data, 2) == kArgEvaluate ? FrameKind::kEvaluatePrompt
                                           : FrameKind::kWelcomePrompt;
    d.evaluator = d.address;
    return;
  } else {
    d.kind = FrameKind::kUnknown;
    return;
  }
  // Below 100 no keypad listens: an ack or confirm there greets a new caller
  // under its own number.
  d.greeting = d.kind != FrameKind::kSound && d.address < kKeypadAddressOffset;
  // Sound never counts as a greeting, so a sound frame to address 5 yields caller -95, while an
  // ack to address 5 yields caller 5.
  d.caller = d.greeting ? static_cast<std::int32_t>(d.address) : KeypadCaller(d.address);
}

// A code without a case of its own falls to kKeypadKey, which is how 2 to 5 and 7 get there.
FrameKind ReceivedKind(std::int32_t code) {
  switch (code) {
    case 1:
      return FrameKind::kKeypadRecall;
    case 6:
      return FrameKind::kKeypadCall;
    case kCodeUnknown:
      return FrameKind::kUnknown;
    default:
      return FrameKind::kKeypadKey;
  }
}

}  // namespace

std::uint8_t KeypadAddress(std::int32_t callerNo) {
  // Byte returns a char, so the cast back restores the unsigned address: caller 100 gives 200, not
  // -56.
  return static_cast<std::uint8_t>(Byte(WrapAdd(callerNo, kKeypadAddressOffset)));
}

Bytes DisplayFrame(std::uint8_t address, std::int32_t twoDigit, std::int32_t fourDigit) {
  // Digits go in as values, not characters, highest position first, the order in which
  // DescribeWritten reads them back.
  const char data[] = {static_cast<char>(address),
                       static_cast<char>(kCmdDisplay),
                       Byte(DecimalDigitAt(twoDigit, 2, 2)),
                       Byte(DecimalDigitAt(twoDigit, 1, 2)),
                       Byte(DecimalDigitAt(fourDigit, 4, 4)),
                       Byte(DecimalDigitAt(fourDigit, 3, 4)),
                       Byte(DecimalDigitAt(fourDigit, 2, 4)),
                       Byte(DecimalDigitAt(fourDigit, 1, 4))};
  // The size is passed explicitly because a digit 0 is a zero byte, at which a view made from the
  // pointer alone would end.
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

// Same bytes as RecallFrame; only the direction given to Describe tells an ack from a recall.
Bytes AckFrame(std::uint8_t address) {
  return Frame({address, kCmdKey});
}

Bytes CallConfirmFrame(std::uint8_t address) {
  return Frame({static_cast<std::uint8_t>(address + 0x80U), kCmdDisplay, kArgConfirm});
}

Bytes EvaluatePromptFrame(std::uint8_t evaluator) {
  // For evaluator 1 the user data adds up to this same 0D (01 + 01 + 0B). For other addresses the
  // sum differs, so the fixed byte has to be passed in.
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

// The check byte is the ordinary one even when value equals a prompt's argument, one reason
// Describe accepts either byte on received frames.
Bytes EvaluatorAnswerFrame(std::uint8_t evaluator, std::uint8_t value) {
  return Frame({evaluator, kCmdKey, value});
}

char DisplayDigit(std::uint8_t value) {
  if (value <= 9) return static_cast<char>('0' + value);
  if (value == kArgCleared) return '-';
  return '?';
}

// Fields are filled as far as the bytes reach, so an early return as kNotFrame or kTruncated still
// leaves address, command and perhaps code set.
Description Describe(std::string_view bytes, Direction direction) {
  Description d;
  d.direction = direction;
  const std::size_t n = bytes.size();
  if (n > 5) d.address = At(bytes, 5);
  if (n > 6) d.command = At(bytes, 6);

  // What the link form makes of a delivery, judged exactly as it judges one.
  if (direction == Direction::kFromDevices && n >= 6) {
    const ParsedFrame parsed = ParseFrameText(BytesToHexText(bytes));
    if (parsed.ok) {
      d.code = parsed.code;
      d.caller = KeypadCaller(parsed.address);
      // Only with a length byte of 3 is offset 7 the key; with 2 the check byte stands there.
      if (n > 7 && At(bytes, 2) == 3) d.value = At(bytes, 7);
    }
  }

  // The head as far as it goes: FF 68 L L 68.
  if (n < 2 || At(bytes, 0) != kHead || At(bytes, 1) != kStart || (n >= 4 && At(bytes, 2) != At(bytes, 3)) ||
      (n >= 5 && At(bytes, 4) != kStart)) {
    d.kind = FrameKind::kNotFrame;
    return d;
  }
  // The length byte decides once it is there (L = 3 gives 10 bytes); before that the smallest
  // possible frame stands in, so a bare FF 68 comes out as truncated.
  const std::size_t total = n >= 3 ? At(bytes, 2) + kFrameOverhead : kFrameOverhead;
  if (n < 5 || n < total) {
    d.kind = FrameKind::kTruncated;
    return d;
  }

  d.frameLength = total;
  d.trailing = n - total;
  // Starts at the address, so data[0] is offset 5. With L = 0 it is empty, which FixedCheckByte
  // and DescribeWritten both allow for.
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
  // For a received 02 01 0B both 0E (the sum) and 0D (the fixed byte) pass; a written one passes
  // with 0D only.
  d.checkOk = d.checkByte == d.expectedCheckByte;
  d.endOk = At(bytes, total - 1) == kEnd;

  if (direction == Direction::kFromDevices) {
    // The kind is set even when the check or end byte is wrong; callers that care must look at
    // checkOk and endOk.
    d.kind = ReceivedKind(d.code);
  } else {
    DescribeWritten(data, d);
  }
  return d;
}

}  // namespace zavo::protocol
