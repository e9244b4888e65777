#include "frame_text_decoder.h"

#include <array>
#include <utility>

#include "int_conversion.h"

namespace pelmo {
namespace {

constexpr std::array<std::pair<std::string_view, int32_t>, 6> kLetterPairs{{
    {"0A", 10},
    {"0B", 11},
    {"0C", 12},
    {"0D", 13},
    {"0E", 14},
    {"0F", 15},
}};

// Deletes count characters from the front; more than there are empties t.
void DeleteFront(std::string& t, std::size_t count) {
  t.erase(0, count);
}

}  // namespace

DecodedPair DecodePair(std::string_view pair) {
  for (const auto& [text, value] : kLetterPairs) {
    if (pair == text) return DecodedPair{value, "0"};
  }
  const IntConversion converted = StrToInt(pair);
  if (!converted.ok()) return DecodedPair{};  // the pair contributes nothing
  return DecodedPair{0, IntToStr(converted.value)};
}

FrameDecoding DecodeFrameText(std::string_view frameText) {
  std::string t(frameText);

  // The head: every deletion takes the first four characters, wherever the
  // head stands.
  while (t.find("FF68") != std::string::npos) DeleteFront(t, 4);
  // The two lengths and the second 68.
  DeleteFront(t, 6);
  // The check byte and the end byte.
  if (t.size() >= 4) t.erase(t.size() - 4);

  const IntConversion first = StrToInt(std::string_view(t).substr(0, 2));
  if (!first.ok()) return FrameDecoding{{}, first.error};
  // The address pair and the command pair.
  DeleteFront(t, 4);

  int32_t letter = 0;
  std::string joined;
  while (!t.empty()) {
    const DecodedPair decoded = DecodePair(std::string_view(t).substr(0, 2));
    if (decoded.letter != 0) {
      letter = decoded.letter;
    } else {
      joined += decoded.digits;
    }
    DeleteFront(t, 2);
  }

  int32_t digits = 0;
  if (!joined.empty()) {
    const IntConversion converted = StrToInt(joined);
    if (!converted.ok()) return FrameDecoding{{}, converted.error};
    digits = converted.value;
  }
  return FrameDecoding{DecodedFrame{first.value, letter, digits}, {}};
}

}  // namespace pelmo
