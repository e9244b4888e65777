// The port list's tooltip: which device each comN stands for and whether it
// is there, so a technician sees before clicking why com3 will not open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "port_map.h"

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
  zavo::PortSource source = zavo::PortSource::kDefault;  // who made the port that device
};

// Maps port number 1..kLibraryPorts to its device; the window supplies it
// from the system.
using PortLookup = std::function<PortMapping(int32_t port)>;

// The library opens these; the list's com11 to com18 have no device.
inline constexpr int32_t kLibraryPorts = 10;

// Where a port's device was set, in the window's words: "环境变量 ZAVO_COM3",
// "用户文件", "系统文件", "默认".
std::string SourceText(zavo::PortSource source, int32_t port);

// One line per port the library opens ("com3: /dev/pts/4 (存在) — 用户文件"),
// then one line for the rest of the list.
std::string PortTooltipText(const PortLookup& lookup, int32_t listedPorts);

}  // namespace pelmo
