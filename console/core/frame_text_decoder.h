// The hidden test command's reader: takes a compact frame text apart by fixed
// character counts and reads its data pairs as decimal numerals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo {

// One pair of characters: a letter pair "0A".."0F" (uppercase only) gives its
// letter value and the digit text "0"; any other pair that is an integer gives
// letter 0 and its value in decimal ("03" gives "3"); anything else gives
// letter 0 and the empty digit text.
struct DecodedPair {
  int32_t letter = 0;
  std::string digits;
};

DecodedPair DecodePair(std::string_view pair);

struct DecodedFrame {
  int32_t first = 0;   // the first pair after head and lengths (the device address)
  int32_t letter = 0;  // the last letter pair's value among the data pairs, or 0
  int32_t digits = 0;  // the digits of all other data pairs, joined, or 0
};

struct FrameDecoding {
  DecodedFrame frame;
  std::string error;  // the integer conversion's message when decoding failed

  bool ok() const { return error.empty(); }
};

// Decodes a compact frame text such as "FF680404680201030B16" (first 2,
// letter 0, digits 3). Fails with the integer conversion's message when the
// first pair, or the joined digits, is not an integer.
FrameDecoding DecodeFrameText(std::string_view frameText);

}  // namespace pelmo
