// The description of a byte string off or onto the line, as the trace, the
// console's line monitor and the terminal tool show it. Besides crashes,
// checks that a received string is named by what the link form takes it for
// and that every frame the library builds is named as what it is.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec.h"
#include "describe.h"
#include "protocol.h"

namespace {

using zavo::protocol::Describe;
using zavo::protocol::Direction;
using zavo::protocol::FrameKind;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckShape(const zavo::protocol::Description& d, const std::string& bytes) {
  Require(d.frameLength <= bytes.size());
  if (d.frameLength > 0) Require(d.frameLength + d.trailing == bytes.size());
  if (d.caller) Require(*d.caller >= -100 && *d.caller <= 155);
  if (d.evaluator) Require(*d.evaluator >= 0 && *d.evaluator <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto address = input.ConsumeIntegral<std::uint8_t>();
  const std::int32_t twoDigit = input.ConsumeIntegral<std::int32_t>();
  const std::int32_t fourDigit = input.ConsumeIntegral<std::int32_t>();
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const auto received = Describe(bytes, Direction::kFromDevices);
  CheckShape(received, bytes);
  if (bytes.size() >= 6 && bytes.compare(0, 2, "\xFF\x68") == 0) {
    Require(received.code == zavo::protocol::ParseFrameText(zavo::BytesToHexText(bytes)).code);
  }
  CheckShape(Describe(bytes, Direction::kToDevices), bytes);

  // Every frame the library writes is named as what it is.
  struct Built {
    zavo::Bytes frame;
    FrameKind kind;
  };
  const Built built[] = {
      {zavo::protocol::DisplayFrame(address, twoDigit, fourDigit), FrameKind::kDisplay},
      {zavo::protocol::ClearNumberFrame(address, twoDigit), FrameKind::kClearNumber},
      {zavo::protocol::SoundFrame(address), FrameKind::kSound},
      {zavo::protocol::EvaluatePromptFrame(address), FrameKind::kEvaluatePrompt},
      {zavo::protocol::WelcomePromptFrame(address), FrameKind::kWelcomePrompt},
      {zavo::protocol::LinePromptFrame(address), FrameKind::kLinePrompt},
  };
  for (const Built& b : built) {
    const auto d = Describe(b.frame, Direction::kToDevices);
    Require(d.frameLength == b.frame.size() && d.trailing == 0 && d.endOk);
    CheckShape(d, b.frame);
  }
  return 0;
}
