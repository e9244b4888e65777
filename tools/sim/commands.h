// The simulator's command language, one command a line, and the frames the
// keypads and evaluators send.
//
//   recall N        keypad N asks for its call again (L = 2)
//   call N          keypad N calls (L = 3, 0C at offset 7)
//   eval N VALUE    evaluator N answers VALUE (L = 3): one of the bytes the
//                   library acknowledges without reporting (11, 18, 20, 25)
//   raw HEX...      any bytes, as hexadecimal pairs
//   wait SECONDS    pause the command stream (received frames still show)
//   show            the current display of every keypad
//   help            the command list
//   quit            ends the simulator (so does the end of input)
//
// Blank lines and lines starting with '#' are ignored. Keypad numbers run
// from 0 to 155 and evaluator numbers from 0 to 255: those are the ones a
// device address byte can carry. Every frame a command offers is one the
// protocol defines; anything else goes under raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavo::sim {

// Whether a device address can carry the number.
bool KeypadNumberFits(std::int64_t keypad);
bool EvaluatorNumberFits(std::int64_t evaluator);

// Keypad N's device address: the low byte of N + 100.
std::uint8_t KeypadAddress(std::int64_t keypad);

// FF 68 02 02 68 A 01 sum 16: the recall key (FF 68 02 02 68 65 01 66 16 for
// keypad 1).
std::string RecallFrame(std::int64_t keypad);
// FF 68 03 03 68 A 01 0C sum 16: the call key.
std::string CallFrame(std::int64_t keypad);
// FF 68 03 03 68 E 01 V sum 16: an evaluator's rating, E the evaluator's own
// address byte (no offset) and V the rating value's low byte.
std::string EvaluatorReplyFrame(std::int64_t evaluator, std::int64_t value);

struct Command {
  enum class Kind { kNone, kSend, kWait, kShow, kHelp, kQuit, kError };
  Kind kind = Kind::kNone;
  std::string frame;        // kSend: the bytes to write, in one write
  std::string description;  // kSend: what is sent and what the library makes of it; kError: the message
  double seconds = 0.0;     // kWait
};

Command ParseCommand(std::string_view line);

// The text of the help command, lines ending in '\n'.
std::string HelpText();

}  // namespace zavo::sim
