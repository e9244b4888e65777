// The frame codec: pure functions over bytes and frame text, the layout and
// the check byte. What a frame means is the protocol module's (protocol.h).
//
// A frame on the line is FF 68 L L 68, L bytes of user data (device address,
// command, arguments), a check byte and 16. Frames are built and read
// through frame text, two uppercase hexadecimal digits per byte, either
// compact ("FF6802026865016616") or spaced, each pair followed by one space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavo {

using Bytes = std::string;  // byte strings; never interpreted in a code page

// Sum of the user-data bytes modulo 255 (not 256): a sum of 255 yields 0.
std::uint8_t FrameChecksum(std::string_view userData);

// The whole frame around the user data, with the summed check byte.
Bytes BuildFrame(std::string_view userData);
// The same with a fixed check byte, as the evaluator prompts carry.
Bytes BuildFrame(std::string_view userData, std::uint8_t checkByte);

// Compact frame text: each byte as exactly two uppercase digits.
std::string BytesToHexText(std::string_view bytes);
// Spaced frame text: each pair followed by one space, the last one too.
std::string BytesToSpacedHexText(std::string_view bytes);
// The pairs as people read them on a monitor or in a log: one space between
// two pairs and none after the last ("FF 68 02").
std::string HexPairs(std::string_view bytes);
// One byte as its pair ("0A").
std::string HexPair(std::uint8_t value);

// Reads digit pairs out of text with separators. A separator inside a pair
// splits it ("F 6" gives 0F 06); a lone digit is one byte.
Bytes HexTextToBytes(std::string_view text);

// Value of a digit character: 0-9, then A-Z (either case) as 10 to 35.
// Returns false for any other character.
bool HexDigitValue(char c, std::int32_t& value);

// Value of a text of digits, 0 when any character is not a digit or letter.
std::int32_t HexTextValue(std::string_view text);

// One decimal digit of number counted from the right (position 1 to 4), the
// number zero-padded to width. Other positions, and the '-' of a negative
// number, yield 0.
std::int32_t DecimalDigitAt(std::int32_t number, std::int32_t position, std::int32_t width);

// int32 addition that wraps like the devices' 32-bit host did.
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace zavo
