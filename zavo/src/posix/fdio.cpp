#include "fdio.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace zavo::posix {

std::string SystemReason(int error) {
  char buffer[256] = {};
  // The GNU form returns the text, which may or may not be in buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : "Unknown error " + std::to_string(error);
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // a close interrupted by a signal has still closed the descriptor
  fd_ = fd;
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
  return RetryOnEintr([&] { return ::read(fd, buffer, size); });
}

ssize_t WriteSome(int fd, const void* buffer, std::size_t size) {
  return RetryOnEintr([&] { return ::write(fd, buffer, size); });
}

void SignalEventFd(int fd) {
  const eventfd_t one = 1;
  // Fails only when the counter is about to overflow, which still leaves it readable.
  (void)WriteSome(fd, &one, sizeof one);
}

void DrainEventFd(int fd) {
  eventfd_t count = 0;
  (void)ReadSome(fd, &count, sizeof count);
}

AllSignalsBlocked::AllSignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous_);
}

AllSignalsBlocked::~AllSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zavo::posix
