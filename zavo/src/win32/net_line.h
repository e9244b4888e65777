// A serial line behind a device server: the TCP connection, the probe of
// "zavo ports", and the line thread that serves the connection. A socket
// has no read interval time-out, so what travels on it (Telnet, bursts,
// pacing, the read budget) is the core's NetLineCore; only the waiting and
// the socket calls are here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net_line_core.h"
#include "port_name.h"

namespace zavo::win32 {

// Looks the host up and connects within timeoutNs; the lookup runs on a
// thread of its own, so a resolver that hangs never holds the caller
// longer. Gives up early when cancel (null for none) is signalled. On
// success the socket is non-blocking with keepalive and no delay, as a
// uintptr_t SOCKET; on failure reason is the system's word.
bool ConnectLine(const NetworkAddress& address, std::int64_t timeoutNs, void* cancel, std::uintptr_t& socket,
                 std::string& reason);
void CloseLineSocket(std::uintptr_t socket);
// The probe of "zavo ports": connects within kConnectTimeoutNs and lets go.
bool ProbeServer(const NetworkAddress& address, std::string& reason);

}  // namespace zavo::win32
