// What the system can tell about a serial port without keeping it: the
// device a port name maps to, whether it can be opened now and who holds
// it, the serial devices present, and the words that explain a failed
// open to a person. Shared by the library, the console and the terminal
// tool (target zavo_ports); each backend implements it for its system.
// Nothing here prints or throws; system reasons come from the system's own
// message texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port_map.h"
#include "zavo.h"

namespace zavo {

// The device behind a port name, resolved again on every call so that a
// changed setting, map line (or a moved symlink) counts at once.
// "COMn" (n from 1) is, in this order: what the environment variable
// ZAVO_COMn holds when that is set and not empty, on both systems; the
// user's port map line for it; on POSIX the machine's (port_map_file.h);
// else POSIX gives /dev/ttyS<n-1> and Windows \\.\COMn. A device server
// as tcp://HOST:PORT or rfc2217://HOST:PORT (port_name.h) is returned as
// it is. On POSIX any other non-empty name is a path used as it is; the
// empty name gives the empty path, which no port opens under.
inline std::string DevicePathForPort(const std::string& name);

// The same with where it was said: the environment, the user's file, the
// machine's file or the default, and the ignored map lines about it.
PortChoice ResolvePort(const std::string& name);

// The ignored map lines about a port name as sentences to follow the
// detail of a failed open (" /home/ana/.config/zavo/ports.conf line 3
// ignored: ..."); empty when there are none.
inline std::string PortMapNotes(const std::string& name);

// Both are what ResolvePort tells, on every system.
inline std::string DevicePathForPort(const std::string& name) {
  return ResolvePort(name).target;
}

inline std::string PortMapNotes(const std::string& name) {
  std::string text;
  for (const std::string& note : ResolvePort(name).notes) text += " " + note;
  return text;
}

// Why a port can or cannot be opened.
enum class PortAvailability {
  kMissing,    // no such device (or no device name at all)
  kFree,       // it opens and locks now
  kHeld,       // another open of it holds it exclusively
  kDenied,     // this user may not open it
  kNotSerial,  // it exists but is no serial device
  kFailed,     // the system refused it for another reason (see reason)
  kNetwork,    // a line behind a device server that did not answer (see reason)
};

struct PortProbe {
  std::string name;                          // the port name asked about
  std::string device;                        // what it maps to
  PortSource source = PortSource::kDefault;  // and who said so
  std::string where;                         // "ZAVO_COM3", a map file and line; empty for the default
  PortAvailability availability = PortAvailability::kMissing;
  int pid = 0;          // for kHeld, the holder's process when the system tells; 0 when not
  std::string program;  // and its program name
  std::string reason;   // the system's words when not kFree, e.g. "Permission denied"
};

// Tries the port the way the serial component opens it and lets it go at
// once. Never keeps the port; opening and closing a real line may move its
// modem lines for that moment. A device server is only connected to and
// let go: nothing is written to it.
PortProbe ProbePort(const std::string& name);

struct NetworkAddress;
// Connects to a device server and lets it go at once; false with the
// system's reason when it did not answer. The backend's (net_line.h).
using ServerProbe = bool (*)(const NetworkAddress& address, std::string& reason);
// The part of ProbePort every system shares: the port's choice, a missing
// or invalid target, and a device server tried with probeServer. True when
// probe is complete; false leaves a local device for the backend to try.
bool ProbeChosenPort(const std::string& name, PortChoice choice, ServerProbe probeServer, PortProbe& probe);

// Serial devices present now, for a person choosing a port: on POSIX the
// /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* nodes and the stable
// /dev/serial/by-id/* links, in name order.
std::vector<std::string> SerialDevices();

// The process holding device now, as the failure below names it: on POSIX
// an flock owner or a process with the node open (other users' processes
// only with privilege); 0 when none is seen, and always on Windows.
int HolderOf(const std::string& device);

// The code GetComErrorCode gives for a failed open of this cause.
constexpr std::int32_t ErrorCodeFor(PortAvailability cause) {
  switch (cause) {
    case PortAvailability::kMissing:
      return ZAVO_ERROR_NOT_FOUND;
    case PortAvailability::kHeld:
      return ZAVO_ERROR_BUSY;
    case PortAvailability::kDenied:
      return ZAVO_ERROR_PERMISSION;
    case PortAvailability::kNotSerial:
      return ZAVO_ERROR_NOT_SERIAL;
    case PortAvailability::kNetwork:
      return ZAVO_ERROR_NETWORK;
    case PortAvailability::kFree:
    case PortAvailability::kFailed:
      break;
  }
  return ZAVO_ERROR_SYSTEM;
}

// A failed open as a person and a host read it: the text GetComErrorDetail
// gives and the code GetComErrorCode gives. The serial component hands it
// to ECommsError, so the code travels with the text.
struct PortFailure {
  std::string detail;
  std::int32_t code = ZAVO_ERROR_SYSTEM;
};

// The failure of an open of port name (device its mapping) for cause,
// systemError being the system's error code (errno on POSIX, GetLastError
// on Windows; 0 for none). The text names the port, the device, the
// system's reason and the remedy that fits the device, e.g. "COM3
// (/dev/ttyUSB0): Permission denied. /dev/ttyUSB0 belongs to root, group
// dialout, mode 0660. Add the user to the dialout group and log in again."
// For kHeld it looks for the holder.
PortFailure OpenFailureDetail(const std::string& name, const std::string& device, PortAvailability cause,
                              int systemError);

// The cause an open's system error code stands for.
PortAvailability AvailabilityForError(int systemError);

}  // namespace zavo
