#include "port_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zavo::cli {
namespace {

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The processes that have the device open, as "pid 1234 (name)". Only the
// ones this user may look at: as root, all of them.
std::string Holders(const std::string& device) {
  const std::string wanted = RealPath(device);
  const std::string self = std::to_string(getpid());
  std::string holders;
  for (const std::string& pid : DirectoryEntries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    bool holds = false;
    for (const std::string& fd : DirectoryEntries(fdDir)) {
      if (LinkTarget(fdDir + "/" + fd) == wanted) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    if (!holders.empty()) holders += ", ";
    holders += "pid " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return holders;
}

bool IsNumberedName(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// Legacy ttyS nodes exist whether or not a UART sits behind them; the
// kernel names the UART type, 0 meaning none.
bool HasUart(const std::string& name) {
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int value = 0;
  return type >> value && value != 0;
}

}  // namespace

PortStatus ProbeComPort(std::int32_t number) {
  PortStatus status;
  status.number = number;
  const std::string variable = "ZAVO_COM" + std::to_string(number);
  const char* configured = std::getenv(variable.c_str());
  status.configured = configured != nullptr && *configured != '\0';
  status.device = status.configured ? configured : "/dev/ttyS" + std::to_string(number - 1);

  const int fd = open(status.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
      case EIO:  // a ttyS node with no UART behind it
        status.state = PortState::kMissing;
        break;
      case EACCES:
      case EPERM:
        status.state = PortState::kDenied;
        break;
      case EBUSY:  // taken exclusively
        status.state = PortState::kHeld;
        status.holder = Holders(status.device);
        break;
      default:
        status.state = PortState::kFailed;
        status.reason = std::strerror(error);
        break;
    }
    return status;
  }
  if (!isatty(fd)) {
    status.state = PortState::kNotSerial;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    status.state = PortState::kHeld;
    status.holder = Holders(status.device);
  } else {
    // The library would open it; a program that has it open without a
    // lock would still read the same bytes, so it is named.
    status.state = PortState::kFree;
    status.holder = Holders(status.device);
  }
  close(fd);
  return status;
}

std::vector<SerialDeviceEntry> SerialDevices() {
  std::vector<SerialDeviceEntry> devices;
  for (const std::string& name : DirectoryEntries("/dev")) {
    const bool wanted = (IsNumberedName(name, "ttyS") && HasUart(name)) || IsNumberedName(name, "ttyUSB") ||
                        IsNumberedName(name, "ttyACM");
    if (wanted) devices.push_back({"/dev/" + name, {}});
  }
  // USB adapters renumber when replugged; their by-id name stays.
  const std::string byId = "/dev/serial/by-id";
  for (const std::string& name : DirectoryEntries(byId)) {
    const std::string alias = byId + "/" + name;
    const std::string target = RealPath(alias);
    auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.path == target; });
    if (found != devices.end()) {
      found->alias = alias;
    } else {
      devices.push_back({target, alias});
    }
  }
  return devices;
}

std::string MappingLine(std::int32_t number, const std::string& device) {
  return "ZAVO_COM" + std::to_string(number) + "=" + device;
}

}  // namespace zavo::cli
