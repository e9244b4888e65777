#include "uucp_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "fdio.h"

namespace zavo::posix {
namespace {

// The kernel's ceiling for pid_max on 64-bit systems; no pid is above it.
constexpr long long kMaxPid = 4'194'304;
// Ten characters and a newline; anything longer is no lock of this kind.
constexpr std::size_t kLockBytes = 11;

std::string LastPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
  if (part == "." || part == "..") part.clear();
  return part;
}

// Strictly "%10d\n" and its shorter forms: leading spaces, one to ten
// digits, an optional newline.
int ParseLockPid(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && text[i] == ' ') ++i;
  const std::size_t digitsFrom = i;
  long long pid = 0;
  while (i < size && text[i] >= '0' && text[i] <= '9' && i - digitsFrom < 10) {
    pid = pid * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digitsFrom) return 0;
  if (i < size && text[i] == '\n') ++i;
  if (i != size || pid < 1 || pid > kMaxPid) return 0;
  return static_cast<int>(pid);
}

struct NamedLock {
  std::string name;
  bool linkName = false;  // after a symbolic link's own name, not the device's
};

// A path below /dev/ as one file name: pts/3 gives pts_3.
std::string BelowDev(const std::string& path) {
  constexpr const char* kDev = "/dev/";
  if (path.compare(0, 5, kDev) != 0 || path.find('/', 5) == std::string::npos) return {};
  std::string flat = path.substr(5);
  std::replace(flat.begin(), flat.end(), '/', '_');
  return flat;
}

std::vector<NamedLock> NamedLocks(const std::string& path) {
  std::vector<NamedLock> names;
  const auto add = [&names](const std::string& part, bool linkName) {
    if (part.empty()) return;
    const std::string name = "LCK.." + part;
    for (NamedLock& known : names) {
      if (known.name != name) continue;
      known.linkName = known.linkName && linkName;
      return;
    }
    names.push_back({name, linkName});
  };
  struct stat node {};
  const bool link = ::lstat(path.c_str(), &node) == 0 && S_ISLNK(node.st_mode);
  add(LastPart(path), link);
  add(BelowDev(path), false);
  if (!link) return names;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return names;
  const std::string device(resolved);
  std::free(resolved);
  add(LastPart(device), false);
  add(BelowDev(device), false);
  return names;
}

// A lock file's pid and when it was written.
struct LockFile {
  int pid = 0;
  timespec written{};
};

LockFile ReadLock(const std::string& file) {
  // Non-blocking, so a planted FIFO cannot stall the opening.
  UniqueFd fd(
      RetryOnEintr([&] { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!fd.valid()) return {};
  struct stat node {};
  if (::fstat(fd.get(), &node) != 0 || !S_ISREG(node.st_mode)) return {};
  std::array<char, kLockBytes + 1> text{};
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = ReadSome(fd.get(), text.data() + size, text.size() - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > kLockBytes) return {};
  return {ParseLockPid(text.data(), size), node.st_mtim};
}

// How long ago process pid started, in seconds; negative when the system
// does not tell.
double ProcessAgeSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name in parentheses may hold anything; the fields follow
  // its last parenthesis, the start time (ticks after boot) 20th of them.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  double uptime = -1;
  std::ifstream("/proc/uptime") >> uptime;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!fields || uptime < 0 || ticks <= 0) return -1;
  return uptime - std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
}

// Seconds since the lock file was written, by the wall clock.
double LockAgeSeconds(const timespec& written) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - written.tv_sec) + static_cast<double>(now.tv_nsec - written.tv_nsec) / 1e9;
}

// Whether process pid has the device at path open; true when the system
// does not tell (another user's process, without privilege). No device
// there, nobody holds it.
bool MayHaveOpen(int pid, const std::string& path) {
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(fdDir.c_str());
  if (fds == nullptr) return errno != ENOENT;
  bool open = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat target {};
    if (::stat((fdDir + "/" + entry->d_name).c_str(), &target) == 0 && target.st_dev == device.st_dev &&
        target.st_ino == device.st_ino) {
      open = true;
      break;
    }
  }
  ::closedir(fds);
  return open;
}

// A process this much younger than a lock file did not write it.
constexpr double kClockSlackSeconds = 5;

// Whether a lock file keeps this process from the device: its pid lives
// and is not this process.
// - Links of one name in different folders lead to different ports, and
//   a lock under a link's name does not say which: it counts while its
//   process has this device open.
// - A pid the system handed to a newer process after the lock's owner
//   ended (pids come round again) is not the owner: a process started
//   after the lock was written that does not have the device open holds
//   nothing. The owner itself writes its lock after it starts, and opens
//   the device just after.
bool Keeps(const LockFile& file, const NamedLock& lock, const std::string& path) {
  const int pid = file.pid;
  if (pid == 0 || pid == static_cast<int>(::getpid()) || !ProcessAlive(pid)) return false;
  if (lock.linkName) return MayHaveOpen(pid, path);
  const double age = ProcessAgeSeconds(pid);
  if (age >= 0 && age + kClockSlackSeconds < LockAgeSeconds(file.written)) return MayHaveOpen(pid, path);
  return true;
}

}  // namespace

std::string LockFolder() {
  const char* configured = std::getenv("ZAVO_LOCK_DIR");
  return configured != nullptr && *configured != '\0' ? configured : "/run/lock";
}

std::vector<std::string> LockNames(const std::string& path) {
  std::vector<std::string> names;
  for (const NamedLock& lock : NamedLocks(path)) names.push_back(lock.name);
  return names;
}

int ReadLockPid(const std::string& file) {
  return ReadLock(file).pid;
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  // EPERM: the process is there, it only belongs to someone else.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

int LockHolder(const std::string& folder, const std::string& path) {
  for (const NamedLock& lock : NamedLocks(path)) {
    const LockFile file = ReadLock(folder + "/" + lock.name);
    if (Keeps(file, lock, path)) return file.pid;
  }
  return 0;
}

UucpLock::UucpLock(UucpLock&& other) noexcept : files_(std::exchange(other.files_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    Release();
    files_ = std::exchange(other.files_, {});
  }
  return *this;
}

bool UucpLock::Take(const std::string& folder, const std::string& path, int& holder) {
  Release();
  const int self = static_cast<int>(::getpid());
  std::array<char, kLockBytes + 1> content{};
  std::snprintf(content.data(), content.size(), "%10d\n", self);
  for (const NamedLock& lock : NamedLocks(path)) {
    const std::string file = folder + "/" + lock.name;
    UniqueFd fd(RetryOnEintr(
        [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644); }));
    if (fd.valid()) {
      // The umask must not hide the owner from the programs that read it.
      const bool written = ::fchmod(fd.get(), 0644) == 0 &&
                           WriteSome(fd.get(), content.data(), kLockBytes) == static_cast<ssize_t>(kLockBytes);
      if (!written) {
        ::unlink(file.c_str());  // created just now, by this process
        continue;
      }
      files_.push_back(file);
      continue;
    }
    if (errno != EEXIST) continue;
    const LockFile other = ReadLock(file);
    if (Keeps(other, lock, path)) {
      Release();
      holder = other.pid;
      return false;
    }
  }
  return true;
}

void UucpLock::Release() {
  const int self = static_cast<int>(::getpid());
  for (const std::string& file : files_) {
    if (ReadLockPid(file) == self) ::unlink(file.c_str());
  }
  files_.clear();
}

}  // namespace zavo::posix
