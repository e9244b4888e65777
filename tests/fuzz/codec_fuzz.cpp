// The frame codec on any text and any bytes: what the link form builds its
// frames with and reads received bursts through. Besides crashes, checks
// the round trips and ranges the link form relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec.h"
#include "protocol.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsCode(std::int32_t code) {
  return (code >= 1 && code <= 7) || code == 100;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int32_t number = input.ConsumeIntegral<std::int32_t>();
  const std::int32_t position = input.ConsumeIntegral<std::int32_t>();
  const std::int32_t width = input.ConsumeIntegral<std::int32_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  const std::int32_t digit = zavo::DecimalDigitAt(number, position, width);
  Require(digit >= 0 && digit <= 9);

  // Whatever the bytes, frame text carries them there and back.
  Require(zavo::HexTextToBytes(zavo::BytesToHexText(text)) == text);
  Require(zavo::HexTextToBytes(zavo::BytesToSpacedHexText(text)) == text);
  Require(zavo::FrameChecksum(text) < 255);

  // A received burst is parsed from its compact text.
  const zavo::protocol::ParsedFrame burst = zavo::protocol::ParseFrameText(zavo::BytesToHexText(text));
  Require(burst.ok == (text.compare(0, 2, "\xFF\x68") == 0));
  if (burst.ok) {
    Require(IsCode(burst.code));
    Require(text.size() < 6 ? burst.address == 0 : burst.address == static_cast<std::uint8_t>(text[5]));
  }
  // And any text at all, as the reader meets it.
  const zavo::protocol::ParsedFrame any = zavo::protocol::ParseFrameText(text);
  if (any.ok) Require(IsCode(any.code));
  (void)zavo::HexTextToBytes(text);
  (void)zavo::HexTextValue(text);

  const std::string frame = zavo::BuildFrame(text.substr(0, 255));
  Require(frame.size() == text.substr(0, 255).size() + 7);
  return 0;
}
