/*
 * Serves a tap hub's bytes to local clients over a Unix socket, from one background thread.
 * OpenTapEndpoint claims the path, gives the hub its greeting and a wake callback, then builds the
 * SocketEndpoint whose constructor starts the thread. Each round of that thread polls the wake
 * descriptor, the listener and the clients, marks dead clients, pumps hub data to the rest,
 * removes the marked ones and only then accepts a new one. The client list belongs to that thread
 * alone until the destructor has joined it.
 */
#include "tap_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zavo_version.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "fdio.h"
#include "shown_text.h"
#include "tap_place.h"
#include "tap_wire.h"

namespace zavo::posix {
namespace {

bool Bind(int fd, const sockaddr_un& address) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A socket left by a host that ended without closing answers no connect.
bool StaleSocket(const sockaddr_un& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Without a probe nothing is proven, so the path counts as live and its file stays.
  if (!probe.valid()) return false;
  const int rc =
      RetryOnEintr([&] { return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); });
  return rc != 0 && errno == ECONNREFUSED;
}

class SocketEndpoint final : public TapEndpoint {
 public:
  SocketEndpoint(TapHub& hub, UniqueFd listener, UniqueFd wake, std::string path)
      : hub_(hub), listener_(std::move(listener)), wake_(std::move(wake)), path_(std::move(path)) {
    thread_ = std::thread([this] { Run(); });
  }

  // The flag is set before the signal: the other way round, the thread could drain the signal,
  // still read false and sleep again without a timeout. The join must come before peers_ is
  // touched here.
  ~SocketEndpoint() override {
    stop_.store(true);
    SignalEventFd(wake_.get());
    thread_.join();
    for (Peer& peer : peers_) hub_.Detach(peer.id);
    ::unlink(path_.c_str());
  }
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  [[nodiscard]] int wakeFd() const { return wake_.get(); }

 private:
  struct Peer {
    UniqueFd fd;
    std::uint64_t id = 0;
    Bytes pending;
    // Bytes at the front of pending that the socket has already taken; never more than
    // pending.size().
    std::size_t sent = 0;
    // Cleared by Run and acted on in Sweep, so that no erase shifts the indices while they are
    // matched to polled.
    bool alive = true;
  };

  void Run() {
    std::vector<pollfd> polled;
    while (!stop_.load()) {
      polled.clear();
      polled.push_back({wake_.get(), POLLIN, 0});
      polled.push_back({listener_.get(), POLLIN, 0});
      for (const Peer& peer : peers_) {
        // POLLOUT is asked for only with unsent bytes; an idle socket is nearly always writable
        // and would make poll return at once, round after round.
        polled.push_back({peer.fd.get(), static_cast<short>(POLLIN | (peer.pending.empty() ? 0 : POLLOUT)), 0});
      }
      // With clients, it wakes now and then to look at the line's state.
      const int timeout = peers_.empty() ? -1 : static_cast<int>(kTapStatePollMs);
      if (RetryOnEintr([&] { return ::poll(polled.data(), polled.size(), timeout); }) < 0) continue;
      // Drained before the pumping below: a signal that arrives later stays set and wakes the next
      // poll, so its data is not left waiting.
      if ((polled[0].revents & POLLIN) != 0) DrainEventFd(wake_.get());
      hub_.CheckLine();
      // Peers first: the indices below match peers_ only until Accept adds one.
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        const short events = polled[2 + i].revents;
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !Discard(peers_[i])) peers_[i].alive = false;
      }
      // Every live peer is pumped, whatever its events, because the wake does not say whom the new
      // data is for.
      for (Peer& peer : peers_) {
        if (peer.alive && !Pump(peer)) peer.alive = false;
      }
      Sweep();
      if ((polled[1].revents & POLLIN) != 0) Accept();
    }
  }

  // A client only reads. One that sends anything is let go at once: reading
  // what it writes would cost the other watchers and the host their time.
  // False once it has sent something or hung up.
  static bool Discard(Peer& peer) {
    char scratch[1];
    const ssize_t n = ReadSome(peer.fd.get(), scratch, sizeof scratch);
    // The socket is non-blocking, so an idle client gives EAGAIN, the one result that keeps it. A
    // byte read, end of stream or any other error gives false.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Sends what the peer has waiting without ever blocking; false when the
  // peer is gone or was dropped for falling behind.
  bool Pump(Peer& peer) {
    for (;;) {
      // The hub is asked for more only once the last batch is out. If send takes 600 of 1000
      // bytes, sent becomes 600 and the next send offers the other 400; on EAGAIN both fields keep
      // their place for a later round.
      if (peer.sent == peer.pending.size()) {
        peer.pending.clear();
        peer.sent = 0;
        const TapHub::Take take = hub_.TakeFor(peer.id, peer.pending);
        if (take == TapHub::Take::kDropped) return false;
        if (take == TapHub::Take::kEmpty) return true;
      }
      const ssize_t n = RetryOnEintr([&] {
        return ::send(peer.fd.get(), peer.pending.data() + peer.sent, peer.pending.size() - peer.sent,
                      MSG_NOSIGNAL | MSG_DONTWAIT);
      });
      // A full socket buffer is no failure: the rest stays in pending, and Run then polls for
      // POLLOUT.
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      peer.sent += static_cast<std::size_t>(n);
    }
  }

  void Sweep() {
    for (auto it = peers_.begin(); it != peers_.end();) {
      if (!it->alive) {
        hub_.Detach(it->id);
        it = peers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Takes one connection a round; others still queued keep the listener readable, so the next poll
  // returns at once.
  void Accept() {
    UniqueFd fd(
        RetryOnEintr([&] { return ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
    if (!fd.valid()) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    // The host's own user and root; anyone else is told so and let go.
    if (!known || (peer.uid != ::geteuid() && peer.uid != 0)) {
      Refuse(fd.get(), tap::kStatusRefused);
      return;
    }
    const std::uint64_t id = hub_.Attach();
    if (id == 0) {
      Refuse(fd.get(), tap::kStatusFull);
      return;
    }
    Peer added;
    added.fd = std::move(fd);
    added.id = id;
    // The first pump runs before the peer joins peers_. If it fails, Sweep will never see this
    // peer, so its id is given back here.
    if (Pump(added)) {
      peers_.push_back(std::move(added));
    } else {
      hub_.Detach(id);
    }
  }

  // A refusal fits any socket buffer: one send, never waited for.
  static void Refuse(int fd, std::uint8_t status) {
    tap::Hello refusal;
    refusal.welcome = false;
    refusal.status = status;
    const Bytes bytes = tap::EncodeHello(refusal);
    (void)RetryOnEintr([&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
  }

  TapHub& hub_;
  UniqueFd listener_;
  UniqueFd wake_;
  std::string path_;
  // Written by the destroying thread and read by Run, hence atomic.
  std::atomic<bool> stop_{false};
  std::vector<Peer> peers_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<TapEndpoint> OpenTapEndpoint(const std::string& portName, const std::string& device, TapHub& hub,
                                             std::string& why) {
  why = tap::PrepareFolder();
  if (!why.empty()) return nullptr;
  const std::string path = tap::Address(portName);
  // Takes the error as a value because the unlink calls on the failure paths may overwrite errno.
  const auto fail = [&why, &path](const std::string& what, int error) {
    why = what + " " + ShownText(path) + ": " + std::strerror(error);
    return nullptr;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null needs a byte too: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 are refused.
  if (path.size() >= sizeof address.sun_path) {
    why = "the tap's path is too long for a socket: " + ShownText(path);
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail("cannot make a socket for", errno);
  if (!Bind(listener.get(), address)) {
    const int error = errno;
    if (error != EADDRINUSE) return fail("cannot make", error);
    // Only a refused connect frees the path; a connect that succeeds or fails in another way
    // leaves the file alone.
    if (!StaleSocket(address)) {
      why = ShownText(path) + " is in use: another host publishes this port's tap";
      return nullptr;
    }
    ::unlink(path.c_str());
    if (!Bind(listener.get(), address)) return fail("cannot make", errno);
  }
  // The folder already keeps others out; the socket's own mode says the same.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail("cannot listen on", error);
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail("cannot serve", error);
  }
  tap::Hello hello;
  hello.port = portName;
  hello.device = device;
  hello.version = ZAVO_VERSION_STRING;
  const int wakeFd = wake.get();
  // Comes before the endpoint is built, since its thread may accept a client at once. The callback
  // holds the descriptor's number, which stays the same when wake is moved below.
  hub.Prepare(tap::EncodeHello(hello), [wakeFd] { SignalEventFd(wakeFd); });
  return std::make_unique<SocketEndpoint>(hub, std::move(listener), std::move(wake), path);
}

}  // namespace zavo::posix
