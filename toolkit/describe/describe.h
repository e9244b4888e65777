// A structured description of any byte string on the line, for the
// programs that show the line: what kind of frame it is, which device it is
// for or from, and what the link form did with it, named by the same
// classification the library acts on (protocol.h). The shared words
// (frame_words.h) put a description into Chinese or English.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol.h"
#include "zavo.h"

namespace zavo::protocol {

// Which way a byte string travelled.
enum class Direction {
  kToDevices,    // written by the host side (the library, the console, a tool)
  kFromDevices,  // received from the line
};

enum class FrameKind {
  kNotFrame,   // does not begin FF 68 L L 68 (a lone FF included)
  kTruncated,  // begins FF 68 and agrees with the head so far, but ends before L + 7 bytes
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
  kKeypadRecall,  // kCodeRecall: reported with event kind 13
  kKeypadCall,    // kCodeCall: reported with event kind 12
  kKeypadKey,     // codes 2 to 5 and 7: answered, never reported
  // Either way: a whole frame that none of the above names.
  kUnknown,
};

// Which device a frame is for or from, as far as the protocol tells: a
// keypad's address is its caller number + 100, an evaluator's its number.
enum class Device {
  kNone,       // no frame, or no address
  kKeypad,     // number: the caller number
  kEvaluator,  // number: the evaluator number
  // An acknowledgement or call confirm below address 100 that came without
  // a cause: the answer to evaluator N, or the greeting of new caller N
  // under its own number, which are the same bytes.
  kEvaluatorOrNewCaller,
};

// Everything a reader of the line wants to know about one byte string.
//
// Received byte strings are named by what the link form takes them for: the
// same code ParseFrameText gives (so a delivery reads as the library answers
// it), whatever the command byte says. Written ones are named by their bytes
// and, where the library gave it, by why it wrote them (cause).
struct Description {
  FrameKind kind = FrameKind::kNotFrame;
  Direction direction = Direction::kFromDevices;
  std::size_t frameLength = 0;  // bytes that make up the first frame; 0 unless whole
  std::size_t trailing = 0;     // bytes after it (the link form reads only the first frame)
  // Offset 5, except that a call confirm carries its keypad's address + 0x80
  // there and names the keypad's address.
  std::uint8_t address = 0;
  bool hasAddress = false;
  Device device = Device::kNone;
  std::int32_t deviceNumber = 0;
  // Keypad frames and deliveries: the caller number. For a delivery that is
  // the number the link form reports, address - 100 (-100 to 155).
  std::optional<std::int32_t> caller;
  std::optional<std::int32_t> evaluator;  // evaluator prompts and frames below address 100
  // Deliveries the link form parses: the Code; 0 otherwise and for writes.
  std::int32_t code = 0;
  // Judged from the bytes, as the link form would judge them, unless the
  // library told what it did (WithOutcome) or the outcome is still to come
  // (AwaitOutcome); inferred when a passive tap guessed it.
  Outcome outcome = Outcome::kNone;
  bool outcomeInferred = false;
  std::int32_t eventKind = 0;  // kReported: the event kind the host is told
  // Writes: a ZAVO_CAUSE_ value, ZAVO_CAUSE_NONE when not known; inferred
  // when a passive tap guessed it from the frames around it.
  std::int32_t cause = ZAVO_CAUSE_NONE;
  bool causeInferred = false;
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

// cause: why the library wrote the bytes (ZavoTraceRecord::cause); for
// deliveries ZAVO_CAUSE_NONE, or ZAVO_CAUSE_ECHO for the line's echo of the
// library's own bytes, which is named as the frame it repeats (a display
// to keypad 1, not a key of keypad 129) with the outcome kEcho.
Description Describe(std::string_view bytes, Direction direction, std::int32_t cause = ZAVO_CAUSE_NONE);

// A delivery as the library told its outcome (a ZAVO_OUTCOME_ value of a
// ZAVO_TRACE_OUTCOME record); an unknown value leaves no outcome.
Description WithOutcome(Description d, std::int32_t outcome);
// A delivery traced before the library handled it, whose outcome record is
// still to come: it claims no outcome (the line's echo keeps its own).
void AwaitOutcome(Description& d);

// A shown display digit: 0 to 9 as a digit, 0A (cleared) as '-', anything
// else as '?'.
char DisplayDigit(std::uint8_t value);

}  // namespace zavo::protocol
