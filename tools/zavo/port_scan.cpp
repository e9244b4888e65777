/*
 * Probes COM ports through the library and turns each answer into a PortStatus for the ports
 * report. ProbeComPort fills one status from ProbePort, ResolvePort and ParseAddress;
 * ProbeComPorts runs it on one thread per port and joins them before it returns. The threads share
 * only the result vector, and each writes its own element, so no lock is needed.
 */
#include "port_scan.h"

#include <system_error>
#include <thread>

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
  // With pid 0 holder stays empty, and a held port is reported as "held by another program".
  if (probe.pid != 0) {
    status.holder = "pid " + std::to_string(probe.pid) + (probe.program.empty() ? "" : " (" + probe.program + ")");
  }
  status.reason = probe.reason;
  return status;
}

std::vector<PortStatus> ProbeComPorts(std::int32_t first, std::int32_t last) {
  // A last below first gives an empty vector; 1 to 10 gives ten slots. The size is fixed before
  // any thread starts, since growing it would invalidate the references they hold.
  std::vector<PortStatus> ports(last >= first ? static_cast<std::size_t>(last - first + 1) : 0);
  std::vector<std::thread> probes;
  probes.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto number = static_cast<std::int32_t>(first + static_cast<std::int32_t>(i));
    PortStatus& status = ports[i];
    try {
      probes.emplace_back([&status, number] { status = ProbeComPort(number); });
    } catch (const std::system_error&) {
      status = ProbeComPort(number);  // no thread to spare: this one waits its turn
    }
  }
  // The threads write into ports, so it may not be returned before they end.
  for (std::thread& probe : probes) probe.join();
  return ports;
}

}  // namespace zavo::cli
