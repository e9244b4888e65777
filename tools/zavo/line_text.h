// How the tool writes what it sees: one line per frame, call or link
// change, as text for a technician or as JSON for a machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol.h"

namespace zavo::cli {

// The frame in plain English, e.g. "keypad 1 recall" or "display to keypad 1:
// waiting 05, number 0123", with what is wrong with it at the end.
std::string Meaning(const protocol::Description& description);

// A short stable name of the frame kind for machines ("display", "recall").
std::string_view KindName(protocol::FrameKind kind);

// Text as a JSON string literal, quotes included. Control characters and
// bytes that are not UTF-8 are escaped, so every line stays valid JSON
// whatever a device or a file name holds.
std::string JsonString(std::string_view text);

// One frame as the tool shows it. direction is "out", "in" or "refused"
// (a write the serial component did not take).
struct FrameLine {
  double localTime = 0;
  std::string_view direction;
  std::string bytes;
  protocol::Direction travel = protocol::Direction::kFromDevices;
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
