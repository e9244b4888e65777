// What the devices on the line say to each other: the named commands, the
// builders of every frame the library and the devices send, and a
// structured description of any byte string. No I/O and no words of any
// language here: the link form, the simulator, the console and the terminal
// tool each put a description into their own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec.h"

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
inline constexpr std::uint8_t kArgConfirm = 0x05;      // call confirm: (A + 0x80), 02, 05
inline constexpr std::uint8_t kArgCleared = 0x0A;      // a cleared display digit
inline constexpr std::uint8_t kArgEvaluate = 0x0B;     // evaluator prompt: please rate
inline constexpr std::uint8_t kArgWelcome = 0x0A;      // evaluator prompt: welcome
inline constexpr std::uint8_t kArgRecall = 0x0D;       // keypad key: recall, as L = 3 (any L = 2 frame is one too)
inline constexpr std::uint8_t kArgCall = 0x0C;         // keypad key: call the next customer
inline constexpr std::uint8_t kArgLine = 0x01;         // evaluator prompt: one-metre line, 01 0F
inline constexpr std::uint8_t kArgLineEnd = 0x0F;
// Received frames of three user-data bytes are told apart by the third one;
// the link form answers each code differently (1 recall, 6 call, 2 to 5
// answered and never reported). Any other byte is code 100.
struct KeyCode {
  std::uint8_t arg;
  std::int32_t code;
};
inline constexpr KeyCode kKeyCodes[] = {{kArgRecall, 1}, {0x19, 2}, {0x14, 3}, {0x12, 4}, {0x0B, 5}, {kArgCall, 6}};
// Four user-data bytes A 01 01 0F (the one-metre line prompt's bytes) are code 7.
inline constexpr std::int32_t kCodeLine = 7;
inline constexpr std::int32_t kCodeUnknown = 100;
// The fixed check bytes the evaluators expect, whatever their address.
inline constexpr std::uint8_t kCheckEvaluate = 0x0D;
inline constexpr std::uint8_t kCheckWelcome = 0x0C;
inline constexpr std::uint8_t kCheckLine = 0x12;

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
Bytes RecallFrame(std::uint8_t address);                     // FF 68 02 02 68 A 01 sum 16
Bytes KeyFrame(std::uint8_t address, std::uint8_t key);      // FF 68 03 03 68 A 01 key sum 16
Bytes EvaluatorAnswerFrame(std::uint8_t evaluator, std::uint8_t value);

// Which way a byte string travelled.
enum class Direction {
  kToDevices,    // written by the host side (the library, the console, a tool)
  kFromDevices,  // received from the line
};

enum class FrameKind {
  kNotFrame,      // does not begin FF 68 L L 68 (a lone FF included)
  kTruncated,     // begins FF 68 and agrees with the head so far, but ends before L + 7 bytes
  // To the devices.
  kDisplay,
  kClearNumber,
  kSound,
  kAck,
  kCallConfirm,
  kEvaluatePrompt,
  kWelcomePrompt,
  kLinePrompt,
  // From the devices.
  kKeypadRecall,  // classification code 1: reported with event kind 13
  kKeypadCall,    // code 6: reported with event kind 12
  kKeypadKey,     // codes 2 to 5 and 7: answered, never reported
  // Either way: a whole frame that none of the above names.
  kUnknown,
};

// Everything a reader of the line wants to know about one byte string.
//
// Received byte strings are named by what the link form takes them for: the
// same code ParseFrameText gives (so a delivery reads as the library answers
// it), whatever the command byte says. Written ones are named by their
// bytes.
//
// Addresses below 100 carry no keypad. The library writes there only when it
// greets a new caller under the caller number's own low byte (an ack and a
// call confirm): those come out with greeting set and caller the address
// itself. Every other frame's caller is address - 100, as the library
// reports it to the host (-100 to 155).
struct Description {
  FrameKind kind = FrameKind::kNotFrame;
  Direction direction = Direction::kFromDevices;
  std::size_t frameLength = 0;  // bytes that make up the first frame; 0 unless whole
  std::size_t trailing = 0;     // bytes after it (the link form reads only the first frame)
  // The device the frame is for or from: offset 5, except that a call
  // confirm carries its keypad's address + 0x80 there and names the keypad.
  std::uint8_t address = 0;
  std::optional<std::int32_t> caller;     // keypad frames: the caller number (see above)
  std::optional<std::int32_t> evaluator;  // evaluator prompts: the evaluator's number
  bool greeting = false;                  // an ack or call confirm to a new caller's own low byte
  // Received byte strings the link form parses (six bytes or more, FF 68
  // first): the classification code 1 to 7 or 100. 0 otherwise, and for
  // written ones.
  std::int32_t code = 0;
  std::uint8_t command = 0;  // offset 6, when present
  // Display and Clear number: the two shown fields, one character a digit,
  // '-' for a cleared digit, '?' for anything else ("05", "0123", "----").
  std::string waiting;
  std::string number;
  // Received frames of three user-data bytes: the key byte at offset 7 (the
  // value an evaluator answers with, or a keypad's key).
  std::optional<std::uint8_t> value;
  // Whole frames: the check byte as carried and as expected, and whether the
  // end byte is 16. Written frames expect the sum, or an evaluator prompt's
  // fixed byte; received ones the sum, though a fixed byte on a prompt's
  // bytes counts as right too.
  std::uint8_t checkByte = 0;
  std::uint8_t expectedCheckByte = 0;
  bool checkOk = false;
  bool endOk = false;
};

Description Describe(std::string_view bytes, Direction direction);

// A shown display digit: 0 to 9 as a digit, 0A (cleared) as '-', anything
// else as '?'.
char DisplayDigit(std::uint8_t value);

}  // namespace zavo::protocol
