/*
 * Works out which bytes have finished crossing a paced line. In each direction the owner asks Due,
 * moves at most that many bytes, then reports through Took or Handed, which advance lineAt_ by
 * whole byte times. TimedAssembler queues one arrival time per byte and gives each piece that of
 * its last byte.
 */
#include "line_pace.h"

#include <algorithm>

namespace zavo::sim {

void LineReceiver::Start(LineClock::time_point now) {
  // Moving lineAt_ while busy would throw away the time already run on the current byte.
  if (busy_) return;
  busy_ = true;
  lineAt_ = now;
}

std::size_t LineReceiver::Due(LineClock::time_point now) const {
  if (!busy_ || now <= lineAt_) return 0;
  // Rounds down: 2.5 ms at 1.0417 ms a byte gives 2, and the remainder counts toward the next
  // byte.
  return static_cast<std::size_t>((now - lineAt_) / byteTime_);
}

void LineReceiver::Took(std::size_t got, std::size_t asked, std::vector<LineClock::time_point>& times) {
  for (std::size_t i = 0; i < got; ++i) {
    lineAt_ += byteTime_;
    times.push_back(lineAt_);
  }
  if (got < asked) busy_ = false;  // the device ran dry: the line is idle
}

void LineSender::Add(std::string_view bytes, LineClock::time_point now) {
  if (bytes.empty()) return;
  // Otherwise idle time would count as line time and the new bytes could be due at once.
  if (pending_.empty()) lineAt_ = std::max(lineAt_, now);
  pending_.append(bytes);
}

std::size_t LineSender::Due(LineClock::time_point now) const {
  if (pending_.empty() || now <= lineAt_) return 0;
  const auto crossed = static_cast<std::size_t>((now - lineAt_) / byteTime_);
  return std::min(crossed, pending_.size());
}

void LineSender::Handed(std::size_t count, std::size_t due, LineClock::time_point now) {
  count = std::min(count, pending_.size());
  pending_.erase(0, count);
  lineAt_ += byteTime_ * static_cast<std::int64_t>(count);
  // The device did not take them all: the rest cannot be said to have been
  // on the line meanwhile, so their line time starts over.
  if (count < due) lineAt_ = std::max(lineAt_, now);
}

std::vector<TimedPiece> TimedAssembler::Stamp(std::vector<Piece> pieces) {
  std::vector<TimedPiece> out;
  out.reserve(pieces.size());
  for (Piece& piece : pieces) {
    LineClock::time_point at{};
    for (std::size_t i = 0; i < piece.bytes.size() && !times_.empty(); ++i) {
      at = times_.front();
      times_.pop_front();
    }
    out.push_back(TimedPiece{std::move(piece), at});
  }
  return out;
}

std::vector<TimedPiece> TimedAssembler::Feed(std::string_view bytes, const std::vector<LineClock::time_point>& times) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // When times is too short its last entry repeats, or the clock stands in if it is empty,
    // because Stamp takes one entry per byte.
    times_.push_back(i < times.size() ? times[i] : (times.empty() ? LineClock::now() : times.back()));
  }
  return Stamp(splitter_.Feed(bytes));
}

std::vector<TimedPiece> TimedAssembler::Flush() {
  return Stamp(splitter_.Flush());
}

}  // namespace zavo::sim
