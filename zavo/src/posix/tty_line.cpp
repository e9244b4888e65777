// The line's fixed settings, for the serial component's own opening and
// for the programs that open a tty themselves, and those programs' writes.
#include "tty_line.h"

#include <poll.h>
#include <termios.h>

#include <cerrno>

#include "fdio.h"
#include "port_open.h"

namespace zavo {

namespace posix {

termios LineSettings(const termios& original) {
  termios line = original;
  line.c_iflag = 0;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  line.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
  line.c_cc[VMIN] = 1;  // the line thread polls first, so a read never waits
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  return line;
}

}  // namespace posix

bool SetTtyLine(int fd) {
  termios original{};
  if (tcgetattr(fd, &original) != 0) return false;
  const termios line = posix::LineSettings(original);
  return tcsetattr(fd, TCSANOW, &line) == 0;
}

TtyWrite WriteToTty(int fd, std::string_view bytes, int patienceMs) {
  constexpr int kRoomStepMs = 50;
  std::size_t done = 0;
  int waitedMs = 0;
  while (done < bytes.size()) {
    const ssize_t n = posix::WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN) return TtyWrite::kFailed;
    if (waitedMs >= patienceMs) return TtyWrite::kStalled;
    pollfd room{fd, POLLOUT, 0};
    poll(&room, 1, kRoomStepMs);
    waitedMs += kRoomStepMs;
  }
  return TtyWrite::kDone;
}

}  // namespace zavo
