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

#include "port_name.h"
#include "net_line_core.h"

namespace zavo::win32 {

// Looks the host up and connects within timeoutNs; the lookup runs on a
// thread of its own, so a resolver that hangs never holds the caller
// longer. Gives up early when cancel (null for none) is signalled. On
// success the socket is non-blocking with keepalive and no delay, as a
// uintptr_t SOCKET; on failure reason is the system's word.
bool ConnectLine(const NetworkAddress& address, std::int64_t timeoutNs, void* cancel, std::uintptr_t& socket,
                 std::string& reason);
void CloseLineSocket(std::uintptr_t socket);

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
  // Lets accepted bytes reach the line within CloseDrainBudgetNs, then
  // stops the thread and lets the connection go.
  void Close();

  struct State;

 private:
  NetLine() = default;
  std::unique_ptr<State> state_;
};

}  // namespace zavo::win32
