#include "bus_splitter.h"

#include <algorithm>

namespace zavo::cli {
namespace {

using protocol::Describe;
using protocol::Direction;
using protocol::FrameKind;

bool StartsFrame(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == protocol::kHead &&
         static_cast<unsigned char>(bytes[1]) == protocol::kStart;
}

// Where the next frame head is, from position 1 on; npos when none.
std::size_t NextHead(std::string_view bytes) {
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
    if (StartsFrame(bytes.substr(i))) return i;
  }
  // A last lone FF may be the start of a head still on its way.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes.back()) == protocol::kHead) return bytes.size() - 1;
  return std::string_view::npos;
}

}  // namespace

std::vector<HeardPiece> BusSplitter::Feed(std::string_view bytes, std::int64_t nowNs) {
  std::vector<HeardPiece> out;
  if (bytes.empty()) return out;
  if (!pending_.empty() && nowNs - lastByteNs_ > kSilenceNs) Cut(out, true);
  if (pending_.empty()) pendingStartNs_ = nowNs;
  pending_.append(bytes);
  lastByteNs_ = nowNs;
  Cut(out, false);
  return out;
}

std::vector<HeardPiece> BusSplitter::Idle(std::int64_t nowNs, bool force) {
  std::vector<HeardPiece> out;
  if (!pending_.empty() && (force || nowNs - lastByteNs_ > kSilenceNs)) Cut(out, true);
  return out;
}

// Takes whole frames off the front of the pending bytes. Bytes before a
// frame head come out as one piece of their own; when the burst has ended,
// whatever is left comes out too (a frame cut short, or noise).
void BusSplitter::Cut(std::vector<HeardPiece>& out, bool burstEnded) {
  while (!pending_.empty()) {
    std::size_t take = 0;
    if (StartsFrame(pending_)) {
      if (pending_.size() < 3) break;
      const std::size_t length = static_cast<unsigned char>(pending_[2]) + protocol::kFrameOverhead;
      if (pending_.size() >= length) take = length;
    } else {
      const std::size_t head = NextHead(pending_);
      if (head != std::string_view::npos) take = head;
    }
    if (take == 0) {
      if (!burstEnded) break;
      take = pending_.size();
    }
    out.push_back({pending_.substr(0, take), pendingStartNs_});
    pending_.erase(0, take);
    // A read returns many bytes at once; the next piece began when the
    // line had carried this one, though no later than its bytes were read.
    pendingStartNs_ = std::min(pendingStartNs_ + static_cast<std::int64_t>(take) * kByteNs, lastByteNs_);
  }
}

Direction DirectionGuess::Guess(std::string_view bytes, std::int64_t atNs) {
  const auto toDevices = Describe(bytes, Direction::kToDevices);
  const auto fromDevices = Describe(bytes, Direction::kFromDevices);
  const bool answerShape = toDevices.kind == FrameKind::kAck && fromDevices.kind == FrameKind::kKeypadRecall;

  Direction direction = Direction::kFromDevices;
  bool invitesAnswer = true;
  if (answerShape) {
    const bool answering = havePrevious_ && previousInvitesAnswer_ && atNs - previousNs_ <= kAnswerWindowNs;
    direction = answering ? Direction::kToDevices : Direction::kFromDevices;
  } else {
    const bool knownOut = toDevices.kind != FrameKind::kUnknown && toDevices.kind != FrameKind::kNotFrame &&
                          toDevices.kind != FrameKind::kTruncated && toDevices.checkOk;
    const bool knownIn = fromDevices.kind != FrameKind::kUnknown && fromDevices.kind != FrameKind::kNotFrame &&
                         fromDevices.kind != FrameKind::kTruncated && fromDevices.checkOk;
    // Evaluator 1's prompts read also as keys of device 1. Keypads sit at
    // addresses from 100 up and evaluators below, so a frame that reads
    // well both ways goes by its address.
    if (knownOut && (!knownIn || toDevices.address < protocol::kKeypadAddressOffset)) {
      direction = Direction::kToDevices;
    }
    // The library's displays and prompts are not answers to anything; its
    // call confirm is, and the acknowledgements after it belong to it.
    invitesAnswer = direction == Direction::kFromDevices || toDevices.kind == FrameKind::kCallConfirm;
  }
  if (answerShape) invitesAnswer = true;
  havePrevious_ = true;
  previousNs_ = atNs;
  previousInvitesAnswer_ = invitesAnswer;
  return direction;
}

}  // namespace zavo::cli
