#include "frame_stream.h"

#include "protocol.h"

namespace zavo::sim {
namespace {

constexpr char kHead = static_cast<char>(protocol::kHead);
constexpr char kStart = static_cast<char>(protocol::kStart);
constexpr char kEnd = static_cast<char>(protocol::kEnd);
// Stray bytes are reported in chunks of this size at most, so a noisy line
// still shows up while it lasts.
constexpr std::size_t kGarbageChunk = 64;

std::size_t Length(char c) {
  return static_cast<unsigned char>(c);
}

}  // namespace

std::vector<Piece> FrameAssembler::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<Piece> out;
  Scan(out);
  return out;
}

std::vector<Piece> FrameAssembler::Flush() {
  std::vector<Piece> out;
  Scan(out);
  while (!buffer_.empty()) {
    // A frame start that never finished. It may be a stray FF 68 whose
    // length swallowed real frames behind it: look for those first.
    const std::string pending = buffer_;
    const std::string pendingGarbage = garbage_;
    std::vector<Piece> inner;
    TakeGarbage(1);
    Scan(inner);
    bool found = false;
    for (const Piece& piece : inner) found = found || piece.kind == Piece::Kind::kFrame;
    if (found) {
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    buffer_.clear();
    garbage_ = pendingGarbage;
    EmitGarbage(out);
    out.push_back(Piece{Piece::Kind::kIncomplete, pending});
  }
  EmitGarbage(out);
  return out;
}

void FrameAssembler::TakeGarbage(std::size_t count) {
  garbage_.append(buffer_, 0, count);
  buffer_.erase(0, count);
}

void FrameAssembler::EmitGarbage(std::vector<Piece>& out) {
  if (garbage_.empty()) return;
  out.push_back(Piece{Piece::Kind::kGarbage, garbage_});
  garbage_.clear();
}

void FrameAssembler::Scan(std::vector<Piece>& out) {
  while (!buffer_.empty()) {
    if (garbage_.size() >= kGarbageChunk) EmitGarbage(out);
    if (buffer_[0] != kHead) {
      const std::size_t next = buffer_.find(kHead);
      TakeGarbage(next == std::string::npos ? buffer_.size() : next);
      continue;
    }
    // Check the head as far as it has arrived; a mismatch makes the FF a
    // stray byte and the scan resumes right after it.
    if (buffer_.size() >= 2 && buffer_[1] != kStart) {
      TakeGarbage(1);
      continue;
    }
    if (buffer_.size() >= 4 && buffer_[2] != buffer_[3]) {
      TakeGarbage(1);
      continue;
    }
    if (buffer_.size() >= 5 && buffer_[4] != kStart) {
      TakeGarbage(1);
      continue;
    }
    if (buffer_.size() < 5) return;  // wait for the rest of the head
    const std::size_t total = Length(buffer_[2]) + protocol::kFrameOverhead;
    if (buffer_.size() < total) return;  // wait for the rest of the frame
    if (buffer_[total - 1] != kEnd) {
      TakeGarbage(1);
      continue;
    }
    EmitGarbage(out);
    out.push_back(Piece{Piece::Kind::kFrame, buffer_.substr(0, total)});
    buffer_.erase(0, total);
  }
}

}  // namespace zavo::sim
