// The tap's wire format as a client reads it from a host it cannot trust
// (another user may have planted the socket), and what the terminal tool
// and the console make of each record: its description, its place in the
// line statistics and its capture block on the capture's clock. Besides
// crashes and the sanitizers' findings (the capture writer's times
// overflowed here once), checks that the reader gives a hello first, no
// record over the bound, and once it calls the stream bad, stays so; and
// that what the library writes reads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "describe.h"
#include "line_stats.h"
#include "pcapng.h"
#include "protocol.h"
#include "tap_wire.h"

namespace {

namespace tap = zavo::tap;

// A broken rule names its line, so a crash input says which.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "rule broken at line %d\n", line);
  std::abort();
}

// What the library writes reads back as it was.
void RoundTrip(FuzzedDataProvider& input) {
  tap::Hello hello;
  hello.welcome = input.ConsumeBool();
  hello.port = input.ConsumeRandomLengthString(20);
  hello.device = input.ConsumeRandomLengthString(40);
  hello.version = input.ConsumeRandomLengthString(10);
  const std::string bytes = input.ConsumeRandomLengthString(80);
  ZavoTraceRecord record{};
  record.kind = input.PickValueInArray({ZAVO_TRACE_WRITE, ZAVO_TRACE_DELIVERY});
  record.accepted = input.ConsumeIntegralInRange(0, 1);
  record.bytes = reinterpret_cast<const std::uint8_t*>(bytes.data());
  record.length = static_cast<std::int32_t>(bytes.size());
  record.cause = input.ConsumeIntegralInRange(0, 255);
  record.monotonicNs = input.ConsumeIntegral<std::int64_t>();
  record.localTime = input.ConsumeFloatingPoint<double>();
  zavo::Bytes wire = tap::EncodeHello(hello);
  tap::AppendRecord(wire, record);
  tap::Reader reader;
  reader.Feed(wire);
  tap::Hello gotHello;
  tap::Record got;
  Require(reader.Take(gotHello, got) == tap::Reader::Next::kHello);
  Require(gotHello.welcome == hello.welcome && gotHello.port == hello.port && gotHello.device == hello.device &&
          gotHello.version == hello.version);
  Require(reader.Take(gotHello, got) == tap::Reader::Next::kRecord);
  Require(got.kind == record.kind && got.accepted == record.accepted && got.cause == record.cause);
  Require(got.monotonicNs == record.monotonicNs && got.bytes == bytes);
  Require(std::memcmp(&got.localTime, &record.localTime, sizeof got.localTime) == 0);
  Require(reader.Take(gotHello, got) == tap::Reader::Next::kMore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    RoundTrip(input);
    return 0;
  }
  const double localNow = input.ConsumeFloatingPoint<double>();
  const std::int64_t epochNowNs = input.ConsumeIntegral<std::int64_t>();
  zavo::pcapng::TimeAnchor clock(localNow, epochNowNs);
  zavo::LineStats stats;
  tap::Reader reader;
  bool helloSeen = false;
  bool bad = false;
  while (input.remaining_bytes() > 0) {
    reader.Feed(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 200)));
    for (;;) {
      tap::Hello hello;
      tap::Record record;
      const tap::Reader::Next next = reader.Take(hello, record);
      if (bad) Require(next == tap::Reader::Next::kBad);
      if (next == tap::Reader::Next::kMore) break;
      if (next == tap::Reader::Next::kBad) {
        bad = true;
        break;
      }
      if (next == tap::Reader::Next::kHello) {
        Require(!helloSeen);
        helloSeen = true;
        continue;
      }
      Require(helloSeen);
      Require(record.bytes.size() <= tap::kMaxRecordLength);
      const auto direction = record.kind == ZAVO_TRACE_DELIVERY ? zavo::protocol::Direction::kFromDevices
                                                                : zavo::protocol::Direction::kToDevices;
      const zavo::protocol::Description d = zavo::protocol::Describe(record.bytes, direction, record.cause);
      stats.Add(d, record.bytes.size(), record.localTime);
      zavo::pcapng::Packet packet;
      packet.epochNs = clock.EpochNs(record.localTime, record.monotonicNs);
      Require(packet.epochNs >= 0);
      packet.fromDevices = direction == zavo::protocol::Direction::kFromDevices;
      packet.accepted = record.accepted != 0;
      packet.cause = record.cause;
      packet.bytes = record.bytes;
      const zavo::Bytes block = zavo::pcapng::PacketBlock(packet);
      Require(block.size() % 4 == 0 && block.size() >= record.bytes.size() + 32);
    }
  }
  return 0;
}
