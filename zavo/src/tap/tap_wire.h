// What travels from a host's tap to a client: one hello, then one record
// per trace record, in line order. The library writes it, the terminal tool
// reads it; both take it from here so the two ends cannot drift apart.
//
// All numbers are little-endian.
//   hello:  "ZTAP", version (1 byte), status (1 byte: 0 welcome, 1 refused
//           as not the host's user, 2 refused as the tap has all the
//           watchers it takes), then three texts, each a 16-bit length and its bytes: the port
//           name, the device it maps to and the library's version.
//   record: a 32-bit length of what follows, then kind, accepted and cause
//           (1 byte each), one zero byte, the monotonic time (64-bit
//           nanoseconds), the local time (the 64 bits of the double) and the
//           frame's bytes.
//   line state: a record of kind kKindLineState with no bytes, the host's
//           line state (a ZAVO_STATE_ value) in the accepted byte and the
//           times it was seen; one right after the hello, then one on every
//           change. A client that predates it reads an empty delivery, so
//           the version stays.
#pragma once

#include <zavo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec.h"

namespace zavo::tap {

inline constexpr std::uint8_t kWireVersion = 1;
inline constexpr std::uint8_t kStatusWelcome = 0;
inline constexpr std::uint8_t kStatusRefused = 1;
inline constexpr std::uint8_t kStatusFull = 2;
// A record kind of the tap's own, well apart from the ZAVO_TRACE_ kinds it
// carries (write, delivery, outcome), which may grow.
inline constexpr std::uint8_t kKindLineState = 0x40;
// A record's fixed part after its length.
inline constexpr std::size_t kRecordHead = 20;
// No trace record comes near it (a delivery is at most 2048 bytes); a
// length above it means the stream is not a tap's.
inline constexpr std::uint32_t kMaxRecordLength = 70000;

struct Hello {
  bool welcome = true;
  std::string port;
  std::string device;
  std::string version;
  // Why not welcome: kStatusRefused, kStatusFull or a status this side does
  // not know; kStatusWelcome when welcome.
  std::uint8_t status = kStatusWelcome;
};

struct Record {
  std::int32_t kind = 0;
  std::int32_t accepted = 0;
  std::int32_t cause = 0;
  std::int64_t monotonicNs = 0;
  double localTime = 0;
  Bytes bytes;
  // kLineState items: the host's GetComState value.
  std::int32_t lineState = 0;
};

// A refusal's reason in a person's words, for any status but welcome.
std::string RefusalText(std::uint8_t status);

// status is taken from hello.status unless hello.welcome is true; a
// refusal with no status says kStatusRefused.
Bytes EncodeHello(const Hello& hello);
// Appends one record; a record's bytes are cut at kMaxRecordLength.
void AppendRecord(Bytes& out, const ZavoTraceRecord& record);
// Appends one line state record: state is a ZAVO_STATE_ value.
void AppendLineState(Bytes& out, std::int32_t state, std::int64_t monotonicNs, double localTime);

// Takes the stream in pieces as they arrive and gives back the hello and
// the records whole.
class Reader {
 public:
  // kLineState fills the record's lineState and times, nothing else.
  enum class Next { kMore, kHello, kRecord, kLineState, kBad };

  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole item; kMore until enough has arrived, kBad (for good)
  // when the stream is not a tap's.
  Next Take(Hello& hello, Record& record);

 private:
  // Each reads one item from the front of in and sets used to its length
  // once the whole item is there.
  Next TakeHello(std::string_view in, Hello& hello, std::size_t& used);
  Next TakeRecord(std::string_view in, Record& record, std::size_t& used);
  void Consume(std::size_t used);

  Bytes buffer_;
  std::size_t at_ = 0;
  bool helloSeen_ = false;
  bool bad_ = false;
};

}  // namespace zavo::tap
