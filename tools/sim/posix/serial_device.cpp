/*
 * Runs a local line over a descriptor, either an existing device or the master end of a new
 * pseudo-terminal, and hands reads and writes to tcp_ when that is set. Local descriptors are
 * non-blocking: Read and WriteSome do what is possible now, while Write allows the line a limited
 * time. Failures come back as text in error.
 */
#include "serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tty_line.h"

namespace zavo::sim {
namespace {

// Reads errno, so call it before close or anything else that may change it.
std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool SetRaw(int fd, std::string& error) {
  // A probe only: tcgetattr fails on a descriptor that is no terminal, which tells that case from
  // a line that refuses the settings.
  if (termios settings{}; tcgetattr(fd, &settings) != 0) {
    error = Reason("not a serial device");
    return false;
  }
  if (!SetTtyLine(fd)) {
    error = Reason("cannot set the line to 9600 8N1 raw");
    return false;
  }
  return true;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

SerialDevice::~SerialDevice() {
  if (fd_ >= 0) close(fd_);
  if (slaveFd_ >= 0) close(slaveFd_);
}

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string& error) {
  // O_NONBLOCK also keeps open from waiting for a modem's carrier. O_NOCTTY keeps the device from
  // becoming the controlling terminal, whose hang-up would signal the process.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Reason("cannot open " + path);
    return nullptr;
  }
  // The lock lasts as long as the descriptor, so the destructor's close releases it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path + " is in use by another program";
    close(fd);
    return nullptr;
  }
  if (!SetRaw(fd, error)) {
    error = path + ": " + error;
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SerialDevice>(new SerialDevice(fd, -1, path));
}

std::unique_ptr<SerialDevice> SerialDevice::CreatePty(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = Reason("cannot create a pseudo-terminal");
    return nullptr;
  }
  std::array<char, 256> name{};
  // The slave cannot be opened before unlockpt, so these steps come first.
  if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name.data(), name.size()) != 0 || !SetNonBlocking(master)) {
    error = Reason("cannot set up the pseudo-terminal");
    close(master);
    return nullptr;
  }
  const std::string slavePath(name.data());
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    error = Reason("cannot open " + slavePath);
    close(master);
    return nullptr;
  }
  if (!SetRaw(slave, error)) {
    close(slave);
    close(master);
    return nullptr;
  }
  return std::unique_ptr<SerialDevice>(new SerialDevice(master, slave, slavePath));
}

WaitHandle SerialDevice::waitHandle() const {
  return tcp_ ? tcp_->waitHandle() : fd_;
}

bool SerialDevice::Write(std::string_view bytes, std::string& error) {
  if (tcp_) return tcp_->Write(bytes, error);
  // A line whose buffer is full (nobody reads the other end) is given a
  // moment, then given up rather than hang.
  switch (WriteToTty(fd_, bytes, 1000)) {
    case TtyWrite::kDone:
      return true;
    case TtyWrite::kFailed:
      error = Reason("write failed");
      return false;
    case TtyWrite::kStalled:
      error = "the line does not take the bytes (is the port open at the other end?)";
      return false;
  }
  return false;
}

// With a limit of 5000 and more than that waiting, the first read asks for 4096 bytes and the
// second for 904, if the first is filled; taken then equals limit and the rest stays with the
// device. Bytes taken before a failure remain in out, so look at out even when the result is
// false.
bool SerialDevice::Read(std::string& out, std::size_t limit) {
  if (tcp_) return tcp_->Read(out, limit);
  std::array<char, 4096> chunk{};
  std::size_t taken = 0;
  for (;;) {
    if (taken >= limit) return true;
    const ssize_t n = read(fd_, chunk.data(), std::min(chunk.size(), limit - taken));
    if (n > 0) {
      out.append(chunk.data(), static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file, hang-up (EIO) or another error
  }
}

// On a local line a count below the size means the rest must be offered again, and 0 that the
// buffer is full. Over TCP there is no partial count: the full size or -1.
long SerialDevice::WriteSome(std::string_view bytes, std::string& error) {
  if (tcp_) return tcp_->Write(bytes, error) ? static_cast<long>(bytes.size()) : -1;
  for (;;) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error = Reason("write failed");
    return -1;
  }
}

// Output is stopped on the slave, the end the library writes to. Only CreatePty sets slaveFd_, so
// a TCP line gives false as well.
bool SerialDevice::HoldOtherSide(bool hold) {
  if (slaveFd_ < 0) return false;
  return tcflow(slaveFd_, hold ? TCOOFF : TCOON) == 0;
}

}  // namespace zavo::sim
