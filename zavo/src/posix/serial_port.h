// The serial component on a termios device: one port, fixed settings
// (9600 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control,
// DTR and RTS raised), and one line thread that reads, gathers bursts,
// writes the output queue and, when the device goes away, looks for it
// again. The rules it follows (limits, queue, gatherer, which bursts are
// delivered) are the core's, in serial_core.h.
//
// Received bursts travel to the thread that constructed the component
// through that thread's message loop, so OnReceiveData always runs there,
// never on the line thread. Closing (also from inside OnReceiveData)
// drops bursts not yet delivered.
//
// When the device hangs up, fails or vanishes, the component lets go of it,
// reports CommState::kLost, refuses writes, and tries to open the same port
// name every kReconnectIntervalMs, resolving the name again each time; on
// success it reports kOpen again. Close or a new Open ends the retries.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fdio.h"
#include "port_info.h"
#include "seams.h"
#include "serial_core.h"

namespace zavo::posix {

class PosixComm final : public TComm {
 public:
  // Binds the component to the calling thread's message loop.
  PosixComm();
  ~PosixComm() override;

  void Open() override;
  // Lets bytes already accepted reach the line for their time at 9600 baud
  // (CloseDrainBudgetNs, never more than kCloseDrainMaxNs), then discards
  // the rest and releases the port.
  void Close() override;
  bool Write(const std::uint8_t* data, std::uint16_t length) override;
  [[nodiscard]] CommState State() const override { return state_.load(); }

  [[nodiscard]] bool IsOpen() const { return running_; }

 private:
  struct Device {
    UniqueFd fd;
    termios saved{};
  };
  // Opens path as the port: exclusive, with the line settings. On failure
  // returns false with the cause and the system's error code.
  static bool OpenDevice(const std::string& path, Device& device, PortAvailability& cause, int& error);
  // Gives the device back: output still pending is discarded, then its
  // earlier settings return and both holds are let go.
  static void ReleaseDevice(Device& device);

  void LineMain(std::uint64_t session, std::string name);
  void Deliver(std::uint64_t session, const std::vector<std::uint8_t>& burst);

  ZavoWindow window_ = 0;  // hidden window on the owner thread's loop
  bool running_ = false;   // owner thread only: between Open and Close
  std::atomic<CommState> state_{CommState::kClosed};
  Device device_;  // the line thread's while it runs
  UniqueFd wake_;  // eventfd: new output, or the owner wants the line thread to look at closing_
  DeliveryBook book_;
  std::thread line_;

  std::mutex mutex_;  // guards queue_ and the close request
  WriteQueue queue_;
  bool closing_ = false;
  std::int64_t closeRequestNs_ = 0;
};

}  // namespace zavo::posix
