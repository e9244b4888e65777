#include "line_text.h"

#include <cstdio>

#include "codec.h"
#include "event_line.h"
#include "frame_words.h"
#include "stamps.h"

namespace zavo::cli {
namespace {

// The terminal shows only the time of day, the log the whole stamp.
std::string Stamp(double days, bool withDate) {
  return withDate ? words::DateAndTime(days) : words::TimeOfDay(days);
}

std::string FrameMeaning(const FrameLine& line) {
  return words::Meaning(line.description, words::Language::kEnglish);
}

}  // namespace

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
  const protocol::Description& d = line.description;
  std::string json = "{\"time\":" + JsonString(words::Iso8601(line.localTime)) +
                     // What the library did with a delivery is no frame of its own.
                     ",\"type\":" + (line.direction == kOutcomeDirection ? "\"outcome\"" : "\"frame\"") +
                     ",\"dir\":" + JsonString(line.direction) + ",\"hex\":" + JsonString(HexPairs(line.bytes)) +
                     ",\"kind\":" + JsonString(words::KindName(d.kind)) + ",\"address\":" + std::to_string(d.address);
  // Writes say why the library wrote them; a tap's guess says it is one.
  if (d.cause != ZAVO_CAUSE_NONE) {
    json += ",\"cause\":" + JsonString(words::CauseName(d.cause));
    if (d.causeInferred) json += ",\"cause_inferred\":true";
  }
  // What the library did with a delivery, or what a tap guesses it did.
  if (d.outcome != protocol::Outcome::kNone) {
    json += ",\"outcome\":" + JsonString(words::OutcomeName(d.outcome));
    if (d.outcome == protocol::Outcome::kReported) {
      json += ",\"caller\":" + std::to_string(d.caller.value_or(0)) + ",\"event_kind\":" + std::to_string(d.eventKind);
    }
    if (d.outcomeInferred) json += ",\"outcome_inferred\":true";
  }
  return json + ",\"check_ok\":" + (d.checkOk ? "true" : "false") + ",\"meaning\":" + JsonString(FrameMeaning(line)) +
         "}";
}

std::string EventText(const EventLine& event, bool withDate) {
  return Stamp(event.localTime, withDate) + "  event   " +
         words::CallerEventLine(event.callerNo, event.kind, event.value3);
}

std::string EventJson(const EventLine& event) {
  return "{\"time\":" + JsonString(words::Iso8601(event.localTime)) +
         ",\"type\":\"event\",\"caller\":" + std::to_string(event.callerNo) +
         ",\"kind\":" + std::to_string(event.kind) + ",\"value3\":" + std::to_string(event.value3) +
         ",\"value4\":" + std::to_string(event.value4) +
         ",\"line\":" + JsonString(words::CallerEventLine(event.callerNo, event.kind, event.value3)) + "}";
}

std::string LinkText(const LinkLine& link, bool withDate) {
  return Stamp(link.localTime, withDate) + "  link    " + link.what;
}

std::string LinkJson(const LinkLine& link) {
  return "{\"time\":" + JsonString(words::Iso8601(link.localTime)) +
         ",\"type\":\"link\",\"what\":" + JsonString(link.what) + "}";
}

}  // namespace zavo::cli
