// How the tool writes what it sees: one line per frame, call or link
// change, as text for a technician or as JSON for a machine, in the shared
// words (the English of a frame's description, the console's event line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "describe.h"
#include "protocol.h"

namespace zavo::cli {

// Text as a JSON string literal, quotes included. Control characters and
// bytes that are not UTF-8 are escaped, so every line stays valid JSON
// whatever a device or a file name holds.
std::string JsonString(std::string_view text);

// One frame as the tool shows it. direction is "out", "in", "refused" (a
// write the serial component did not take), "dropped" (one it took, and
// lost with the line before it went out) or "echo" (the line handed back
// the library's own bytes).
// The frame's meaning is the shared words' English for description, which
// carries the cause the library gave, or the one a tap inferred.
// The direction of a line that tells what the library did with a
// delivery shown before (its bytes and time are the delivery's).
inline constexpr std::string_view kOutcomeDirection = "did";
struct FrameLine {
  double localTime = 0;
  std::string_view direction;
  std::string bytes;
  protocol::Description description;
};
std::string FrameText(const FrameLine& line, bool withDate);
std::string FrameJson(const FrameLine& line);

// A reported caller event, with the console's line for it.
struct EventLine {
  double localTime = 0;
  std::int32_t callerNo = 0;
  std::int32_t kind = 0;
  std::int32_t value3 = 0;
  std::int32_t value4 = 0;
};
std::string EventText(const EventLine& event, bool withDate);
std::string EventJson(const EventLine& event);

// Opening, closing and the link's own changes ("lost, reopening",
// "restored", "opened COM3", "failed: ...").
struct LinkLine {
  double localTime = 0;
  std::string what;
};
std::string LinkText(const LinkLine& link, bool withDate);
std::string LinkJson(const LinkLine& link);

}  // namespace zavo::cli
