/*
 * Resolves port names to targets, probes and lists serial devices, and words the message for a
 * port that would not open. ResolvePort comes first in the path: ProbePort opens what it yields,
 * and OpenFailureDetail resolves again to learn which setting named the device. Both go through
 * posix::HolderOf when a port is held, to turn a device into a pid and then a program name.
 * Nothing is cached between calls, so a holder may have gone, or a node vanished, by the time an
 * answer is read.
 */
#include "port_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fdio.h"
#include "net_line.h"
#include "port_map_file.h"
#include "port_name.h"
#include "port_open.h"
#include "serial_core.h"
#include "shown_text.h"
#include "uucp_lock.h"

namespace zavo {
namespace {

// Empty text fails, so a bare "COM" or "ttyS" never passes as a numbered port.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Case counts, and the shape alone is judged: "COM0" and "COM01" pass here and are sorted out in
// ResolvePort.
bool IsComName(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "COM") == 0 && AllDigits(name.substr(3));
}

using posix::SystemReason;

// An unreadable or empty file gives an empty string, which callers take as "not known".
std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The holder's program name as a person knows it. The kernel's comm is cut
// at 15 characters, so the name of the executable comes first (readable
// for one's own processes), then the first word of the command line when
// comm begins it (a process may rewrite its command line), then comm.
std::string ProgramName(int pid) {
  // HolderOf reports 0 for no holder found, and that becomes an empty name here.
  if (pid <= 0) return {};
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string comm = ReadFirstLine(proc + "/comm");
  char target[4096];
  // readlink adds no terminating null, so the string is built from the returned length. It fails
  // for processes the user may not inspect, and the command line is tried next.
  const ssize_t length = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string exe = BaseName(std::string(target, static_cast<std::size_t>(length)));
    // The kernel appends this to the link when the executable was removed or replaced while
    // running, as after an upgrade: "foo (deleted)" becomes "foo".
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
      exe.resize(exe.size() - deleted.size());
    }
    if (!exe.empty()) return exe;
  }
  std::ifstream cmdline(proc + "/cmdline");
  std::string first;
  // Arguments in cmdline end with a null byte, so this reads just the first one.
  std::getline(cmdline, first, '\0');
  first = BaseName(first);
  // A comm of "gnome-terminal-", cut at 15 characters, is completed by "gnome-terminal-server". A
  // first word that does not begin with comm is not believed.
  if (!comm.empty() && first.size() > comm.size() && first.compare(0, comm.size(), comm) == 0) return first;
  return comm;
}

// An id without an account entry is shown as its number, so the message still names an owner.
std::string NameOfUser(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  return std::to_string(uid);
}

std::string NameOfGroup(gid_t gid) {
  if (const group* entry = ::getgrgid(gid); entry != nullptr && entry->gr_name != nullptr) return entry->gr_name;
  return std::to_string(gid);
}

// Who may open the device and the remedy that fits it. Joining the group
// helps only when the group may read and write the node; root's group is
// never offered, since membership there gives far more than a port.
std::string PermissionRemedy(const std::string& device) {
  struct stat node {};
  // Without the node's owner and mode there is nothing specific to say, so the advice stays
  // general.
  if (::stat(device.c_str(), &node) != 0) {
    return "Give the user read and write access to the device (its group, or a udev rule), or run as a user who may "
           "open it.";
  }
  // The mask drops the file type bits and leaves at most four octal digits, which fit with the
  // null: 020660 prints as "0660".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.st_mode & 07777));
  const std::string group = NameOfGroup(node.st_gid);
  std::string text = device + " belongs to " + NameOfUser(node.st_uid) + ", group " + group + ", mode " + mode + ". ";
  // Both bits are needed, since a port is read and written: 0660 passes, while 0640 leaves 040 and
  // leads to the udev advice.
  const bool groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (groupMayUse && node.st_gid != 0) {
    text += "Add the user to the " + group + " group and log in again.";
  } else {
    text += "Add a udev rule that gives the device to a group of the user, or run as a user who may open it.";
  }
  return text;
}

// A ttyS node exists for every possible UART; /sys tells whether one is there.
bool UartPresent(const std::string& node) {
  // Type 0 is the serial driver's unknown UART, meaning no hardware behind the node. A missing
  // type file counts as present, so a node is not hidden for lack of information.
  const std::string type = ReadFirstLine("/sys/class/tty/" + node + "/type");
  return type.empty() || type != "0";
}

void AddEntries(const std::string& dir, bool (*wanted)(const std::string&), std::vector<std::string>& out) {
  DIR* listing = ::opendir(dir.c_str());
  // A folder that does not exist adds nothing and is no error; /dev/serial/by-id is normally
  // absent while no adapter is plugged in.
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    std::string path = dir;
    path += '/';
    path += name;
    struct stat node {};
    // stat follows links, so a by-id link is judged by its target and a dangling one is dropped.
    // The link's own path is what gets listed.
    if (::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) out.push_back(path);
  }
  ::closedir(listing);
}

bool IsSerialNode(const std::string& name) {
  if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) return AllDigits(name.substr(6));
  // The digits are tested first, so /sys is read for names such as ttyS0 but not for ttyS0x.
  if (name.rfind("ttyS", 0) == 0) return AllDigits(name.substr(4)) && UartPresent(name);
  return false;
}

// udev's by-id names follow no pattern worth testing; the character device check in AddEntries
// does the filtering.
bool AnyName(const std::string& /*name*/) {
  return true;
}

}  // namespace

namespace posix {

// Finds the flock owner by matching the node's file system and inode against the kernel's lock
// table. Returns 0 when the node cannot be examined or no lock matches.
int FlockHolder(const std::string& device) {
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, where;
    fields >> id >> kind;
    if (kind != "FLOCK") continue;  // waiters show "->" here; they hold nothing
    fields >> mode >> access >> pid >> where;
    unsigned int major = 0, minor = 0;
    unsigned long inode = 0;
    // The device numbers are hexadecimal and the inode decimal: "fd:01:42" reads as major 253,
    // minor 1, inode 42.
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
    // The table records the file system that contains the node, hence st_dev; st_rdev would be the
    // tty's own number and would not match.
    if (inode == node.st_ino && major == ::major(node.st_dev) && minor == ::minor(node.st_dev)) {
      const int holder = std::atoi(pid.c_str());
      // A lock whose owner has no usable pid here is passed over, and the search goes on.
      if (holder > 0) return holder;
    }
  }
  return 0;
}

// An exclusive tty refuses everyone but its holder, so any process with the
// node open is taken for it, after the lock owners.
int HolderOf(const std::string& device, const std::string& lockFolder) {
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0) return 0;
  if (const int locker = FlockHolder(device); locker != 0) return locker;
  if (const int locker = LockHolder(lockFolder, device); locker != 0) return locker;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  int holder = 0;
  while (holder == 0) {
    const dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    const std::string pid = entry->d_name;
    if (!AllDigits(pid)) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    // Another user's fd folder usually cannot be opened without privilege. A result of 0 therefore
    // means "not found", not "nobody has it".
    if (fds == nullptr) continue;
    while (const dirent* fd = ::readdir(fds)) {
      struct stat target {};
      // stat goes through the fd link to the open file itself; it fails if the descriptor was
      // closed meanwhile, and that entry is skipped.
      if (!AllDigits(fd->d_name) || ::stat((fdDir + "/" + fd->d_name).c_str(), &target) != 0) continue;
      if (target.st_ino == node.st_ino && target.st_dev == node.st_dev) {
        holder = std::atoi(pid.c_str());
        // Leaves the inner loop alone, so fds is still closed before the outer condition sees the
        // holder and stops.
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(processes);
  return holder;
}

std::string ProgramOf(int pid) {
  return ProgramName(pid);
}

}  // namespace posix

int HolderOf(const std::string& device) {
  return posix::HolderOf(device, posix::LockFolder());
}

PortChoice ResolvePort(const std::string& name) {
  // Other names, such as a device path, are taken as the target unchanged.
  if (!IsComName(name)) {
    PortChoice choice;
    choice.target = name;
    return choice;
  }
  std::string fallback;
  const std::string digits = name.substr(3);
  // COM3 falls back to /dev/ttyS2. More than six digits count as 0, which keeps strtoul from
  // overflowing, and 0 gets no fallback because number - 1 would wrap.
  const unsigned long number = digits.size() > 6 ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
  if (number != 0) fallback = "/dev/ttyS" + std::to_string(number - 1);
  // COM01 and the like are no port of the map or the environment.
  if (ComNumber(name) == 0) {
    PortChoice choice;
    choice.target = fallback;
    return choice;
  }
  const std::string configured = ConfiguredPort(name);
  // The map files are read just when ConfiguredPort gave nothing, so a configured port does not
  // depend on them.
  return ChoosePort(name, configured, configured.empty() ? ReadPortMapFiles() : std::vector<PortMapFile>{},
                    PortMapTargets(), fallback);
}

// Groups errno values by what the user can do about them. EBUSY is what an exclusive tty answers
// and EWOULDBLOCK what a non-blocking flock answers, so both mean held. EIO counts as missing
// because a tty without working hardware behind it commonly reports it.
PortAvailability AvailabilityForError(int systemError) {
  switch (systemError) {
    case 0:
      return PortAvailability::kFree;
    case EACCES:
    case EPERM:
    case EROFS:
      return PortAvailability::kDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return PortAvailability::kHeld;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EIO:
      return PortAvailability::kMissing;
    case ENOTTY:
    case EISDIR:
      return PortAvailability::kNotSerial;
    default:
      return PortAvailability::kFailed;
  }
}

PortProbe ProbePort(const std::string& name) {
  PortProbe probe;
  // True means the probe is already settled. Otherwise the steps below work on probe.device.
  if (ProbeChosenPort(name, ResolvePort(name), &posix::ProbeServer, probe)) return probe;
  // Fills the shared probe and returns a copy. The holder is looked up for kHeld alone, as the
  // search may walk all of /proc.
  const auto fail = [&probe](PortAvailability availability, int error) {
    probe.availability = availability;
    probe.reason = SystemReason(error);
    if (availability == PortAvailability::kHeld) {
      probe.pid = posix::HolderOf(probe.device, posix::LockFolder());
      probe.program = posix::ProgramOf(probe.pid);
    }
    return probe;
  };
  struct stat node {};
  if (::stat(probe.device.c_str(), &node) != 0) return fail(AvailabilityForError(errno), errno);
  // A regular file or folder is turned away before any open; ENOTTY supplies the wording.
  if (!S_ISCHR(node.st_mode)) return fail(PortAvailability::kNotSerial, ENOTTY);
  // The serial component's own open, asking only.
  posix::TtyHold hold;
  PortAvailability cause = PortAvailability::kFailed;
  int error = 0;
  if (!posix::OpenTty(probe.device, posix::OpenMode::kProbe, posix::LockFolder(), hold, cause, error))
    return fail(cause, error);
  probe.availability = PortAvailability::kFree;
  return probe;
}

std::vector<std::string> SerialDevices() {
  std::vector<std::string> devices;
  AddEntries("/dev", IsSerialNode, devices);
  AddEntries("/dev/serial/by-id", AnyName, devices);
  // The order is by bytes: by-id paths precede /dev/tty ones, and ttyUSB10 precedes ttyUSB2. An
  // adapter may appear twice, by node and by link.
  std::sort(devices.begin(), devices.end());
  return devices;
}

// Builds one message from the cause, the system's reason and advice. For an unmapped COM3 whose
// /dev/ttyS2 is missing it adds " (/dev/ttyS2): No such file or directory. Set ZAVO_COM3 to the
// adapter's device, e.g. /dev/ttyUSB0."
PortFailure OpenFailureDetail(const std::string& name, const std::string& device, PortAvailability cause,
                              int systemError) {
  PortFailure failure{name, ErrorCodeFor(cause)};
  std::string& text = failure.detail;
  if (device.empty()) {
    text = ShownText(text) + ": no device for this port name.";
    return failure;
  }
  // A device given by its path is named once.
  text += (device == name ? "" : " (" + device + ")") + ": ";
  const std::string variable = "ZAVO_" + name;
  // The source decides the advice: a port named by a map file is corrected in that file, others
  // through the variable.
  const PortChoice choice = IsComName(name) ? ResolvePort(name) : PortChoice{};
  const bool inMap = choice.source == PortSource::kUserFile || choice.source == PortSource::kMachineFile;
  const bool mapped = choice.source == PortSource::kEnvironment || inMap;
  const std::string namer = inMap ? name + "'s line in " + choice.file : variable;
  const std::string pointTo = inMap ? "Map " + name + " to the adapter's device in " + choice.file + "."
                                    : "Set " + variable + " to the adapter's device, e.g. /dev/ttyUSB0.";
  switch (cause) {
    case PortAvailability::kMissing:
      text += SystemReason(systemError != 0 ? systemError : ENOENT) + ".";
      // A mapped port has a setting to check, an unmapped COM name needs one, and a plain path
      // gets no advice.
      if (mapped) {
        text += " Check that the adapter is plugged in and that " + namer + " names it.";
      } else if (IsComName(name)) {
        text += " " + pointTo;
      }
      break;
    case PortAvailability::kNotSerial:
      text += "not a serial device.";
      if (IsComName(name)) text += " " + pointTo;
      break;
    case PortAvailability::kDenied:
      text += SystemReason(systemError != 0 ? systemError : EACCES) + ". " + PermissionRemedy(device);
      break;
    case PortAvailability::kHeld: {
      text += "held by another program";
      // The search runs after the failed open, so the holder may be gone or hidden; the message
      // then names no pid.
      const int pid = posix::HolderOf(device, posix::LockFolder());
      if (pid > 0) {
        const std::string program = posix::ProgramOf(pid);
        text += " (pid " + std::to_string(pid) + (program.empty() ? "" : ", " + program) + ")";
        text += ". Close that program, then open the port again.";
      } else {
        text += ". Close the program that uses it, then open the port again.";
      }
      break;
    }
    case PortAvailability::kNetwork:
    case PortAvailability::kFree:
    case PortAvailability::kFailed:
      // No particular advice fits these causes, so the system's reason stands alone, with EIO when
      // none was given.
      text += SystemReason(systemError != 0 ? systemError : EIO) + ".";
      break;
  }
  // The device comes from the environment and the program name from the
  // holder: either may hold a terminal's control characters.
  text = ShownText(text);
  return failure;
}

}  // namespace zavo
