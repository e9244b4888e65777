/*
 * Opens a serial device for listening at 9600 8N1 and hands out its bytes as they arrive.
 * ListenLine::Open saves the current terminal settings, switches the line to raw bytes and passes
 * the descriptor with the saved settings to PosixListenLine, which puts them back and closes the
 * descriptor when destroyed. Read waits in poll, since the descriptor itself is non-blocking.
 */
#include "listen_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port_info.h"

namespace zavo::cli {
namespace {

class PosixListenLine final : public ListenLine {
 public:
  PosixListenLine(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~PosixListenLine() override {
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }
  PosixListenLine(const PosixListenLine&) = delete;
  PosixListenLine& operator=(const PosixListenLine&) = delete;

  // True with out unchanged means silence or an interrupted wait, so the caller may just call
  // again; false means the line has failed or ended. Bytes are appended to out, never put in place
  // of what it holds.
  bool Read(std::string& out, int ms) override {
    pollfd fd{fd_, POLLIN, 0};
    const int ready = poll(&fd, 1, ms);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    // POLLIN is tested first, so bytes still waiting at a hang-up are read before the line is
    // reported gone.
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

 private:
  int fd_;
  termios saved_;
};

}  // namespace

std::unique_ptr<ListenLine> ListenLine::Open(const std::string& device, std::string& error) {
  // Read only, and never the controlling terminal: a listener must not
  // drive the bus, nor be hung up by it.
  // A failure is worded as the library words a failed openCom, remedy
  // included: the technician meets the same device problems here.
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    error = "cannot open " + OpenFailureDetail(device, device, AvailabilityForError(code), code).detail;
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = "cannot open " + OpenFailureDetail(device, device, PortAvailability::kNotSerial, errno).detail;
    close(fd);
    return nullptr;
  }
  termios line = saved;
  line.c_iflag = 0;
  line.c_oflag = 0;
  line.c_lflag = 0;
  // CSIZE is the mask of all size bits and must be cleared before CS8 is set.
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  line.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  if (tcsetattr(fd, TCSANOW, &line) != 0) {
    // The message is built before close, which may change errno.
    error = "cannot set " + device + " to 9600 8N1: " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixListenLine>(fd, saved);
}

}  // namespace zavo::cli
