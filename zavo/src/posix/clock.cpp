#include "clock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace zavo::posix {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

}  // namespace

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

double LocalNowDays() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  std::int64_t offset = 0;
  if (localtime_r(&seconds, &local) != nullptr) offset = local.tm_gmtoff;
  const std::int64_t localMs =
      (static_cast<std::int64_t>(seconds) + offset) * 1000 + static_cast<std::int64_t>(now.tv_nsec / 1'000'000);
  // Whole days and the time of day separately, so the fraction keeps its milliseconds.
  std::int64_t days = localMs / kMsPerDay;
  std::int64_t msOfDay = localMs % kMsPerDay;
  if (msOfDay < 0) {
    msOfDay += kMsPerDay;
    --days;
  }
  return kUnixEpochDays + static_cast<double>(days) + static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
}

// The kernel may let a sleeping thread wake up to its timer slack late
// (50 us by default), and a Display pauses four times. For the length of a
// pause the thread asks for the least slack, then gets back what the host
// had set: the host's thread is only lent to the library.
LeastTimerSlack::LeastTimerSlack() : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
  if (previous_ > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

LeastTimerSlack::~LeastTimerSlack() {
  if (previous_ > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
}

void SleepMs(std::uint32_t ms) {
  const LeastTimerSlack slack;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
  if (deadline.tv_nsec >= kNsPerSecond) {
    deadline.tv_nsec -= kNsPerSecond;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace zavo::posix
