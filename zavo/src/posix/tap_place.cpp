#include "tap_place.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zavo::tap {
namespace {

class SocketClient final : public Client {
 public:
  explicit SocketClient(int fd) : fd_(fd) {}
  ~SocketClient() override { ::close(fd_); }
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  bool Read(Bytes& out, int ms) override {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, ms);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ready == 0;
    char buffer[16384];
    ssize_t n;
    do n = ::recv(fd_, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_;
};

// Why the folder or the socket is not this user's, in a person's words.
std::string OwnerText(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (st.st_uid != ::geteuid()) return path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
  return {};
}

}  // namespace

std::string Folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zavo";
  return "/tmp/zavo-" + std::to_string(::geteuid());
}

std::string Address(const std::string& portName) {
  return Folder() + "/" + portName + ".tap";
}

bool Published(const std::string& portName) {
  struct stat st {};
  return ::lstat(Address(portName).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<Client> Client::Connect(const std::string& portName, std::string& error) {
  const std::string path = Address(portName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "the tap's path is too long for a socket: " + path;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int why = errno;
    ::close(fd);
    if (why == EACCES || why == EPERM) {
      std::string owner = OwnerText(Folder());
      if (owner.empty()) owner = OwnerText(path);
      error = "the tap of " + portName + " is not this user's to read" + (owner.empty() ? "" : " (" + owner + ")") +
              ": only the host's own user and root may attach";
    } else if (why == ENOENT || why == ECONNREFUSED) {
      error = "no host publishes " + portName + " at " + path +
              " (start the host with ZAVO_TAP=1, as the same user, with the port open)";
    } else {
      error = "cannot attach to " + path + ": " + std::strerror(why);
    }
    return nullptr;
  }
  return std::make_unique<SocketClient>(fd);
}

}  // namespace zavo::tap
