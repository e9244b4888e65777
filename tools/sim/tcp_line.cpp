#include "tcp_line.h"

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

namespace zavo::sim {
namespace {

std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// "[HOST:]PORT" as the port names write it; PORT 0 asks for a free port.
bool ParseListen(const std::string& text, NetworkAddress& address, std::string& error) {
  std::string full = text.find(':') == std::string::npos ? "127.0.0.1:" + text : text;
  const bool anyPort = full.size() >= 2 && full.compare(full.size() - 2, 2, ":0") == 0;
  if (anyPort) full.back() = '1';
  std::string why;
  if (ParseAddress("tcp://" + full, address, why) != AddressForm::kNetwork) {
    error = "cannot listen on '" + text + "': " + why;
    return false;
  }
  if (anyPort) address.port = 0;
  return true;
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::Listen(const std::string& text, bool telnet, std::string& error) {
  NetworkAddress address;
  if (!ParseListen(text, address, error)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int status = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = "cannot listen on " + address.host + ": " + gai_strerror(status);
    return nullptr;
  }
  std::unique_ptr<TcpLine> line(new TcpLine);
  line->useTelnet_ = telnet;
  line->listen_ = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  const int on = 1;
  const bool ok = line->listen_ >= 0 && setsockopt(line->listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  bind(line->listen_, found->ai_addr, found->ai_addrlen) == 0 && listen(line->listen_, 4) == 0;
  freeaddrinfo(found);
  if (!ok) {
    error = Reason("cannot listen on " + text);
    return nullptr;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(line->listen_, reinterpret_cast<sockaddr*>(&bound), &size);
  address.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  address.protocol = telnet ? LineProtocol::kRfc2217 : LineProtocol::kRaw;
  line->url_ = AddressText(address);
  line->poll_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = line->listen_;
  if (line->poll_ < 0 || epoll_ctl(line->poll_, EPOLL_CTL_ADD, line->listen_, &event) != 0) {
    error = Reason("cannot wait for clients");
    return nullptr;
  }
  return line;
}

TcpLine::~TcpLine() {
  for (const int fd : {client_, listen_, poll_}) {
    if (fd >= 0) close(fd);
  }
}

void TcpLine::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A client that has already left (a probe such as "zavo ports" connects
    // and goes at once) gives way to the one knocking now.
    char peek = 0;
    if (client_ >= 0 && recv(client_, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) DropClient("left");
    if (client_ >= 0) {
      // One line, one host: a second client would see half of each frame.
      close(fd);
      std::fputs("zavo-sim: turned a second client away\n", stderr);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = client_;
    epoll_ctl(poll_, EPOLL_CTL_ADD, client_, &event);
    std::fputs("zavo-sim: client connected\n", stderr);
    if (useTelnet_) {
      telnet_ = std::make_unique<TelnetCodec>(TelnetCodec::Role::kServer);
      std::vector<std::uint8_t> start;
      telnet_->Start(start);
      std::string ignored;
      SendAll(start.data(), start.size(), ignored);
    }
  }
}

void TcpLine::DropClient(const char* why) {
  if (client_ < 0) return;
  epoll_ctl(poll_, EPOLL_CTL_DEL, client_, nullptr);
  close(client_);
  client_ = -1;
  telnet_.reset();
  std::fprintf(stderr, "zavo-sim: client %s\n", why);
}

bool TcpLine::Read(std::string& out, std::size_t limit) {
  Accept();
  std::array<std::uint8_t, 4096> chunk{};
  std::size_t taken = 0;
  while (client_ >= 0 && taken < limit) {
    const ssize_t n = recv(client_, chunk.data(), std::min(chunk.size(), limit - taken), 0);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      if (!telnet_) {
        out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
        continue;
      }
      std::vector<std::uint8_t> data;
      std::vector<std::uint8_t> answers;
      telnet_->Receive(chunk.data(), static_cast<std::size_t>(n), data, answers);
      out.append(data.begin(), data.end());
      std::string ignored;
      if (!answers.empty()) SendAll(answers.data(), answers.size(), ignored);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    DropClient("left");
  }
  return true;
}

bool TcpLine::SendAll(const std::uint8_t* data, std::size_t size, std::string& error) {
  std::size_t done = 0;
  int waitedMs = 0;
  while (done < size && client_ >= 0) {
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

bool TcpLine::Write(std::string_view bytes, std::string& error) {
  Accept();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!telnet_) return SendAll(data, bytes.size(), error);
  std::vector<std::uint8_t> wire;
  TelnetCodec::Escape(data, bytes.size(), wire);
  return SendAll(wire.data(), wire.size(), error);
}

}  // namespace zavo::sim
