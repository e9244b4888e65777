// UUCP lock files: the other way Linux serial programs (dialers, older
// terminal programs) mark a port as theirs, beside flock. A file
// LCK..<name> in the lock folder holds the owner's pid as ten characters
// and a newline ("%10d\n"). The serial component, the port probe and the
// terminal tool's listener honour the lock of another live process and,
// where the folder lets them, write their own while they hold a port, so
// those programs see them too.
#pragma once

#include <string>
#include <vector>

namespace zavo::posix {

// The folder the lock files live in: ZAVO_LOCK_DIR when that is set and
// not empty, else /run/lock. Read from the environment on every call, so
// the caller reads it once on the thread that may also change it.
std::string LockFolder();

// The lock files' names for a device path: LCK.. and the path's last part
// (/dev/ttyUSB0 gives LCK..ttyUSB0), and for a symbolic link also LCK..
// and the last part of the device it resolves to. A path in a folder below
// /dev is also named the way minicom names it, from /dev on with '_' for
// '/' (/dev/pts/3 gives LCK..pts_3 beside LCK..3). Each name once; none
// for a path that ends in no name.
std::vector<std::string> LockNames(const std::string& path);

// The pid a lock file names; 0 when there is none, it is no regular file
// (a symbolic link is never followed) or its content is not one pid in
// range: spaces, one to ten digits, at most one newline, nothing else.
int ReadLockPid(const std::string& file);

// Whether a process with this pid exists, one of another user included.
bool ProcessAlive(int pid);

// A live process other than this one whose lock file in folder names the
// device at path; 0 when there is none. A lock of a dead process is stale
// and names nobody, as does a pid the system has since given to a process
// started after the lock was written, unless that process has the device
// open (pids come round again). A lock under a link's own name counts only
// while its process has this device open, or when the system does not
// tell (another user's process): links of one name in different folders
// lead to different ports, and the name alone does not say which.
int LockHolder(const std::string& folder, const std::string& path);

// The lock files this process wrote for one device. Moving hands them
// over; destruction removes them.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Writes a lock file in folder for each name of path (mode 0644, created
  // exclusively, never through a symbolic link). False, with holder set
  // to its pid, when one of them keeps this process out as for
  // LockHolder; none of the files then stays. A name the folder does not let this
  // process write (no such folder, read only, a stale lock, which only its
  // owner removes) is passed over: the port then goes without that file.
  bool Take(const std::string& folder, const std::string& path, int& holder);

  // Removes the files written, each only while it still holds this
  // process's pid (a process forked from this one leaves them alone).
  void Release();

 private:
  std::vector<std::string> files_;
};

}  // namespace zavo::posix
