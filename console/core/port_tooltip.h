// The port list's tooltip: which device each comN stands for and whether it
// is there, so a technician sees before clicking why com3 will not open.
#ifndef PELMO_PORT_TOOLTIP_H
#define PELMO_PORT_TOOLTIP_H

#include <cstdint>
#include <functional>
#include <string>

namespace pelmo {

enum class PortPresence {
  kPresent,      // the device exists (and, where the system tells, is free)
  kMissing,      // no such device
  kHeld,         // another program holds it
  kDenied,       // the user may not open it
  kUnsupported,  // the library opens only com1 to com10
};

struct PortMapping {
  std::string device;  // the device path or name the port opens; empty when none
  PortPresence presence = PortPresence::kMissing;
};

// Maps port number 1..kLibraryPorts to its device; the window supplies it
// from the system.
using PortLookup = std::function<PortMapping(int32_t port)>;

// The library opens these; the list's com11 to com18 have no device.
inline constexpr int32_t kLibraryPorts = 10;

// One line per port the library opens ("com3: /dev/pts/4 (存在)"), then one
// line for the rest of the list.
std::string PortTooltipText(const PortLookup& lookup, int32_t listedPorts);

}  // namespace pelmo

#endif  // PELMO_PORT_TOOLTIP_H
