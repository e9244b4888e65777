// What the sniffer can only guess: who wrote a frame heard on the line and
// why.
#pragma once

#include <cstdint>
#include <string_view>

#include "describe.h"

namespace zavo::protocol {

// A passive listener on the line (a second adapter, a replay) hears both sides as one stream and is told
// neither who wrote a frame nor why. It guesses both from the frames before
// it, as the link form answers them, and marks the cause as inferred.
//
// Most frames say their side themselves: displays, sounds, call confirms
// and prompts go to the devices, keys and ratings come from them. The
// acknowledgement to keypad N is byte for byte keypad N's recall key; the
// library sends it only as an answer, right after something a device sent,
// or right after its own acknowledgement or call confirm.
class Guesser {
 public:
  static constexpr std::int64_t kAnswerWindowNs = 1'000'000'000;

  Description Hear(std::string_view bytes, std::int64_t atNs);
  // As Hear, for a listener that knows who wrote the bytes (a replay writes
  // the devices' frames itself): only the cause is guessed.
  Description Hear(std::string_view bytes, Direction direction, std::int64_t atNs);

 private:
  Description Take(std::string_view bytes, const Description& out, const Description& in, Direction direction,
                   std::int64_t atNs);
  Direction GuessDirection(const Description& out, const Description& in, std::int64_t atNs) const;
  std::int32_t GuessCause(const Description& d, std::int64_t atNs);

  bool havePrevious_ = false;
  std::int64_t previousNs_ = 0;
  bool previousInvitesAnswer_ = false;  // a device's frame the library answers, or one of its answers
  // The last delivery the library would have handled, and what it led to.
  bool haveDelivery_ = false;
  std::uint8_t deliveryAddress_ = 0;
  std::int32_t deliveryCode_ = 0;
  Outcome deliveryOutcome_ = Outcome::kNone;  // as its bytes alone tell
  int clearsSinceDelivery_ = 0;
};

}  // namespace zavo::protocol
