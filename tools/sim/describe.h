// Readable names for the frames the library puts on the line, and the
// displays the caller keypads would show because of them. What a frame is
// comes from the protocol module; this file only puts it into words.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::sim {

// "keypad N" for device addresses from 100 (keypad number = address - 100),
// "address N" below that (the library also talks to a caller number's own
// low byte).
std::string DeviceName(std::uint8_t address);

// What a keypad shows: the two-digit waiting count and the four-digit
// number, each digit 0-9, '-' for a cleared digit, '?' for anything else.
struct KeypadDisplay {
  std::string waiting;
  std::string number;

  friend bool operator==(const KeypadDisplay&, const KeypadDisplay&) = default;
};

// The display carried by a Display or Clear number frame, if frame is one.
std::optional<KeypadDisplay> DisplayOf(std::string_view frame);

// One line for a whole frame, for example "keypad 1 display: waiting 05,
// number 0123", "keypad 1 call confirm", "evaluator 2 prompt: please rate" or
// "unknown frame". A check byte that is not the one the devices expect is
// named at the end.
std::string DescribeFrame(std::string_view frame);

// The current display of every keypad the line has addressed.
class KeypadBoard {
 public:
  // Takes note of a received frame; frames other than displays change nothing.
  void Note(std::string_view frame);

  [[nodiscard]] std::optional<KeypadDisplay> Display(std::uint8_t address) const;

  // One "keypad N display: waiting WW, number NNNN" line per keypad, by address.
  [[nodiscard]] std::vector<std::string> Lines() const;

 private:
  std::map<std::uint8_t, KeypadDisplay> displays_;
};

}  // namespace zavo::sim
