// The serial component on the Windows comm API: the port opened for
// overlapped I/O, a reader thread that gathers bursts and posts them to a
// message-only window of the creating thread, and a writer thread that sends
// the queued blocks (replies first) at the line's pace. The line's echo of
// those blocks is taken out of each burst (EchoFilter) and posted as echo.
//
// When the device goes away under an open port (a USB adapter pulled out, a
// hub resetting), the reader releases the handle and opens the same port
// name again every 500 ms with the same settings until it is back, or until
// the port is closed. Writes are refused meanwhile.
//
// A port name that maps to tcp://HOST:PORT or rfc2217://HOST:PORT (read
// from ZAVO_COMn as on POSIX) is a line behind a device server, served by
// a NetLine (net_line.h) that posts its bursts to the same window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "message_window.h"
#include "net_line.h"
#include "port_open.h"
#include "seams.h"
#include "serial_core.h"
#include "win32.h"

namespace zavo::win32 {

class Win32Comm final : public TComm {
 public:
  Win32Comm();
  ~Win32Comm() override;

  void Open() override;
  void Close() override;
  bool Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass = WriteClass::kOrdinary,
             ReplaceKey key = kNoReplaceKey) override;
  [[nodiscard]] CommState State() const override { return state_.load(); }
  [[nodiscard]] std::int64_t QueuedLineNs() const override;
  [[nodiscard]] std::string OpenNote() const override { return note_; }
  // Takes the oldest ready burst ahead of its message in the loop.
  BurstWait AwaitBurst(std::int64_t deadlineNs) override;
  [[nodiscard]] std::string DropNote() const override { return dropNote_.Text(); }

  struct Line;
  struct Ready;

 private:
  // Open itself; Open adds the port map's ignored lines to a failure.
  void OpenMapped();
  // Its two kinds of line: a device server's, or a COM port's.
  void OpenNetwork(const std::string& device, const NetworkAddress& address);
  void OpenPort(const std::string& device);
  static void OnMessage(void* context, UINT message, WPARAM wParam, LPARAM lParam);
  static void PostNetBurst(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length);
  static void PostNetDropped(void* context, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks);
  static void PostNetEcho(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length);
  void DropPendingBursts();
  // Hands the oldest ready burst to the handler unless the delivery rules
  // drop it: kDelivered when the handler saw it, kDeadline when it was
  // dropped, kUnsupported when none was ready.
  BurstWait DeliverNext();

  MessageWindow window_;
  std::unique_ptr<Line> line_;    // null while the port is closed
  std::unique_ptr<NetLine> net_;  // instead of line_ for a device server
  std::string note_;
  LossNote dropNote_;  // why a device server's connection was let go
  DeliveryBook book_;  // outlives every Line: bursts still posted are taken here
  // Bursts posted to the window, in the order received; the message only
  // says one is ready, so a pause of the link form may take it first.
  std::unique_ptr<Ready> ready_;
  // Kept here, not in the Line, so that any thread may read it while the
  // owner closes the port.
  std::atomic<CommState> state_{CommState::kClosed};
};

}  // namespace zavo::win32
