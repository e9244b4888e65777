// What each device on the line has done while someone watched: frames
// each way, recalls and calls, repeats the library refused, frames whose
// check byte was wrong, and the short deliveries that carry no address (a
// keypad powering up, or noise on the line), and the line's echo of the
// library's own bytes, which belongs to no device. Shared by the terminal tool
// and the console; it counts descriptions and says nothing itself.
#pragma once

#include <cstdint>
#include <map>

#include "describe.h"
#include "protocol.h"

namespace zavo {

struct DeviceStats {
  std::int64_t framesIn = 0;   // from the device
  std::int64_t framesOut = 0;  // to it
  std::int64_t recalls = 0;
  std::int64_t calls = 0;
  std::int64_t refusedRepeats = 0;  // repeats within 3.5 s the library refused (one per delivery)
  std::int64_t badCheck = 0;        // whole frames either way with a wrong check byte
  double firstSeen = 0;             // local days since 1899-12-30
  double lastSeen = 0;
  // What the frames said the device at this address is (an address below
  // 100 is an evaluator's, or a new caller's greeting under its number):
  // prompts and ratings make it an evaluator, the library's greeting of a
  // new caller a new caller; an answer alone tells neither.
  bool evaluator = false;
  bool newCaller = false;
  // The library answers one refused repeat with several cleared numbers;
  // set by the first, cleared by the device's next frame.
  bool refusalCounted = false;
};

struct LineNoise {
  std::int64_t shortDeliveries = 0;  // deliveries under six bytes
  std::int64_t notFrames = 0;        // longer byte strings that are no whole frame
  double firstSeen = 0;
  double lastSeen = 0;
};

// The line's echo of the library's own bytes: a two-wire adapter that hears
// its own transmitter. The library drops it; the count says the line echoes.
struct LineEcho {
  std::int64_t echoes = 0;  // blocks the line handed back
  double firstSeen = 0;
  double lastSeen = 0;
};

class LineStats {
 public:
  // One frame as it was written or received, described with the cause the
  // library gave; length is the bytes' count.
  void Add(const protocol::Description& d, std::size_t length, double localTime);

  // By device address, in address order.
  [[nodiscard]] const std::map<std::uint8_t, DeviceStats>& devices() const { return devices_; }
  [[nodiscard]] const LineNoise& noise() const { return noise_; }
  [[nodiscard]] const LineEcho& echo() const { return echo_; }

 private:
  std::map<std::uint8_t, DeviceStats> devices_;
  LineNoise noise_;
  LineEcho echo_;
};

}  // namespace zavo
