#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "clock.h"
#include "message_loop.h"

namespace zavo::posix {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Raw 9600 8N1: no translation of any byte in either direction, NUL and
// break bytes kept, no echo, no signals, no XON/XOFF, no RTS/CTS.
termios LineSettings(const termios& original) {
  termios line = original;
  line.c_iflag = 0;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  line.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
  line.c_cc[VMIN] = 1;  // the threads poll first, so a read never waits
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  return line;
}

// Blocks every signal while the component's threads start, so they inherit
// a full mask: the host's handlers never run on them, and a SIGPIPE raised
// by a write stays pending on the writer instead of ending the process.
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

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

std::string DevicePathForPort(const std::string& name) {
  if (name.size() > 3 && name.compare(0, 3, "COM") == 0 && AllDigits(name.substr(3))) {
    const std::string variable = "ZAVO_" + name;
    const char* configured = std::getenv(variable.c_str());
    if (configured != nullptr && *configured != '\0') return configured;
    const std::string digits = name.substr(3);
    if (digits.size() > 6) return {};
    const unsigned long number = std::strtoul(digits.c_str(), nullptr, 10);
    if (number == 0) return {};
    return "/dev/ttyS" + std::to_string(number - 1);
  }
  return name;
}

PosixComm::PosixComm() : window_(CreateLoopWindow(nullptr, nullptr)) {}

PosixComm::~PosixComm() {
  Close();
  DestroyLoopWindow(window_);  // drops bursts still queued for this component
}

void PosixComm::Open() {
  if (fd_.valid()) throw ECommsError(kMsgAlreadyOpened);
  const std::string path = DevicePathForPort(CommName);
  if (path.empty()) throw ECommsError(kMsgErrorOpening);

  UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) throw ECommsError(kMsgErrorOpening);
  // The lock keeps out every other opener, root included; TIOCEXCL keeps
  // out the programs that do not take it.
  if (RetryOnEintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) throw ECommsError(kMsgErrorOpening);
  termios original{};
  if (tcgetattr(fd.get(), &original) != 0) throw ECommsError(kMsgErrorOpening);
  if (ioctl(fd.get(), TIOCEXCL) != 0) throw ECommsError(kMsgErrorOpening);
  const termios line = LineSettings(original);
  if (tcsetattr(fd.get(), TCSANOW, &line) != 0) {
    ioctl(fd.get(), TIOCNXCL);
    throw ECommsError(kMsgErrorOpening);
  }
  fd_ = std::move(fd);
  saved_ = original;
  savedValid_ = true;

  // Pseudo-terminals and some adapters have no modem lines; that is no error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd_.get(), TIOCMBIS, &lines);
  tcflush(fd_.get(), TCIOFLUSH);

  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.valid()) {
    ReleasePort();
    throw ECommsError(kMsgCreateEvent);
  }

  const std::uint64_t session = session_.load();
  AllSignalsBlocked blocked;
  try {
    reader_ = std::thread([this, session] { ReaderMain(session); });
  } catch (...) {
    ReleasePort();
    throw ECommsError(kMsgReadThread);
  }
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = false;
    writerAccepts_ = true;
  }
  try {
    writer_ = std::thread([this] { WriterMain(); });
  } catch (...) {
    Close();
    throw ECommsError(kMsgWriteThread);
  }
}

void PosixComm::Close() {
  if (!fd_.valid()) return;
  session_.fetch_add(1);  // bursts of this session still on their way are dropped
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
    writerAccepts_ = false;
  }
  queueReady_.notify_all();
  if (wake_.valid()) SignalEventFd(wake_.get());
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  ReleasePort();
}

// Output not yet on the line is discarded, then the device gets back the
// settings it had before.
void PosixComm::ReleasePort() {
  if (fd_.valid()) {
    tcflush(fd_.get(), TCIOFLUSH);
    if (savedValid_) tcsetattr(fd_.get(), TCSANOW, &saved_);
    ioctl(fd_.get(), TIOCNXCL);
    flock(fd_.get(), LOCK_UN);
    fd_.Reset();
  }
  savedValid_ = false;
  wake_.Reset();
  std::lock_guard lock(queueMutex_);
  queue_.clear();
  queuedBytes_ = 0;
  writerAccepts_ = false;
  stopping_ = false;
}

bool PosixComm::Write(const std::uint8_t* data, std::uint16_t length) {
  if (data == nullptr || length == 0) return false;
  try {
    std::lock_guard lock(queueMutex_);
    if (!writerAccepts_ || queuedBytes_ + length > kWriteQueueMaxBytes) return false;
    queue_.emplace_back(data, data + length);
    queuedBytes_ += length;
  } catch (...) {
    return false;
  }
  queueReady_.notify_one();
  return true;
}

void PosixComm::ReaderMain(std::uint64_t session) {
  try {
    std::vector<std::uint8_t> burst;
    burst.reserve(kBurstMaxBytes);
    std::array<std::uint8_t, kBurstMaxBytes> chunk{};
    std::int64_t lastByteNs = 0;
    for (;;) {
      int timeoutMs = -1;  // nothing gathered: wait for the first byte or the stop
      if (!burst.empty()) {
        const std::int64_t left = lastByteNs + kBurstSilenceNs - MonotonicNs();
        if (left < 0) {
          PostBurst(session, burst);
          continue;
        }
        timeoutMs = static_cast<int>(left / kNsPerMs + 1);
      }
      std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
      const int ready = RetryOnEintr([&] { return poll(fds.data(), fds.size(), timeoutMs); });
      if (ready < 0) break;
      if (fds[1].revents != 0) return;  // closing: whatever was gathered is dropped anyway
      if (ready == 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t got = ReadSome(fd_.get(), chunk.data(), kBurstMaxBytes - burst.size());
        if (got > 0) {
          burst.insert(burst.end(), chunk.begin(), chunk.begin() + got);
          lastByteNs = MonotonicNs();
          if (burst.size() >= kBurstMaxBytes) PostBurst(session, burst);
          continue;
        }
        if (got < 0 && WouldBlock()) continue;
        break;  // end of file or a read error: the device hung up or vanished
      }
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    }
    // The device is gone: deliver what did arrive and receive nothing more
    // until the port is opened again.
    if (!burst.empty()) PostBurst(session, burst);
  } catch (...) {
    // Out of memory on the reader: it stops, as after a read error.
  }
}

void PosixComm::PostBurst(std::uint64_t session, std::vector<std::uint8_t>& burst) {
  std::vector<std::uint8_t> bytes;
  bytes.swap(burst);
  burst.reserve(kBurstMaxBytes);
  PostLoopClosure(window_, [this, session, bytes = std::move(bytes)] { Deliver(session, bytes); });
}

// On the owner thread, from its message loop.
void PosixComm::Deliver(std::uint64_t session, const std::vector<std::uint8_t>& burst) {
  if (session != session_.load() || !fd_.valid()) return;
  // A copy: the handler may close or destroy this component. burst belongs
  // to the loop's closure and outlives the call either way.
  const ReceiveHandler handler = OnReceiveData;
  if (handler) handler(this, burst.data(), static_cast<std::uint16_t>(burst.size()));
}

void PosixComm::WriterMain() {
  for (;;) {
    std::vector<std::uint8_t> block;
    {
      std::unique_lock lock(queueMutex_);
      queueReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    const bool written = WriteBlock(block);
    std::lock_guard lock(queueMutex_);
    queuedBytes_ -= std::min(queuedBytes_, block.size());
    if (!written) {
      // A failed line refuses every later write until the port is opened again.
      writerAccepts_ = false;
      queue_.clear();
      queuedBytes_ = 0;
      return;
    }
  }
}

// One block, completely: short writes continue where they stopped, a full
// output buffer is waited out in poll, and the stop interrupts that wait.
bool PosixComm::WriteBlock(const std::vector<std::uint8_t>& block) {
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t wrote = WriteSome(fd_.get(), block.data() + done, block.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && WouldBlock()) {
      std::array<pollfd, 2> fds{{{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}}};
      if (RetryOnEintr([&] { return poll(fds.data(), fds.size(), -1); }) < 0) return false;
      if (fds[1].revents != 0) return false;
      if ((fds[0].revents & POLLOUT) == 0) return false;  // hung up or failed
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace zavo::posix
