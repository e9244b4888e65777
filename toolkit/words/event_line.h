// The console's line for a caller event, which the terminal tool prints too.
#pragma once

#include <cstdint>
#include <string>

namespace zavo::words {

// The event kinds a line knows. The library reports ZAVO_KIND_RECALL (13),
// ZAVO_KIND_CALL (12) and ZAVO_KIND_OTHER (0); the console's lines know
// these besides.
enum EventKind : std::int32_t {
  kEventRequeue = 10,
  kEventWaiting = 11,
  kEventFunction = 15,
  kEventEvaluation = 1001,
};

// One log line for a caller event, e.g. "地址:1重呼0号". Value 4 is never
// shown, so it is not taken.
std::string CallerEventLine(std::int32_t callerNo, std::int32_t kind, std::int32_t value3);

}  // namespace zavo::words
