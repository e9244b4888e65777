// The seams between the portable link logic and the platform it runs on:
// the serial component, the timer, the clocks, the pause and the host's
// window. The POSIX and Win32 backends implement them; the unit tests
// replace them with fakes that record every write and every pause.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "port_info.h"
#include "serial_core.h"
#include "zavo.h"

namespace zavo {

// Raised by TComm::Open. The message is one of the serial component's
// fixed texts, for example "Error opening serial port".
// detail() says more for a person: the port, the device behind it, the
// system's reason and the remedy; empty when the backend knows no more.
// code() is the same reason for a host, a ZAVO_ERROR_ value.
class ECommsError : public std::runtime_error {
 public:
  explicit ECommsError(const char* message, std::string detail = {}, std::int32_t code = ZAVO_ERROR_SYSTEM)
      : std::runtime_error(message), detail_(std::move(detail)), code_(code) {}
  explicit ECommsError(const std::string& message, std::string detail = {}, std::int32_t code = ZAVO_ERROR_SYSTEM)
      : std::runtime_error(message), detail_(std::move(detail)), code_(code) {}
  ECommsError(const char* message, PortFailure failure)
      : ECommsError(message, std::move(failure.detail), failure.code) {}
  ECommsError(const std::string& message, PortFailure failure)
      : ECommsError(message, std::move(failure.detail), failure.code) {}
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] std::int32_t code() const { return code_; }

 private:
  std::string detail_;
  std::int32_t code_;
};

// Called from the handler of a failed opening: throws it again with notes
// (the port map's ignored lines for the port) added to its detail, since a
// mistyped map line explains why the port opened something else.
[[noreturn]] inline void RethrowWithNotes(const ECommsError& failure, const std::string& notes) {
  if (notes.empty()) throw;
  throw ECommsError(failure.what(), failure.detail() + notes, failure.code());
}

// What GetComState reports of an existing link form's port.
enum class CommState { kClosed = ZAVO_STATE_CLOSED, kOpen = ZAVO_STATE_OPEN, kLost = ZAVO_STATE_LOST };

inline constexpr const char* kMsgAlreadyOpened = "This serial port already opened";
inline constexpr const char* kMsgErrorOpening = "Error opening serial port";
inline constexpr const char* kMsgCommBuffer = "Cannot setup comm buffer";
inline constexpr const char* kMsgCreateEvent = "Unable to create event";
inline constexpr const char* kMsgReadThread = "Unable to create read thread";
inline constexpr const char* kMsgWriteThread = "Unable to create write thread";

// The serial component. Settings are fixed (9600 8N1, raw, no flow control,
// DTR and RTS raised); only the port name changes.
//
// Contract every backend keeps:
// - Open takes the named port exclusively, applies the settings and starts
//   receiving; it throws ECommsError on failure and leaves the port closed.
// - Close stops receiving, drops output not yet written and releases the
//   port. It is harmless when the port is not open.
// - Write copies the bytes into the writer's queue and answers at once: true
//   when queued, false when the port is closed, length is 0 or the block
//   would wait longer than kWriteQueueMaxLineNs. Replies go out ahead of
//   ordinary blocks still waiting; within a class blocks go out in order,
//   each completely, and the writer hands the device no more than about one
//   frame ahead of the line (serial_core.h). A block written with a replace
//   key takes the place of the waiting block of its class that has the same
//   key (WriteQueue::Push).
// - When the line is lost, the blocks still waiting are dropped; the
//   backend hands them to OnWriteDropped, once per loss, on the owner
//   thread through its message loop, as it does received bursts (none after
//   Close).
// - OnReceiveData is called once per burst (at most 2048 bytes, ended by more
//   than 100 ms of silence) on the thread that created the component, from
//   its message loop. The buffer is valid only during the call. Backends call
//   a copy of the handler, so the handler may close or even destroy the
//   component.
// - OnEcho is called, the same way, with the line's echo of a block the
//   component wrote (EchoFilter in serial_core.h): bytes that never reach
//   OnReceiveData and never count as a burst.
class TComm {
 public:
  using ReceiveHandler = std::function<void(TComm* sender, const std::uint8_t* buffer, std::uint16_t length)>;
  using DroppedHandler = std::function<void(TComm* sender, const std::vector<WriteQueue::Block>& blocks)>;

  TComm() = default;
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;
  virtual ~TComm() = default;

  std::string CommName = "COM2";
  ReceiveHandler OnReceiveData;
  DroppedHandler OnWriteDropped;
  ReceiveHandler OnEcho;

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass = WriteClass::kOrdinary,
                     ReplaceKey key = kNoReplaceKey) = 0;
  // Safe to call from any thread at any time, also while the owner closes
  // or opens the port.
  [[nodiscard]] virtual CommState State() const { return CommState::kClosed; }
  // What the last successful Open has to say all the same, for
  // GetComErrorDetail, e.g. that a device server did not set the line;
  // empty when nothing. Owner thread.
  [[nodiscard]] virtual std::string OpenNote() const { return {}; }
  // Why the component last let go of a connection that had not failed (a
  // device server flooding it), since the last Open; empty when it never
  // did. Safe to call from any thread at any time.
  [[nodiscard]] virtual std::string DropNote() const { return {}; }
  // The line time of what the writer's queue holds and has not yet handed
  // to the device; 0 when nothing waits. Owner thread.
  [[nodiscard]] virtual std::int64_t QueuedLineNs() const { return 0; }

  // What a wait for a received burst came to.
  enum class BurstWait : std::uint8_t {
    kUnsupported,  // this component cannot wait so: the caller sleeps instead
    kDeadline,     // the deadline passed, nothing was delivered
    kDelivered,    // one burst went to OnReceiveData, before the deadline
  };
  // Owner thread, for the link form's pauses inside a host's call: waits
  // until deadlineNs on the monotonic clock or until a received burst is
  // ready, and delivers that burst here, through OnReceiveData, ahead of
  // its turn in the message loop. The loop's own turn for it then finds
  // nothing: every burst is delivered once, in the order received, and
  // bursts of an earlier opening are dropped as the loop drops them. The
  // component never calls this itself; the caller stops calling it while
  // a delivery it made is still being handled.
  virtual BurstWait AwaitBurst(std::int64_t /*deadlineNs*/) { return BurstWait::kUnsupported; }

  // The monotonic time the burst being delivered ended on the line (the
  // component saw its closing silence), for OnReceiveData to read;
  // kNoBurstEnd when the component cannot tell, and the handler's own
  // moment counts then.
  static constexpr std::int64_t kNoBurstEnd = INT64_MIN;
  [[nodiscard]] std::int64_t BurstEndNs() const { return burstEndNs_; }

 protected:
  // Calls a copy of OnReceiveData with a burst that ended at endNs.
  void DeliverBurst(const std::uint8_t* data, std::uint16_t length, std::int64_t endNs) {
    const ReceiveHandler handler = OnReceiveData;
    if (!handler) return;
    burstEndNs_ = endNs;
    handler(this, data, length);
  }

 private:
  std::int64_t burstEndNs_ = kNoBurstEnd;
};

// A repeating timer whose expiry arrives through the owner thread's message
// loop. Enabling a stopped timer starts a fresh period; enabling a running
// one changes nothing. Disabling from inside OnTimer is allowed.
class TTimer {
 public:
  TTimer() = default;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  virtual ~TTimer() = default;

  std::function<void()> OnTimer;

  virtual void SetInterval(std::uint32_t ms) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  [[nodiscard]] virtual bool Enabled() const = 0;
};

class TapHub;

// A tap's endpoint, serving the clients of one hub from a thread of its
// own. Destroying it turns its clients away and removes it.
class TapEndpoint {
 public:
  TapEndpoint() = default;
  TapEndpoint(const TapEndpoint&) = delete;
  TapEndpoint& operator=(const TapEndpoint&) = delete;
  virtual ~TapEndpoint() = default;
};

// Everything else the link form needs of its platform.
class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // Both are created on the link form's thread, which then runs their events.
  virtual std::unique_ptr<TComm> CreateComm() = 0;
  virtual std::unique_ptr<TTimer> CreateTimer() = 0;

  // Local date and time: days since 1899-12-30, the fraction the time of
  // day, millisecond resolution.
  virtual double Now() = 0;
  // A clock that never steps, in nanoseconds from an arbitrary origin.
  virtual std::int64_t MonotonicNs() = 0;
  // Blocks the calling thread for ms milliseconds.
  virtual void Sleep(std::uint32_t ms) = 0;
  // True once the process has begun to end. Its other threads are gone and
  // the system reclaims what is left, so nothing is torn down then.
  virtual bool ProcessEnding() { return false; }
  // Synchronous notification of the host window; a destroyed window is
  // skipped.
  virtual void SendMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) = 0;
  // The tap's endpoint for port name, serving hub; null where there is none
  // (or it could not be made safely), and then why says why not when there
  // is something a person can mend.
  virtual std::unique_ptr<TapEndpoint> OpenTap(const std::string& /*portName*/, TapHub& /*hub*/, std::string& /*why*/) {
    return nullptr;
  }
};

// The backend's platform, chosen by the build.
Platform& DefaultPlatform();

}  // namespace zavo
