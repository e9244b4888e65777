#include "codec.h"

#include <array>

#include "protocol.h"

namespace zavo {
namespace {

constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Strict hexadecimal digit, as HexTextToBytes reads them.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::uint8_t HexNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::uint8_t FrameChecksum(std::string_view userData) {
  unsigned sum = 0;
  for (char c : userData) sum = (sum + static_cast<std::uint8_t>(c)) % 255U;
  return static_cast<std::uint8_t>(sum);
}

Bytes BuildFrame(std::string_view userData) {
  return BuildFrame(userData, FrameChecksum(userData));
}

Bytes BuildFrame(std::string_view userData, std::uint8_t checkByte) {
  const auto length = static_cast<char>(static_cast<std::uint8_t>(userData.size()));
  Bytes frame;
  frame.reserve(userData.size() + 7);
  frame += '\xFF';
  frame += '\x68';
  frame += length;
  frame += length;
  frame += '\x68';
  frame += userData;
  frame += static_cast<char>(checkByte);
  frame += '\x16';
  return frame;
}

namespace {

// The one place bytes become digit pairs: after each pair comes `after`,
// and `between` separates two pairs.
// Writes into a buffer sized once: a 2048-byte burst of garbage is turned
// into text on every delivery, and appending an empty separator per byte
// cost as much as the digits.
std::string FormatPairs(std::string_view bytes, std::string_view between, std::string_view after) {
  if (bytes.empty()) return {};
  const std::size_t width = 2 + between.size() + after.size();
  std::string text(bytes.size() * width - between.size(), '\0');
  char* out = text.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      for (const char c : between) *out++ = c;
    }
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    *out++ = kDigits[b >> 4U];
    *out++ = kDigits[b & 0x0FU];
    for (const char c : after) *out++ = c;
  }
  return text;
}

}  // namespace

std::string BytesToHexText(std::string_view bytes) {
  return FormatPairs(bytes, {}, {});
}

std::string BytesToSpacedHexText(std::string_view bytes) {
  return FormatPairs(bytes, {}, " ");
}

std::string HexPairs(std::string_view bytes) {
  return FormatPairs(bytes, " ", {});
}

std::string HexPair(std::uint8_t value) {
  const char byte = static_cast<char>(value);
  return FormatPairs(std::string_view(&byte, 1), {}, {});
}

Bytes HexTextToBytes(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2 + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !IsHexDigit(text[i])) ++i;
    if (i >= text.size()) break;
    std::uint8_t value = HexNibble(text[i]);
    if (i + 1 < text.size() && IsHexDigit(text[i + 1])) {
      value = static_cast<std::uint8_t>((value << 4U) | HexNibble(text[i + 1]));
    }
    out += static_cast<char>(value);
    i += 2;  // also after a lone digit: the next character is a separator
  }
  return out;
}

bool HexDigitValue(char c, std::int32_t& value) {
  if (c >= '0' && c <= '9') {
    value = c - '0';
    return true;
  }
  const char u = ToUpperAscii(c);
  if (u >= 'A' && u <= 'Z') {
    value = u - 'A' + 10;
    return true;
  }
  return false;
}

std::int32_t HexTextValue(std::string_view text) {
  // Wraps like 32-bit arithmetic for long texts; the link only ever passes
  // two-character pieces.
  std::uint32_t result = 0;
  for (char c : text) {
    std::int32_t digit = 0;
    if (!HexDigitValue(c, digit)) return 0;
    result = result * 16U + static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::int32_t>(result);
}

// Zero-padding to the width only puts zeros left of the number, and a
// position beyond its characters reads 0 anyway: the padding never changes
// a digit, so it is not built (a huge width would allocate all of it).
std::int32_t DecimalDigitAt(std::int32_t number, std::int32_t position, std::int32_t /*width*/) {
  if (position < 1 || position > 4) return 0;
  const std::string text = std::to_string(number);
  const auto back = static_cast<std::size_t>(position);
  if (back > text.size()) return 0;
  const char c = text[text.size() - back];
  return (c >= '0' && c <= '9') ? c - '0' : 0;  // the '-' of a negative number shows as 0
}

}  // namespace zavo
