/*
 * Probes a COM port for its state and lists the serial devices with their stable names, on a POSIX
 * system. ProbeComPort copies the library's probe into a PortStatus and checks the port's
 * environment variable; SerialDevices pairs device nodes with the /dev/serial/ links that lead to
 * them, using RealPath; MappingLine writes the setting that points a port at a device.
 */
#include "port_scan.h"

#include <algorithm>
#include <cstdlib>

#include "port_info.h"

namespace zavo::cli {
namespace {

PortState StateOf(PortAvailability availability) {
  switch (availability) {
    case PortAvailability::kMissing:
      return PortState::kMissing;
    case PortAvailability::kFree:
      return PortState::kFree;
    case PortAvailability::kHeld:
      return PortState::kHeld;
    case PortAvailability::kDenied:
      return PortState::kDenied;
    case PortAvailability::kNotSerial:
      return PortState::kNotSerial;
    case PortAvailability::kFailed:
      return PortState::kFailed;
  }
  return PortState::kFailed;
}

bool IsStableLink(const std::string& path) { return path.rfind("/dev/serial/", 0) == 0; }

// realpath allocates its result, hence the free. A path that cannot be resolved, such as a
// dangling link, comes back unchanged.
std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

PortStatus ProbeComPort(std::int32_t number) {
  const std::string name = "COM" + std::to_string(number);
  // The library's own probe, so the tool says what openCom would meet.
  const PortProbe probe = ProbePort(name);
  PortStatus status;
  status.number = number;
  status.device = probe.device;
  const char* configured = std::getenv(("ZAVO_" + name).c_str());
  // For COM3 the variable is ZAVO_COM3; set but empty counts as not configured.
  status.configured = configured != nullptr && *configured != '\0';
  status.state = StateOf(probe.availability);
  if (probe.pid != 0) {
    status.holder = "pid " + std::to_string(probe.pid) + (probe.program.empty() ? "" : " (" + probe.program + ")");
  }
  status.reason = probe.reason;
  return status;
}

std::vector<SerialDeviceEntry> SerialDevices() {
  // The nodes first; each stable by-id link goes with the node it leads to,
  // since that is the name to put in ZAVO_COMn (USB adapters renumber when
  // replugged).
  std::vector<SerialDeviceEntry> devices;
  // The qualifier matters: without it this function would call itself.
  const std::vector<std::string> present = zavo::SerialDevices();
  for (const std::string& path : present) {
    if (!IsStableLink(path)) devices.push_back({path, {}});
  }
  // A second pass, as a link can be matched reliably only once the nodes are listed.
  for (const std::string& path : present) {
    if (!IsStableLink(path)) continue;
    const std::string target = RealPath(path);
    auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.path == target; });
    if (found != devices.end()) {
      // If several links lead to one node, the last one stays.
      found->alias = path;
    } else {
      // The node was not listed itself, so the link adds it under its resolved path.
      devices.push_back({target, path});
    }
  }
  return devices;
}

std::string MappingLine(std::int32_t number, const std::string& device) {
  return "ZAVO_COM" + std::to_string(number) + "=" + device;
}

}  // namespace zavo::cli
