/*
 * Serves the line to one TCP client at a time. Open puts the listening socket into an epoll set;
 * Accept adds a client to it and DropClient takes it out, leaving the listener in place for the
 * next one. ReceiveSome and SendAll use the non-blocking client socket and drop the client
 * themselves when the connection fails, so client_ may be -1 after either.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tcp_line.h"

namespace zavo::sim {
namespace {

std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

bool TcpLine::Open(NetworkAddress& address, const std::string& text, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  // getaddrinfo reports through its own status codes, hence gai_strerror here and not Reason.
  if (const int status = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = "cannot listen on " + address.host + ": " + gai_strerror(status);
    return false;
  }
  listen_ = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  const int on = 1;
  // SO_REUSEADDR has to come before bind; it lets a restarted simulator take the port while old
  // connections are still in TIME_WAIT.
  const bool ok = listen_ >= 0 && setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  bind(listen_, found->ai_addr, found->ai_addrlen) == 0 && listen(listen_, 4) == 0;
  freeaddrinfo(found);
  if (!ok) {
    error = Reason("cannot listen on " + text);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  // With port 0 the system picks a free port; the one really bound is written back to address for
  // the caller.
  getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &size);
  address.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // epoll over both sockets, so the simulator waits on one descriptor.
  wait_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_;
  if (wait_ < 0 || epoll_ctl(wait_, EPOLL_CTL_ADD, listen_, &event) != 0) {
    error = Reason("cannot wait for clients");
    return false;
  }
  return true;
}

TcpLine::~TcpLine() {
  for (const int fd : {client_, listen_, wait_}) {
    if (fd >= 0) close(fd);
  }
}

// epoll reports readiness for as long as it lasts; nothing to clear.
void TcpLine::BeginRead() {}

// Goes on until accept4 fails, normally because no connection is waiting, so one call deals with
// the whole queue.
void TcpLine::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A client that has already left (a probe such as "zavo ports" connects
    // and goes at once) gives way to the one knocking now.
    char peek = 0;
    // recv gives 0 only when the client has closed and its bytes have all been read. MSG_PEEK
    // leaves a waiting byte in place for ReceiveSome.
    if (client_ >= 0 && recv(client_, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) DropClient("left");
    if (client_ >= 0) {
      // One line, one host: a second client would see half of each frame.
      close(fd);
      std::fputs("zavo-sim: turned a second client away\n", stderr);
      continue;
    }
    const int on = 1;
    // Small writes go out at once instead of waiting for earlier ones to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = client_;
    epoll_ctl(wait_, EPOLL_CTL_ADD, client_, &event);
    std::fputs("zavo-sim: client connected\n", stderr);
    Connected();
  }
}

// Does nothing without a client. The socket leaves the epoll set while its descriptor is still
// valid, and telnet_ is reset so that its state does not pass to the next client.
void TcpLine::DropClient(const char* why) {
  if (client_ < 0) return;
  epoll_ctl(wait_, EPOLL_CTL_DEL, client_, nullptr);
  close(client_);
  client_ = -1;
  telnet_.reset();
  std::fprintf(stderr, "zavo-sim: client %s\n", why);
}

// Returns the count, 0 when nothing is waiting, or -1 once the client is dropped. size must not be
// 0, since recv would then give 0, which is taken for a close.
long TcpLine::ReceiveSome(std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(client_, data, size, 0);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    DropClient("left");
    return -1;
  }
}

bool TcpLine::SendAll(const std::uint8_t* data, std::size_t size, std::string& error) {
  std::size_t done = 0;
  int waitedMs = 0;
  while (done < size && client_ >= 0) {
    // MSG_NOSIGNAL makes a closed connection an EPIPE error instead of a signal.
    const ssize_t n = send(client_, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = Reason("write failed");
      DropClient("left");
      return false;
    }
    // The budget is for the whole call and progress does not renew it: each wait counts as 50 ms
    // even if poll returns sooner, so after 20 waits the next send that finds no room gives up.
    // The client stays connected, and part of the bytes may have gone out.
    if (waitedMs >= 1000) {
      error = "the client does not take the bytes";
      return false;
    }
    pollfd p{client_, POLLOUT, 0};
    poll(&p, 1, 50);
    waitedMs += 50;
  }
  if (client_ < 0) error = "no client is connected (" + url_ + ")";
  return done == size;
}

}  // namespace zavo::sim
