// The console's rule for reading the text of an edit as a 32-bit integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo {

// The outcome of one conversion: a value, or the message telling the
// technician which text was refused.
struct IntConversion {
  int32_t value = 0;
  std::string error;  // empty when the text was a valid integer

  bool ok() const { return error.empty(); }
};

// The message for a text that is not an integer: "'<text>' is not a valid
// integer value", with the whole text as it stood in the edit.
std::string InvalidIntegerMessage(std::string_view text);

// Reads text as an integer. Accepted: leading spaces, at most one sign, then
// either decimal digits (range -2147483648..2147483647) or a hexadecimal marker
// ("$", "x", "X", "0x", "0X") with hexadecimal digits of either case, up to
// eight significant ones, taken as a 32-bit pattern ("$FFFFFFFF" is -1).
// Nothing may follow the digits, not even a space.
IntConversion StrToInt(std::string_view text);

// The value in decimal, with "-" when negative, no leading zeros.
std::string IntToStr(int32_t value);

}  // namespace pelmo
