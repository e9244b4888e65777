// What the devices on the line say to each other: the named commands and
// codes, the classification the link form acts on and the builders of every
// frame the library and the devices send. No I/O and no words of any
// language here. The programs' describer (describe.h, in the toolkit) names
// a byte string by the same classification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "line_rules.h"
#include "zavo.h"

namespace zavo::protocol {

// Frame layout: FF 68 L L 68, L bytes of user data, check byte, 16.
inline constexpr std::uint8_t kHead = 0xFF;
inline constexpr std::uint8_t kStart = 0x68;
inline constexpr std::uint8_t kEnd = 0x16;
inline constexpr std::size_t kFrameOverhead = 7;  // a frame is L + 7 bytes
// A keypad's device address is the low byte of its caller number + 100.
inline constexpr std::int32_t kKeypadAddressOffset = 100;
// The keypad numbers a device address can carry (addresses 100 to 255), and
// the evaluator numbers (an evaluator's address is its number).
inline constexpr std::int32_t kKeypadLast = 255 - kKeypadAddressOffset;
inline constexpr std::int32_t kEvaluatorLast = 255;

// The second user-data byte.
inline constexpr std::uint8_t kCmdKey = 0x01;      // ack, keypad key, evaluator prompt and answer
inline constexpr std::uint8_t kCmdDisplay = 0x02;  // display, clear number, call confirm
inline constexpr std::uint8_t kCmdSound = 0x03;

// Arguments that name what a frame is.
inline constexpr std::uint8_t kArgConfirm = 0x05;   // call confirm: (A + 0x80), 02, 05
inline constexpr std::uint8_t kArgCleared = 0x0A;   // a cleared display digit
inline constexpr std::uint8_t kArgEvaluate = 0x0B;  // evaluator prompt: please rate
inline constexpr std::uint8_t kArgWelcome = 0x0A;   // evaluator prompt: welcome
inline constexpr std::uint8_t kArgRecall = 0x0D;    // keypad key: recall, as L = 3 (any L = 2 frame is one too)
inline constexpr std::uint8_t kArgCall = 0x0C;      // keypad key: call the next customer
inline constexpr std::uint8_t kArgLine = 0x01;      // evaluator prompt: one-metre line, 01 0F
inline constexpr std::uint8_t kArgLineEnd = 0x0F;

// What the link form takes a received frame for, by its length byte and
// arguments. Recalls and calls are reported; the keys 19, 14, 12 and 0B and
// the four bytes A 01 01 0F are answered and never reported; anything else
// is answered and reported as an event of kind 0.
enum Code : std::int32_t {
  kCodeRecall = 1,  // L = 2, or L = 3 with 0D
  kCodeKey19 = 2,
  kCodeKey14 = 3,
  kCodeKey12 = 4,
  kCodeKey0B = 5,
  kCodeCall = 6,  // L = 3 with 0C
  kCodeLine = 7,  // L = 4: A 01 01 0F
  kCodeUnknown = 100,
};
// Received frames of three user-data bytes are told apart by the third one.
struct KeyCode {
  std::uint8_t arg;
  Code code;
};
inline constexpr KeyCode kKeyCodes[] = {{kArgRecall, kCodeRecall}, {0x19, kCodeKey19}, {0x14, kCodeKey14},
                                        {0x12, kCodeKey12},        {0x0B, kCodeKey0B}, {kArgCall, kCodeCall}};
// Whether the link form reports a frame of this code to the host.
constexpr bool Reported(std::int32_t code) {
  return code == kCodeRecall || code == kCodeCall || code == kCodeUnknown;
}
// The event kind the link form reports for a code.
constexpr std::int32_t EventKindOf(std::int32_t code) {
  return code == kCodeRecall ? ZAVO_KIND_RECALL : code == kCodeCall ? ZAVO_KIND_CALL : ZAVO_KIND_OTHER;
}
// The fixed check bytes the evaluators expect, whatever their address.
inline constexpr std::uint8_t kCheckEvaluate = 0x0D;
inline constexpr std::uint8_t kCheckWelcome = 0x0C;
inline constexpr std::uint8_t kCheckLine = 0x12;

// Result of reading a received frame's compact text.
struct ParsedFrame {
  bool ok = false;
  std::uint8_t address = 0;
  std::int32_t code = 0;  // a Code
};

// Classifies compact frame text as the link form does. Fails when the text
// does not begin with "FF68". Offsets beyond the text read as 0.
ParsedFrame ParseFrameText(std::string_view text);

// Keypad N's device address: the low byte of N + 100, wrapping like the
// host's 32-bit integers (so caller 156 lands on address 0).
std::uint8_t KeypadAddress(std::int32_t callerNo);

// Frames the library sends. Addresses are device address bytes.
Bytes DisplayFrame(std::uint8_t address, std::int32_t twoDigit, std::int32_t fourDigit);
Bytes ClearNumberFrame(std::uint8_t address, std::int32_t twoDigit);
Bytes SoundFrame(std::uint8_t address);
Bytes AckFrame(std::uint8_t address);
Bytes CallConfirmFrame(std::uint8_t address);  // carries (address + 0x80) mod 256
Bytes EvaluatePromptFrame(std::uint8_t evaluator);
Bytes WelcomePromptFrame(std::uint8_t evaluator);
Bytes LinePromptFrame(std::uint8_t evaluator);

// Frames the devices send.
Bytes RecallFrame(std::uint8_t address);                 // FF 68 02 02 68 A 01 sum 16
Bytes KeyFrame(std::uint8_t address, std::uint8_t key);  // FF 68 03 03 68 A 01 key sum 16
Bytes EvaluatorAnswerFrame(std::uint8_t evaluator, std::uint8_t value);

// What the link form does with a delivery.
enum class Outcome {
  kNone,            // writes
  kIgnored,         // six bytes or more that do not begin FF 68
  kResendDisplays,  // fewer than six bytes: the remembered displays go out again
  kAnswered,        // answered and not reported (codes 2 to 5 and 7)
  kReported,        // answered and reported to the host; judged from the bytes alone: unless a repeat within 3.5 s
  kEcho,            // the line's echo of the library's own bytes: not handled
  kRefused,         // a recall or call refused as a repeat within 3.5 s: answered, not reported
};

// What the link form does with a delivery, judged from its bytes alone: a
// recall or call it would report may still be refused as a repeat within
// 3.5 s, which only its caller table tells.
struct DeliveryClass {
  Outcome outcome = Outcome::kIgnored;  // kResendDisplays, kIgnored, kAnswered or kReported
  std::uint8_t address = 0;             // a parsed frame's offset 5
  std::int32_t code = 0;                // a parsed frame's Code
  std::int32_t eventKind = 0;           // kReported: the event kind the host is told
};
DeliveryClass ClassifyDelivery(std::string_view bytes);

// The fixed check byte an evaluator expects on a prompt with this user data
// (whatever its address), if the data is a prompt's.
std::optional<std::uint8_t> FixedCheckByte(std::string_view data);

}  // namespace zavo::protocol
