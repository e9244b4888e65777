#include "net_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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

std::string Reason(int error) {
  char buffer[256] = {};
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : "error " + std::to_string(error);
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
    reason = Reason(errno);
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
    reason = Reason(EAGAIN);
    return false;
  }
  const int woke = WaitFor(lookup->ready.get(), POLLIN, deadlineNs, wakeFd);
  std::lock_guard lock(lookup->mutex);
  if (!lookup->done) {
    reason = woke < 0 ? "interrupted" : "name lookup timed out";
    return false;
  }
  if (lookup->status != 0) {
    reason = lookup->status == EAI_SYSTEM ? Reason(errno) : gai_strerror(lookup->status);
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
  reason = Reason(EHOSTUNREACH);
  for (const addrinfo* at = list.get(); at != nullptr; at = at->ai_next) {
    UniqueFd fd(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol));
    if (!fd.valid()) {
      reason = Reason(errno);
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
          reason = Reason(ETIMEDOUT);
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
    reason = Reason(error);
    if (NowNs() >= deadlineNs) return false;
  }
  return false;
}

ssize_t SendSome(int fd, const void* buffer, std::size_t size) {
  return RetryOnEintr([&] { return ::send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

}  // namespace zavo::posix
