#include <windows.h>

#include <algorithm>
#include <vector>

#include "port_scan.h"

namespace zavo::cli {
namespace {

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// The DOS device names the system knows, NUL-separated.
std::vector<std::string> DosDevices() {
  std::vector<char> buffer(64 * 1024);
  DWORD length = 0;
  while ((length = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) == 0 &&
         GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < 16 * 1024 * 1024) {
    buffer.resize(buffer.size() * 2);
  }
  std::vector<std::string> names;
  for (DWORD i = 0; i < length;) {
    const std::string name(buffer.data() + i);
    if (name.empty()) break;
    names.push_back(name);
    i += static_cast<DWORD>(name.size()) + 1;
  }
  return names;
}

}  // namespace

PortStatus ProbeComPort(std::int32_t number) {
  PortStatus status;
  status.number = number;
  const std::string name = "COM" + std::to_string(number);
  // The system's device behind the name, when it has one.
  char target[1024] = {};
  status.device = QueryDosDeviceA(name.c_str(), target, sizeof target) > 0 ? std::string(target) : std::string("-");
  const std::string path = "\\\\.\\" + name;
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    CloseHandle(port);
    status.state = PortState::kFree;
    return status;
  }
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      status.state = PortState::kMissing;
      break;
    case ERROR_ACCESS_DENIED:  // what Windows answers while another program has the port
    case ERROR_SHARING_VIOLATION:
      status.state = PortState::kHeld;
      break;
    default:
      status.state = PortState::kFailed;
      status.reason = SystemMessage(error);
      break;
  }
  return status;
}

std::vector<SerialDeviceEntry> SerialDevices() {
  std::vector<SerialDeviceEntry> devices;
  for (const std::string& name : DosDevices()) {
    if (name.size() <= 3 || name.compare(0, 3, "COM") != 0) continue;
    if (name.find_first_not_of("0123456789", 3) != std::string::npos) continue;
    char target[1024] = {};
    const DWORD length = QueryDosDeviceA(name.c_str(), target, sizeof target);
    devices.push_back({name, length > 0 ? std::string(target) : std::string()});
  }
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.path.substr(3)) < std::stoi(b.path.substr(3));
  });
  return devices;
}

// Windows ports are the system's own names; the library opens COMn as it is.
std::string MappingLine(std::int32_t /*number*/, const std::string& /*device*/) { return {}; }

}  // namespace zavo::cli
