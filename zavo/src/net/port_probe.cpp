/*
 * Settles a port's probe when its target is missing, malformed or on the network, and leaves a
 * local device to the caller. True means the probe is finished; false means only name, device,
 * source and where are filled in.
 */
#include <utility>

#include "port_info.h"
#include "port_name.h"

namespace zavo {

bool ProbeChosenPort(const std::string& name, PortChoice choice, ServerProbe probeServer, PortProbe& probe) {
  probe.name = name;
  probe.device = std::move(choice.target);
  probe.source = choice.source;
  probe.where = std::move(choice.where);
  // Availability stays as the caller had it; only the reason is set.
  if (probe.device.empty()) {
    probe.reason = "no device name";
    return true;
  }
  NetworkAddress address;
  std::string why;
  switch (ParseAddress(probe.device, address, why)) {
    case AddressForm::kInvalid:
      probe.availability = PortAvailability::kFailed;
      probe.reason = "not a valid address: " + why;
      return true;
    case AddressForm::kNetwork:
      // Connected to and let go at once: nothing is written to the server.
      probe.availability = probeServer(address, probe.reason) ? PortAvailability::kFree : PortAvailability::kNetwork;
      return true;
    case AddressForm::kDevice:
      break;
  }
  return false;
}

}  // namespace zavo
