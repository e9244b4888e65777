// A serial line behind a device server: the TCP connection the line thread
// uses in place of a tty, and the probe of "zavo ports". Only the
// connection is here; what travels on it (Telnet, bursts, pacing) is the
// core's.
#pragma once

#include <cstdint>
#include <string>

#include "fdio.h"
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

// Sends what the socket takes without waiting and without SIGPIPE; what
// send(2) returned.
ssize_t SendSome(int fd, const void* buffer, std::size_t size);

}  // namespace zavo::posix
