#include "net_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "port_info.h"
#include "serial_core.h"

namespace zavo::posix {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// What the lookup thread and the caller share; the one that finishes last
// frees it, so a caller that gave up leaves the thread nothing to trip on.
struct Lookup {
  std::mutex mutex;
  bool done = false;
  int status = 0;
  AddrList list;
  UniqueFd ready{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
};

// Its own clock: the port information is built without the backend.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

timespec Until(std::int64_t deadlineNs) {
  const std::int64_t left = std::max<std::int64_t>(0, deadlineNs - NowNs());
  return timespec{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
}

// Waits for fd's events until the deadline or wakeFd; the events seen, 0
// for the deadline, -1 for the wake.
int WaitFor(int fd, short events, std::int64_t deadlineNs, int wakeFd) {
  for (;;) {
    std::array<pollfd, 2> fds{{{fd, events, 0}, {wakeFd, POLLIN, 0}}};
    const timespec timeout = Until(deadlineNs);
    const int n = ppoll(fds.data(), wakeFd >= 0 ? 2 : 1, &timeout, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (fds[1].revents != 0) return -1;
    return fds[0].revents;
  }
}

// Numeric addresses need no resolver; names are looked up on a thread so
// that the wait is bounded.
bool Resolve(const NetworkAddress& address, std::int64_t deadlineNs, int wakeFd, AddrList& list, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(address.port);
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found) == 0) {
    list.reset(found);
    return true;
  }
  auto lookup = std::make_shared<Lookup>();
  if (!lookup->ready.valid()) {
    reason = SystemReason(errno);
    return false;
  }
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  try {
    std::thread([lookup, hints, host = address.host, service] {
      addrinfo* result = nullptr;
      const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
      std::lock_guard lock(lookup->mutex);
      lookup->status = status;
      lookup->list.reset(result);
      lookup->done = true;
      SignalEventFd(lookup->ready.get());
    }).detach();
  } catch (...) {
    reason = SystemReason(EAGAIN);
    return false;
  }
  const int woke = WaitFor(lookup->ready.get(), POLLIN, deadlineNs, wakeFd);
  std::lock_guard lock(lookup->mutex);
  if (!lookup->done) {
    reason = woke < 0 ? "interrupted" : "name lookup timed out";
    return false;
  }
  if (lookup->status != 0) {
    reason = lookup->status == EAI_SYSTEM ? SystemReason(errno) : gai_strerror(lookup->status);
    return false;
  }
  list = std::move(lookup->list);
  return true;
}

void SetLineOptions(int fd) {
  const int on = 1;
  // A frame is a few bytes and a keypad waits for its answer.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  const int idle = kKeepAliveIdleS;
  const int interval = kKeepAliveIntervalS;
  const int probes = kKeepAliveProbes;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  // Bytes sent and never acknowledged fail the line within the same time,
  // also while keepalive has nothing to probe.
  const unsigned int userTimeoutMs = (kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes) * 1000;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

}  // namespace

bool ConnectLine(const NetworkAddress& address, std::int64_t timeoutNs, int wakeFd, UniqueFd& socket,
                 std::string& reason) {
  const std::int64_t deadlineNs = NowNs() + timeoutNs;
  AddrList list;
  if (!Resolve(address, deadlineNs, wakeFd, list, reason)) return false;
  reason = SystemReason(EHOSTUNREACH);
  for (const addrinfo* at = list.get(); at != nullptr; at = at->ai_next) {
    UniqueFd fd(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol));
    if (!fd.valid()) {
      reason = SystemReason(errno);
      continue;
    }
    SetLineOptions(fd.get());
    int error = 0;
    if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS || error == EINTR) {
        const int woke = WaitFor(fd.get(), POLLOUT, deadlineNs, wakeFd);
        if (woke < 0) {
          reason = "interrupted";
          return false;
        }
        if (woke == 0) {
          reason = SystemReason(ETIMEDOUT);
          return false;
        }
        socklen_t size = sizeof error;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    if (error == 0) {
      socket = std::move(fd);
      return true;
    }
    reason = SystemReason(error);
    if (NowNs() >= deadlineNs) return false;
  }
  return false;
}

bool ProbeServer(const NetworkAddress& address, std::string& reason) {
  UniqueFd socket;
  return ConnectLine(address, kConnectTimeoutNs, -1, socket, reason);
}

ssize_t SendSome(int fd, const void* buffer, std::size_t size) {
  return RetryOnEintr([&] { return ::send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

}  // namespace zavo::posix

namespace zavo {

using posix::AllSignalsBlocked;
using posix::ConnectLine;
using posix::DrainEventFd;
using posix::NowNs;
using posix::ReadSome;
using posix::SendSome;
using posix::SignalEventFd;
using posix::UniqueFd;
using posix::Until;

// Everything the line thread and the owner share, and the thread's own:
// the core, and the socket calls and waits it is served with.
struct NetLine::State final : NetIo {
  State(const Owner& owner, const std::string& name, const NetworkAddress& address) : core(owner, name, address) {}

  std::ptrdiff_t Send(const std::uint8_t* data, std::size_t length) override;
  std::ptrdiff_t Receive(std::uint8_t* data, std::size_t length) override;
  Readable WaitReadable(std::int64_t deadlineNs) override;
  std::int64_t NowNs() override { return posix::NowNs(); }

  void Main();
  void Wait(std::int64_t waitNs);
  bool Serve();
  void Reconnect();

  NetLineCore core;
  UniqueFd socket;  // the line thread's once it runs
  UniqueFd wake;    // eventfd: new output, a close to look at, or the host caught up
  std::thread thread;
  std::array<pollfd, 2> fds{};
  int ready = 0;
};

namespace {

// How long before a burst's end the line thread stops sleeping and looks
// at the clock instead: a sleeping thread wakes tens of microseconds late,
// and the keypad waits for the acknowledgement by that much. The owner
// wakes the thread when it catches up.
constexpr NetWaitRules kWaitRules{300'000, -1};

std::ptrdiff_t Answer(ssize_t result) {
  if (result >= 0) return result;
  return errno == EAGAIN || errno == EWOULDBLOCK ? NetIo::kWouldBlock : NetIo::kFailed;
}

}  // namespace

std::ptrdiff_t NetLine::State::Send(const std::uint8_t* data, std::size_t length) {
  return Answer(SendSome(socket.get(), data, length));
}

std::ptrdiff_t NetLine::State::Receive(std::uint8_t* data, std::size_t length) {
  return Answer(ReadSome(socket.get(), data, length));
}

NetIo::Readable NetLine::State::WaitReadable(std::int64_t deadlineNs) {
  pollfd fd{socket.get(), POLLIN, 0};
  const timespec timeout = Until(deadlineNs);
  if (ppoll(&fd, 1, &timeout, nullptr) > 0 && (fd.revents & POLLIN) != 0) return Readable::kYes;
  return (fd.revents & (POLLHUP | POLLERR)) != 0 ? Readable::kHungUp : Readable::kNotYet;
}

std::unique_ptr<NetLine> NetLine::Open(const std::string& name, const std::string& device,
                                       const NetworkAddress& address, const Owner& owner, std::string& note) {
  auto state = std::make_unique<State>(owner, name, address);
  const std::int64_t startNs = NowNs();
  std::string reason;
  if (!ConnectLine(address, kConnectTimeoutNs, -1, state->socket, reason)) {
    state->core.Fail(kMsgErrorOpening, reason, ZAVO_ERROR_NETWORK);
  }
  state->core.StartConnection();
  note = state->core.AwaitLineSetting(*state, startNs);
  state->wake.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!state->wake.valid()) {
    throw ECommsError(kMsgCreateEvent, OpenFailureDetail(name, device, PortAvailability::kFailed, errno));
  }
  // Made before the thread starts, so nothing that can fail stands between
  // the thread's start and the line's owner.
  std::unique_ptr<NetLine> line(new NetLine);
  state->core.Opened();
  try {
    AllSignalsBlocked blocked;
    state->thread = std::thread([raw = state.get()] { raw->Main(); });
  } catch (...) {
    state->core.OpeningFailed();
    throw ECommsError(kMsgReadThread, OpenFailureDetail(name, device, PortAvailability::kFailed, EAGAIN));
  }
  line->state_ = std::move(state);
  return line;
}

NetLine::~NetLine() {
  Close();
}

bool NetLine::Write(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key) {
  if (!state_ || !state_->core.Write(data, length, writeClass, key)) return false;
  SignalEventFd(state_->wake.get());
  return true;
}

std::int64_t NetLine::QueuedLineNs() const {
  return state_ ? state_->core.QueuedLineNs() : 0;
}

void NetLine::Wake() {
  if (state_) SignalEventFd(state_->wake.get());
}

void NetLine::Close() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  state->core.RequestClose(NowNs());
  // Also cuts a connect under way short.
  SignalEventFd(state->wake.get());
  if (state->thread.joinable()) state->thread.join();
}

// The line thread: takes a block when the line is about to be free, sends,
// waits, reads and ends bursts; while the server is away, connects again
// every kReconnectIntervalMs and sleeps in between on the wake descriptor
// alone, so an outage costs no CPU.
void NetLine::State::Main() {
  // Its silence timer decides when a burst ends, so the wake-ups must not
  // be deferred by the default 50 us slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  try {
    core.Begin(NowNs());
    for (;;) {
      if (core.TakeWork(NowNs())) break;
      // The socket is asked again each turn; a send that would block waits
      // for poll's POLLOUT.
      core.SetWritable();
      if (core.Connected() && !core.Pump(*this)) {
        core.Lose(NowNs());
        socket.Reset();
        continue;
      }
      Wait(core.WaitNs(NowNs(), kWaitRules));
      if (!core.Connected()) {
        Reconnect();
        continue;
      }
      if (!Serve()) {
        core.Lose(NowNs());
        socket.Reset();
      }
    }
    core.Finish();
  } catch (...) {
    // Out of memory on the line thread: it stops, as after a read error.
    core.Stopped();
  }
  socket.Reset();
}

void NetLine::State::Wait(std::int64_t waitNs) {
  fds = {{{wake.get(), POLLIN, 0}, {-1, 0, 0}}};
  if (core.Connected()) {
    fds[1].fd = socket.get();
    const bool reading = core.WantsToRead(NowNs());
    fds[1].events = static_cast<short>((reading ? POLLIN : 0) | (core.WantsToWrite() ? POLLOUT : 0));
  }
  const timespec timeout{static_cast<time_t>(std::max<std::int64_t>(0, waitNs) / 1'000'000'000),
                         static_cast<long>(std::max<std::int64_t>(0, waitNs) % 1'000'000'000)};
  ready = ppoll(fds.data(), fds.size(), waitNs < 0 ? nullptr : &timeout, nullptr);
  if (ready < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    ready = 0;
  }
  if (ready > 0 && fds[0].revents != 0) DrainEventFd(wake.get());
}

// A turn on a connected line: reads within the budget and ends bursts;
// false when the connection is gone or a server is let go.
bool NetLine::State::Serve() {
  const short events = ready > 0 ? fds[1].revents : 0;
  if ((events & POLLIN) != 0) {
    bool held = false;
    if (!core.ReadAvailable(*this, held)) return false;
  } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (events & POLLOUT) == 0) {
    return false;  // the server hung up or the connection failed
  }
  core.Expire(NowNs());
  return true;
}

void NetLine::State::Reconnect() {
  if (!core.ReconnectDue(NowNs())) return;
  std::string reason;
  // A connect waits at most kConnectTimeoutNs, and Close cuts it short
  // through the wake descriptor.
  if (!ConnectLine(core.Address(), kConnectTimeoutNs, wake.get(), socket, reason)) {
    core.RetryLater(NowNs());
    return;
  }
  core.Reconnected(NowNs());
}

}  // namespace zavo
