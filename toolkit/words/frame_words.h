// The description of a frame in words: Chinese for Pelmo's windows, English
// for the terminal tool and the simulator, both from one table so that every
// program says the same of the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "describe.h"
#include "protocol.h"

namespace zavo::words {

enum class Language { kChinese, kEnglish };

// Everything the description says, e.g. "keypad 1 recall (address 101);
// reported as caller 1, event kind 13; check byte right" or
// "呼叫器1 应答 (地址101); 回应其报文; 校验正确": the device and the frame, the
// address, what the library makes of it (for a write, why it wrote it,
// marked when a tap only inferred that), and whether the check byte is right.
std::string Meaning(const protocol::Description& description, Language language);

// Only the device and the frame: "keypad 1 display: waiting 05, number 0123".
std::string Head(const protocol::Description& description, Language language);

// The device a statistics table names by its address: "keypad 3" /
// "呼叫器3" from address 100 up, "address 2" / "地址2" below, where an
// evaluator and a new caller share the numbers.
std::string DeviceAt(std::uint8_t address, Language language);

// Short stable names for machines: the frame kind ("display", "recall") and
// the cause ("ack", "new-caller"; "" for ZAVO_CAUSE_NONE).
std::string_view KindName(protocol::FrameKind kind);
std::string_view CauseName(std::int32_t cause);
// A delivery's outcome for machines: "reported", "refused", "answered",
// "no-frame", "short", "echo"; empty for none.
std::string_view OutcomeName(protocol::Outcome outcome);

}  // namespace zavo::words
