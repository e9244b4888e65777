#include "port_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zavo::posix {

std::size_t TtyOutput(int fd) {
  int pending = 0;
  if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending < 0) return 0;
  return static_cast<std::size_t>(pending);
}

bool OpenTty(const std::string& path, OpenMode mode, const std::string& lockFolder, TtyHold& hold,
             PortAvailability& cause, int& error) {
  const auto fail = [&](int code, PortAvailability why) {
    error = code;
    cause = why;
    return false;
  };
  // The listener does not even open a tty that is held: what the locks
  // tell is asked first. (The line and the probe open first, so that a
  // missing device or a refused user is told as such.)
  if (mode == OpenMode::kListen && (LockHolder(lockFolder, path) != 0 || FlockHolder(path) != 0)) {
    return fail(EWOULDBLOCK, PortAvailability::kHeld);
  }
  const int access = mode == OpenMode::kListen ? O_RDONLY : O_RDWR;
  UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) return fail(errno, AvailabilityForError(errno));
  termios original{};
  if (tcgetattr(fd.get(), &original) != 0) {
    return fail(errno, errno == ENOTTY || errno == EINVAL ? PortAvailability::kNotSerial : AvailabilityForError(errno));
  }
  // A program that locks with a file only (and no flock) keeps the tty
  // all the same.
  if (LockHolder(lockFolder, path) != 0) return fail(EWOULDBLOCK, PortAvailability::kHeld);
  // The lock keeps out programs that lock too, root's included; TIOCEXCL
  // refuses every other open of the tty, except by a privileged process.
  if (RetryOnEintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return fail(errno, errno == EAGAIN || errno == EWOULDBLOCK ? PortAvailability::kHeld : AvailabilityForError(errno));
  }
  // A privileged process passes another program's TIOCEXCL. The listener
  // and the probe ask: the listener must never read a line that another
  // program keeps to itself, and the probe tells who keeps it. The line
  // does not: a host that was killed leaves the tty in
  // exclusive mode for as long as the far end (a simulator, a device
  // server's pseudo-terminal) keeps it open, and its restart as root must
  // get its port back; the flock and the lock files keep the line's
  // holders apart.
  int exclusive = 0;
  if (mode != OpenMode::kLine && ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    return fail(EBUSY, PortAvailability::kHeld);
  }
  if (mode == OpenMode::kProbe) {
    flock(fd.get(), LOCK_UN);
    return true;
  }
  UucpLock lock;
  int holder = 0;
  if (!lock.Take(lockFolder, path, holder)) return fail(EWOULDBLOCK, PortAvailability::kHeld);
  if (ioctl(fd.get(), TIOCEXCL) != 0) return fail(errno, AvailabilityForError(errno));
  const termios line = LineSettings(original);
  if (tcsetattr(fd.get(), TCSANOW, &line) != 0) {
    const int code = errno;
    ioctl(fd.get(), TIOCNXCL);
    return fail(code, AvailabilityForError(code));
  }
  if (mode == OpenMode::kLine) {
    // Pseudo-terminals and some adapters have no modem lines; that is no error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd.get(), TIOCMBIS, &lines);
    tcflush(fd.get(), TCIOFLUSH);
  }
  hold.fd = std::move(fd);
  hold.saved = original;
  hold.lock = std::move(lock);
  return true;
}

void ReleaseTty(TtyHold& hold) {
  if (!hold.fd.valid()) return;
  const int fd = hold.fd.get();
  if (TtyOutput(fd) > 0) tcflush(fd, TCOFLUSH);
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &hold.saved);
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  hold.fd.Reset();
  hold.lock.Release();
}

}  // namespace zavo::posix
