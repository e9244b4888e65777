// What each COM port the library knows stands for on this machine, and
// which serial devices exist, for "zavo ports".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::cli {

enum class PortState {
  kMissing,    // no such device
  kFree,       // it opens
  kHeld,       // another program has it
  kDenied,     // this user may not open it
  kNotSerial,  // it exists but is no serial line
  kFailed,     // it would not open for another reason (see reason)
  kNoAnswer,   // a device server that does not answer (see reason)
};

struct PortStatus {
  std::int32_t number = 0;  // COMn
  std::string device;       // what COMn maps to
  bool configured = false;  // mapped by ZAVO_COMn rather than by default
  // Who said what COMn is: "environment", "user file", "machine file",
  // "default" (port_map.h), and the variable or the file and line.
  std::string source = "default";
  std::string where;
  std::vector<std::string> notes;  // the port map's ignored lines about COMn
  bool network = false;            // a device server: tcp:// or rfc2217://
  PortState state = PortState::kMissing;
  std::string holder;  // kHeld: "pid 1234 (pelmo)" when known
  std::string reason;  // kFailed: the system's words
};

// Probes COMn as the library opens it, without keeping it: opens and
// closes it at once, so a program that holds it loses nothing. A device
// server is only connected to; nothing is written to it.
PortStatus ProbeComPort(std::int32_t number);

// COMfirst to COMlast probed at once, one thread per port, so ports that
// lead to silent device servers cost one connect time-out in all rather
// than one each; in port order.
std::vector<PortStatus> ProbeComPorts(std::int32_t first, std::int32_t last);

struct SerialDeviceEntry {
  std::string path;   // as a program opens it
  std::string alias;  // a stable name for it (by-id link), when there is one
};

// The serial devices this machine has.
std::vector<SerialDeviceEntry> SerialDevices();

// How to point COMn at a device, e.g. "zavo map COM3 /dev/ttyUSB0"; empty where
// the ports are the system's own names and need no mapping.
std::string MappingLine(std::int32_t number, const std::string& device);

// What each system calls things, behind the above.
// The device to show for a port the library maps to device.
std::string ShownDevice(const std::string& name, const std::string& device);
// Whether COMn was pointed somewhere by the user rather than by default.
bool MappedByEnvironment(std::int32_t number);

// The ports report, lines ending in '\n'.
std::string PortsReport();
// The same as one JSON object per line: each port, then each serial device.
std::string PortsJson();

}  // namespace zavo::cli
