// What the devices on the line say to each other, in one module: the named
// commands and codes, the classification the link form acts on, the builders
// of every frame the library and the devices send, the splitter that cuts a
// byte stream into frames, and a structured description of any byte string.
// No I/O and no words of any language here: the shared words (frame_words.h)
// put a description into Chinese or English.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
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
inline constexpr std::uint8_t kArgConfirm = 0x05;      // call confirm: (A + 0x80), 02, 05
inline constexpr std::uint8_t kArgCleared = 0x0A;      // a cleared display digit
inline constexpr std::uint8_t kArgEvaluate = 0x0B;     // evaluator prompt: please rate
inline constexpr std::uint8_t kArgWelcome = 0x0A;      // evaluator prompt: welcome
inline constexpr std::uint8_t kArgRecall = 0x0D;       // keypad key: recall, as L = 3 (any L = 2 frame is one too)
inline constexpr std::uint8_t kArgCall = 0x0C;         // keypad key: call the next customer
inline constexpr std::uint8_t kArgLine = 0x01;         // evaluator prompt: one-metre line, 01 0F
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
// A delivery shorter than this is not parsed: it makes the link form resend
// the remembered displays.
inline constexpr std::size_t kShortestParsed = 6;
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

// Cuts a byte stream off the line into frames, in order. A read may return
// part of a frame or several at once, and noise or a device powering up puts
// stray bytes in between: those are set aside as garbage, so one bad byte
// never hides the frames that follow it. More than 100 ms of silence ends a
// burst, as it does for the library's receiver; a frame started before it
// comes out as incomplete.
class FrameSplitter {
 public:
  static constexpr std::int64_t kSilenceNs = 100'000'000;
  // One byte at 9600 baud: a start bit, 8 data bits and a stop bit.
  static constexpr std::int64_t kByteNs = 10 * 1'000'000'000LL / 9600;

  struct Piece {
    enum class Kind {
      kFrame,       // head, equal lengths, 68, L bytes, check byte and end byte 16
      kGarbage,     // bytes that belong to no frame
      kIncomplete,  // the start of a frame that never finished
    };
    Kind kind = Kind::kFrame;
    std::string bytes;
    // When its first byte crossed the line: a read returns many bytes at
    // once, so a piece begins when the line had carried the ones before it,
    // though no later than its bytes were read.
    std::int64_t firstByteNs = 0;

    friend bool operator==(const Piece& a, const Piece& b) { return a.kind == b.kind && a.bytes == b.bytes; }
  };

  // Adds bytes read at nowNs; returns every piece that is complete now. A
  // silence of more than 100 ms since the last bytes ends the burst first.
  std::vector<Piece> Feed(std::string_view bytes, std::int64_t nowNs = 0);
  // Ends the burst once the line has been silent for more than 100 ms at nowNs.
  std::vector<Piece> Idle(std::int64_t nowNs);
  // Ends the burst now, as after a long silence.
  std::vector<Piece> Flush();

  // True while bytes wait for the rest of a frame.
  [[nodiscard]] bool HasPending() const { return !buffer_.empty() || !garbage_.empty(); }

 private:
  void Scan(std::vector<Piece>& out);
  void TakeGarbage(std::size_t count);
  void EmitGarbage(std::vector<Piece>& out);
  void Advance(std::size_t count);

  std::string buffer_;
  std::string garbage_;
  std::int64_t bufferStartNs_ = 0;
  std::int64_t garbageStartNs_ = 0;
  std::int64_t lastByteNs_ = 0;
};

// A passive tap on the line hears both sides as one stream and is told
// neither who wrote a frame nor why. It guesses both from the frames before
// it, as the link form answers them, and marks the cause as inferred.
//
// Most frames say their side themselves: displays, sounds, call confirms
// and prompts go to the devices, keys and ratings come from them. The
// acknowledgement to keypad N is byte for byte keypad N's recall key; the
// library sends it only as an answer, right after something a device sent,
// or right after its own acknowledgement or call confirm.
class Tap {
 public:
  static constexpr std::int64_t kAnswerWindowNs = 1'000'000'000;

  Description Hear(std::string_view bytes, std::int64_t atNs);
  // As Hear, for a listener that knows who wrote the bytes (a replay writes
  // the devices' frames itself): only the cause is guessed.
  Description Hear(std::string_view bytes, Direction direction, std::int64_t atNs);

 private:
  Description Take(std::string_view bytes, const Description& out, const Description& in, Direction direction,
                   std::int64_t atNs);
  Direction GuessDirection(const Description& out, const Description& in, std::int64_t atNs) const;
  std::int32_t GuessCause(const Description& d, std::int64_t atNs);

  bool havePrevious_ = false;
  std::int64_t previousNs_ = 0;
  bool previousInvitesAnswer_ = false;  // a device's frame, or one of the library's answers
  // The last delivery the library would have handled, and what it led to.
  bool haveDelivery_ = false;
  std::uint8_t deliveryAddress_ = 0;
  std::int32_t deliveryCode_ = 0;
  bool deliveryShort_ = false;
  int clearsSinceDelivery_ = 0;
};

}  // namespace zavo::protocol
