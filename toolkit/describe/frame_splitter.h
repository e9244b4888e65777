// Cuts what a listener reads off the line into frames, for the sniffer,
// the simulator and the replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line_rules.h"

namespace zavo::protocol {

// Cuts a byte stream off the line into frames, in order. A read may return
// part of a frame or several at once, and noise or a device powering up puts
// stray bytes in between: those are set aside as garbage, so one bad byte
// never hides the frames that follow it. More than 100 ms of silence ends a
// burst, as it does for the library's receiver; a frame started before it
// comes out as incomplete.
class FrameSplitter {
 public:
  struct Piece {
    enum class Kind {
      kFrame,       // head, equal lengths, 68, L bytes, check byte and end byte 16
      kGarbage,     // bytes that belong to no frame
      kIncomplete,  // the start of a frame that never finished
    };
    Kind kind = Kind::kFrame;
    std::string bytes;
    // When its first byte crossed the line: a read returns many bytes at
    // once, so a piece begins when the line had carried the ones before it,
    // though no later than its bytes were read.
    std::int64_t firstByteNs = 0;

    friend bool operator==(const Piece& a, const Piece& b) { return a.kind == b.kind && a.bytes == b.bytes; }
  };

  // Adds bytes read at nowNs; returns every piece that is complete now. A
  // silence of more than 100 ms since the last bytes ends the burst first.
  std::vector<Piece> Feed(std::string_view bytes, std::int64_t nowNs = 0);
  // Ends the burst once the line has been silent for more than 100 ms at nowNs.
  std::vector<Piece> Idle(std::int64_t nowNs);
  // Ends the burst now, as after a long silence.
  std::vector<Piece> Flush();

  // True while bytes wait for the rest of a frame.
  [[nodiscard]] bool HasPending() const { return !buffer_.empty() || !garbage_.empty(); }

 private:
  void Scan(std::vector<Piece>& out);
  void TakeGarbage(std::size_t count);
  void EmitGarbage(std::vector<Piece>& out);
  void Advance(std::size_t count);

  std::string buffer_;
  std::string garbage_;
  std::int64_t bufferStartNs_ = 0;
  std::int64_t garbageStartNs_ = 0;
  std::int64_t lastByteNs_ = 0;
};

}  // namespace zavo::protocol
