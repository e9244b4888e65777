#include <algorithm>
#include <cstdlib>

#include "port_info.h"
#include "port_scan.h"

namespace zavo::cli {
namespace {

bool IsStableLink(const std::string& path) {
  return path.rfind("/dev/serial/", 0) == 0;
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

std::string ShownDevice(const std::string& /*name*/, const std::string& device) {
  return device;
}

bool MappedByEnvironment(std::int32_t number) {
  const char* configured = std::getenv(("ZAVO_COM" + std::to_string(number)).c_str());
  return configured != nullptr && *configured != '\0';
}

std::vector<SerialDeviceEntry> SerialDevices() {
  // The nodes first; each stable by-id link goes with the node it leads to,
  // since that is the name to put in ZAVO_COMn (USB adapters renumber when
  // replugged).
  std::vector<SerialDeviceEntry> devices;
  const std::vector<std::string> present = zavo::SerialDevices();
  for (const std::string& path : present) {
    if (!IsStableLink(path)) devices.push_back({path, {}});
  }
  for (const std::string& path : present) {
    if (!IsStableLink(path)) continue;
    const std::string target = RealPath(path);
    auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.path == target; });
    if (found != devices.end()) {
      found->alias = path;
    } else {
      devices.push_back({target, path});
    }
  }
  return devices;
}

std::string MappingLine(std::int32_t number, const std::string& device) {
  return "zavo map COM" + std::to_string(number) + " " + device;
}

}  // namespace zavo::cli
