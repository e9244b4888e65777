// The line statistics the terminal tool and the console keep while someone
// watches: any frames either way, with any cause and local time. Besides
// crashes, checks that every count stays within what was added: frames in
// and out never exceed what went each way, recalls and calls never exceed a
// device's frames, and only deliveries count as short.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec.h"
#include "describe.h"
#include "line_stats.h"
#include "protocol.h"

namespace {

using zavo::protocol::Direction;

// A broken rule names its line, so a crash input says which.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "rule broken at line %d\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  zavo::LineStats stats;
  std::int64_t fromDevices = 0;
  std::int64_t toDevices = 0;
  while (input.remaining_bytes() > 0) {
    const bool in = input.ConsumeBool();
    std::string bytes;
    if (input.ConsumeBool()) {
      bytes = input.ConsumeRandomLengthString(40);
    } else {
      // A well-formed frame, so every kind and address is reached.
      std::string user(1, static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
      user += input.ConsumeRandomLengthString(6);
      bytes = zavo::BuildFrame(user);
      if (input.ConsumeBool()) bytes += input.ConsumeRandomLengthString(4);
    }
    const std::int32_t cause = in ? ZAVO_CAUSE_NONE : input.ConsumeIntegralInRange(0, 40);
    const double localTime = input.ConsumeFloatingPoint<double>();
    const Direction direction = in ? Direction::kFromDevices : Direction::kToDevices;
    stats.Add(zavo::protocol::Describe(bytes, direction, cause), bytes.size(), localTime);
    (in ? fromDevices : toDevices) += 1;
  }
  std::int64_t framesIn = 0;
  std::int64_t framesOut = 0;
  for (const auto& [address, device] : stats.devices()) {
    Require(device.framesIn >= 0 && device.framesOut >= 0 && device.badCheck >= 0 && device.refusedRepeats >= 0);
    Require(device.recalls + device.calls <= device.framesIn + device.framesOut);
    Require(device.refusedRepeats <= toDevices);
    framesIn += device.framesIn;
    framesOut += device.framesOut;
  }
  Require(framesIn <= fromDevices && framesOut <= toDevices);
  const zavo::LineNoise& noise = stats.noise();
  Require(noise.shortDeliveries >= 0 && noise.notFrames >= 0);
  Require(noise.shortDeliveries + noise.notFrames + framesIn + framesOut <= fromDevices + toDevices);
  Require(noise.shortDeliveries <= fromDevices);
  return 0;
}
