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
#include "port_open.h"
#include "net_line.h"

namespace zavo::posix {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kReconnectIntervalNs = std::int64_t{kReconnectIntervalMs} * kNsPerMs;
// While the device still holds output at close, how often to look again.
constexpr std::int64_t kDrainPollNs = kNsPerMs;
constexpr std::size_t kReadChunkBytes = 4096;

// Blocks every signal while the line thread starts, so it inherits a full
// mask: the host's handlers never run on it, and a SIGPIPE raised by a
// write stays pending there instead of ending the process.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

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

// A socket's send queue is no line: what the device server does with the
// bytes is paced by the line count alone.
std::size_t PosixComm::DeviceOutput(const Device& device) {
  return device.socket || !device.fd.valid() ? 0 : TtyOutput(device.fd.get());
}

bool PosixComm::ConnectDevice(const Target& target, std::int64_t timeoutNs, int wakeFd, Device& device,
                              std::string& reason) {
  UniqueFd socket;
  if (!ConnectLine(target.address, timeoutNs, wakeFd, socket, reason)) return false;
  device.fd = std::move(socket);
  device.socket = true;
  device.toServer.clear();
  device.telnet.reset();
  if (target.address.protocol == LineProtocol::kRfc2217) {
    device.telnet = std::make_unique<TelnetCodec>();
    device.telnet->Start(device.toServer);
  }
  return true;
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
  device.telnet.reset();
  device.toServer.clear();
  if (!device.fd.valid()) return;
  if (device.socket) {
    device.fd.Reset();
    device.socket = false;
    return;
  }
  TtyHold hold{std::move(device.fd), device.saved, std::move(device.lock)};
  ReleaseTty(hold);
}

// Until the server has answered the COM-PORT-OPTION, or the time is up:
// the opening can then tell the host whether the line was set. Line data
// arriving meanwhile is kept for the line thread, one burst of it at most;
// the answers owed are bounded as on an open line.
bool PosixComm::AwaitLineSetting(Device& device, std::int64_t deadlineNs, std::string& reason) {
  std::array<std::uint8_t, 512> chunk{};
  std::vector<std::uint8_t> data;
  reason = "the server closed the connection";
  while (device.telnet->Setting() == LineSetting::kPending) {
    while (!device.toServer.empty()) {
      const ssize_t sent = SendSome(device.fd.get(), device.toServer.data(), device.toServer.size());
      if (sent < 0) {
        if (WouldBlock(errno)) break;
        return false;
      }
      device.toServer.erase(device.toServer.begin(), device.toServer.begin() + sent);
    }
    const std::int64_t left = deadlineNs - MonotonicNs();
    if (left <= 0) return true;
    pollfd fd{device.fd.get(), POLLIN, 0};
    const timespec timeout = ToTimespec(left);
    if (ppoll(&fd, 1, &timeout, nullptr) <= 0 || (fd.revents & POLLIN) == 0) {
      if ((fd.revents & (POLLHUP | POLLERR)) != 0) return false;
      continue;
    }
    const ssize_t got = ReadSome(device.fd.get(), chunk.data(), chunk.size());
    if (got == 0 || (got < 0 && !WouldBlock(errno))) return false;
    if (got < 0) continue;
    data.clear();
    device.telnet->Receive(chunk.data(), static_cast<std::size_t>(got), data, device.toServer);
    early_.Add(data.data(), data.size(), MonotonicNs());
    if (device.toServer.size() > kTelnetMaxPendingAnswers) {
      reason = kReasonUnreadAnswers;
      return false;
    }
  }
  return true;
}

void PosixComm::Open() {
  try {
    OpenMapped();
  } catch (const ECommsError& failure) {
    // A mistyped map line explains why the port opened something else.
    const std::string notes = PortMapNotes(CommName);
    if (notes.empty()) throw;
    throw ECommsError(failure.what(), failure.detail() + notes, failure.code());
  }
}

void PosixComm::OpenMapped() {
  if (running_) throw ECommsError(kMsgAlreadyOpened);
  const std::string name = CommName;
  Target target;
  target.name = name;
  target.path = DevicePathForPort(name);
  const std::string& path = target.path;
  if (path.empty()) throw ECommsError(kMsgErrorOpening, OpenFailureDetail(name, path, PortAvailability::kMissing, 0));
  std::string why;
  const AddressForm form = ParseAddress(path, target.address, why);
  if (form == AddressForm::kInvalid) throw ECommsError(kMsgErrorOpening, BadAddressDetail(name, path, why),
                                                       ZAVO_ERROR_NOT_FOUND);
  target.network = form == AddressForm::kNetwork;
  if (!target.network) target.lockFolder = LockFolder();
  note_.clear();
  early_.Clear();
  dropNote_.Clear();

  PortAvailability cause = PortAvailability::kFailed;
  int error = 0;
  Device device;
  if (target.network) {
    const std::int64_t startNs = MonotonicNs();
    std::string reason;
    if (!ConnectDevice(target, kConnectTimeoutNs, -1, device, reason)) {
      throw ECommsError(kMsgErrorOpening, NetworkFailureDetail(name, target.address, reason), ZAVO_ERROR_NETWORK);
    }
    if (device.telnet) {
      const std::int64_t deadlineNs = std::min(startNs + kConnectTimeoutNs, MonotonicNs() + kNegotiateTimeoutNs);
      if (!AwaitLineSetting(device, deadlineNs, reason)) {
        throw ECommsError(kMsgErrorOpening, NetworkFailureDetail(name, target.address, reason), ZAVO_ERROR_NETWORK);
      }
      if (device.telnet->Setting() != LineSetting::kSet) note_ = LineNotSetNote(name, target.address);
    }
  } else if (!OpenDevice(target, device, cause, error)) {
    throw ECommsError(kMsgErrorOpening, OpenFailureDetail(name, path, cause, error));
  }
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.valid()) {
    error = errno;
    ReleaseDevice(device);
    throw ECommsError(kMsgCreateEvent, OpenFailureDetail(name, path, PortAvailability::kFailed, error));
  }
  device_ = std::move(device);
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
    throw ECommsError(kMsgReadThread, OpenFailureDetail(name, path, PortAvailability::kFailed, EAGAIN));
  }
  running_ = true;
}

void PosixComm::Close() {
  if (!running_) return;
  running_ = false;
  book_.NewSession();  // bursts of this opening still on their way are dropped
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
  {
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
  WriteQueue::Block plain;  // the block as the line carries it, where Telnet escapes it
  std::vector<std::uint8_t> chunk;
  LinePacer pacer;
  ReadBudget budget;  // a device server's connection only
  WriteQueue::Block block;         // as it goes to the device: escaped for Telnet
  std::size_t blockLineBytes = 0;  // the block's bytes on the line
  std::size_t blockDone = 0;
  bool haveBlock = false;
  bool blocksWaiting = false;  // the queue holds blocks not yet taken
  bool connected = true;
  std::int64_t retryAtNs = 0;
  bool closing = false;
  std::int64_t drainDeadlineNs = -1;  // set once the close request is seen
  UniqueFd watch;                     // inotify on the device node's folder
  std::vector<std::uint8_t> data;     // line data out of a Telnet read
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
    if (!device_.socket) line.watch = WatchNodeFolder(device_.fd.get());
    line.budget.Reset(MonotonicNs());
    if (!early_.Bytes().empty()) {
      line.gatherer.Feed(early_.Bytes().data(), early_.Bytes().size(), early_.LastNs(), line.finished);
    }
    early_.Clear();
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
    if (device_.telnet) {
      WriteQueue::Block wire;
      TelnetCodec::Escape(line.block.data(), line.block.size(), wire);
      line.plain = std::move(line.block);
      line.block = std::move(wire);
    }
  }
  // The queue counts the block's own bytes, not its escaped form.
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
  // A server held back by the cap is read again once it allows.
  if (device_.socket && line.budget.Allowance(nowNs) == 0) sooner(line.budget.NsUntilAllowed(nowNs));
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
    const bool reading = !book_.Backlogged() && (!device_.socket || line.budget.Allowance(MonotonicNs()) > 0);
    const bool writing = line.haveBlock || !device_.toServer.empty();
    line.fds[1].events = static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0));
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
  std::string reason;
  // A connect waits at most kConnectTimeoutNs, and Close cuts it short
  // through the wake descriptor.
  const bool back = line.target.network ? ConnectDevice(line.target, kConnectTimeoutNs, wake_.get(), device_, reason)
                                        : OpenDevice(line.target, device_, cause, error);
  if (!back) {
    line.retryAtNs = MonotonicNs() + kReconnectIntervalNs;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!closing_) queue_.Reopen();
  }
  line.pacer.Reset();
  line.echo.Drop();
  line.budget.Reset(MonotonicNs());
  if (!device_.socket) line.watch = WatchNodeFolder(device_.fd.get());
  line.connected = true;
  state_.store(CommState::kOpen);
}

bool PosixComm::ServeDevice(Line& line) {
  const short events = line.ready > 0 ? line.fds[1].revents : 0;
  if (line.ready > 0 && line.fds[2].revents != 0 && NodeRemoved(line.watch.get(), device_.fd.get())) return false;
  if ((events & POLLIN) != 0) {
    const std::size_t asked =
        device_.socket ? std::min(line.chunk.size(), line.budget.Allowance(MonotonicNs())) : line.chunk.size();
    const ssize_t got = asked == 0 ? -1 : ReadSome(device_.fd.get(), line.chunk.data(), asked);
    if (got > 0) {
      const std::int64_t nowNs = MonotonicNs();
      if (device_.socket) {
        line.budget.Took(static_cast<std::size_t>(got), nowNs);
        if (line.budget.Flooding()) {
          dropNote_.Set(NetworkDropDetail(line.target.name, line.target.address, kReasonFlooding));
          return false;
        }
      }
      if (!Received(line, line.chunk.data(), static_cast<std::size_t>(got), nowNs)) return false;
    } else if (asked > 0 && (got == 0 || !WouldBlock(errno))) {
      return false;  // end of file or a read error: the device hung up or vanished
    }
  }
  // Telnet's answers go between blocks, never into one.
  if (!device_.toServer.empty() && !(line.haveBlock && line.blockDone > 0) && !SendToServer()) return false;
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
  if (line.blockDone == 0 && !device_.toServer.empty()) {
    if (!SendToServer()) return false;
    if (!device_.toServer.empty()) return true;  // the block follows once the socket takes more
  }
  const std::uint8_t* from = line.block.data() + line.blockDone;
  const std::size_t rest = line.block.size() - line.blockDone;
  const ssize_t wrote =
      device_.socket ? SendSome(device_.fd.get(), from, rest) : WriteSome(device_.fd.get(), from, rest);
  if (wrote < 0) return WouldBlock(errno);
  if (line.blockDone == 0 && wrote > 0) {
    // From its first byte on the line may hand the block back.
    const std::int64_t nowNs = MonotonicNs();
    const WriteQueue::Block& plain = device_.telnet ? line.plain : line.block;
    line.echo.Arm(plain.data(), plain.size(),
                  std::max(line.pacer.FreeAtNs(), nowNs) + LineNs(line.blockLineBytes));
  }
  // The line carries the block's own bytes, not Telnet's doubled IACs.
  const std::size_t before = line.blockDone * line.blockLineBytes / line.block.size();
  line.blockDone += static_cast<std::size_t>(wrote);
  const std::size_t after = line.blockDone * line.blockLineBytes / line.block.size();
  line.pacer.HandedOff(after - before, MonotonicNs());
  if (line.blockDone == line.block.size()) {
    std::lock_guard lock(mutex_);
    queue_.Finished(true);
    line.haveBlock = false;
  }
  return true;
}

bool PosixComm::Received(Line& line, const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs) {
  if (!device_.telnet) {
    FeedLine(line, bytes, length, nowNs);
    return true;
  }
  line.data.clear();
  device_.telnet->Receive(bytes, length, line.data, device_.toServer);
  // One read may owe more than the bound to a server that does read: what
  // the socket takes now is no longer owed.
  if (device_.toServer.size() > kTelnetMaxPendingAnswers && !(line.haveBlock && line.blockDone > 0) &&
      !SendToServer()) {
    return false;
  }
  if (device_.toServer.size() > kTelnetMaxPendingAnswers) {
    dropNote_.Set(NetworkDropDetail(line.target.name, line.target.address, kReasonUnreadAnswers));
    return false;
  }
  // A read of Telnet commands alone is no line activity: it neither starts
  // nor extends a burst.
  if (!line.data.empty()) FeedLine(line, line.data.data(), line.data.size(), nowNs);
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

bool PosixComm::SendToServer() {
  std::vector<std::uint8_t>& out = device_.toServer;
  while (!out.empty()) {
    const ssize_t sent = SendSome(device_.fd.get(), out.data(), out.size());
    if (sent < 0) return WouldBlock(errno);
    out.erase(out.begin(), out.begin() + sent);
  }
  return true;
}

void PosixComm::PostFinished(Line& line) {
  if (line.finished.empty()) return;
  // The bursts ended in this turn: after the read, or the wait, that saw
  // their closing silence.
  const std::int64_t endNs = MonotonicNs();
  for (auto& burst : line.finished) {
    const std::size_t length = burst.size();
    if (!book_.Admit(line.session, length)) continue;
    {
      std::lock_guard lock(readyMutex_);
      ready_.push_back(ReadyBurst{line.session, std::move(burst), endNs});
    }
    readyChanged_.notify_all();
    // Should the loop be gone, the burst stays ready for a pause to take,
    // or for Close to drop.
    static_cast<void>(PostLoopClosure(window_, [this] { DeliverNext(); }));
  }
  line.finished.clear();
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
  if (device_.fd.valid() && !device_.socket) tcflush(device_.fd.get(), TCIOFLUSH);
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

bool PosixComm::Deliver(const ReadyBurst& burst) {
  const bool backlogged = book_.Backlogged();
  const bool current = book_.Take(burst.session, burst.bytes.size());
  if (backlogged && !book_.Backlogged() && running_) SignalEventFd(wake_.get());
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
