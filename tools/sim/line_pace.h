// The pace of the real line. At 9600 baud with 8 data bits, no parity and 1
// stop bit a byte is ten bits, so the line carries 960 bytes a second, one
// every 1.0417 ms. A pseudo-terminal has no speed of its own: it hands
// over whatever was written at once and holds about 20 KB besides. These
// pieces pace each direction as a UART at the far end would, so the
// library meets the back-pressure of the real line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "frame_splitter.h"
#include "line_rules.h"
#include "protocol.h"

namespace zavo::sim {

using LineClock = std::chrono::steady_clock;

// How long count bytes take on the line.
constexpr std::chrono::nanoseconds LineTime(std::int64_t count) {
  return std::chrono::nanoseconds(count * kLineBitsPerByte * 1'000'000'000LL / kLineBaud);
}
inline constexpr std::chrono::nanoseconds kByteTime = LineTime(1);

// The receiving half of the far end's UART. Bytes cross the line one after
// another while the sender keeps the device fed; each one has arrived when
// its stop bit ends. The owner asks how many bytes are due, reads at most
// that many from the device and reports how many it got; a short read
// means the sender had nothing more and the line went idle.
class LineReceiver {
 public:
  explicit LineReceiver(std::chrono::nanoseconds byteTime = kByteTime) : byteTime_(byteTime) {}

  // True while the line is carrying bytes; idle, the owner waits for the
  // device to become readable and calls Start().
  [[nodiscard]] bool busy() const { return busy_; }

  // The device has bytes again after an idle spell: the first one starts
  // on the line now.
  void Start(LineClock::time_point now);

  // How many bytes have crossed the line by now and may be read (0 while
  // idle). A reader woken late gets all that crossed meanwhile, as a UART's
  // buffer would hold them.
  [[nodiscard]] std::size_t Due(LineClock::time_point now) const;

  // When the next byte has crossed; meaningful while busy.
  [[nodiscard]] LineClock::time_point NextAt() const { return lineAt_ + byteTime_; }

  // got of the asked bytes were read: appends their arrival times to times.
  void Took(std::size_t got, std::size_t asked, std::vector<LineClock::time_point>& times);

  // Reading stops (the far end stops listening); afterwards the line starts
  // afresh from the device's readiness.
  void Pause() { busy_ = false; }

 private:
  std::chrono::nanoseconds byteTime_;
  bool busy_ = false;
  LineClock::time_point lineAt_{};  // when the last byte taken had arrived
};

// The sending half: bytes go out one after another, each handed to the
// device when its stop bit ends at the far end's UART, so the library
// receives them spread over their line time as from a real line.
class LineSender {
 public:
  explicit LineSender(std::chrono::nanoseconds byteTime = kByteTime) : byteTime_(byteTime) {}

  // Queues bytes behind those still going out. An idle line starts now.
  void Add(std::string_view bytes, LineClock::time_point now);

  [[nodiscard]] bool busy() const { return !pending_.empty(); }
  // How many queued bytes have finished crossing the line by now.
  [[nodiscard]] std::size_t Due(LineClock::time_point now) const;
  // When the next queued byte has crossed; meaningful while busy.
  [[nodiscard]] LineClock::time_point NextAt() const { return lineAt_ + byteTime_; }
  // The next count due bytes, to hand to the device.
  [[nodiscard]] std::string_view Next(std::size_t count) const { return std::string_view(pending_).substr(0, count); }
  // count of them reached the device; when the device took fewer than were
  // due (the other end's input is full) the rest go on from now.
  void Handed(std::size_t count, std::size_t due, LineClock::time_point now);
  // When the last byte handed had crossed the line.
  [[nodiscard]] LineClock::time_point LastAt() const { return lineAt_; }

 private:
  std::chrono::nanoseconds byteTime_;
  std::string pending_;
  LineClock::time_point lineAt_{};
};

using Piece = protocol::FrameSplitter::Piece;

// A frame, garbage or incomplete frame with the time its last byte arrived.
struct TimedPiece {
  Piece piece;
  LineClock::time_point at;
};

// Cuts the stream into frames as the protocol's splitter does, keeping each byte's arrival
// time so every piece carries the time a real line would give it.
class TimedAssembler {
 public:
  // times holds one arrival time per byte.
  std::vector<TimedPiece> Feed(std::string_view bytes, const std::vector<LineClock::time_point>& times);
  std::vector<TimedPiece> Flush();
  [[nodiscard]] bool HasPending() const { return splitter_.HasPending(); }

 private:
  std::vector<TimedPiece> Stamp(std::vector<Piece> pieces);

  protocol::FrameSplitter splitter_;
  // Arrival times of the bytes fed and not yet handed out in a piece; the
  // pieces cover the stream in order, without gaps.
  std::deque<LineClock::time_point> times_;
};

}  // namespace zavo::sim
