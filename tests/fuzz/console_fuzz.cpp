// The console's readers on any text a technician can type or paste: the
// integer conversion of the edits and the frame-text decoder of the test
// command. Besides crashes, checks that a refused text is named in the
// message and that every value reads back as itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame_text_decoder.h"
#include "int_conversion.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const pelmo::IntConversion converted = pelmo::StrToInt(text);
  if (converted.ok()) {
    const pelmo::IntConversion back = pelmo::StrToInt(pelmo::IntToStr(converted.value));
    Require(back.ok() && back.value == converted.value);
  } else {
    Require(converted.error == pelmo::InvalidIntegerMessage(text));
  }

  const pelmo::FrameDecoding decoded = pelmo::DecodeFrameText(text);
  if (decoded.ok()) Require(decoded.frame.letter >= 0 && decoded.frame.letter <= 15);

  const pelmo::DecodedPair pair = pelmo::DecodePair(std::string_view(text).substr(0, 2));
  Require(pair.letter == 0 || (pair.letter >= 10 && pair.letter <= 15));
  return 0;
}
