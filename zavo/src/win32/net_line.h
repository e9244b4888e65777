// A serial line behind a device server on Windows: the TCP connection, and
// the line thread that serves it. A socket has no read interval time-out,
// so bursts are gathered here with the core's BurstGatherer; writes go out
// of the core's WriteQueue at the LinePacer's pace (the line behind the
// server is 9600 baud), with the core's Telnet codec between for rfc2217.
// Only the waiting and the socket calls are Windows'.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port_name.h"
#include "seams.h"
#include "serial_core.h"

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
  // Hands a finished burst of the session to the owner thread.
  using PostBurst = void (*)(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length);
  // Hands the blocks a lost connection dropped to the owner thread.
  using PostDropped = void (*)(void* context, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks);

  struct Owner {
    void* context = nullptr;
    PostBurst post = nullptr;
    PostDropped postDropped = nullptr;
    PostBurst postEcho = nullptr;  // the line's echo of a block written: never a burst
    std::uint64_t session = 0;
    std::atomic<CommState>* state = nullptr;
    const DeliveryBook* book = nullptr;  // reading pauses while the host is this far behind
    LossNote* dropNote = nullptr;        // why a flooding server was let go
  };

  // Connects within kConnectTimeoutNs and starts the line thread. Throws
  // ECommsError with the detail naming host, port and reason. note is set
  // when an rfc2217 server did not set the line.
  static std::unique_ptr<NetLine> Open(const std::string& name, const NetworkAddress& address, const Owner& owner,
                                       std::string& note);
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
