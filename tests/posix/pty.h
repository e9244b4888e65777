// A pseudo-terminal for the tests: the test holds the master side and plays
// the devices on the line; the library opens the slave side as its port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace zavo::testing {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_ = name.data();
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] bool ok() const { return master_ >= 0 && !slave_.empty(); }
  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& slave() const { return slave_; }

  // Makes the device vanish under whoever holds the slave side.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The slave side's settings; on Linux the master reports them, which
  // works while the library holds the slave exclusively.
  bool SlaveSettings(termios& settings) const { return tcgetattr(master_, &settings) == 0; }

  bool Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd fd{master_, POLLOUT, 0};
        poll(&fd, 1, 100);
      } else if (!(n < 0 && errno == EINTR)) {
        return false;
      }
    }
    return true;
  }

  // Reads what the library wrote until count bytes arrived or timeoutMs passed.
  std::string Receive(std::size_t count, int timeoutMs) const {
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      std::array<char, 4096> chunk{};
      const ssize_t n = read(master_, chunk.data(), chunk.size());
      if (n > 0) bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Bytes from a list of values, for readable test data.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

}  // namespace zavo::testing
