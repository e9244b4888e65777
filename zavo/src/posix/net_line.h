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

// Sends what the socket takes without waiting and without SIGPIPE; what
// send(2) returned.
ssize_t SendSome(int fd, const void* buffer, std::size_t size);

class NetLine {
 public:
  using Owner = NetLineOwner;

  // Connects within kConnectTimeoutNs and starts the line thread. Throws
  // ECommsError with the detail naming host, port and reason; device is the
  // port's target as the port map gave it. note is set when an rfc2217
  // server did not set the line.
  static std::unique_ptr<NetLine> Open(const std::string& name, const std::string& device,
                                       const NetworkAddress& address, const Owner& owner, std::string& note);
  ~NetLine();
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  bool Write(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key);
  [[nodiscard]] std::int64_t QueuedLineNs() const;
  // The host caught up: the line thread reads again.
  void Wake();
  // Lets accepted bytes reach the line within CloseDrainBudgetNs, then
  // stops the thread and lets the connection go.
  void Close();

  struct State;

 private:
  NetLine() = default;
  std::unique_ptr<State> state_;
};

}  // namespace zavo::posix
