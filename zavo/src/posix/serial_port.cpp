#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "clock.h"
#include "message_loop.h"
#include "net_line.h"
#include "port_open.h"

namespace zavo::posix {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kReconnectIntervalNs = std::int64_t{kReconnectIntervalMs} * kNsPerMs;
// While the device still holds output at close, how often to look again.
constexpr std::int64_t kDrainPollNs = kNsPerMs;
constexpr std::size_t kReadChunkBytes = 4096;

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

timespec ToTimespec(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

}  // namespace

PosixComm::PosixComm() : window_(CreateLoopWindow(nullptr, nullptr)) {}

std::size_t PosixComm::DeviceOutput(const Device& device) {
  return device.fd.valid() ? TtyOutput(device.fd.get()) : 0;
}

PosixComm::~PosixComm() {
  Close();
  DestroyLoopWindow(window_);  // drops bursts still queued for this component
}

bool PosixComm::OpenDevice(const Target& target, Device& device, PortAvailability& cause, int& error) {
  TtyHold hold;
  if (!OpenTty(target.path, OpenMode::kLine, target.lockFolder, hold, cause, error)) return false;
  device.fd = std::move(hold.fd);
  device.saved = hold.saved;
  device.lock = std::move(hold.lock);
  return true;
}

void PosixComm::ReleaseDevice(Device& device) {
  if (!device.fd.valid()) return;
  TtyHold hold{std::move(device.fd), device.saved, std::move(device.lock)};
  ReleaseTty(hold);
}

void PosixComm::Open() {
  try {
    OpenMapped();
  } catch (const ECommsError& failure) {
    RethrowWithNotes(failure, PortMapNotes(CommName));
  }
}

void PosixComm::OpenMapped() {
  if (running_) throw ECommsError(kMsgAlreadyOpened);
  const std::string name = CommName;
  const std::string path = DevicePathForPort(name);
  if (path.empty()) throw ECommsError(kMsgErrorOpening, OpenFailureDetail(name, path, PortAvailability::kMissing, 0));
  NetworkAddress address;
  std::string why;
  const AddressForm form = ParseAddress(path, address, why);
  if (form == AddressForm::kInvalid)
    throw ECommsError(kMsgErrorOpening, BadAddressDetail(name, path, why), ZAVO_ERROR_NOT_FOUND);
  note_.clear();
  dropNote_.Clear();
  if (form == AddressForm::kNetwork) {
    OpenNetwork(name, path, address);
  } else {
    OpenTtyLine(name, path);
  }
  running_ = true;
}

void PosixComm::OpenNetwork(const std::string& name, const std::string& device, const NetworkAddress& address) {
  NetLine::Owner owner;
  owner.context = this;
  owner.post = &PosixComm::PostNetBurst;
  owner.postDropped = &PosixComm::PostNetDropped;
  owner.postEcho = &PosixComm::PostNetEcho;
  owner.session = book_.NewSession();
  owner.state = &state_;
  owner.book = &book_;
  owner.dropNote = &dropNote_;
  net_ = NetLine::Open(name, device, address, owner, note_);
}

void PosixComm::OpenTtyLine(const std::string& name, const std::string& path) {
  const Target target{name, path, LockFolder()};
  PortAvailability cause = PortAvailability::kFailed;
  int error = 0;
  Device device;
  if (!OpenDevice(target, device, cause, error)) {
    throw ECommsError(kMsgErrorOpening, OpenFailureDetail(name, path, cause, error));
  }
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.valid()) {
    error = errno;
    ReleaseDevice(device);
    throw ECommsError(kMsgCreateEvent, OpenFailureDetail(name, path, PortAvailability::kFailed, error));
  }
  device_ = std::move(device);
  StartLine(target);
}

void PosixComm::StartLine(const Target& target) {
  {
    std::lock_guard lock(mutex_);
    queue_.Reopen();
    closing_ = false;
  }
  const std::uint64_t session = book_.NewSession();
  state_.store(CommState::kOpen);
  try {
    AllSignalsBlocked blocked;
    line_ = std::thread([this, session, target] { LineMain(session, target); });
  } catch (...) {
    ReleaseDevice(device_);
    wake_.Reset();
    state_.store(CommState::kClosed);
    throw ECommsError(kMsgReadThread, OpenFailureDetail(target.name, target.path, PortAvailability::kFailed, EAGAIN));
  }
}

void PosixComm::PostNetBurst(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length) {
  static_cast<PosixComm*>(context)->PostBurst(session, std::vector<std::uint8_t>(data, data + length), MonotonicNs());
}

void PosixComm::PostNetDropped(void* context, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks) {
  auto* self = static_cast<PosixComm*>(context);
  PostLoopClosure(self->window_,
                  [self, session, dropped = std::move(blocks)] { self->DeliverDropped(session, dropped); });
}

void PosixComm::PostNetEcho(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length) {
  auto* self = static_cast<PosixComm*>(context);
  PostLoopClosure(self->window_, [self, session, bytes = std::vector<std::uint8_t>(data, data + length)] {
    self->DeliverEcho(session, bytes);
  });
}

void PosixComm::Close() {
  if (!running_) return;
  running_ = false;
  book_.NewSession();  // bursts of this opening still on their way are dropped
  if (net_ != nullptr) {
    net_->Close();
    net_.reset();
  } else {
    {
      std::lock_guard lock(mutex_);
      queue_.StopAccepting();
      closing_ = true;
      closeRequestNs_ = MonotonicNs();
    }
    SignalEventFd(wake_.get());
    if (line_.joinable()) line_.join();
    ReleaseDevice(device_);
    wake_.Reset();
    std::lock_guard lock(mutex_);
    queue_.Discard();
  }
  DropReady();
  state_.store(CommState::kClosed);
}

void PosixComm::DropReady() {
  std::deque<ReadyBurst> dropped;
  {
    std::lock_guard lock(readyMutex_);
    dropped.swap(ready_);
  }
  for (const ReadyBurst& burst : dropped) book_.Take(burst.session, burst.bytes.size());
}

bool PosixComm::Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass, ReplaceKey key) {
  if (data == nullptr || length == 0 || !running_) return false;
  try {
    if (net_ != nullptr) return net_->Write(data, length, writeClass, key);
    std::lock_guard lock(mutex_);
    if (!queue_.Push(data, length, writeClass, key)) return false;
  } catch (...) {
    return false;
  }
  SignalEventFd(wake_.get());
  return true;
}

// What the line thread keeps from one turn to the next.
struct PosixComm::Line {
  explicit Line(std::uint64_t ofSession) : session(ofSession), chunk(kReadChunkBytes) {}

  std::uint64_t session;
  Target target;
  BurstGatherer gatherer;
  std::vector<BurstGatherer::Burst> finished;
  EchoFilter echo;
  std::vector<EchoFilter::Piece> pieces;
  std::vector<std::uint8_t> chunk;
  LinePacer pacer;
  WriteQueue::Block block;
  std::size_t blockLineBytes = 0;  // the block's bytes on the line
  std::size_t blockDone = 0;
  bool haveBlock = false;
  bool blocksWaiting = false;  // the queue holds blocks not yet taken
  bool connected = true;
  std::int64_t retryAtNs = 0;
  bool closing = false;
  std::int64_t drainDeadlineNs = -1;  // set once the close request is seen
  UniqueFd watch;                     // inotify on the device node's folder
  std::array<pollfd, 3> fds{};
  int ready = 0;
};

namespace {

// How long before a burst's end the line thread stops sleeping and looks
// at the clock instead: a sleeping thread wakes tens of microseconds late,
// and the keypad waits for the acknowledgement by that much.
constexpr std::int64_t kBurstEndSpinNs = 300'000;

// A watch on the folder that holds the device's node, so a node removed
// without a hang-up (a driver that lets the handle linger) is noticed when
// it happens; an idle line costs no wake-ups. Invalid where the system
// offers no watch; the line then relies on the hang-up alone.
UniqueFd WatchNodeFolder(int deviceFd) {
  std::array<char, 4096> node{};
  const std::string self = "/proc/self/fd/" + std::to_string(deviceFd);
  const ssize_t n = readlink(self.c_str(), node.data(), node.size() - 1);
  if (n <= 0) return UniqueFd();
  std::string folder(node.data(), static_cast<std::size_t>(n));
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return UniqueFd();
  folder.resize(slash == 0 ? 1 : slash);
  UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.valid()) return UniqueFd();
  if (inotify_add_watch(watch.get(), folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_UNMOUNT) < 0) {
    return UniqueFd();
  }
  return watch;
}

// Something changed in the node's folder: the device is gone when its own
// node was among what left.
bool NodeRemoved(int watchFd, int deviceFd) {
  std::array<char, 4096> events{};
  while (ReadSome(watchFd, events.data(), events.size()) > 0) {
  }
  struct stat node {};
  return fstat(deviceFd, &node) == 0 && node.st_nlink == 0;
}

}  // namespace

std::int64_t PosixComm::QueuedLineNs() const {
  if (net_ != nullptr) return net_->QueuedLineNs();
  std::lock_guard lock(mutex_);
  return LineNs(queue_.Bytes());
}

// The line thread: reads and gathers, writes what the queue holds at the
// line's pace, and while the device is lost waits for the next try in poll
// on the wake descriptor alone, so an outage costs no CPU.
void PosixComm::LineMain(std::uint64_t session, Target target) {
  // Its silence timer decides when a burst ends, so the wake-ups must not
  // be deferred by the default 50 us slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  try {
    Line line(session);
    line.target = std::move(target);
    line.watch = WatchNodeFolder(device_.fd.get());
    for (;;) {
      if (TakeWork(line)) return;
      // A block just taken goes to the device before the thread sleeps.
      if (line.connected && line.haveBlock && line.blockDone == 0 && !WriteBlock(line)) {
        LoseDevice(line);
        continue;
      }
      Wait(line, WaitNs(line));
      if (!line.connected) {
        Reconnect(line);
        continue;
      }
      if (!ServeDevice(line)) LoseDevice(line);
    }
  } catch (...) {
    // Out of memory on the line thread: it stops, as after a read error.
    state_.store(CommState::kLost);
  }
}

bool PosixComm::TakeWork(Line& line) {
  std::lock_guard lock(mutex_);
  line.closing = closing_;
  const std::int64_t nowNs = MonotonicNs();
  if (line.connected && !line.haveBlock && line.pacer.NsUntilHandOff(nowNs, DeviceOutput(device_)) == 0 &&
      queue_.TakeNext(line.block)) {
    line.haveBlock = true;
    line.blockDone = 0;
    line.blockLineBytes = line.block.size();
  }
  line.blocksWaiting = queue_.Bytes() > (line.haveBlock ? line.blockLineBytes : 0);
  if (!line.closing) return false;
  if (line.drainDeadlineNs < 0) {
    const std::size_t pending = queue_.Bytes() + (line.connected ? DeviceOutput(device_) : 0);
    line.drainDeadlineNs = closeRequestNs_ + CloseDrainBudgetNs(pending);
  }
  if (!line.connected || nowNs >= line.drainDeadlineNs) return true;
  // Everything accepted is on the line.
  return !line.haveBlock && queue_.Bytes() == 0 && DeviceOutput(device_) == 0;
}

std::int64_t PosixComm::WaitNs(const Line& line) const {
  const std::int64_t nowNs = MonotonicNs();
  if (!line.connected) return std::max<std::int64_t>(0, line.retryAtNs - nowNs);
  std::int64_t waitNs = -1;
  const auto sooner = [&waitNs](std::int64_t ns) { waitNs = waitNs < 0 ? ns : std::min(waitNs, ns); };
  // While bytes wait for the rest of an echo, the burst they may extend
  // does not end; they are released when their block expires.
  const std::int64_t released = line.echo.NsUntilRelease(nowNs);
  if (released >= 0) sooner(released);
  const std::int64_t burstEnd = released >= 0 ? -1 : line.gatherer.NsUntilEnd(nowNs);
  // Close to a burst's end the thread looks without sleeping.
  if (burstEnd >= 0) sooner(burstEnd <= kBurstEndSpinNs ? 0 : burstEnd - kBurstEndSpinNs);
  if (!line.haveBlock && line.blocksWaiting) {
    sooner(line.pacer.NsUntilHandOff(nowNs, DeviceOutput(device_)));
  }
  if (line.closing) {
    // The device's own buffer is not watched by poll: look again shortly.
    if (!line.haveBlock && !line.blocksWaiting) sooner(kDrainPollNs);
    sooner(std::max<std::int64_t>(0, line.drainDeadlineNs - nowNs));
  }
  return waitNs;
}

void PosixComm::Wait(Line& line, std::int64_t waitNs) {
  line.fds = {{{wake_.get(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}}};
  if (line.connected) {
    line.fds[1].fd = device_.fd.get();
    // A host far behind leaves further bytes with the device for now;
    // taking a burst wakes this thread again.
    const bool reading = !book_.Backlogged();
    line.fds[1].events = static_cast<short>((reading ? POLLIN : 0) | (line.haveBlock ? POLLOUT : 0));
    line.fds[2].fd = line.watch.get();
    line.fds[2].events = POLLIN;
  }
  const timespec timeout = ToTimespec(std::max<std::int64_t>(0, waitNs));
  line.ready = ppoll(line.fds.data(), line.fds.size(), waitNs < 0 ? nullptr : &timeout, nullptr);
  if (line.ready < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    line.ready = 0;
  }
  if (line.ready > 0 && line.fds[0].revents != 0) DrainEventFd(wake_.get());
}

void PosixComm::Reconnect(Line& line) {
  const std::int64_t nowNs = MonotonicNs();
  if (line.closing || nowNs < line.retryAtNs) return;
  PortAvailability cause = PortAvailability::kFailed;
  int error = 0;
  if (!OpenDevice(line.target, device_, cause, error)) {
    line.retryAtNs = MonotonicNs() + kReconnectIntervalNs;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!closing_) queue_.Reopen();
  }
  line.pacer.Reset();
  line.echo.Drop();
  line.watch = WatchNodeFolder(device_.fd.get());
  line.connected = true;
  state_.store(CommState::kOpen);
}

bool PosixComm::ServeDevice(Line& line) {
  const short events = line.ready > 0 ? line.fds[1].revents : 0;
  if (line.ready > 0 && line.fds[2].revents != 0 && NodeRemoved(line.watch.get(), device_.fd.get())) return false;
  if ((events & POLLIN) != 0) {
    const ssize_t got = ReadSome(device_.fd.get(), line.chunk.data(), line.chunk.size());
    if (got > 0) {
      FeedLine(line, line.chunk.data(), static_cast<std::size_t>(got), MonotonicNs());
    } else if (got == 0 || !WouldBlock(errno)) {
      return false;  // end of file or a read error: the device hung up or vanished
    }
  }
  if (line.haveBlock && (events & POLLOUT) != 0 && !WriteBlock(line)) return false;
  if ((events & (POLLIN | POLLOUT)) == 0 && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  const std::int64_t nowNs = MonotonicNs();
  line.echo.Expire(nowNs, line.pieces);
  TakePieces(line);
  if (!line.echo.Holding()) line.gatherer.Expire(nowNs, line.finished);
  PostFinished(line);
  return true;
}

// Writes what the device takes of the current block; false when the
// device failed.
bool PosixComm::WriteBlock(Line& line) {
  const ssize_t wrote =
      WriteSome(device_.fd.get(), line.block.data() + line.blockDone, line.block.size() - line.blockDone);
  if (wrote < 0) return WouldBlock(errno);
  if (line.blockDone == 0 && wrote > 0) {
    // From its first byte on the line may hand the block back.
    const std::int64_t nowNs = MonotonicNs();
    line.echo.Arm(line.block.data(), line.block.size(),
                  std::max(line.pacer.FreeAtNs(), nowNs) + LineNs(line.blockLineBytes));
  }
  line.blockDone += static_cast<std::size_t>(wrote);
  line.pacer.HandedOff(static_cast<std::size_t>(wrote), MonotonicNs());
  if (line.blockDone == line.block.size()) {
    std::lock_guard lock(mutex_);
    queue_.Finished(true);
    line.haveBlock = false;
  }
  return true;
}

void PosixComm::FeedLine(Line& line, const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs) {
  // A line without echo, or long after the last write: straight on.
  if (line.echo.PassesThrough(nowNs)) {
    line.gatherer.Feed(bytes, length, nowNs, line.finished);
    return;
  }
  line.echo.Feed(bytes, length, nowNs, line.pieces);
  TakePieces(line);
}

void PosixComm::TakePieces(Line& line) {
  for (auto& piece : line.pieces) {
    if (!piece.echo) {
      line.gatherer.Feed(piece.bytes.data(), piece.bytes.size(), piece.arrivedNs, line.finished);
      continue;
    }
    const std::uint64_t session = line.session;
    PostLoopClosure(window_, [this, session, bytes = std::move(piece.bytes)] { DeliverEcho(session, bytes); });
  }
  line.pieces.clear();
}

void PosixComm::PostFinished(Line& line) {
  if (line.finished.empty()) return;
  // The bursts ended in this turn: after the read, or the wait, that saw
  // their closing silence.
  const std::int64_t endNs = MonotonicNs();
  for (auto& burst : line.finished) PostBurst(line.session, std::move(burst), endNs);
  line.finished.clear();
}

void PosixComm::PostBurst(std::uint64_t session, std::vector<std::uint8_t>&& bytes, std::int64_t endNs) {
  if (!book_.Admit(session, bytes.size())) return;
  {
    std::lock_guard lock(readyMutex_);
    ready_.push_back(ReadyBurst{session, std::move(bytes), endNs});
  }
  readyChanged_.notify_all();
  // Should the loop be gone, the burst stays ready for a pause to take,
  // or for Close to drop.
  static_cast<void>(PostLoopClosure(window_, [this] { DeliverNext(); }));
}

void PosixComm::LoseDevice(Line& line) {
  PostFinished(line);  // bursts completed before the drop still go out; the half-gathered one does not
  line.gatherer.Drop();
  line.echo.Drop();
  // What never reached the device goes back to the owner, so that the link
  // form can say so and show the keypads their displays once the line is back.
  std::vector<WriteQueue::Block> dropped;
  {
    std::lock_guard lock(mutex_);
    if (line.haveBlock) queue_.Finished(false, &dropped);
    queue_.Discard(&dropped);
  }
  line.haveBlock = false;
  if (!dropped.empty()) {
    const std::uint64_t session = line.session;
    PostLoopClosure(window_, [this, session, blocks = std::move(dropped)] { DeliverDropped(session, blocks); });
  }
  // The device is gone: what it still holds can never be sent.
  if (device_.fd.valid()) tcflush(device_.fd.get(), TCIOFLUSH);
  ReleaseDevice(device_);
  line.watch.Reset();
  line.connected = false;
  line.retryAtNs = MonotonicNs() + kReconnectIntervalNs;
  state_.store(CommState::kLost);
}

// On the owner thread, from its message loop.
void PosixComm::DeliverNext() {
  ReadyBurst burst;
  {
    std::lock_guard lock(readyMutex_);
    if (ready_.empty()) return;  // a pause took it
    burst = std::move(ready_.front());
    ready_.pop_front();
  }
  Deliver(burst);
}

TComm::BurstWait PosixComm::AwaitBurst(std::int64_t deadlineNs) {
  // The same clock as MonotonicNs, and as precise a wake-up as a pause's.
  const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
  const LeastTimerSlack slack;
  for (;;) {
    ReadyBurst burst;
    {
      std::unique_lock lock(readyMutex_);
      if (!readyChanged_.wait_until(lock, deadline, [this] { return !ready_.empty(); })) {
        return BurstWait::kDeadline;
      }
      burst = std::move(ready_.front());
      ready_.pop_front();
    }
    // A burst of an earlier opening is dropped; the pause goes on.
    if (Deliver(burst)) return BurstWait::kDelivered;
  }
}

void PosixComm::Wake() {
  if (net_ != nullptr) {
    net_->Wake();
  } else {
    SignalEventFd(wake_.get());
  }
}

bool PosixComm::Deliver(const ReadyBurst& burst) {
  const bool backlogged = book_.Backlogged();
  const bool current = book_.Take(burst.session, burst.bytes.size());
  if (backlogged && !book_.Backlogged() && running_) Wake();
  if (!current || !running_) return false;
  // The handler may close or destroy this component; burst belongs to the
  // caller and outlives the call either way.
  DeliverBurst(burst.bytes.data(), static_cast<std::uint16_t>(burst.bytes.size()), burst.endNs);
  return true;
}

void PosixComm::DeliverDropped(std::uint64_t session, const std::vector<WriteQueue::Block>& blocks) {
  if (session != book_.Session() || !running_) return;
  const DroppedHandler handler = OnWriteDropped;
  if (handler) handler(this, blocks);
}

// On the owner thread, from its message loop. The echo bypasses the
// delivery book: it is no burst, and the owner never answers it.
void PosixComm::DeliverEcho(std::uint64_t session, const std::vector<std::uint8_t>& echo) {
  if (session != book_.Session() || !running_) return;
  const ReceiveHandler handler = OnEcho;
  if (handler) handler(this, echo.data(), static_cast<std::uint16_t>(std::min<std::size_t>(echo.size(), 0xFFFFU)));
}

}  // namespace zavo::posix
