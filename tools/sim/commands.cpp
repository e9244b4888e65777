/*
 * Turns one line of simulator input into a Command: bytes to send, a pause, a request to show,
 * help or quit, or an error whose text is the description. ParseCommand splits the line into
 * words, checks their number and then their ranges, and only then calls the frame builders, which
 * cut numbers down to a byte without checking them. The description of a frame comes from decoding
 * the bytes just built, so it tells what the library reads in them. Carrying the command out is
 * left to the caller.
 */
#include "commands.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "codec.h"
#include "describe.h"
#include "frame_words.h"
#include "protocol.h"

namespace zavo::sim {
namespace {

// In seconds. The usage text of wait spells the number out, so the two must change together.
constexpr double kLongestWait = 3600.0;

// The words are views into line and must not outlive its text. Trailing blanks add no empty word.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A whole word as an int32: decimal, or hexadecimal after 0x.
bool ParseInteger(std::string_view word, std::int64_t& value) {
  std::string text(word);
  const std::size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // At least one character must follow 0x. A bare "0x" is read as decimal, stops at the x and is
  // refused below.
  const bool hex =
      text.size() > digits + 2 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X');
  if (text.size() == digits) return false;
  errno = 0;
  char* end = nullptr;
  // The base is given outright, so "010" is ten and not octal eight.
  const long long parsed = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  // A number too large for long long sets errno; trailing characters, as in "12a", leave end short
  // of the text's end.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  value = parsed;
  return value >= INT32_MIN && value <= INT32_MAX;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Command Error(std::string message) {
  Command command;
  command.kind = Command::Kind::kError;
  command.description = std::move(message);
  return command;
}

// What the library makes of the frame, in the words every program uses.
std::string Said(std::string_view frame) {
  return words::Meaning(protocol::Describe(frame, protocol::Direction::kFromDevices), words::Language::kEnglish);
}

Command Send(std::string frame, std::string description) {
  Command command;
  command.kind = Command::Kind::kSend;
  command.frame = std::move(frame);
  command.description = std::move(description);
  return command;
}

// Keeps the low eight bits whatever the value: 300 becomes 44. Callers check the range first.
std::uint8_t LowByte(std::int64_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFFU);
}

// The answers an evaluator gives that the library knows: it acknowledges
// them and reports none.
bool IsAnswer(std::int64_t value) {
  for (const protocol::KeyCode& key : protocol::kKeyCodes) {
    if (!protocol::Reported(key.code) && key.arg == value) return true;
  }
  return false;
}

std::string AnswerList() {
  std::string list;
  // Walking the byte values instead of the table gives an ascending list without duplicates.
  for (int value = 0; value <= 255; ++value) {
    if (!IsAnswer(value)) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(value);
  }
  return list;
}

const std::string kKeypadRange = "keypad numbers run from 0 to " + std::to_string(protocol::kKeypadLast) +
                                 " (device address N + 100 must fit in a byte)";
const std::string kEvaluatorRange =
    "evaluator numbers run from 0 to " + std::to_string(protocol::kEvaluatorLast) + " (the device address itself)";

}  // namespace

bool KeypadNumberFits(std::int64_t keypad) {
  return keypad >= 0 && keypad <= protocol::kKeypadLast;
}

bool EvaluatorNumberFits(std::int64_t evaluator) {
  return evaluator >= 0 && evaluator <= protocol::kEvaluatorLast;
}

// Needs a keypad number that fits: with the offset of 100, 155 gives 255, but 156 would wrap to
// address 0.
std::uint8_t KeypadAddress(std::int64_t keypad) {
  return LowByte(keypad + protocol::kKeypadAddressOffset);
}

std::string RecallFrame(std::int64_t keypad) {
  return protocol::RecallFrame(KeypadAddress(keypad));
}

std::string CallFrame(std::int64_t keypad) {
  return protocol::KeyFrame(KeypadAddress(keypad), protocol::kArgCall);
}

std::string EvaluatorReplyFrame(std::int64_t evaluator, std::int64_t value) {
  return protocol::EvaluatorAnswerFrame(LowByte(evaluator), LowByte(value));
}

Command ParseCommand(std::string_view line) {
  // Words splits at blanks and tabs only, so the carriage return of a CRLF line would stick to the
  // last word.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0][0] == '#') return Command{};
  const std::string_view name = words[0];
  const std::size_t args = words.size() - 1;

  if (name == "recall" || name == "call") {
    std::int64_t keypad = 0;
    // The count is tested first, which keeps words[1] from being read when it is not there.
    if (args != 1 || !ParseInteger(words[1], keypad)) return Error("usage: " + std::string(name) + " KEYPAD");
    if (!KeypadNumberFits(keypad)) return Error(std::string(name) + ": " + kKeypadRange);
    std::string frame = name == "recall" ? RecallFrame(keypad) : CallFrame(keypad);
    // Decoded before the call below, since the move may empty frame before another argument reads
    // it.
    std::string said = Said(frame);
    return Send(std::move(frame), std::move(said));
  }
  if (name == "eval") {
    std::int64_t evaluator = 0;
    std::int64_t value = 0;
    if (args != 2 || !ParseInteger(words[1], evaluator) || !ParseInteger(words[2], value)) {
      return Error("usage: eval EVALUATOR VALUE (VALUE one of " + AnswerList() + ")");
    }
    if (!EvaluatorNumberFits(evaluator)) return Error("eval: " + kEvaluatorRange);
    if (!IsAnswer(value))
      return Error("eval: an evaluator answers with " + AnswerList() + "; other bytes go under raw");
    std::string frame = EvaluatorReplyFrame(evaluator, value);
    std::string said = Said(frame);
    return Send(std::move(frame), std::move(said));
  }
  if (name == "raw") {
    std::string bytes;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view word = words[i];
      // Pairs may be run together or spaced, "FF68" or "FF 68", but a pair may not be split
      // between words.
      bool valid = word.size() % 2 == 0;
      for (char c : word) valid = valid && IsHex(c);
      if (!valid) return Error("raw: '" + std::string(word) + "' is not a run of hexadecimal pairs");
      bytes += HexTextToBytes(word);
    }
    if (bytes.empty()) return Error("usage: raw HEX... (for example raw FF 68 02 02 68 65 01 66 16)");
    std::string said = "raw bytes: " + Said(bytes);
    return Send(std::move(bytes), std::move(said));
  }
  if (name == "wait") {
    const std::string text = args == 1 ? std::string(words[1]) : std::string();
    char* end = nullptr;
    // With no single argument, -1 stands in and is refused below.
    const double seconds = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan"; a NaN would pass both range comparisons, hence
    // isfinite.
    if (args != 1 || end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0.0 ||
        seconds > kLongestWait) {
      return Error("usage: wait SECONDS (0 to 3600, for example wait 0.5)");
    }
    Command command;
    command.kind = Command::Kind::kWait;
    command.seconds = seconds;
    return command;
  }
  // These take no arguments: "show 1" falls through to the unknown command error.
  if (args == 0 && name == "show") return Command{Command::Kind::kShow, {}, {}, 0.0};
  if (args == 0 && name == "help") return Command{Command::Kind::kHelp, {}, {}, 0.0};
  if (args == 0 && (name == "quit" || name == "exit")) return Command{Command::Kind::kQuit, {}, {}, 0.0};
  return Error("unknown command '" + std::string(line) + "' (type help)");
}

std::string HelpText() {
  // The answers are listed from the table, but the keypad and evaluator ranges are written by hand
  // and must follow the limits. In the raw example, 65 hexadecimal is 101, so keypad 1, and the
  // sum is 65 + 01 = 66.
  return "commands, one a line:\n"
         "  recall N        keypad N (0-155) presses recall (FF 68 02 02 68 A 01 sum 16, A = N + 100)\n"
         "  call N          keypad N (0-155) presses call (FF 68 03 03 68 A 01 0C sum 16)\n"
         "  eval N VALUE    evaluator N (0-255) answers VALUE " +
         AnswerList() +
         " (FF 68 03 03 68 N 01 VALUE sum 16)\n"
         "  raw HEX...      sends any bytes, e.g. raw FF 68 02 02 68 65 01 66 16\n"
         "  wait SECONDS    pauses the commands, e.g. wait 0.5 (received frames still show)\n"
         "  show            prints every keypad's current display\n"
         "  help            prints this list\n"
         "  quit            ends the simulator (so does the end of input)\n";
}

}  // namespace zavo::sim
