#include "line_text.h"

#include <cstdio>

#include "codec.h"
#include "console_texts.h"
#include "monitor_texts.h"

namespace zavo::cli {
namespace {

using protocol::Description;
using protocol::FrameKind;

// A keypad by its number where the address is one (100 and up), otherwise
// the bare address: the library also answers a caller number's own low byte.
std::string Device(std::uint8_t address) {
  if (address >= protocol::kKeypadAddressOffset) {
    return "keypad " + std::to_string(address - protocol::kKeypadAddressOffset);
  }
  return "address " + std::to_string(address);
}

// The library greets a new caller under the caller number's own low byte.
std::string Target(const Description& d) {
  if (d.greeting) return "new caller " + std::to_string(d.caller.value_or(d.address)) + " (its own number)";
  return Device(d.address);
}

std::string Fields(const Description& d) {
  std::string text = "waiting " + d.waiting;
  if (d.kind == FrameKind::kDisplay) text += ", number " + d.number;
  return text;
}

std::string Body(const Description& d) {
  switch (d.kind) {
    case FrameKind::kNotFrame:
      return "not a frame";
    case FrameKind::kTruncated:
      return "truncated frame";
    case FrameKind::kDisplay:
      return "display to " + Device(d.address) + ": " + Fields(d);
    case FrameKind::kClearNumber:
      return "clear number on " + Device(d.address) + ": " + Fields(d);
    case FrameKind::kSound:
      return "sound on " + Device(d.address);
    case FrameKind::kAck:
      return "acknowledge to " + Target(d);
    case FrameKind::kCallConfirm:
      return "call confirm to " + Target(d);
    case FrameKind::kEvaluatePrompt:
      return "evaluator " + std::to_string(d.address) + " prompt: please rate";
    case FrameKind::kWelcomePrompt:
      return "evaluator " + std::to_string(d.address) + " prompt: welcome";
    case FrameKind::kLinePrompt:
      return "evaluator " + std::to_string(d.address) + " prompt: keep behind the one-metre line";
    case FrameKind::kKeypadRecall:
      return Device(d.address) + " recall";
    case FrameKind::kKeypadCall:
      return Device(d.address) + " call";
    case FrameKind::kKeypadKey:
      return Device(d.address) + " key" + (d.value ? " " + HexPair(*d.value) : std::string()) + " (code " +
             std::to_string(d.code) + ": answered, not reported)";
    case FrameKind::kUnknown:
      return std::string(d.direction == protocol::Direction::kToDevices ? "unknown frame to " : "unknown frame from ") +
             Device(d.address) + ", command " + HexPair(d.command) +
             (d.value ? ", byte " + HexPair(*d.value) : std::string());
  }
  return "unknown frame";
}

bool WholeFrame(FrameKind kind) {
  return kind != FrameKind::kNotFrame && kind != FrameKind::kTruncated;
}

// The library resends every remembered caller's display when a keypad
// sends a short burst; callers that never got one come out as empty
// writes, which the serial component refuses.
std::string FrameMeaning(const FrameLine& line) {
  if (line.bytes.empty()) return "empty write (a remembered caller without a display)";
  return Meaning(protocol::Describe(line.bytes, line.travel));
}

// The terminal shows only the time of day, the log and JSON the whole stamp,
// both as Pelmo's monitor writes them.
std::string Stamp(double days, bool withDate) {
  return withDate ? pelmo::DateAndTime(days) : pelmo::TimeOfDay(days);
}

}  // namespace

std::string Meaning(const Description& d) {
  std::string text = Body(d);
  if (WholeFrame(d.kind)) {
    if (!d.checkOk) text += "; check byte " + HexPair(d.checkByte) + " wrong, expected " + HexPair(d.expectedCheckByte);
    if (!d.endOk) text += "; end byte is not 16";
  }
  if (d.trailing > 0) {
    text += "; " + std::to_string(d.trailing) + " trailing byte" + (d.trailing == 1 ? "" : "s");
  }
  return text;
}

std::string_view KindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kNotFrame:
      return "not-frame";
    case FrameKind::kTruncated:
      return "truncated";
    case FrameKind::kDisplay:
      return "display";
    case FrameKind::kClearNumber:
      return "clear-number";
    case FrameKind::kSound:
      return "sound";
    case FrameKind::kAck:
      return "ack";
    case FrameKind::kCallConfirm:
      return "call-confirm";
    case FrameKind::kEvaluatePrompt:
      return "prompt-rate";
    case FrameKind::kWelcomePrompt:
      return "prompt-welcome";
    case FrameKind::kLinePrompt:
      return "prompt-line";
    case FrameKind::kKeypadRecall:
      return "recall";
    case FrameKind::kKeypadCall:
      return "call";
    case FrameKind::kKeypadKey:
      return "key";
    case FrameKind::kUnknown:
      return "unknown";
  }
  return "unknown";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Length of a well-formed UTF-8 sequence starting here, 0 if not one.
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4;
    if (length > 0) {
      bool valid = i + length <= text.size();
      for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0U) == 0x80U;
      }
      if (valid && length == 3) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
      }
      if (valid && length == 4) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (valid) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      // Control characters, and stray bytes shown as the code point of
      // the same value, so nothing is lost and the line stays UTF-8.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string FrameText(const FrameLine& line, bool withDate) {
  std::string direction(line.direction);
  direction.resize(7, ' ');
  return Stamp(line.localTime, withDate) + "  " + direction + " " + (line.bytes.empty() ? "--" : HexPairs(line.bytes)) +
         "  " + FrameMeaning(line);
}

std::string FrameJson(const FrameLine& line) {
  const Description d = protocol::Describe(line.bytes, line.travel);
  const std::string meaning = FrameMeaning(line);
  return "{\"time\":" + JsonString(pelmo::DateAndTime(line.localTime)) +
         ",\"type\":\"frame\",\"dir\":" + JsonString(line.direction) + ",\"hex\":" + JsonString(HexPairs(line.bytes)) +
         ",\"kind\":" + JsonString(KindName(d.kind)) + ",\"address\":" + std::to_string(d.address) +
         ",\"check_ok\":" + (d.checkOk ? "true" : "false") + ",\"meaning\":" + JsonString(meaning) + "}";
}

std::string EventText(const EventLine& event, bool withDate) {
  return Stamp(event.localTime, withDate) + "  event   " +
         pelmo::CallerEventLine(event.callerNo, event.kind, event.value3);
}

std::string EventJson(const EventLine& event) {
  return "{\"time\":" + JsonString(pelmo::DateAndTime(event.localTime)) +
         ",\"type\":\"event\",\"caller\":" + std::to_string(event.callerNo) +
         ",\"kind\":" + std::to_string(event.kind) + ",\"value3\":" + std::to_string(event.value3) +
         ",\"value4\":" + std::to_string(event.value4) +
         ",\"line\":" + JsonString(pelmo::CallerEventLine(event.callerNo, event.kind, event.value3)) + "}";
}

std::string LinkText(const LinkLine& link, bool withDate) {
  return Stamp(link.localTime, withDate) + "  link    " + link.what;
}

std::string LinkJson(const LinkLine& link) {
  return "{\"time\":" + JsonString(pelmo::DateAndTime(link.localTime)) +
         ",\"type\":\"link\",\"what\":" + JsonString(link.what) + "}";
}

}  // namespace zavo::cli
