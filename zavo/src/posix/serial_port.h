// The serial component on a termios device: one port, fixed settings
// (9600 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control,
// DTR and RTS raised), and one line thread that reads, gathers bursts,
// writes the output queue and, when the device goes away, looks for it
// again. The rules it follows (limits, queue, gatherer, which bursts are
// delivered) are the core's, in serial_core.h.
//
// Received bursts, and the line's echo of what the component wrote, travel
// to the thread that constructed the component through that thread's
// message loop, so OnReceiveData and OnEcho always run there,
// never on the line thread. Closing (also from inside OnReceiveData)
// drops bursts not yet delivered.
//
// When the device hangs up, fails or vanishes, the component lets go of it,
// reports CommState::kLost, refuses writes, and tries to open the same
// device path every kReconnectIntervalMs; on success it reports kOpen
// again. The path is taken from the port name once, at Open, on the owner
// thread (so a host's setenv never races the line thread); the kernel
// follows a by-id link to the adapter's new node when it is opened again.
// Close or a new Open ends the retries. An open, idle line wakes nobody:
// a node removed without a hang-up is noticed through a watch on its
// folder, not by polling.
//
// A port name that maps to tcp://HOST:PORT or rfc2217://HOST:PORT is a
// line behind a device server, served by a NetLine (net_line.h) that posts
// its bursts to the same loop; a dropped or refused connection is tried
// again every kReconnectIntervalMs like a lost device.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fdio.h"
#include "net_line.h"
#include "port_info.h"
#include "port_name.h"
#include "seams.h"
#include "serial_core.h"
#include "uucp_lock.h"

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
  bool Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass = WriteClass::kOrdinary,
             ReplaceKey key = kNoReplaceKey) override;
  [[nodiscard]] CommState State() const override { return state_.load(); }
  [[nodiscard]] std::int64_t QueuedLineNs() const override;
  // Takes the oldest ready burst ahead of its closure in the loop.
  BurstWait AwaitBurst(std::int64_t deadlineNs) override;

  [[nodiscard]] std::string OpenNote() const override { return note_; }
  [[nodiscard]] std::string DropNote() const override { return dropNote_.Text(); }

  [[nodiscard]] bool IsOpen() const { return running_; }

 private:
  // Open itself; Open adds the port map's ignored lines to a failure.
  void OpenMapped();
  // Opens a device server's line in place of the tty.
  void OpenNetwork(const std::string& name, const std::string& device, const NetworkAddress& address);
  // The network line's results, posted as the tty's are.
  static void PostNetBurst(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length);
  static void PostNetDropped(void* context, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks);
  static void PostNetEcho(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length);
  // Posts a finished burst of the session unless the delivery rules hold it back.
  void PostBurst(std::uint64_t session, std::vector<std::uint8_t>&& bytes, std::int64_t endNs);
  // The line thread, or the network line, takes up reading again.
  void Wake();

  // Where the tty is.
  struct Target {
    std::string name;  // the port's, for the texts
    std::string path;
    std::string lockFolder;  // where the tty's lock files are, read at Open like the path
  };
  struct Device {
    UniqueFd fd;
    termios saved{};
    UucpLock lock;
  };
  // The tty's opening steps: the device, then the line thread.
  void OpenTtyLine(const std::string& name, const std::string& path);
  void StartLine(const Target& target);
  // Opens the target's tty as the port: exclusive, locked, with the line
  // settings. On failure returns false with the cause and the system's
  // error code.
  static bool OpenDevice(const Target& target, Device& device, PortAvailability& cause, int& error);
  // Gives the device back: output still pending is discarded, then its
  // earlier settings return, the holds are let go and the lock files
  // removed.
  static void ReleaseDevice(Device& device);
  // Bytes the device holds and has not sent; 0 where it cannot tell.
  static std::size_t DeviceOutput(const Device& device);

  // What the line thread keeps between its steps.
  struct Line;
  // The line thread and its steps, in the order one turn takes them.
  void LineMain(std::uint64_t session, Target target);
  // Under the lock: sees a close request and, when the line is about to be
  // free, takes the next block. Answers whether the thread is done.
  bool TakeWork(Line& line);
  // How long the turn may sleep; -1 for until something happens.
  std::int64_t WaitNs(const Line& line) const;
  // Waits in ppoll for the device, the wake descriptor and the node watch.
  void Wait(Line& line, std::int64_t waitNs);
  // While the device is away: open it again when its time has come.
  void Reconnect(Line& line);
  // A turn on a connected line: reads, writes and ends bursts; false when
  // the device is gone.
  bool ServeDevice(Line& line);
  bool WriteBlock(Line& line);
  // Line data, through the echo filter to the gatherer; an echo found goes
  // to the owner thread at once.
  void FeedLine(Line& line, const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs);
  // Takes what the echo filter decided: data to the gatherer, echo posted.
  void TakePieces(Line& line);
  // Bursts that ended go to the owner thread.
  void PostFinished(Line& line);
  // The device went away: drop what it can never send and look for it.
  void LoseDevice(Line& line);
  // A finished burst waiting for the owner thread, and when it ended.
  struct ReadyBurst {
    std::uint64_t session = 0;
    std::vector<std::uint8_t> bytes;
    std::int64_t endNs = 0;
  };
  // The loop's turn for one posted burst: the oldest still ready, which is
  // the one posted unless a pause took it first (then a later one, or none).
  void DeliverNext();
  // Hands a burst to the handler unless the delivery rules drop it; true
  // when the handler saw it.
  bool Deliver(const ReadyBurst& burst);
  // Close: the bursts no closure or pause took go uncounted.
  void DropReady();
  // On the owner thread: the blocks a lost line dropped go to OnWriteDropped.
  void DeliverDropped(std::uint64_t session, const std::vector<WriteQueue::Block>& blocks);
  void DeliverEcho(std::uint64_t session, const std::vector<std::uint8_t>& echo);

  ZavoWindow window_ = 0;         // hidden window on the owner thread's loop
  std::string note_;              // owner thread: what the last Open has to say though it succeeded
  LossNote dropNote_;             // why the network line let go of a connection
  std::unique_ptr<NetLine> net_;  // instead of the tty's line thread for a device server
  bool running_ = false;          // owner thread only: between Open and Close
  std::atomic<CommState> state_{CommState::kClosed};
  Device device_;  // the line thread's while it runs
  UniqueFd wake_;  // eventfd: new output, or the owner wants the line thread to look at closing_
  DeliveryBook book_;
  std::thread line_;

  // Bursts posted to the owner thread, in the order received. Each has a
  // closure in the loop; a pause of the link form may take it earlier.
  std::mutex readyMutex_;
  std::condition_variable readyChanged_;
  std::deque<ReadyBurst> ready_;

  mutable std::mutex mutex_;  // guards queue_ and the close request
  WriteQueue queue_;
  bool closing_ = false;
  std::int64_t closeRequestNs_ = 0;
};

}  // namespace zavo::posix
