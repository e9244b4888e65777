// The Telnet codec as a device server's connection meets it: bytes in any
// pieces, to the library's side (client) or the simulator's (server).
// Besides crashes, checks what the line relies on: no more line data comes
// out than went in, the answers owed grow with what was asked and never
// without it, the setting once decided stays decided, and line data the
// other side escaped comes back exactly, whatever Telnet surrounds it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "telnet.h"

namespace {

using zavo::LineSetting;
using zavo::TelnetCodec;

// A broken rule names its line, so a crash input says which.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "rule broken at line %d\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto role = input.ConsumeBool() ? TelnetCodec::Role::kServer : TelnetCodec::Role::kClient;
  TelnetCodec codec(role);
  std::vector<std::uint8_t> toPeer;
  codec.Start(toPeer);
  // Escaped line data between the hostile pieces must come out whole.
  const std::string line = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64));
  std::vector<std::uint8_t> escaped;
  TelnetCodec::Escape(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), escaped);
  Require(escaped.size() >= line.size() && escaped.size() <= 2 * line.size());

  std::vector<std::uint8_t> out;
  LineSetting setting = codec.Setting();
  while (input.remaining_bytes() > 0) {
    const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 300));
    const std::size_t answersBefore = toPeer.size();
    const std::size_t dataBefore = out.size();
    codec.Receive(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), out, toPeer);
    Require(out.size() - dataBefore <= piece.size());
    // An answer is at most the size of what it answers, except the line's
    // settings (59 bytes), sent again each time a server turns the
    // COM-PORT-OPTION off and on (six bytes): the answers owed to a piece
    // are bounded by a small multiple of it, never without end.
    Require(toPeer.size() - answersBefore <= 12 * piece.size() + 128);
    if (setting != LineSetting::kPending) Require(codec.Setting() != LineSetting::kPending);
    setting = codec.Setting();
    toPeer.clear();
  }
  // A fresh codec of the other side takes the escaped data back unchanged.
  TelnetCodec reader(role);
  std::vector<std::uint8_t> back;
  std::vector<std::uint8_t> answers;
  reader.Receive(escaped.data(), escaped.size(), back, answers);
  Require(std::string(back.begin(), back.end()) == line);
  Require(answers.empty());
  return 0;
}
