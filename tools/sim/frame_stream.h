// Reassembles frames from the raw byte stream of the serial line.
//
// The line carries frames back to back (FF 68 L L 68, L bytes, check byte,
// 16), but a read may return part of a frame or several frames at once, and
// noise or a device powering up can put stray bytes in between. The
// assembler hands out whole frames in order and sets stray bytes aside as
// garbage, so one bad byte never hides the frames that follow it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavo::sim {

struct Piece {
  enum class Kind {
    kFrame,       // a well-formed frame (head, equal lengths, 68, end byte)
    kGarbage,     // bytes that belong to no frame
    kIncomplete,  // the start of a frame that never finished
  };
  Kind kind = Kind::kFrame;
  std::string bytes;

  friend bool operator==(const Piece&, const Piece&) = default;
};

class FrameAssembler {
 public:
  // Adds received bytes; returns every piece that is complete now.
  std::vector<Piece> Feed(std::string_view bytes);

  // Ends the pending input, as after a long silence: a started frame comes
  // out as incomplete, stray bytes as garbage.
  std::vector<Piece> Flush();

  // True while bytes wait for the rest of a frame.
  [[nodiscard]] bool HasPending() const { return !buffer_.empty() || !garbage_.empty(); }

 private:
  void Scan(std::vector<Piece>& out);
  void TakeGarbage(std::size_t count);
  void EmitGarbage(std::vector<Piece>& out);

  std::string buffer_;
  std::string garbage_;
};

}  // namespace zavo::sim
