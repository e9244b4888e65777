// What Windows tells about a serial port: the device \\.\COMn behind a
// port name, whether it opens now, the COM ports present, and a failed
// opening in the system's own words.
#include "port_info.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "net_line.h"
#include "port_map_file.h"
#include "port_name.h"
#include "port_open.h"
#include "serial_core.h"
#include "shown_text.h"
#include "win32.h"

namespace zavo {
namespace {

const std::string kDevicePrefix = "\\\\.\\";

}  // namespace

namespace win32 {

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}

// One text for the system's errors, for the ports' probe and the port
// map's files alike (port_open.h).
std::string SystemText(DWORD error) {
  const std::string message = SystemMessage(error);
  return message.empty() ? "System error " + std::to_string(error) + "." : message;
}

}  // namespace win32

using win32::SystemText;

// Windows finds COM10 and above only under the device namespace, so every
// name goes there; a name given with the prefix already stays as it is.
// ZAVO_COMn is read as on POSIX; a network form in it stays as it is. The
// user's map names only device servers: a COMn name is its own device.
PortChoice ResolvePort(const std::string& name) {
  PortChoice choice;
  if (name.empty()) return choice;
  const std::string fallback = name.rfind(kDevicePrefix, 0) == 0 ? name : kDevicePrefix + name;
  const std::string configured = ConfiguredPort(name);
  choice = ChoosePort(name, configured, configured.empty() ? ReadPortMapFiles() : std::vector<PortMapFile>{},
                      PortMapTargets(), fallback);
  if (choice.source == PortSource::kEnvironment) {
    NetworkAddress address;
    std::string why;
    if (ParseAddress(configured, address, why) == AddressForm::kDevice && configured.rfind(kDevicePrefix, 0) != 0) {
      choice.target = kDevicePrefix + configured;
    }
  }
  return choice;
}

PortAvailability AvailabilityForError(int systemError) {
  switch (static_cast<DWORD>(systemError)) {
    case ERROR_SUCCESS:
      return PortAvailability::kFree;
    // A COM port opens for one handle at a time; any other opening is
    // refused with these.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortAvailability::kHeld;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
      return PortAvailability::kMissing;
    // A device that takes no comm settings.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
      return PortAvailability::kNotSerial;
    default:
      return PortAvailability::kFailed;
  }
}

PortProbe ProbePort(const std::string& name) {
  PortProbe probe;
  if (ProbeChosenPort(name, ResolvePort(name), &win32::ProbeServer, probe)) return probe;
  // The serial component's own open, asking only.
  win32::OpenFailure failure;
  const HANDLE port = win32::OpenConfigured(probe.device, win32::OpenMode::kProbe, failure);
  if (port != INVALID_HANDLE_VALUE) {
    CloseHandle(port);
    probe.availability = PortAvailability::kFree;
    return probe;
  }
  probe.availability = failure.cause;
  probe.reason = SystemText(failure.error);
  return probe;
}

// The COM names among the system's DOS devices, in number order.
std::vector<std::string> SerialDevices() {
  std::vector<char> names(64 * 1024);
  DWORD length = 0;
  for (;;) {
    length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= 4 * 1024 * 1024) break;
    names.resize(names.size() * 2);
  }
  std::vector<std::string> ports;
  for (const char* entry = names.data(); entry < names.data() + length && *entry != '\0';
       entry += std::char_traits<char>::length(entry) + 1) {
    std::string name(entry);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (ComNumber(name) > 0 && std::find(ports.begin(), ports.end(), name) == ports.end()) ports.push_back(name);
  }
  std::sort(ports.begin(), ports.end(),
            [](const std::string& a, const std::string& b) { return ComNumber(a) < ComNumber(b); });
  return ports;
}

// The device is named only when it is not just the port under the device
// namespace, which says nothing new.
PortFailure OpenFailureDetail(const std::string& name, const std::string& device, PortAvailability cause,
                              int systemError) {
  PortFailure failure{name, ErrorCodeFor(cause)};
  std::string& text = failure.detail;
  if (device.empty()) {
    text = ShownText(text) + ": no device for this port name.";
    return failure;
  }
  if (device != DevicePathForPort(name)) text += " (" + device + ")";
  text += ": ";
  const auto error = static_cast<DWORD>(systemError);
  switch (cause) {
    case PortAvailability::kHeld:
      text += SystemText(error != 0 ? error : ERROR_ACCESS_DENIED) +
              " The port is held by another program: close it, then open the port again.";
      break;
    case PortAvailability::kMissing:
      text += SystemText(error != 0 ? error : ERROR_FILE_NOT_FOUND) +
              " There is no such port: plug the adapter in, or choose the COM number Device Manager shows for it.";
      break;
    case PortAvailability::kNotSerial:
      text += SystemText(error != 0 ? error : ERROR_INVALID_FUNCTION) + " The device is not a serial port.";
      break;
    case PortAvailability::kDenied:
    case PortAvailability::kNetwork:
    case PortAvailability::kFree:
    case PortAvailability::kFailed:
      text += SystemText(error != 0 ? error : ERROR_GEN_FAILURE);
      break;
  }
  // The device comes from the environment: it may hold a terminal's
  // control characters.
  text = ShownText(text);
  return failure;
}

int HolderOf(const std::string& /*device*/) {
  // Windows names no holder of a serial port to other programs.
  return 0;
}

}  // namespace zavo
