#include "net_line_core.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zavo {
namespace {

constexpr std::size_t kReadChunkBytes = 4096;
constexpr std::int64_t kReconnectIntervalNs = std::int64_t{kReconnectIntervalMs} * 1'000'000;

}  // namespace

NetLineCore::NetLineCore(const NetLineOwner& owner, std::string name, const NetworkAddress& address)
    : owner_(owner), name_(std::move(name)), address_(address), chunk_(kReadChunkBytes) {}

void NetLineCore::Fail(const char* message, const std::string& reason, std::int32_t code) const {
  throw ECommsError(message, NetworkFailureDetail(name_, address_, reason), code);
}

void NetLineCore::StartConnection() {
  telnet_.reset();
  toServer_.clear();
  if (address_.protocol != LineProtocol::kRfc2217) return;
  telnet_ = std::make_unique<TelnetCodec>();
  telnet_->Start(toServer_);
}

// Until the server has answered the COM-PORT-OPTION, or the time is up:
// the opening can then tell the host whether the line was set. The
// answers owed are bounded as on an open line.
std::string NetLineCore::AwaitLineSetting(NetIo& io, std::int64_t startNs) {
  if (!telnet_) return {};
  const std::int64_t deadlineNs = std::min(startNs + kConnectTimeoutNs, io.NowNs() + kNegotiateTimeoutNs);
  std::array<std::uint8_t, 512> chunk{};
  std::vector<std::uint8_t> data;
  const char* closed = "the server closed the connection";
  while (telnet_->Setting() == LineSetting::kPending) {
    while (!toServer_.empty()) {
      const std::ptrdiff_t sent = io.Send(toServer_.data(), toServer_.size());
      if (sent == NetIo::kWouldBlock) break;
      if (sent < 0) Fail(kMsgErrorOpening, closed, ZAVO_ERROR_NETWORK);
      toServer_.erase(toServer_.begin(), toServer_.begin() + sent);
    }
    if (deadlineNs - io.NowNs() <= 0) break;
    const NetIo::Readable readable = io.WaitReadable(deadlineNs);
    if (readable == NetIo::Readable::kHungUp) Fail(kMsgErrorOpening, closed, ZAVO_ERROR_NETWORK);
    if (readable == NetIo::Readable::kNotYet) continue;
    const std::ptrdiff_t got = io.Receive(chunk.data(), chunk.size());
    if (got == 0 || got == NetIo::kFailed) Fail(kMsgErrorOpening, closed, ZAVO_ERROR_NETWORK);
    if (got < 0) continue;
    data.clear();
    telnet_->Receive(chunk.data(), static_cast<std::size_t>(got), data, toServer_);
    early_.Add(data.data(), data.size(), io.NowNs());
    if (toServer_.size() > kTelnetMaxPendingAnswers) Fail(kMsgErrorOpening, kReasonUnreadAnswers, ZAVO_ERROR_NETWORK);
  }
  return telnet_->Setting() == LineSetting::kSet ? std::string() : LineNotSetNote(name_, address_);
}

void NetLineCore::Opened() {
  {
    std::lock_guard lock(mutex_);
    queue_.Reopen();
  }
  owner_.state->store(CommState::kOpen);
}

bool NetLineCore::Write(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key) {
  std::lock_guard lock(mutex_);
  return queue_.Push(data, length, writeClass, key);
}

std::int64_t NetLineCore::QueuedLineNs() const {
  std::lock_guard lock(mutex_);
  return LineNs(queue_.Bytes());
}

void NetLineCore::RequestClose(std::int64_t nowNs) {
  std::lock_guard lock(mutex_);
  queue_.StopAccepting();
  closing_ = true;
  closeRequestNs_ = nowNs;
}

void NetLineCore::Begin(std::int64_t nowNs) {
  budget_.Reset(nowNs);
  if (!early_.Bytes().empty()) gatherer_.Feed(early_.Bytes().data(), early_.Bytes().size(), early_.LastNs(), finished_);
  early_.Clear();
}

bool NetLineCore::TakeWork(std::int64_t nowNs) {
  std::lock_guard lock(mutex_);
  if (connected_ && !haveBlock_ && pacer_.NsUntilHandOff(nowNs) == 0 && queue_.TakeNext(block_)) {
    haveBlock_ = true;
    blockDone_ = 0;
    blockLineBytes_ = block_.size();
    if (telnet_) {
      WriteQueue::Block wire;
      TelnetCodec::Escape(block_.data(), block_.size(), wire);
      plain_ = std::move(block_);
      block_ = std::move(wire);
    }
  }
  // The queue counts the block's own bytes, not its escaped form.
  blocksWaiting_ = queue_.Bytes() > (haveBlock_ ? blockLineBytes_ : 0);
  if (!closing_) return false;
  if (drainDeadlineNs_ < 0) drainDeadlineNs_ = closeRequestNs_ + CloseDrainBudgetNs(queue_.Bytes());
  // Done once everything accepted is on the line, or its time is up.
  return !connected_ || nowNs >= drainDeadlineNs_ || (!haveBlock_ && queue_.Bytes() == 0);
}

bool NetLineCore::SendSome(NetIo& io, std::vector<std::uint8_t>& bytes) {
  const std::ptrdiff_t sent = io.Send(bytes.data(), bytes.size());
  if (sent == NetIo::kFailed) return false;
  if (sent == NetIo::kWouldBlock) {
    writable_ = false;
    return true;
  }
  bytes.erase(bytes.begin(), bytes.begin() + sent);
  return true;
}

bool NetLineCore::Pump(NetIo& io) {
  if (!writable_) return true;
  // Telnet's answers go between blocks, never into one.
  if (!toServer_.empty() && !WritingBlock()) {
    if (!SendSome(io, toServer_)) return false;
    if (!toServer_.empty()) return true;  // the block follows once the socket takes more
  }
  if (!haveBlock_) return true;
  const std::ptrdiff_t sent = io.Send(block_.data() + blockDone_, block_.size() - blockDone_);
  if (sent == NetIo::kFailed) return false;
  if (sent == NetIo::kWouldBlock) {
    writable_ = false;
    return true;
  }
  if (blockDone_ == 0 && sent > 0) {
    // From its first byte on the line may hand the block back.
    const std::int64_t nowNs = io.NowNs();
    const WriteQueue::Block& carried = telnet_ ? plain_ : block_;
    echo_.Arm(carried.data(), carried.size(), std::max(pacer_.FreeAtNs(), nowNs) + LineNs(blockLineBytes_));
  }
  // The line carries the block's own bytes, not Telnet's doubled IACs.
  const std::size_t before = blockDone_ * blockLineBytes_ / block_.size();
  blockDone_ += static_cast<std::size_t>(sent);
  const std::size_t after = blockDone_ * blockLineBytes_ / block_.size();
  pacer_.HandedOff(after - before, io.NowNs());
  if (blockDone_ == block_.size()) {
    std::lock_guard lock(mutex_);
    queue_.Finished(true);
    haveBlock_ = false;
  }
  return true;
}

bool NetLineCore::HostBehind() const {
  return owner_.book != nullptr && owner_.book->Backlogged();
}

bool NetLineCore::WantsToRead(std::int64_t nowNs) const {
  return !HostBehind() && budget_.Allowance(nowNs) > 0;
}

bool NetLineCore::ReadAvailable(NetIo& io, bool& held) {
  held = false;
  if (HostBehind()) return true;  // a host far behind leaves further bytes with the network for now
  for (;;) {
    const std::size_t asked = std::min(chunk_.size(), budget_.Allowance(io.NowNs()));
    if (asked == 0) {
      held = true;  // the rest waits with the network until the cap allows
      return true;
    }
    const std::ptrdiff_t got = io.Receive(chunk_.data(), asked);
    if (got == NetIo::kWouldBlock) return true;
    if (got <= 0) return false;  // the server closed the connection, or it failed
    const std::int64_t nowNs = io.NowNs();
    budget_.Took(static_cast<std::size_t>(got), nowNs);
    if (budget_.Flooding()) {
      Note(kReasonFlooding);
      return false;
    }
    if (!Received(io, chunk_.data(), static_cast<std::size_t>(got), nowNs)) return false;
  }
}

bool NetLineCore::Received(NetIo& io, const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs) {
  if (!telnet_) {
    FeedLine(bytes, length, nowNs);
    return true;
  }
  data_.clear();
  telnet_->Receive(bytes, length, data_, toServer_);
  // One read may owe more than the bound to a server that does read: what
  // the socket takes now is no longer owed.
  if (toServer_.size() > kTelnetMaxPendingAnswers && writable_ && !WritingBlock() && !SendSome(io, toServer_)) {
    return false;
  }
  if (toServer_.size() > kTelnetMaxPendingAnswers) {
    Note(kReasonUnreadAnswers);
    return false;
  }
  // Telnet commands alone are no line activity: they neither start nor
  // extend a burst.
  if (!data_.empty()) FeedLine(data_.data(), data_.size(), nowNs);
  return true;
}

void NetLineCore::FeedLine(const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs) {
  // No echo awaited, or long after the last write: straight on.
  if (echo_.PassesThrough(nowNs)) {
    gatherer_.Feed(bytes, length, nowNs, finished_);
    return;
  }
  echo_.Feed(bytes, length, nowNs, pieces_);
  TakePieces();
}

void NetLineCore::TakePieces() {
  for (const EchoFilter::Piece& piece : pieces_) {
    if (!piece.echo) {
      gatherer_.Feed(piece.bytes.data(), piece.bytes.size(), piece.arrivedNs, finished_);
    } else if (owner_.postEcho != nullptr) {
      owner_.postEcho(owner_.context, owner_.session, piece.bytes.data(), piece.bytes.size());
    }
  }
  pieces_.clear();
}

void NetLineCore::Expire(std::int64_t nowNs) {
  echo_.Expire(nowNs, pieces_);
  TakePieces();
  // Held bytes may still extend the burst: it ends after they are let go.
  if (!echo_.Holding()) gatherer_.Expire(nowNs, finished_);
  PostFinished();
}

void NetLineCore::PostFinished() {
  for (const auto& burst : finished_) owner_.post(owner_.context, owner_.session, burst.data(), burst.size());
  finished_.clear();
}

void NetLineCore::Note(const char* reason) {
  if (owner_.dropNote != nullptr) owner_.dropNote->Set(NetworkDropDetail(name_, address_, reason));
}

std::int64_t NetLineCore::WaitNs(std::int64_t nowNs, const NetWaitRules& rules) const {
  std::int64_t waitNs = -1;
  const auto sooner = [&waitNs](std::int64_t ns) { waitNs = waitNs < 0 ? ns : std::min(waitNs, ns); };
  if (!connected_) {
    sooner(std::max<std::int64_t>(0, retryAtNs_ - nowNs));
  } else {
    // While bytes wait for the rest of an echo, the burst they may extend
    // does not end; they are released when their block expires.
    const std::int64_t released = echo_.NsUntilRelease(nowNs);
    if (released >= 0) sooner(released);
    const std::int64_t burstEnd = released >= 0 ? -1 : gatherer_.NsUntilEnd(nowNs);
    if (burstEnd >= 0) sooner(burstEnd <= rules.burstEndLeadNs ? 0 : burstEnd - rules.burstEndLeadNs);
    if (!haveBlock_ && blocksWaiting_) sooner(pacer_.NsUntilHandOff(nowNs));
    if (rules.backlogPollNs >= 0 && HostBehind()) sooner(rules.backlogPollNs);
    // A server held back by the cap is read again once it allows.
    if (budget_.Allowance(nowNs) == 0) sooner(budget_.NsUntilAllowed(nowNs));
  }
  if (drainDeadlineNs_ >= 0) sooner(std::max<std::int64_t>(0, drainDeadlineNs_ - nowNs));
  return waitNs;
}

void NetLineCore::Lose(std::int64_t nowNs) {
  PostFinished();  // bursts completed before the drop still go out; the half-gathered one does not
  gatherer_.Drop();
  echo_.Drop();
  // What never reached the server goes back to the owner, so that the link
  // form can say so and show the keypads their displays once the line is back.
  std::vector<WriteQueue::Block> dropped;
  {
    std::lock_guard lock(mutex_);
    if (haveBlock_) queue_.Finished(false, &dropped);
    queue_.Discard(&dropped);
  }
  haveBlock_ = false;
  if (!dropped.empty() && owner_.postDropped != nullptr) {
    owner_.postDropped(owner_.context, owner_.session, std::move(dropped));
  }
  telnet_.reset();
  toServer_.clear();
  connected_ = false;
  RetryLater(nowNs);
  owner_.state->store(CommState::kLost);
}

bool NetLineCore::ReconnectDue(std::int64_t nowNs) const {
  std::lock_guard lock(mutex_);
  return !closing_ && nowNs >= retryAtNs_;
}

void NetLineCore::RetryLater(std::int64_t nowNs) {
  retryAtNs_ = nowNs + kReconnectIntervalNs;
}

void NetLineCore::Reconnected(std::int64_t nowNs) {
  StartConnection();
  {
    std::lock_guard lock(mutex_);
    if (!closing_) queue_.Reopen();
  }
  pacer_.Reset();
  echo_.Drop();
  budget_.Reset(nowNs);
  writable_ = true;
  connected_ = true;
  owner_.state->store(CommState::kOpen);
}

}  // namespace zavo
