// What the tests over ptys read off the library and off their own process:
// the library's error texts, the CPU time used and the resident memory.
#pragma once

#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "zavo.h"

namespace zavo::testing {

inline std::string ComError() {
  std::array<char, 128> text{};
  GetComError(text.data(), static_cast<std::int32_t>(text.size()));
  return text.data();
}

inline std::string ComErrorDetail() {
  std::array<char, 512> text{};
  GetComErrorDetail(text.data(), static_cast<std::int32_t>(text.size()));
  return text.data();
}

// User and system time of the whole process, in seconds.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's resident set, or -1 where /proc does not tell.
inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace zavo::testing
