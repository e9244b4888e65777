#include "listen_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "port_info.h"
#include "port_open.h"

namespace zavo {
namespace {

class PosixListenLine final : public ListenLine {
 public:
  explicit PosixListenLine(posix::TtyHold hold) : hold_(std::move(hold)) {}
  ~PosixListenLine() override { posix::ReleaseTty(hold_); }
  PosixListenLine(const PosixListenLine&) = delete;
  PosixListenLine& operator=(const PosixListenLine&) = delete;

  bool Read(std::string& out, int ms) override {
    pollfd fd{hold_.fd.get(), POLLIN, 0};
    const int ready = poll(&fd, 1, ms);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if ((fd.revents & POLLIN) == 0) return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    char buffer[4096];
    const ssize_t n = read(hold_.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }

 private:
  posix::TtyHold hold_;
};

// A held line is the holder's: its bytes and its settings. Sharing it
// would take bytes from the holder (the kernel hands each byte to one
// reader only) and set the line under it.
std::string HeldText(const std::string& device, const std::string& lockFolder) {
  std::string text = "cannot listen on " + device + ": held by another program";
  const int pid = posix::HolderOf(device, lockFolder);
  if (pid > 0) {
    const std::string program = posix::ProgramOf(pid);
    text += " (pid " + std::to_string(pid) + (program.empty() ? "" : ", " + program) + ")";
  }
  return text +
         ". sniff never opens a line another program holds, nor changes its settings: to watch a host's own "
         "line, attach to it (zavo monitor COMn --attach); to listen beside it, put a second adapter on the "
         "same line and sniff that one.";
}

}  // namespace

std::unique_ptr<ListenLine> ListenLine::Open(const std::string& device, std::string& error) {
  // Read only, and never the controlling terminal: a listener must not
  // drive the bus, nor be hung up by it. It holds its adapter as the
  // library holds a port, so neither a host nor a terminal program takes
  // the adapter from under it.
  // A failure is worded as the library words a failed openCom, remedy
  // included: the technician meets the same device problems here.
  const std::string lockFolder = posix::LockFolder();
  posix::TtyHold hold;
  PortAvailability cause = PortAvailability::kFailed;
  int code = 0;
  if (!posix::OpenTty(device, posix::OpenMode::kListen, lockFolder, hold, cause, code)) {
    error = cause == PortAvailability::kHeld ? HeldText(device, lockFolder)
                                             : "cannot open " + OpenFailureDetail(device, device, cause, code).detail;
    return nullptr;
  }
  return std::make_unique<PosixListenLine>(std::move(hold));
}

}  // namespace zavo
