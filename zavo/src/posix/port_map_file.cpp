// The port map's files on POSIX: the user's under the XDG configuration
// folder and the machine's in /etc/zavo.
#include "port_map_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fdio.h"
#include "port_name.h"

namespace zavo {
namespace {

constexpr const char* kMachineMap = "/etc/zavo/ports.conf";
constexpr const char* kFolder = "zavo";
constexpr const char* kFile = "ports.conf";
// A map has a line per port; anything larger is not one.
constexpr off_t kLargestMap = off_t{64} * 1024;

using posix::SystemReason;

bool Absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// The user's configuration folder, without its zavo folder.
std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); Absolute(xdg)) return xdg;
  const char* home = std::getenv("HOME");
  if (!Absolute(home)) {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (!Absolute(home)) return {};
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + ".config";
}

// Reads an open regular file of at most kLargestMap bytes.
bool ReadWhole(int fd, std::string& text, std::string& reason) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = SystemReason(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  if (info.st_size > kLargestMap) {
    reason = "larger than a port map (64 KiB)";
    return false;
  }
  text.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t got = posix::ReadSome(fd, chunk, sizeof chunk);
    if (got < 0) {
      reason = SystemReason(errno);
      return false;
    }
    if (got == 0) return true;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > static_cast<std::size_t>(kLargestMap)) {
      reason = "larger than a port map (64 KiB)";
      return false;
    }
  }
}

PortMapFile ReadMap(PortSource source, const std::string& path) {
  PortMapFile file;
  file.source = source;
  file.path = path;
  if (path.empty()) return file;
  // Non-blocking, so a FIFO put in the file's place cannot stop the host.
  posix::UniqueFd fd(
      posix::RetryOnEintr([&path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!fd.valid()) {
    if (errno != ENOENT && errno != ENOTDIR) file.reason = SystemReason(errno);
    return file;
  }
  std::string text;
  if (ReadWhole(fd.get(), text, file.reason)) file.text = std::move(text);
  return file;
}

// Creates a folder of the user's if it is missing; an existing one is
// checked by the caller.
bool MakeFolder(const std::string& path, std::string& error) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = "cannot create " + path + ": " + SystemReason(errno);
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = posix::WriteSome(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

MapTargets PortMapTargets() {
  return MapTargets::kDevicesAndNetwork;
}

std::string UserPortMapPath() {
  const std::string home = ConfigHome();
  return home.empty() ? std::string() : home + "/" + kFolder + "/" + kFile;
}

std::vector<PortMapFile> ReadPortMapFiles() {
  return {ReadMap(PortSource::kUserFile, UserPortMapPath()), ReadMap(PortSource::kMachineFile, kMachineMap)};
}

namespace {

// The user's map folder, opened without following a link; it must be the
// user's own, so nobody else can swap the file under the rename.
posix::UniqueFd OpenOwnFolder(const std::string& folder, std::string& error) {
  posix::UniqueFd dir(posix::RetryOnEintr(
      [&folder] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!dir.valid()) {
    error = errno == ELOOP || errno == ENOTDIR ? folder + " is a symbolic link or no folder; the map is not written"
                                               : "cannot open " + folder + ": " + SystemReason(errno);
    return dir;
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & S_IWOTH) != 0) {
    error = folder + " is not the user's own folder; the map is not written";
    dir.Reset();
  }
  return dir;
}

// The map as it stands, empty when there is none yet; never through a link.
bool ReadOldMap(int dir, const std::string& path, std::string& text, std::string& error) {
  posix::UniqueFd old(posix::RetryOnEintr(
      [dir] { return ::openat(dir, kFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (old.valid()) {
    std::string reason;
    if (ReadWhole(old.get(), text, reason)) return true;
    error = path + ": " + reason + "; the map is not written";
    return false;
  }
  if (errno == ELOOP) {
    error = path + " is a symbolic link; the map is not written";
    return false;
  }
  if (errno == ENOENT) return true;
  error = "cannot read " + path + ": " + SystemReason(errno);
  return false;
}

// Writes the new map beside the old one and renames it over: a reader sees
// the old map or the new, never half of one.
bool ReplaceMap(int dir, const std::string& folder, const std::string& path, const std::string& updated,
                std::string& error) {
  const std::string temporary = std::string(".") + kFile + "." + std::to_string(::getpid()) + ".new";
  posix::UniqueFd out(posix::RetryOnEintr([dir, &temporary] {
    return ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  if (!out.valid()) {
    error = "cannot write in " + folder + ": " + SystemReason(errno);
    return false;
  }
  if (!WriteAll(out.get(), updated) || ::fsync(out.get()) != 0) {
    error = "cannot write " + path + ": " + SystemReason(errno);
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  out.Reset();
  // The rename replaces a link put there meanwhile, it never writes through it.
  if (::renameat(dir, temporary.c_str(), dir, kFile) != 0) {
    error = "cannot replace " + path + ": " + SystemReason(errno);
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  ::fsync(dir);
  return true;
}

}  // namespace

bool SaveUserPortLine(const std::string& name, const std::string& target, std::string& path, std::string& error) {
  path = UserPortMapPath();
  std::string port;
  if (!CheckUserPortLine(name, target, PortMapTargets(), port, error)) return false;
  const std::string home = ConfigHome();
  if (home.empty()) {
    error = "no home folder for this user, so no port map of the user's";
    return false;
  }
  const std::string folder = home + "/" + kFolder;
  if (!MakeFolder(home, error) || !MakeFolder(folder, error)) return false;
  const posix::UniqueFd dir = OpenOwnFolder(folder, error);
  if (!dir.valid()) return false;
  std::string text;
  if (!ReadOldMap(dir.get(), path, text, error)) return false;
  return ReplaceMap(dir.get(), folder, path, WithPortLine(text, port, target), error);
}

}  // namespace zavo
