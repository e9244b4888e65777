#include "int_conversion.h"

#include <cstddef>

namespace pelmo {
namespace {

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

IntConversion Invalid(std::string_view text) {
  return IntConversion{0, InvalidIntegerMessage(text)};
}

}  // namespace

std::string InvalidIntegerMessage(std::string_view text) {
  std::string message = "'";
  message.append(text);
  message.append("' is not a valid integer value");
  return message;
}

IntConversion StrToInt(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }

  // A hexadecimal marker: "$", "x", "X", or "0x"/"0X".
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  if (i == n) return Invalid(text);  // empty, a sign alone or a marker alone

  if (hex) {
    uint32_t pattern = 0;
    int significant = 0;
    for (; i < n; ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return Invalid(text);
      if (significant == 0 && digit == 0) continue;  // leading zeros carry no weight
      if (++significant > 8) return Invalid(text);
      pattern = (pattern << 4) | static_cast<uint32_t>(digit);
    }
    // The pattern is the value's two's-complement form; a sign negates it
    // modulo 2^32.
    if (negative) pattern = 0u - pattern;
    return IntConversion{static_cast<int32_t>(pattern), {}};
  }

  // Decimal: accumulate the magnitude, with room for 2147483648 when negative.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < n; ++i) {
    if (!IsDecimalDigit(text[i])) return Invalid(text);
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return Invalid(text);
  }
  return IntConversion{static_cast<int32_t>(negative ? -magnitude : magnitude), {}};
}

std::string IntToStr(int32_t value) {
  return std::to_string(value);
}

}  // namespace pelmo
