/*
 * Builds the ports report in two forms, aligned text and one JSON object per line. Both probe COM1
 * to COM10 afresh through ProbeComPorts, then list the serial devices, and share StateText, so a
 * given state reads the same in either. The text form also gathers the port map's ignored lines
 * and may end a device's line with a mapping hint, chosen with the help of the probed ports.
 */
#include <algorithm>

#include "line_text.h"
#include "port_scan.h"

namespace zavo::cli {
namespace {

constexpr std::int32_t kFirstPort = 1;
constexpr std::int32_t kLastPort = 10;

// A device server is only connected to, hence "reachable" rather than "free" for it.
std::string StateText(const PortStatus& status) {
  switch (status.state) {
    case PortState::kMissing:
      return "missing";
    case PortState::kFree:
      return status.network ? "reachable" : "free";
    case PortState::kHeld:
      return status.holder.empty() ? "held by another program" : "held by " + status.holder;
    case PortState::kDenied:
      return "permission denied";
    case PortState::kNotSerial:
      return "not a serial device";
    case PortState::kFailed:
      return "will not open: " + status.reason;
    case PortState::kNoAnswer:
      return "no answer: " + status.reason;
  }
  return "unknown";
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

std::string PortsJson() {
  std::string text;
  for (const PortStatus& port : ProbeComPorts(kFirstPort, kLastPort)) {
    // The "where" key is left out when empty; the other keys are written for each port.
    text += "{\"port\":\"COM" + std::to_string(port.number) + "\",\"device\":" + JsonString(port.device) +
            ",\"configured\":" + (port.configured ? "true" : "false") + ",\"source\":" + JsonString(port.source) +
            (port.where.empty() ? "" : ",\"where\":" + JsonString(port.where)) +
            ",\"state\":" + JsonString(StateText(port)) + "}\n";
  }
  for (const SerialDeviceEntry& device : SerialDevices()) {
    text += "{\"serial_device\":" + JsonString(device.path);
    if (!device.alias.empty()) text += ",\"alias\":" + JsonString(device.alias);
    text += "}\n";
  }
  return text;
}

std::string PortsReport() {
  const std::vector<PortStatus> ports = ProbeComPorts(kFirstPort, kLastPort);
  // Both columns are measured over all ports before the first row is written, or the rows would
  // not line up.
  std::size_t width = 0;
  std::size_t stateWidth = 0;
  for (const PortStatus& port : ports) {
    width = std::max(width, port.device.size());
    stateWidth = std::max(stateWidth, StateText(port).size());
  }
  std::string text;
  for (const PortStatus& port : ports) {
    // The source column: who made COMn this device, so a technician knows
    // which file or variable to change.
    const std::string source = port.where.empty() ? port.source : port.source + ": " + port.where;
    // COM10 is five characters, so 7 leaves the same two-space gap as the + 2 on the other
    // columns.
    text += Pad("COM" + std::to_string(port.number), 7) + Pad(port.device, width + 2) +
            Pad(StateText(port), stateWidth + 2) + "(" + source + ")";
    text += '\n';
  }

  std::vector<std::string> notes;
  for (const PortStatus& port : ports) {
    for (const std::string& note : port.notes) {
      // A note that several ports carry is printed once, in the order first met.
      if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
    }
  }
  if (!notes.empty()) {
    text += "\nPort map lines ignored:\n";
    for (const std::string& note : notes) text += "  " + note + "\n";
  }

  const std::vector<SerialDeviceEntry> devices = SerialDevices();
  if (devices.empty()) {
    text += "\nSerial devices: none found\n";
    return text;
  }
  text += "\nSerial devices:\n";
  for (const SerialDeviceEntry& device : devices) {
    // Suggest the port that already leads there, else the first one that
    // leads nowhere, so following the hint breaks no working port.
    std::int32_t number = 0;
    // No early exit: if COM2 and COM5 both lead to the device, COM5 is suggested. The alias is
    // compared only when there is one, as an empty alias would match a port with an empty device.
    for (const PortStatus& port : ports) {
      if (port.device == device.path || (!device.alias.empty() && port.device == device.alias)) number = port.number;
    }
    for (const PortStatus& port : ports) {
      if (number == 0 && port.state == PortState::kMissing && port.source == "default") number = port.number;
    }
    if (number == 0) number = kFirstPort;
    std::string line = "  " + device.path;
    if (!device.alias.empty()) line += "  (" + device.alias + ")";
    // The alias is preferred, as it stays the same when the device is renumbered.
    const std::string mapping = MappingLine(number, device.alias.empty() ? device.path : device.alias);
    if (!mapping.empty()) line += "  " + mapping;
    text += line + '\n';
  }
  return text;
}

}  // namespace zavo::cli
