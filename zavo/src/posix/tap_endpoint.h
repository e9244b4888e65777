// The tap's endpoint on POSIX: a Unix socket in the user's own folder, for
// the host's user and root only.
#pragma once

#include <memory>
#include <string>

#include "seams.h"
#include "tap_hub.h"

namespace zavo::posix {

// Publishes hub on the socket for portName (device is what that name maps
// to, for the clients' hello); null when the folder is not safely this
// user's, the socket cannot be made, or another live host publishes the
// same port; then why says which, for the host's error detail.
std::unique_ptr<TapEndpoint> OpenTapEndpoint(const std::string& portName, const std::string& device, TapHub& hub,
                                             std::string& why);

}  // namespace zavo::posix
