#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "clock.h"
#include "message_loop.h"

namespace zavo::posix {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kReconnectIntervalNs = std::int64_t{kReconnectIntervalMs} * kNsPerMs;
// While the device still holds output at close, how often to look again.
constexpr std::int64_t kDrainPollNs = kNsPerMs;
constexpr std::size_t kReadChunkBytes = 4096;

// Raw 9600 8N1: no translation of any byte in either direction, NUL and
// break bytes kept, no echo, no signals, no XON/XOFF, no RTS/CTS.
termios LineSettings(const termios& original) {
  termios line = original;
  line.c_iflag = 0;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  line.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
  line.c_cc[VMIN] = 1;  // the line thread polls first, so a read never waits
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  return line;
}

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

// Bytes handed to the device and not yet sent; 0 where the device cannot
// tell (a pseudo-terminal passes them on at once).
std::size_t DeviceOutput(int fd) {
  int pending = 0;
  if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending < 0) return 0;
  return static_cast<std::size_t>(pending);
}

timespec ToTimespec(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

}  // namespace

PosixComm::PosixComm() : window_(CreateLoopWindow(nullptr, nullptr)) {}

PosixComm::~PosixComm() {
  Close();
  DestroyLoopWindow(window_);  // drops bursts still queued for this component
}

bool PosixComm::OpenDevice(const std::string& path, Device& device, PortAvailability& cause, int& error) {
  const auto fail = [&](int code, PortAvailability why) {
    error = code;
    cause = why;
    return false;
  };
  UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) return fail(errno, AvailabilityForError(errno));
  termios original{};
  if (tcgetattr(fd.get(), &original) != 0) {
    return fail(errno, errno == ENOTTY || errno == EINVAL ? PortAvailability::kNotSerial : AvailabilityForError(errno));
  }
  // The lock keeps out programs that lock too, root's included; TIOCEXCL
  // refuses every other open of the tty, except by a privileged process.
  if (RetryOnEintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return fail(errno, WouldBlock(errno) ? PortAvailability::kHeld : AvailabilityForError(errno));
  }
  if (ioctl(fd.get(), TIOCEXCL) != 0) return fail(errno, AvailabilityForError(errno));
  const termios line = LineSettings(original);
  if (tcsetattr(fd.get(), TCSANOW, &line) != 0) {
    const int code = errno;
    ioctl(fd.get(), TIOCNXCL);
    return fail(code, AvailabilityForError(code));
  }
  // Pseudo-terminals and some adapters have no modem lines; that is no error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd.get(), TIOCMBIS, &lines);
  tcflush(fd.get(), TCIOFLUSH);
  device.fd = std::move(fd);
  device.saved = original;
  return true;
}

// Output still in the device is discarded first: restoring the settings
// with output pending can garble it, and close(2) would wait for it.
void PosixComm::ReleaseDevice(Device& device) {
  if (!device.fd.valid()) return;
  const int fd = device.fd.get();
  if (DeviceOutput(fd) > 0) tcflush(fd, TCOFLUSH);
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &device.saved);
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  device.fd.Reset();
}

void PosixComm::Open() {
  if (running_) throw ECommsError(kMsgAlreadyOpened);
  const std::string name = CommName;
  const std::string path = DevicePathForPort(name);
  if (path.empty()) throw ECommsError(kMsgErrorOpening, OpenFailureDetail(name, path, PortAvailability::kMissing, 0));

  PortAvailability cause = PortAvailability::kFailed;
  int error = 0;
  Device device;
  if (!OpenDevice(path, device, cause, error)) {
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
    line_ = std::thread([this, session, name] { LineMain(session, name); });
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
  state_.store(CommState::kClosed);
}

bool PosixComm::Write(const std::uint8_t* data, std::uint16_t length) {
  if (data == nullptr || length == 0 || !running_) return false;
  try {
    std::lock_guard lock(mutex_);
    if (!queue_.Push(data, length)) return false;
  } catch (...) {
    return false;
  }
  SignalEventFd(wake_.get());
  return true;
}

// The line thread: reads and gathers, writes what the queue holds, and
// while the device is lost waits for the next try in poll on the wake
// descriptor alone, so an outage costs no CPU.
void PosixComm::LineMain(std::uint64_t session, std::string name) {
  // Its silence timer decides when a burst ends, so the wake-ups must not
  // be deferred by the default 50 us slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  try {
    BurstGatherer gatherer;
    std::vector<BurstGatherer::Burst> finished;
    std::vector<std::uint8_t> chunk(kReadChunkBytes);
    WriteQueue::Block block;
    std::size_t blockDone = 0;
    bool haveBlock = false;
    bool connected = true;
    std::int64_t retryAtNs = 0;
    std::int64_t nodeCheckAtNs = MonotonicNs() + kReconnectIntervalNs;
    std::int64_t drainDeadlineNs = -1;  // set once the close request is seen

    const auto post = [&] {
      for (auto& burst : finished) {
        const std::size_t length = burst.size();
        if (!book_.Admit(session, length)) continue;
        if (!PostLoopClosure(window_, [this, session, bytes = std::move(burst)] { Deliver(session, bytes); })) {
          book_.Take(session, length);
        }
      }
      finished.clear();
    };
    const auto lose = [&] {
      gatherer.Drop();
      {
        std::lock_guard lock(mutex_);
        if (haveBlock) queue_.Finished(false);
        queue_.Discard();
      }
      haveBlock = false;
      // The device is gone: what it still holds can never be sent.
      if (device_.fd.valid()) tcflush(device_.fd.get(), TCIOFLUSH);
      ReleaseDevice(device_);
      connected = false;
      retryAtNs = MonotonicNs() + kReconnectIntervalNs;
      state_.store(CommState::kLost);
    };

    for (;;) {
      bool closing = false;
      std::int64_t closeRequestNs = 0;
      {
        std::lock_guard lock(mutex_);
        closing = closing_;
        closeRequestNs = closeRequestNs_;
        if (connected && !haveBlock && queue_.TakeNext(block)) {
          haveBlock = true;
          blockDone = 0;
        }
        if (closing && drainDeadlineNs < 0) {
          const std::size_t pending = queue_.Bytes() + (connected ? DeviceOutput(device_.fd.get()) : 0);
          drainDeadlineNs = closeRequestNs + CloseDrainBudgetNs(pending);
        }
      }
      std::int64_t nowNs = MonotonicNs();
      std::int64_t waitNs = -1;
      if (closing) {
        if (!connected || nowNs >= drainDeadlineNs) return;
        if (!haveBlock) {
          if (DeviceOutput(device_.fd.get()) == 0) return;  // everything accepted is on the line
          waitNs = kDrainPollNs;
        }
        waitNs = waitNs < 0 ? drainDeadlineNs - nowNs : std::min(waitNs, drainDeadlineNs - nowNs);
      } else if (connected) {
        waitNs = gatherer.NsUntilEnd(nowNs);
        const std::int64_t untilCheck = std::max<std::int64_t>(0, nodeCheckAtNs - nowNs);
        waitNs = waitNs < 0 ? untilCheck : std::min(waitNs, untilCheck);
      } else {
        waitNs = std::max<std::int64_t>(0, retryAtNs - nowNs);
      }

      std::array<pollfd, 2> fds{{{wake_.get(), POLLIN, 0}, {-1, 0, 0}}};
      if (connected) {
        fds[1].fd = device_.fd.get();
        // A host far behind leaves further bytes with the device for now;
        // taking a burst wakes this thread again.
        const bool reading = !book_.Backlogged();
        fds[1].events = static_cast<short>((reading ? POLLIN : 0) | (haveBlock ? POLLOUT : 0));
      }
      const timespec timeout = ToTimespec(std::max<std::int64_t>(0, waitNs));
      const int ready = ppoll(fds.data(), fds.size(), waitNs < 0 ? nullptr : &timeout, nullptr);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && fds[0].revents != 0) DrainEventFd(wake_.get());
      nowNs = MonotonicNs();

      if (!connected) {
        if (closing || nowNs < retryAtNs) continue;
        // The name is resolved again, so a moved link or a changed
        // setting finds the adapter under its new node.
        PortAvailability cause = PortAvailability::kFailed;
        int error = 0;
        if (OpenDevice(DevicePathForPort(name), device_, cause, error)) {
          {
            std::lock_guard lock(mutex_);
            if (!closing_) queue_.Reopen();
          }
          connected = true;
          nodeCheckAtNs = nowNs + kReconnectIntervalNs;
          state_.store(CommState::kOpen);
        } else {
          retryAtNs = nowNs + kReconnectIntervalNs;
        }
        continue;
      }

      const short events = ready > 0 ? fds[1].revents : 0;
      bool lost = false;
      if (nowNs >= nodeCheckAtNs) {
        // A device whose node was removed without a hang-up (a driver that
        // lets the handle linger) is gone all the same.
        nodeCheckAtNs = nowNs + kReconnectIntervalNs;
        struct stat node {};
        lost = fstat(device_.fd.get(), &node) == 0 && node.st_nlink == 0;
      }
      if (!lost && (events & POLLIN) != 0) {
        const ssize_t got = ReadSome(device_.fd.get(), chunk.data(), chunk.size());
        if (got > 0) {
          gatherer.Feed(chunk.data(), static_cast<std::size_t>(got), nowNs, finished);
        } else if (got == 0 || !WouldBlock(errno)) {
          lost = true;  // end of file or a read error: the device hung up or vanished
        }
      }
      if (!lost && haveBlock && (events & POLLOUT) != 0) {
        const ssize_t wrote = WriteSome(device_.fd.get(), block.data() + blockDone, block.size() - blockDone);
        if (wrote > 0) {
          blockDone += static_cast<std::size_t>(wrote);
          if (blockDone == block.size()) {
            std::lock_guard lock(mutex_);
            queue_.Finished(true);
            haveBlock = false;
          }
        } else if (wrote < 0 && !WouldBlock(errno)) {
          lost = true;
        }
      }
      if (!lost && (events & (POLLIN | POLLOUT)) == 0 && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost = true;
      if (lost) {
        post();  // bursts completed before the drop still go out; the half-gathered one does not
        lose();
        continue;
      }
      gatherer.Expire(nowNs, finished);
      post();
    }
  } catch (...) {
    // Out of memory on the line thread: it stops, as after a read error.
    state_.store(CommState::kLost);
  }
}

// On the owner thread, from its message loop.
void PosixComm::Deliver(std::uint64_t session, const std::vector<std::uint8_t>& burst) {
  const bool backlogged = book_.Backlogged();
  const bool current = book_.Take(session, burst.size());
  if (backlogged && !book_.Backlogged() && running_) SignalEventFd(wake_.get());
  if (!current || !running_) return;
  // A copy: the handler may close or destroy this component. burst belongs
  // to the loop's closure and outlives the call either way.
  const ReceiveHandler handler = OnReceiveData;
  if (handler) handler(this, burst.data(), static_cast<std::uint16_t>(burst.size()));
}

}  // namespace zavo::posix
