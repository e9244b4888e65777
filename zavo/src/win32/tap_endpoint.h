// The tap's endpoint on Windows: a local named pipe, written only, open to
// the host's user and the administrators.
#pragma once

#include <memory>
#include <string>

#include "seams.h"
#include "tap_hub.h"

namespace zavo::win32 {

// Publishes hub on the pipe for portName (device is what that name maps to,
// for the clients' hello); null when the pipe exists already (another
// program made it first) or cannot be made with its access list; then why
// says which, for the host's error detail.
std::unique_ptr<TapEndpoint> OpenTapEndpoint(const std::string& portName, const std::string& device, TapHub& hub,
                                             std::string& why);

}  // namespace zavo::win32
