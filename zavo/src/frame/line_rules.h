// The rules of the line itself, in one place: the library's receiver and
// writer, the simulator at the far end, and the tools that listen or replay
// all time and cut the line by these. 9600 baud, 8 data bits, no parity, 1
// stop bit; a burst ends after 100 ms of silence; a delivery shorter than a
// frame's head is no frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavo {

inline constexpr std::int64_t kLineBaud = 9600;
// A start bit, 8 data bits and a stop bit.
inline constexpr std::int64_t kLineBitsPerByte = 10;
// One byte on the line: ten bit times.
inline constexpr std::int64_t kLineByteNs = kLineBitsPerByte * 1'000'000'000 / kLineBaud;
// A burst ends after more than this much silence between two bytes ...
inline constexpr std::int64_t kBurstSilenceNs = 100'000'000;
// ... or when it holds this many bytes.
inline constexpr std::size_t kBurstMaxBytes = 2048;
// A delivery shorter than this is no frame: the link form answers it by
// resending its displays (a keypad that powers up sends one), and does not
// parse it.
inline constexpr std::size_t kShortBurstBytes = 6;
// A lost device is looked for again this often.
inline constexpr std::uint32_t kReconnectIntervalMs = 500;

// The time bytes take on the line.
constexpr std::int64_t LineNs(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes) * kLineByteNs;
}

}  // namespace zavo
