#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <string>

#include "tcp_line.h"

namespace zavo::sim {
namespace {

std::string Reason(const std::string& what, int code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  if (reason.empty()) reason = "error " + std::to_string(code);
  return what + ": " + reason;
}

bool StartWinsock(std::string& error) {
  static const int status = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0) error = Reason("cannot start Winsock", status);
  return status == 0;
}

}  // namespace

bool TcpLine::Open(NetworkAddress& address, const std::string& text, std::string& error) {
  if (!StartWinsock(error)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int status = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = Reason("cannot listen on " + address.host, status);
    return false;
  }
  listen_ = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  // Exclusive, as a listener on Windows should be: with SO_REUSEADDR
  // another program could bind the same port and take the host's bytes.
  const BOOL on = TRUE;
  const bool ok =
      listen_ != INVALID_SOCKET &&
      setsockopt(listen_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
      bind(listen_, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 && listen(listen_, 4) == 0;
  freeaddrinfo(found);
  if (!ok) {
    error = Reason("cannot listen on " + text, WSAGetLastError());
    return false;
  }
  sockaddr_storage bound{};
  int size = sizeof bound;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &size);
  address.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // One event for both sockets, so the simulator waits on one handle; the
  // event selection also makes them non-blocking.
  wait_ = WSACreateEvent();
  if (wait_ == WSA_INVALID_EVENT || WSAEventSelect(listen_, wait_, FD_ACCEPT) != 0) {
    error = Reason("cannot wait for clients", WSAGetLastError());
    return false;
  }
  return true;
}

TcpLine::~TcpLine() {
  for (const Socket socket : {client_, listen_}) {
    if (socket != kNoSocket) closesocket(socket);
  }
  if (wait_ != kNoWait && wait_ != WSA_INVALID_EVENT) WSACloseEvent(wait_);
}

// The event stays set until cleared; the accept and recv calls that follow
// set it again for whatever is still waiting, so nothing is missed.
void TcpLine::BeginRead() {
  WSAResetEvent(wait_);
}

void TcpLine::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    int size = sizeof peer;
    const SOCKET socket = accept(listen_, reinterpret_cast<sockaddr*>(&peer), &size);
    if (socket == INVALID_SOCKET) return;
    // A client that has already left (a probe such as "zavo ports" connects
    // and goes at once) gives way to the one knocking now.
    char peek = 0;
    if (client_ != kNoSocket && recv(client_, &peek, 1, MSG_PEEK) == 0) DropClient("left");
    if (client_ != kNoSocket) {
      // One line, one host: a second client would see half of each frame.
      closesocket(socket);
      std::fputs("zavo-sim: turned a second client away\n", stderr);
      continue;
    }
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    WSAEventSelect(socket, wait_, FD_READ | FD_CLOSE);
    client_ = socket;
    std::fputs("zavo-sim: client connected\n", stderr);
    Connected();
  }
}

void TcpLine::DropClient(const char* why) {
  if (client_ == kNoSocket) return;
  closesocket(client_);
  client_ = kNoSocket;
  telnet_.reset();
  std::fprintf(stderr, "zavo-sim: client %s\n", why);
}

long TcpLine::ReceiveSome(std::uint8_t* data, std::size_t size) {
  const int n = recv(client_, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
  if (n > 0) return n;
  if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  DropClient("left");
  return -1;
}

bool TcpLine::SendAll(const std::uint8_t* data, std::size_t size, std::string& error) {
  std::size_t done = 0;
  int waitedMs = 0;
  while (done < size && client_ != kNoSocket) {
    const int n = send(client_, reinterpret_cast<const char*>(data + done), static_cast<int>(size - done), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int code = WSAGetLastError();
    if (n < 0 && code != WSAEWOULDBLOCK) {
      error = Reason("write failed", code);
      DropClient("left");
      return false;
    }
    if (waitedMs >= 1000) {
      error = "the client does not take the bytes";
      return false;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(client_, &writable);
    timeval wait{0, 50'000};
    select(0, nullptr, &writable, nullptr, &wait);
    waitedMs += 50;
  }
  if (client_ == kNoSocket) error = "no client is connected (" + url_ + ")";
  return done == size;
}

}  // namespace zavo::sim
