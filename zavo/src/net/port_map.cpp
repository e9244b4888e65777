/*
 * Turns port map text, lines such as "COM3 = /dev/ttyUSB0", into the target of one port name, and
 * rewrites such text for one port. It works on strings alone: callers hand in the file texts and
 * the environment value. ParsePortMap makes each line that is neither blank nor a # comment an
 * entry or a note saying why it is ignored, and ChoosePort weighs the results of several files.
 * The line helpers return views into the caller's text, which must outlive them; entries hold
 * copies.
 */
#include "port_map.h"

#include "port_name.h"

namespace zavo {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, so the result does not depend on the host's locale.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The port a line is about: the text before '=', or before the first blank
// when there is no '='.
std::string_view KeyOf(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals != std::string_view::npos) return Trim(line.substr(0, equals));
  // The line must be trimmed already: a leading blank would give an empty key. With no blank
  // either, find_first_of gives npos and the whole line is the key.
  const std::size_t blank = line.find_first_of(" \t");
  return line.substr(0, blank);
}

// Splits a text into lines, dropping a leading UTF-8 byte order mark (an
// editor on Windows writes one).
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  // Empty lines in the middle are kept so that counted line numbers match an editor's; a final
  // newline adds no extra line. A '\r' before the newline stays on the line.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsSkipped(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  return trimmed.empty() || trimmed.front() == '#';
}

}  // namespace

const char* PortSourceName(PortSource source) {
  switch (source) {
    case PortSource::kEnvironment:
      return "environment";
    case PortSource::kUserFile:
      return "user file";
    case PortSource::kMachineFile:
      return "machine file";
    case PortSource::kDefault:
      break;
  }
  return "default";
}

// Sets why only when it returns false.
bool ValidMapTarget(std::string_view target, MapTargets targets, std::string& why) {
  if (target.empty()) {
    why = "nothing after '='";
    return false;
  }
  for (const char c : target) {
    // Without the cast, bytes of UTF-8 names would be negative where char is signed and count as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      why = "a control character in the device";
      return false;
    }
  }
  NetworkAddress address;
  std::string invalid;
  switch (ParseAddress(target, address, invalid)) {
    case AddressForm::kNetwork:
      return true;
    case AddressForm::kInvalid:
      why = "not a valid address: " + invalid;
      return false;
    case AddressForm::kDevice:
      break;
  }
  if (targets == MapTargets::kNetworkOnly) {
    why = "a COM port is its own device here; only tcp://HOST:PORT and rfc2217://HOST:PORT lines apply";
    return false;
  }
  if (target.front() != '/') {
    why = "not an absolute device path (such as /dev/ttyUSB0) nor tcp://HOST:PORT";
    return false;
  }
  return true;
}

PortMapText ParsePortMap(std::string_view text, MapTargets targets) {
  PortMapText map;
  int number = 0;
  for (const std::string_view raw : Lines(text)) {
    ++number;
    if (IsSkipped(raw)) continue;
    const std::string_view line = Trim(raw);
    const std::string key = Upper(KeyOf(line));
    // An empty name marks a line that belongs to no port; ChoosePort shows its note for whichever
    // COM port is asked about.
    const std::string name = ComNumber(key) != 0 ? key : std::string();
    const auto note = [&map, &name, number](std::string why) { map.notes.push_back({name, number, std::move(why)}); };
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      note("no '=' between the port and its device (COM3 = /dev/ttyUSB0)");
      continue;
    }
    if (name.empty()) {
      note(key.empty() ? "no port name before '='"
                       : "'" + std::string(KeyOf(line)) + "' is not a port name (COM1, COM2, ...)");
      continue;
    }
    const std::string_view target = Trim(line.substr(equals + 1));
    std::string why;
    if (!ValidMapTarget(target, targets, why)) {
      note(why);
      continue;
    }
    // Repeated lines for a port are all kept, in file order; ChoosePort settles which counts.
    map.entries.push_back({name, std::string(target), number});
  }
  return map;
}

PortChoice ChoosePort(const std::string& name, const std::string& environment, const std::vector<PortMapFile>& files,
                      MapTargets targets, const std::string& fallback) {
  PortChoice choice;
  choice.target = fallback;
  if (ComNumber(name) == 0) return choice;
  if (!environment.empty()) {
    choice.target = environment;
    choice.source = PortSource::kEnvironment;
    choice.where = "ZAVO_" + name;
    return choice;
  }
  // The order of files is their precedence: the first with a valid entry for the port ends the
  // search, and later ones are not parsed. Notes from files passed on the way stay in the choice.
  for (const PortMapFile& file : files) {
    if (!file.text) continue;
    const PortMapText map = ParsePortMap(*file.text, targets);
    for (const PortMapNote& note : map.notes) {
      if (!note.name.empty() && note.name != name) continue;
      choice.notes.push_back(file.path + " line " + std::to_string(note.line) + " ignored: " + note.why + ".");
    }
    const PortMapEntry* last = nullptr;
    for (const PortMapEntry& entry : map.entries) {
      if (entry.name == name) last = &entry;
    }
    if (last != nullptr) {
      choice.target = last->target;
      choice.source = file.source;
      choice.where = file.path + " line " + std::to_string(last->line);
      choice.file = file.path;
      return choice;
    }
  }
  return choice;
}

// Replaces the port's first line in place and drops its others, so no older duplicate further down
// can override the new one. An empty target removes them all; a port not yet listed is appended.
// Comments stay, and every line comes out ending in a bare '\n'.
std::string WithPortLine(std::string_view text, const std::string& name, const std::string& target) {
  const std::string port = Upper(name);
  std::string out;
  bool placed = false;
  for (const std::string_view line : Lines(text)) {
    // KeyOf also finds the port in a line without '=', so a malformed "COM3 /dev/ttyUSB0" is
    // replaced too.
    const bool ours = !IsSkipped(line) && Upper(KeyOf(Trim(line))) == port;
    if (!ours) {
      out += line.substr(0, !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size());
      out += '\n';
      continue;
    }
    if (placed || target.empty()) continue;
    out.append(port).append(" = ").append(target).append("\n");
    placed = true;
  }
  if (!placed && !target.empty()) out.append(port).append(" = ").append(target).append("\n");
  return out;
}

bool CheckUserPortLine(const std::string& name, const std::string& target, MapTargets targets, std::string& port,
                       std::string& error) {
  port = name;
  for (char& c : port) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (ComNumber(port) == 0) {
    error = "'" + name + "' is not a port name (COM1, COM2, ...)";
    return false;
  }
  std::string why;
  // An empty target passes, since WithPortLine takes it as removal.
  if (!target.empty() && !ValidMapTarget(target, targets, why)) {
    error = "'" + target + "' cannot be mapped: " + why;
    return false;
  }
  return true;
}

}  // namespace zavo
