// Cutting what a listening adapter hears on the shared RS-485 bus into
// frames, and telling which side sent each one.
//
// Devices and the host take turns on one pair of wires, so the listener
// hears both directions as a single byte stream. A silence of more than
// 100 ms ends a burst, as it does for the library's own receiver. Inside a
// burst frames may follow each other back to back (the library's four
// repeated displays, or its answers right after a keypad's key), so a burst
// is also cut by frame length: FF 68 L ... is L + 7 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace zavo::cli {

struct HeardPiece {
  std::string bytes;
  std::int64_t firstByteNs = 0;  // when its first byte was read
};

class BusSplitter {
 public:
  static constexpr std::int64_t kSilenceNs = 100'000'000;
  // One byte at 9600 baud: a start bit, 8 data bits and a stop bit.
  static constexpr std::int64_t kByteNs = 10 * 1'000'000'000LL / 9600;

  // Adds bytes read at nowNs; returns every piece that is complete.
  std::vector<HeardPiece> Feed(std::string_view bytes, std::int64_t nowNs);
  // Returns the pending bytes once the line has been silent for more than
  // 100 ms at nowNs (or at once when force is set, at the end).
  std::vector<HeardPiece> Idle(std::int64_t nowNs, bool force = false);

 private:
  void Cut(std::vector<HeardPiece>& out, bool burstEnded);

  std::string pending_;
  std::int64_t pendingStartNs_ = 0;
  std::int64_t lastByteNs_ = 0;
};

// Which side wrote a heard frame. Most frames say it themselves: displays,
// sounds, call confirms and prompts go to the devices, keys and ratings come
// from them. One shape goes both ways: the acknowledgement to keypad N is
// byte for byte keypad N's recall key. The library sends it only as an
// answer, right after something a device sent, or right after its own
// acknowledgement or call confirm; heard on its own it is a keypad's recall.
class DirectionGuess {
 public:
  static constexpr std::int64_t kAnswerWindowNs = 1'000'000'000;

  protocol::Direction Guess(std::string_view bytes, std::int64_t atNs);

 private:
  bool havePrevious_ = false;
  std::int64_t previousNs_ = 0;
  // The previous frame was a device's, or one of the library's answers.
  bool previousInvitesAnswer_ = false;
};

}  // namespace zavo::cli
