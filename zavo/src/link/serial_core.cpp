/*
 * Bookkeeping behind a serial line: what waits to be written and when the line is free for it, how
 * received bytes become echoes and bursts, and how far reading, delivery and the platform timer
 * may go. Where time matters, the caller passes it in, so nothing here sleeps or reads a clock. A
 * block goes through Push, TakeNext and Finished, and no second block can be taken before
 * Finished. Bytes fed to the echo filter come out as pieces marked echo or line data, each with
 * its arrival time. DeliveryBook works on atomics and LossNote under a mutex; the other classes
 * take no lock and need callers that do not overlap.
 */
#include "serial_core.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace zavo {

std::int64_t CloseDrainBudgetNs(std::size_t pendingBytes) {
  if (pendingBytes == 0) return 0;
  constexpr auto kEnough = static_cast<std::size_t>(kCloseDrainMaxNs / kLineByteNs);
  // Clamped before multiplying, so a huge count cannot overflow the product.
  const auto bytes = static_cast<std::int64_t>(std::min(pendingBytes, kEnough));
  return std::min(bytes * kLineByteNs + kCloseDrainSlackNs, kCloseDrainMaxNs);
}

// Also forgets a block taken but never finished, which would otherwise keep TakeNext refusing.
// After Discard, only this makes Push accept again.
void WriteQueue::Reopen() {
  replies_.clear();
  ordinary_.clear();
  replyBytes_ = 0;
  ordinaryBytes_ = 0;
  inFlight_ = 0;
  writing_ = false;
  accepting_ = true;
}

bool WriteQueue::Push(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key) {
  if (!accepting_ || data == nullptr || length == 0) return false;
  const bool reply = writeClass == WriteClass::kReply;
  std::deque<Waiting>& into = reply ? replies_ : ordinary_;
  std::size_t& intoBytes = reply ? replyBytes_ : ordinaryBytes_;
  if (key != kNoReplaceKey) {
    for (Waiting& waiting : into) {
      if (waiting.key != key) continue;
      // In its place: what waits ahead of it stays, only its own length
      // may change.
      const std::size_t total = inFlight_ + replyBytes_ + (reply ? 0 : ordinaryBytes_);
      // The whole class counts, blocks behind this one included. With 10 bytes in flight, no
      // replies, and 30 ordinary bytes of which this block holds 20, a new length of 25 is judged
      // as 45 bytes. On refusal the old block stays as it was.
      if (LineNs(total - waiting.bytes.size() + length) > kWriteQueueMaxLineNs) return false;
      intoBytes = intoBytes - waiting.bytes.size() + length;
      waiting.bytes.assign(data, data + length);
      return true;
    }
  }
  // What goes out before the block's last byte: the block being written,
  // the replies, and for an ordinary block every ordinary one too.
  const std::size_t ahead = inFlight_ + replyBytes_ + (reply ? 0 : ordinaryBytes_);
  // The division refuses an enormous length before its line time is computed. A reply is not
  // measured against ordinary blocks, so one accepted later can still delay them beyond the limit.
  if (length > static_cast<std::size_t>(kWriteQueueMaxLineNs / kLineByteNs) ||
      LineNs(ahead) + LineNs(length) > kWriteQueueMaxLineNs) {
    return false;
  }
  into.push_back(Waiting{Block(data, data + length), key});
  intoBytes += length;
  return true;
}

bool WriteQueue::TakeNext(Block& block) {
  if (writing_) return false;
  const bool reply = !replies_.empty();
  std::deque<Waiting>& from = reply ? replies_ : ordinary_;
  if (from.empty()) return false;
  block = std::move(from.front().bytes);
  from.pop_front();
  (reply ? replyBytes_ : ordinaryBytes_) -= block.size();
  // The taken block keeps counting in Push until Finished, since later blocks wait for it too.
  inFlight_ = block.size();
  writing_ = true;
  return true;
}

// A failed write also closes the queue. The failed block itself is not among dropped, because
// TakeNext moved it to the caller.
void WriteQueue::Finished(bool written, std::vector<Block>* dropped) {
  inFlight_ = 0;
  writing_ = false;
  if (!written) Discard(dropped);
}

// Appends the waiting blocks to dropped, replies first; with null they are simply lost.
void WriteQueue::Discard(std::vector<Block>* dropped) {
  accepting_ = false;
  if (dropped != nullptr) {
    for (std::deque<Waiting>* from : {&replies_, &ordinary_}) {
      for (Waiting& waiting : *from) dropped->push_back(std::move(waiting.bytes));
    }
  }
  replies_.clear();
  ordinary_.clear();
  replyBytes_ = 0;
  ordinaryBytes_ = 0;
}

void LinePacer::HandedOff(std::size_t bytes, std::int64_t nowNs) {
  // An idle line starts from now, a busy one from its end. For 10 ns of line time, free at 50 and
  // now 30 gives 60; free at 50 and now 80 gives 90.
  freeAtNs_ = std::max(freeAtNs_, nowNs) + LineNs(bytes);
}

std::int64_t LinePacer::NsUntilHandOff(std::int64_t nowNs, std::size_t deviceBytes) const {
  // The more pessimistic of the pacer's own reckoning and the bytes still in the device decides.
  const std::int64_t left = std::max(freeAtNs_ - nowNs, LineNs(deviceBytes));
  return std::max<std::int64_t>(0, left - kHandOffLeadNs);
}

void BurstGatherer::Feed(const std::uint8_t* data, std::size_t length, std::int64_t nowNs,
                         std::vector<Burst>& finished) {
  if (length == 0) return;
  // Silence that ran out before these bytes came must close the old burst first, or they would be
  // joined to it.
  Expire(nowNs, finished);
  while (length > 0) {
    // Never 0, because a full burst is emptied at once. With a limit of 2048 and 2000 held, 100
    // new bytes finish one burst with 48 and start the next with 52.
    const std::size_t room = kBurstMaxBytes - burst_.size();
    const std::size_t take = std::min(room, length);
    burst_.insert(burst_.end(), data, data + take);
    data += take;
    length -= take;
    lastByteNs_ = nowNs;
    if (burst_.size() == kBurstMaxBytes) {
      finished.push_back(std::move(burst_));
      burst_.clear();
    }
  }
}

bool BurstGatherer::Expire(std::int64_t nowNs, std::vector<Burst>& finished) {
  if (burst_.empty() || nowNs - lastByteNs_ <= kBurstSilenceNs) return false;
  finished.push_back(std::move(burst_));
  burst_.clear();
  return true;
}

// The burst ends once the silence is longer than kBurstSilenceNs, so one
// nanosecond past it.
std::int64_t BurstGatherer::NsUntilEnd(std::int64_t nowNs) const {
  if (burst_.empty()) return -1;
  return std::max<std::int64_t>(0, lastByteNs_ + kBurstSilenceNs + 1 - nowNs);
}

// Expired older blocks are dropped here only while nothing is held, since held bytes are a partial
// match of the front block.
void EchoFilter::Arm(const std::uint8_t* data, std::size_t length, std::int64_t lineEndNs) {
  if (data == nullptr || length == 0) return;
  // The new block starts on the line no earlier than this.
  const std::int64_t startNs = lineEndNs - LineNs(length);
  while (held_.empty() && !armed_.empty() && armed_.front().expiresNs < startNs) armed_.pop_front();
  armed_.push_back(Armed{std::vector<std::uint8_t>(data, data + length), lineEndNs + kEchoWindowNs});
}

bool EchoFilter::PassesThrough(std::int64_t nowNs) const {
  // Checking only the newest block relies on blocks being armed in the order they end on the line.
  return held_.empty() && (armed_.empty() || armed_.back().expiresNs < nowNs);
}

std::int64_t EchoFilter::NsUntilRelease(std::int64_t nowNs) const {
  if (held_.empty()) return -1;
  // Held bytes imply an armed front block: whenever the front goes, they are released, cleared or
  // already match its successor. The extra nanosecond matches the strict comparison in Expire.
  return std::max<std::int64_t>(0, armed_.front().expiresNs + 1 - nowNs);
}

// Held bytes are discarded here, whereas Flush passes them on as line data and leaves the blocks
// armed.
void EchoFilter::Drop() {
  armed_.clear();
  held_.clear();
}

void EchoFilter::Pass(const std::uint8_t* data, std::size_t length, std::int64_t nowNs, std::vector<Piece>& out) {
  if (length == 0) return;
  // Bytes of one arrival that were never held stay one piece.
  if (!out.empty() && !out.back().echo && out.back().arrivedNs == nowNs) {
    out.back().bytes.insert(out.back().bytes.end(), data, data + length);
    return;
  }
  out.push_back(Piece{std::vector<std::uint8_t>(data, data + length), nowNs, false});
}

void EchoFilter::Release(std::vector<Piece>& out) {
  // Each byte keeps the time it arrived, not the time of its release.
  for (const Held& h : held_) Pass(&h.byte, 1, h.arrivedNs, out);
  held_.clear();
}

void EchoFilter::Expire(std::int64_t nowNs, std::vector<Piece>& out) {
  while (!armed_.empty() && armed_.front().expiresNs < nowNs) {
    armed_.pop_front();
    Release(out);
  }
}

void EchoFilter::Flush(std::vector<Piece>& out) {
  Release(out);
}

bool EchoFilter::Continues(std::size_t i, std::uint8_t byte) const {
  const std::vector<std::uint8_t>& block = armed_[i].bytes;
  // The size test comes first, as it guards the index.
  if (held_.size() >= block.size() || block[held_.size()] != byte) return false;
  for (std::size_t k = 0; k < held_.size(); ++k) {
    if (block[k] != held_[k].byte) return false;
  }
  return true;
}

void EchoFilter::Take(std::uint8_t byte, std::int64_t nowNs, std::vector<Piece>& out) {
  if (armed_.empty()) {
    Pass(&byte, 1, nowNs, out);
    return;
  }
  if (!Continues(0, byte)) {
    // The echo of a later block began: the older ones lost theirs.
    std::size_t later = 1;
    while (later < armed_.size() && !Continues(later, byte)) ++later;
    // With "AB" and "AC" armed, A is held for the first; C then fits only the second, so "AB" is
    // given up and "AC" completes.
    if (later < armed_.size() && !held_.empty()) {
      armed_.erase(armed_.begin(), armed_.begin() + static_cast<std::ptrdiff_t>(later));
    } else {
      Release(out);
      // The byte that broke a match may begin a new one. With "AB" armed, A, A, B releases the
      // first A as data and reports the rest as echo.
      if (!Continues(0, byte)) {
        Pass(&byte, 1, nowNs, out);
        return;
      }
    }
  }
  held_.push_back(Held{byte, nowNs});
  if (held_.size() < armed_.front().bytes.size()) return;
  out.push_back(Piece{std::move(armed_.front().bytes), nowNs, true});
  armed_.pop_front();
  held_.clear();
}

void EchoFilter::Feed(const std::uint8_t* data, std::size_t length, std::int64_t nowNs, std::vector<Piece>& out) {
  Expire(nowNs, out);
  for (std::size_t i = 0; i < length; ++i) {
    // The common case on a line without echo: nothing armed, nothing held.
    if (armed_.empty() && held_.empty()) {
      Pass(data + i, length - i, nowNs, out);
      return;
    }
    Take(data[i], nowNs, out);
  }
}

std::uint64_t DeliveryBook::NewSession() {
  return session_.fetch_add(1) + 1;
}

bool DeliveryBook::Admit(std::uint64_t session, std::size_t length) {
  if (session != session_.load()) return false;
  // Only one short burst per session may be outstanding; shortPosted_ names its session, 0 meaning
  // none.
  if (length < kShortBurstBytes) {
    std::uint64_t posted = shortPosted_.load();
    for (;;) {
      // A short burst of an ended session no longer counts: it is dropped
      // when it comes up.
      if (posted == session) return false;
      // On failure the exchange reloads posted, so the test above runs again on the fresh value.
      if (shortPosted_.compare_exchange_weak(posted, session)) break;
    }
  }
  backlog_.fetch_add(length);
  return true;
}

bool DeliveryBook::Take(std::uint64_t session, std::size_t length) {
  backlog_.fetch_sub(std::min(length, backlog_.load()));
  if (length < kShortBurstBytes) {
    std::uint64_t expected = session;
    // Clears the mark only if it is still this session's, so a late burst of an ended session
    // cannot free a newer one's place.
    shortPosted_.compare_exchange_strong(expected, 0);
  }
  return session == session_.load();
}

void OpeningData::Add(const std::uint8_t* data, std::size_t length, std::int64_t nowNs) {
  // The earliest bytes are kept. With room for 10, an arrival of 30 keeps 10 and counts 20 as
  // dropped.
  const std::size_t take = std::min(length, kOpeningKeepBytes - bytes_.size());
  if (take > 0) {
    bytes_.insert(bytes_.end(), data, data + take);
    lastNs_ = nowNs;
  }
  dropped_ += length - take;
}

void OpeningData::Clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  lastNs_ = 0;
  dropped_ = 0;
}

namespace {

constexpr std::int64_t kNetReadBurstNs = static_cast<std::int64_t>(kNetReadBurstBytes) * kNetReadByteNs;
constexpr std::int64_t kSecondNs = 1'000'000'000;
// Half of what the cap lets through in a second.
constexpr auto kFastBytesPerSecond = static_cast<std::size_t>(kSecondNs / kNetReadByteNs / 2);

}  // namespace

void ReadBudget::Reset(std::int64_t nowNs) {
  paidNs_ = nowNs;
  secondStartNs_ = nowNs;
  secondBytes_ = 0;
  fastSeconds_ = 0;
}

std::size_t ReadBudget::Allowance(std::int64_t nowNs) const {
  // paidNs_ runs ahead of the clock by what was read too early. If a burst is 1000 bytes and 600
  // are still unpaid, 400 remain; idle time never saves up more than one burst.
  const std::int64_t credit = nowNs + kNetReadBurstNs - std::max(paidNs_, nowNs);
  const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(0, credit) / kNetReadByteNs);
  // Less than one piece counts as nothing, which avoids a run of tiny reads.
  return bytes < kNetReadPieceBytes ? 0 : bytes;
}

std::int64_t ReadBudget::NsUntilAllowed(std::int64_t nowNs) const {
  const std::int64_t piece = static_cast<std::int64_t>(kNetReadPieceBytes) * kNetReadByteNs;
  return std::max<std::int64_t>(0, paidNs_ + piece - kNetReadBurstNs - nowNs);
}

void ReadBudget::Took(std::size_t bytes, std::int64_t nowNs) {
  paidNs_ = std::max(paidNs_, nowNs) + static_cast<std::int64_t>(bytes) * kNetReadByteNs;
  if (nowNs - secondStartNs_ >= 2 * kSecondNs) {
    // A whole second without a read lies between: the run is over.
    fastSeconds_ = 0;
    secondStartNs_ = nowNs;
    secondBytes_ = 0;
  } else if (nowNs - secondStartNs_ >= kSecondNs) {
    fastSeconds_ = secondBytes_ >= kFastBytesPerSecond ? fastSeconds_ + 1 : 0;
    // Advances by exactly one second, not to nowNs: a read at 1.3 s closes the first second and
    // the next still begins at 1.0 s.
    secondStartNs_ += kSecondNs;
    secondBytes_ = 0;
  }
  secondBytes_ += bytes;
}

bool ReadBudget::Flooding() const {
  // Changes only through Took or Reset, as the run of fast seconds is counted there.
  return fastSeconds_ * kSecondNs >= kNetFloodNs;
}

void LossNote::Set(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::string LossNote::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

TimerEnableRule::Change TimerEnableRule::SetEnabled(bool enabled) {
  Change change;
  if (enabled == enabled_) return change;
  enabled_ = enabled;
  if (enabled_) {
    // An interval of 0 starts nothing; the timer stays enabled and starts when SetInterval gives
    // it a period.
    change.start = interval_ != 0;
  } else {
    change.stop = running_;
  }
  running_ = change.start;
  return change;
}

TimerEnableRule::Change TimerEnableRule::SetInterval(std::uint32_t ms) {
  Change change;
  if (ms == interval_) return change;
  interval_ = ms;
  if (!enabled_) return change;
  // A running timer gets both stop and start, so the caller must stop first and then start with
  // the new period.
  change.stop = running_;
  change.start = interval_ != 0;
  running_ = change.start;
  return change;
}

}  // namespace zavo
