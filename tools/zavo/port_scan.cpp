#include "port_scan.h"

#include "port_info.h"
#include "port_name.h"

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
    case PortAvailability::kNetwork:
      return PortState::kNoAnswer;
  }
  return PortState::kFailed;
}

}  // namespace

PortStatus ProbeComPort(std::int32_t number) {
  const std::string name = "COM" + std::to_string(number);
  // The library's own probe, so the tool says what openCom would meet.
  const PortProbe probe = ProbePort(name);
  PortStatus status;
  status.number = number;
  status.device = ShownDevice(name, probe.device);
  status.configured = probe.source == PortSource::kEnvironment;
  status.source = PortSourceName(probe.source);
  status.where = probe.where;
  status.notes = ResolvePort(name).notes;
  status.state = StateOf(probe.availability);
  NetworkAddress address;
  std::string why;
  status.network = ParseAddress(probe.device, address, why) == AddressForm::kNetwork;
  if (probe.pid != 0) {
    status.holder = "pid " + std::to_string(probe.pid) + (probe.program.empty() ? "" : " (" + probe.program + ")");
  }
  status.reason = probe.reason;
  return status;
}

}  // namespace zavo::cli
