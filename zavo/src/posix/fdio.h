// Small helpers around file descriptors: an owning handle and the one place
// where interrupted system calls are retried.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zavo::posix {

// The system's words for errno error ("Connection refused"), as the
// backend's error texts give them.
std::string SystemReason(int error);

// Retries f while it fails with EINTR; returns its last result.
template <typename F>
auto RetryOnEintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto result = f();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// read and write with EINTR retried. Both return what the call returned.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);
ssize_t WriteSome(int fd, const void* buffer, std::size_t size);

// Adds one to an eventfd counter, and takes the whole count back.
void SignalEventFd(int fd);
void DrainEventFd(int fd);

// Blocks every signal while a line thread starts, so it inherits a full
// mask: the host's handlers never run on it, and a SIGPIPE raised by a
// write stays pending there instead of ending the process.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked();
  ~AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace zavo::posix
