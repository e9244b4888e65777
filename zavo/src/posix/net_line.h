// A serial line behind a device server: the TCP connection, the probe of
// "zavo ports", and the line thread that serves the connection in place of
// a tty. What travels on it (Telnet, bursts, pacing, the read budget) is
// the core's NetLineCore; only the waiting and the socket calls are here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fdio.h"
#include "net_line_core.h"
#include "port_name.h"

namespace zavo::posix {

// Looks the host up and connects to the first of its addresses that
// answers, within timeoutNs. The lookup runs on a
// thread of its own, so a resolver that hangs never holds the caller past
// the deadline. Gives up early when wakeFd (-1 for none) becomes readable.
// On success the socket is non-blocking with keepalive and no delay; on
// failure reason is the system's word ("Connection refused", "Name or
// service not known", "Connection timed out").
bool ConnectLine(const NetworkAddress& address, std::int64_t timeoutNs, int wakeFd, UniqueFd& socket,
                 std::string& reason);

// The probe of "zavo ports": connects within kConnectTimeoutNs and lets go.
bool ProbeServer(const NetworkAddress& address, std::string& reason);

// Sends what the socket takes without waiting and without SIGPIPE; what
// send(2) returned.
ssize_t SendSome(int fd, const void* buffer, std::size_t size);

}  // namespace zavo::posix
