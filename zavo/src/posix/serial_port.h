// The serial component on a termios device: one port, fixed settings
// (9600 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control,
// DTR and RTS raised), a reader thread that gathers bursts and a writer
// thread that owns the output queue.
//
// Received bursts travel to the thread that constructed the component
// through that thread's message loop, so OnReceiveData always runs there,
// never on the reader thread. Closing (also from inside OnReceiveData)
// drops bursts not yet delivered.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fdio.h"
#include "seams.h"

namespace zavo::posix {

// A burst ends after this much silence between two bytes, or at this size.
inline constexpr std::int64_t kBurstSilenceNs = 100'000'000;
inline constexpr std::size_t kBurstMaxBytes = 2048;
// Bytes accepted by Write and not yet on the line.
inline constexpr std::size_t kWriteQueueMaxBytes = 64 * 1024;

// The device behind a port name. "COMn" (n from 1) is the path in the
// environment variable ZAVO_COMn when that is set and not empty, else
// /dev/ttyS<n-1>; any other non-empty name is a path used as it is. The
// empty name gives the empty path, which no port opens under.
std::string DevicePathForPort(const std::string& name);

class PosixComm final : public TComm {
 public:
  // Binds the component to the calling thread's message loop.
  PosixComm();
  ~PosixComm() override;

  void Open() override;
  void Close() override;
  bool Write(const std::uint8_t* data, std::uint16_t length) override;

  [[nodiscard]] bool IsOpen() const { return fd_.valid(); }

 private:
  void ReaderMain(std::uint64_t session);
  void WriterMain();
  bool WriteBlock(const std::vector<std::uint8_t>& block);
  void PostBurst(std::uint64_t session, std::vector<std::uint8_t>& burst);
  void Deliver(std::uint64_t session, const std::vector<std::uint8_t>& burst);
  void ReleasePort();

  ZavoWindow window_ = 0;  // hidden window on the owner thread's loop
  UniqueFd fd_;
  UniqueFd wake_;  // eventfd, made readable to stop both threads
  termios saved_{};
  bool savedValid_ = false;
  std::atomic<std::uint64_t> session_{0};

  std::thread reader_;
  std::thread writer_;

  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writerAccepts_ = false;  // false once stopping or after a write error
  bool stopping_ = false;
};

}  // namespace zavo::posix
