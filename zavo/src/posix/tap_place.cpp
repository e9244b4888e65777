#include "tap_place.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port_info.h"
#include "shown_text.h"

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

std::string UserText(uid_t uid) {
  std::string text = "user ";
  if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
    text += ShownText(entry->pw_name) + " (" + std::to_string(uid) + ")";
  } else {
    text += std::to_string(uid);
  }
  return text;
}

std::string ModeText(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
}

// What the host requires of its folder, for owner: empty when folder is a
// real folder of owner's closed to everyone else. missing tells a folder
// that is not there at all from one that is wrong.
std::string FolderFault(const std::string& folder, uid_t owner, bool& missing) {
  missing = false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    missing = errno == ENOENT;
    return folder + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return folder + " is a symbolic link, not a folder";
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (st.st_uid != owner) return folder + " belongs to " + UserText(st.st_uid) + ", not to " + UserText(owner);
  if ((st.st_mode & 077) != 0) return folder + " is open to other users (mode " + ModeText(st.st_mode) + ", not 0700)";
  return {};
}

// Where a client looks for a tap, and whose it must be.
struct Place {
  std::string folder;
  uid_t owner = 0;
  std::string holderNote;  // for root: how the folder was found
};

std::string PathIn(const std::string& folder, const std::string& portName) {
  return folder + "/" + portName + ".tap";
}

bool SocketAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// XDG_RUNTIME_DIR as process pid started with, empty when unset or not
// absolute.
std::string RuntimeFolderOf(int pid) {
  // An environment is a few kilobytes; more than this is not read.
  constexpr std::size_t kMostRead = std::size_t{1} << 20;
  std::string environment;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || environment.size() > kMostRead) break;
    environment.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  constexpr std::string_view kName = "XDG_RUNTIME_DIR=";
  std::size_t at = 0;
  while (at < environment.size()) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.substr(0, kName.size()) == kName && entry.size() > kName.size() && entry[kName.size()] == '/') {
      return std::string(entry.substr(kName.size()));
    }
    at = end + 1;
  }
  return {};
}

// This user's own folder; for root whose folder has no such tap, the
// folder of the user whose process holds the port's device, as that
// user's host would have chosen it.
Place Locate(const std::string& portName) {
  Place own{Folder(), ::geteuid(), {}};
  if (own.owner != 0) return own;
  bool missing = false;
  if (FolderFault(own.folder, own.owner, missing).empty() && SocketAt(PathIn(own.folder, portName))) return own;
  const std::string device = DevicePathForPort(portName);
  const int holder = device.empty() ? 0 : HolderOf(device);
  struct stat process {};
  if (holder <= 0 || ::stat(("/proc/" + std::to_string(holder)).c_str(), &process) != 0 || process.st_uid == 0) {
    return own;
  }
  const uid_t uid = process.st_uid;
  std::vector<std::string> folders;
  if (const std::string runtime = RuntimeFolderOf(holder); !runtime.empty()) folders.push_back(runtime + "/zavo");
  folders.push_back("/run/user/" + std::to_string(uid) + "/zavo");
  folders.push_back("/tmp/zavo-" + std::to_string(uid));
  const std::string note =
      "the holder of " + ShownText(device) + ", pid " + std::to_string(holder) + ", runs as " + UserText(uid);
  for (const std::string& folder : folders) {
    if (SocketAt(PathIn(folder, portName))) return {folder, uid, note};
  }
  return {folders.back(), uid, note};
}

// Why the tap at place may not be trusted before connecting: empty when
// the folder and the socket are as the host makes them. missing: there
// is no tap there at all.
std::string PlaceFault(const Place& place, const std::string& portName, bool& missing) {
  std::string fault = FolderFault(place.folder, place.owner, missing);
  if (!fault.empty()) return fault;
  const std::string path = PathIn(place.folder, portName);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    missing = errno == ENOENT;
    return path + ": " + std::strerror(errno);
  }
  if (!S_ISSOCK(st.st_mode)) return path + " is not a socket";
  if (st.st_uid != place.owner)
    return path + " belongs to " + UserText(st.st_uid) + ", not to " + UserText(place.owner);
  return {};
}

}  // namespace

std::string Folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zavo";
  return "/tmp/zavo-" + std::to_string(::geteuid());
}

std::string Address(const std::string& portName) {
  return PathIn(Folder(), portName);
}

std::string PrepareFolder() {
  const std::string folder = Folder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make " + ShownText(folder) + ": " + std::strerror(errno);
  }
  bool missing = false;
  const std::string fault = FolderFault(folder, ::geteuid(), missing);
  if (fault.empty()) return {};
  return ShownText(fault) + "; another user may have made it. Remove it" +
         (std::getenv("XDG_RUNTIME_DIR") == nullptr ? ", or set XDG_RUNTIME_DIR to a folder of this user's" : "") +
         ", then open the port again";
}

bool Published(const std::string& portName) {
  bool missing = false;
  return PlaceFault(Locate(portName), portName, missing).empty();
}

std::unique_ptr<Client> Client::Connect(const std::string& portName, std::string& error) {
  const Place place = Locate(portName);
  const std::string path = PathIn(place.folder, portName);
  const std::string remedy = " (start the host with ZAVO_TAP=1, as the same user, with the port open)";
  const std::string found = place.holderNote.empty() ? "" : " (" + place.holderNote + ")";
  bool missing = false;
  if (const std::string fault = PlaceFault(place, portName, missing); !fault.empty()) {
    if (missing) {
      error = "no host publishes " + portName + " at " + ShownText(path) + found + remedy;
    } else {
      error = "the tap of " + portName + " is not this user's to read: " + ShownText(fault) +
              ", where its host would not publish (a tap there may be another user's forgery, and was left "
              "alone); only the host's own user and root may attach";
    }
    return nullptr;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "the tap's path is too long for a socket: " + ShownText(path);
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
      error = "the tap of " + portName + " at " + ShownText(path) + " is " + UserText(place.owner) +
              "'s, not this user's to read: only the host's own user and root may attach";
    } else if (why == ENOENT || why == ECONNREFUSED) {
      error = "no host publishes " + portName + " at " + ShownText(path) + found + remedy;
    } else {
      error = "cannot attach to " + ShownText(path) + ": " + std::strerror(why);
    }
    return nullptr;
  }
  // The process that listens must be the expected user's: a socket can be
  // bound by one user and handed on, and the folder proves only who made it.
  ucred server{};
  socklen_t size = sizeof server;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &size) != 0 || server.uid != place.owner) {
    ::close(fd);
    error = "the tap of " + portName + " at " + ShownText(path) + " is served by " + UserText(server.uid) + " (pid " +
            std::to_string(server.pid) + "), not by " + UserText(place.owner) +
            ": it is not the host's, and was left alone";
    return nullptr;
  }
  return std::make_unique<SocketClient>(fd);
}

}  // namespace zavo::tap
