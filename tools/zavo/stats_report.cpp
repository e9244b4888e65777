#include "stats_report.h"

#include <cstdio>

#include "frame_words.h"
#include "line_text.h"
#include "stamps.h"

namespace zavo::cli {
namespace {

std::string DeviceName(std::uint8_t address) {
  return words::DeviceAt(address, words::Language::kEnglish);
}

}  // namespace

std::string StatsText(const LineStats& stats) {
  std::string text = "address  device         in   out  recalls  calls  refused  bad-check  first         last\n";
  for (const auto& [address, s] : stats.devices()) {
    const char* mark = s.badCheck > 0 ? "  <- wrong check bytes" : s.refusedRepeats > 0 ? "  <- repeats refused" : "";
    char row[256];
    std::snprintf(row, sizeof row, "%-7u  %-12s %5lld %5lld %8lld %6lld %8lld %10lld  %-12s  %-12s%s\n",
                  unsigned{address}, DeviceName(address).c_str(), static_cast<long long>(s.framesIn),
                  static_cast<long long>(s.framesOut), static_cast<long long>(s.recalls),
                  static_cast<long long>(s.calls), static_cast<long long>(s.refusedRepeats),
                  static_cast<long long>(s.badCheck), words::TimeOfDay(s.firstSeen).c_str(),
                  words::TimeOfDay(s.lastSeen).c_str(), mark);
    text += row;
  }
  if (stats.devices().empty()) text += "(no device seen)\n";
  const LineNoise& n = stats.noise();
  text += "short deliveries (noise): " + std::to_string(n.shortDeliveries) +
          ", other bytes that were no frame: " + std::to_string(n.notFrames);
  if (n.shortDeliveries + n.notFrames > 0) {
    text += ", first " + words::TimeOfDay(n.firstSeen) + ", last " + words::TimeOfDay(n.lastSeen) + "  <- noise";
  }
  text += "\n";
  // Only a line that echoed says so: the library tells nothing of a line
  // that never did, and nothing else changes for it.
  const LineEcho& e = stats.echo();
  if (e.echoes > 0) {
    text += "the line echoes: " + std::to_string(e.echoes) +
            " of the library's own frames came back (dropped), first " + words::TimeOfDay(e.firstSeen) + ", last " +
            words::TimeOfDay(e.lastSeen) + "  <- echo\n";
  }
  return text;
}

std::string StatsJson(const LineStats& stats) {
  std::string json = "{\"type\":\"stats\",\"devices\":[";
  bool first = true;
  for (const auto& [address, s] : stats.devices()) {
    if (!first) json += ",";
    first = false;
    json += "{\"address\":" + std::to_string(address) + ",\"device\":" + JsonString(DeviceName(address)) +
            ",\"frames_in\":" + std::to_string(s.framesIn) + ",\"frames_out\":" + std::to_string(s.framesOut) +
            ",\"recalls\":" + std::to_string(s.recalls) + ",\"calls\":" + std::to_string(s.calls) +
            ",\"refused_repeats\":" + std::to_string(s.refusedRepeats) +
            ",\"bad_check\":" + std::to_string(s.badCheck) +
            ",\"first_seen\":" + JsonString(words::Iso8601(s.firstSeen)) +
            ",\"last_seen\":" + JsonString(words::Iso8601(s.lastSeen)) + "}";
  }
  const LineNoise& n = stats.noise();
  json +=
      "],\"short_deliveries\":" + std::to_string(n.shortDeliveries) + ",\"not_frames\":" + std::to_string(n.notFrames);
  if (n.shortDeliveries + n.notFrames > 0) {
    json += ",\"noise_first_seen\":" + JsonString(words::Iso8601(n.firstSeen)) +
            ",\"noise_last_seen\":" + JsonString(words::Iso8601(n.lastSeen));
  }
  const LineEcho& e = stats.echo();
  if (e.echoes > 0) {
    json += ",\"echoes\":" + std::to_string(e.echoes) +
            ",\"echo_first_seen\":" + JsonString(words::Iso8601(e.firstSeen)) +
            ",\"echo_last_seen\":" + JsonString(words::Iso8601(e.lastSeen));
  }
  return json + "}";
}

}  // namespace zavo::cli
