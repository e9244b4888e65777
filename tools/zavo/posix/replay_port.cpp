/*
 * Opens a serial port for reading and writing at 9600 8N1 and restores its settings afterwards.
 * ReplayPort::Open saves the settings before SetTtyLine changes them, then hands descriptor and
 * settings to PosixReplayPort. Read polls for incoming bytes, Write sends through WriteToTty, and
 * the destructor drains, restores and closes, in that order.
 */
#include "replay_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port_info.h"
#include "tty_line.h"

namespace zavo::cli {
namespace {

class PosixReplayPort final : public ReplayPort {
 public:
  PosixReplayPort(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~PosixReplayPort() override {
    // Waits until the last bytes are sent, since TCSANOW changes the settings at once and could
    // garble them.
    tcdrain(fd_);
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }
  PosixReplayPort(const PosixReplayPort&) = delete;
  PosixReplayPort& operator=(const PosixReplayPort&) = delete;

  bool Read(std::string& out, int ms) override {
    pollfd fd{fd_, POLLIN, 0};
    const int ready = poll(&fd, 1, ms);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    // Without POLLIN, an error or hang-up means the port is gone; with it, the waiting bytes are
    // read first.
    if ((fd.revents & POLLIN) == 0) return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }

  bool Write(std::string_view bytes, std::string& error) override {
    switch (WriteToTty(fd_, bytes, 2000)) {
      case TtyWrite::kDone:
        return true;
      case TtyWrite::kFailed:
        // Worded from errno, so no call that may change it can come between WriteToTty and this
        // line.
        error = std::string("the write failed: ") + std::strerror(errno);
        return false;
      case TtyWrite::kStalled:
        error = "the port does not take the bytes";
        return false;
    }
    return false;
  }

 private:
  int fd_;
  termios saved_;
};

}  // namespace

std::unique_ptr<ReplayPort> ReplayPort::Open(const std::string& name, const std::string& device, std::string& error) {
  // Never the controlling terminal; a failure worded as the library words a
  // failed openCom, remedy included.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    error = OpenFailureDetail(name, device, AvailabilityForError(code), code).detail;
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = OpenFailureDetail(name, device, PortAvailability::kNotSerial, errno).detail;
    close(fd);
    return nullptr;
  }
  // No second program may write on the devices' side meanwhile.
  ioctl(fd, TIOCEXCL);
  if (!SetTtyLine(fd)) {
    error = name + " (" + device + "): it cannot be set to 9600 8N1: " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // From here the object owns fd; the failures after a successful open had to close it themselves.
  return std::make_unique<PosixReplayPort>(fd, saved);
}

}  // namespace zavo::cli
