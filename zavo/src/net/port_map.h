// The port map: which device or device server a port name stands for when
// ZAVO_COMn does not say, kept in a small text file per user and one for
// the machine, so a technician maps com3 to a USB adapter once and every
// program on the machine opens the same line.
//
//   # lines starting with '#' are comments
//   COM3 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0
//   COM4 = tcp://10.1.2.3:4001
//
// One line per port, the name in either case; the last line for a port
// counts. On Windows a COMn name is already its own device, so there only
// the network forms apply. Everything here works on texts: the backends
// (port_map_file.h) find, read and write the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// Where the device a port name stands for came from, in the order they are
// asked.
enum class PortSource : std::uint8_t { kEnvironment, kUserFile, kMachineFile, kDefault };

// "environment", "user file", "machine file", "default": the words of
// `zavo ports` and its --json.
const char* PortSourceName(PortSource source);

// What a port map line may name.
enum class MapTargets : std::uint8_t {
  kDevicesAndNetwork,  // POSIX: an absolute device path or a network form
  kNetworkOnly,        // Windows: tcp:// or rfc2217:// only
};

struct PortMapEntry {
  std::string name;    // "COM3", upper case
  std::string target;  // what it stands for
  int line = 0;        // counted from 1
};

// A line that was ignored and why ("no '=' between the port and its
// device"). name is the port it seems to be about, upper case, or empty
// when it names none.
struct PortMapNote {
  std::string name;
  int line = 0;
  std::string why;
};

struct PortMapText {
  std::vector<PortMapEntry> entries;
  std::vector<PortMapNote> notes;
};

// Reads a map's text. Never fails: what it cannot use becomes a note.
PortMapText ParsePortMap(std::string_view text, MapTargets targets);

// One file of the map as its backend read it: text is empty when there is
// no such file (or it could not be read; reason says why).
struct PortMapFile {
  PortSource source = PortSource::kUserFile;
  std::string path;
  std::optional<std::string> text;
  std::string reason;
};

// What a port name stands for and where that was said.
struct PortChoice {
  std::string target;  // empty: no source maps the name
  PortSource source = PortSource::kDefault;
  std::string where;  // "ZAVO_COM3", "/home/ana/.config/zavo/ports.conf line 2"; empty for the default
  std::string file;   // for a map file, its path
  // The ignored lines about this port (or about no port) of the files
  // asked, each as one sentence, for the detail of a failed open.
  std::vector<std::string> notes;
};

// The choice for a COMn name: environment (the value of ZAVO_COMn, empty
// when unset), then the files in the order given (user, then machine),
// then the default the caller gives. Names that are not COMn take no
// mapping and keep the default.
PortChoice ChoosePort(const std::string& name, const std::string& environment, const std::vector<PortMapFile>& files,
                      MapTargets targets, const std::string& fallback);

// The text of a map with the port's line set to target, or removed when
// target is empty: comments, other ports and their order stay; the port's
// first line is replaced in place and its later lines go; a new port is
// appended. The result ends in a line break.
std::string WithPortLine(std::string_view text, const std::string& name, const std::string& target);

// Whether target may stand in a map line for these targets; why says what
// is wrong when not.
bool ValidMapTarget(std::string_view target, MapTargets targets, std::string& why);

// What a user asks to write into the user's map: name as a port (any case,
// given back in capitals in port) and target (empty: remove the port's
// line). False with error, naming what is wrong, when either cannot stand.
bool CheckUserPortLine(const std::string& name, const std::string& target, MapTargets targets, std::string& port,
                       std::string& error);

}  // namespace zavo
