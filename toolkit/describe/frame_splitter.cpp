#include "frame_splitter.h"

#include <algorithm>

#include "protocol.h"

namespace zavo::protocol {

// Stray bytes are reported in chunks of this size at most, so a noisy line
// still shows up while it lasts.
namespace {
constexpr std::size_t kGarbageChunk = 64;
}  // namespace

std::vector<FrameSplitter::Piece> FrameSplitter::Feed(std::string_view bytes, std::int64_t nowNs) {
  std::vector<Piece> out;
  if (bytes.empty()) return out;
  if (HasPending() && nowNs - lastByteNs_ > kBurstSilenceNs) out = Flush();
  if (buffer_.empty()) bufferStartNs_ = nowNs;
  buffer_.append(bytes);
  lastByteNs_ = nowNs;
  Scan(out);
  return out;
}

std::vector<FrameSplitter::Piece> FrameSplitter::Idle(std::int64_t nowNs) {
  if (!HasPending() || nowNs - lastByteNs_ <= kBurstSilenceNs) return {};
  return Flush();
}

std::vector<FrameSplitter::Piece> FrameSplitter::Flush() {
  std::vector<Piece> out;
  Scan(out);
  while (!buffer_.empty()) {
    // A frame start that never finished. It may be a stray FF 68 whose
    // length swallowed real frames behind it: look for those first.
    const std::string pending = buffer_;
    const std::string pendingGarbage = garbage_;
    const std::int64_t pendingStartNs = bufferStartNs_;
    const std::int64_t pendingGarbageStartNs = garbageStartNs_;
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
    garbageStartNs_ = pendingGarbageStartNs;
    EmitGarbage(out);
    out.push_back(Piece{Piece::Kind::kIncomplete, pending, pendingStartNs});
  }
  EmitGarbage(out);
  return out;
}

void FrameSplitter::Advance(std::size_t count) {
  buffer_.erase(0, count);
  bufferStartNs_ = std::min(bufferStartNs_ + static_cast<std::int64_t>(count) * kLineByteNs, lastByteNs_);
}

void FrameSplitter::TakeGarbage(std::size_t count) {
  if (garbage_.empty()) garbageStartNs_ = bufferStartNs_;
  garbage_.append(buffer_, 0, count);
  Advance(count);
}

void FrameSplitter::EmitGarbage(std::vector<Piece>& out) {
  if (garbage_.empty()) return;
  out.push_back(Piece{Piece::Kind::kGarbage, garbage_, garbageStartNs_});
  garbage_.clear();
}

void FrameSplitter::Scan(std::vector<Piece>& out) {
  constexpr char head = static_cast<char>(kHead);
  constexpr char start = static_cast<char>(kStart);
  constexpr char end = static_cast<char>(kEnd);
  while (!buffer_.empty()) {
    if (garbage_.size() >= kGarbageChunk) EmitGarbage(out);
    if (buffer_[0] != head) {
      const std::size_t next = buffer_.find(head);
      TakeGarbage(next == std::string::npos ? buffer_.size() : next);
      continue;
    }
    // Check the head as far as it has arrived; a mismatch makes the FF a
    // stray byte and the scan resumes right after it.
    if ((buffer_.size() >= 2 && buffer_[1] != start) || (buffer_.size() >= 4 && buffer_[2] != buffer_[3]) ||
        (buffer_.size() >= 5 && buffer_[4] != start)) {
      TakeGarbage(1);
      continue;
    }
    if (buffer_.size() < 5) return;  // wait for the rest of the head
    const std::size_t total = static_cast<unsigned char>(buffer_[2]) + kFrameOverhead;
    if (buffer_.size() < total) return;  // wait for the rest of the frame
    if (buffer_[total - 1] != end) {
      TakeGarbage(1);
      continue;
    }
    EmitGarbage(out);
    out.push_back(Piece{Piece::Kind::kFrame, buffer_.substr(0, total), bufferStartNs_});
    Advance(total);
  }
}

}  // namespace zavo::protocol
