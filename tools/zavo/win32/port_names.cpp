#include <windows.h>

#include "port_info.h"
#include "port_scan.h"

namespace zavo::cli {
namespace {

// The system's device behind a DOS name such as COM3 ("\Device\Serial2"),
// empty when there is none.
std::string DosTarget(const std::string& name) {
  char target[1024] = {};
  return QueryDosDeviceA(name.c_str(), target, sizeof target) > 0 ? std::string(target) : std::string();
}

}  // namespace

std::string ShownDevice(const std::string& name, const std::string& /*device*/) {
  const std::string target = DosTarget(name);
  return target.empty() ? "-" : target;
}

// Windows ports are the system's own names; nothing remaps them.
bool MappedByEnvironment(std::int32_t /*number*/) {
  return false;
}

std::vector<SerialDeviceEntry> SerialDevices() {
  std::vector<SerialDeviceEntry> devices;
  for (const std::string& name : zavo::SerialDevices()) devices.push_back({name, DosTarget(name)});
  return devices;
}

std::string MappingLine(std::int32_t /*number*/, const std::string& /*device*/) {
  return {};
}

}  // namespace zavo::cli
