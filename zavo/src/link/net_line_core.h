// A serial line behind a device server, as both backends serve it: the
// opening's wait for the Telnet server, the writer's queue taken at the
// line's pace, Telnet between the socket and the line for rfc2217, the read
// budget, the echo filter and the burst gatherer, and what a lost or
// flooding connection leaves for the owner. The backend owns the socket,
// the thread and the waiting; it hands the core its socket calls and its
// clock through NetIo, so this file never sleeps, reads a clock or touches
// a socket itself.
//
// A backend's line thread takes these steps, in the order of one turn:
// TakeWork (true: the thread is done), Pump while Connected (false: Lose),
// wait at most WaitNs, then either Reconnect when ReconnectDue, or
// ReadAvailable and Expire (false from ReadAvailable: Lose).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port_name.h"
#include "seams.h"
#include "serial_core.h"
#include "telnet.h"

namespace zavo {

// A connected socket as the backend offers it to the core.
class NetIo {
 public:
  // What Send and Receive answer besides a count.
  static constexpr std::ptrdiff_t kWouldBlock = -1;
  static constexpr std::ptrdiff_t kFailed = -2;
  enum class Readable { kYes, kNotYet, kHungUp };

  virtual ~NetIo() = default;
  // What the socket takes now, without waiting.
  virtual std::ptrdiff_t Send(const std::uint8_t* data, std::size_t length) = 0;
  // What the socket holds now, without waiting; 0 when the server closed.
  virtual std::ptrdiff_t Receive(std::uint8_t* data, std::size_t length) = 0;
  // Waits until the socket has bytes, or at most until deadlineNs.
  virtual Readable WaitReadable(std::int64_t deadlineNs) = 0;
  // The backend's monotonic clock, in nanoseconds.
  virtual std::int64_t NowNs() = 0;
};

// Where a network line's results go: the component on the owner thread.
struct NetLineOwner {
  // Hands a finished burst of the session to the owner thread.
  using PostBurst = void (*)(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length);
  // Hands the blocks a lost connection dropped to the owner thread.
  using PostDropped = void (*)(void* context, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks);

  void* context = nullptr;
  PostBurst post = nullptr;
  PostDropped postDropped = nullptr;
  PostBurst postEcho = nullptr;  // the line's echo of a block written: never a burst
  std::uint64_t session = 0;
  std::atomic<CommState>* state = nullptr;
  const DeliveryBook* book = nullptr;  // reading pauses while the host is this far behind
  LossNote* dropNote = nullptr;        // why a flooding server was let go
};

// How a platform's line thread wakes for its timers.
struct NetWaitRules {
  // How long before a burst's end the thread stops sleeping and looks
  // without sleeping, where its sleeps wake late.
  std::int64_t burstEndLeadNs = 0;
  // While the host is behind, how often to look again; negative where the
  // owner wakes the thread when it catches up.
  std::int64_t backlogPollNs = -1;
};

class NetLineCore {
 public:
  NetLineCore(const NetLineOwner& owner, std::string name, const NetworkAddress& address);

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const NetworkAddress& Address() const { return address_; }
  // The opening's failure: the detail names host, port and reason.
  [[noreturn]] void Fail(const char* message, const std::string& reason, std::int32_t code) const;

  // A connection is made: Telnet starts for rfc2217, its offers owed.
  void StartConnection();
  // On the opening thread, after StartConnection: until the Telnet server
  // answered the COM-PORT-OPTION, within kConnectTimeoutNs of startNs and
  // kNegotiateTimeoutNs from now. Line data meanwhile is kept for the line
  // thread, one burst of it at most. Throws ECommsError when the connection
  // is to be given up; answers the opening's note (empty when the line was
  // set, or no Telnet runs).
  std::string AwaitLineSetting(NetIo& io, std::int64_t startNs);

  // The opening stands: writes are taken and the line reads as open, before
  // its thread can tell otherwise ...
  void Opened();
  // ... unless the thread could not start after all.
  void OpeningFailed() { owner_.state->store(CommState::kClosed); }

  // The owner thread's, under the core's lock.
  bool Write(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key);
  [[nodiscard]] std::int64_t QueuedLineNs() const;
  // Close: accepted bytes may still reach the line within CloseDrainBudgetNs.
  void RequestClose(std::int64_t nowNs);

  // The line thread's.
  // Its first step: the budget starts and the opening's data is gathered.
  void Begin(std::int64_t nowNs);
  // Takes the next block once the line is about to be free and sees a
  // close request; true when the thread is done.
  bool TakeWork(std::int64_t nowNs);
  [[nodiscard]] bool Connected() const { return connected_; }
  // Sends Telnet's answers between blocks, then what the socket takes of
  // the current block; false when the connection failed.
  bool Pump(NetIo& io);
  // The socket takes bytes again (after a send that would have blocked).
  void SetWritable() { writable_ = true; }
  // Whether the thread is to wait for the socket's bytes now: not while
  // the host is behind, nor while the read budget holds reading back.
  [[nodiscard]] bool WantsToRead(std::int64_t nowNs) const;
  // Whether the thread has bytes for the socket.
  [[nodiscard]] bool WantsToWrite() const { return haveBlock_ || !toServer_.empty(); }
  // The host is kDeliveryBacklogMaxBytes behind: the socket keeps its bytes.
  [[nodiscard]] bool HostBehind() const;
  // Reads what the socket holds, within the read budget; held tells that
  // the budget left bytes with the network. False when the connection is
  // to be let go (closed, failed, flooding, or owed too many answers).
  bool ReadAvailable(NetIo& io, bool& held);
  // Releases held bytes and ends bursts whose silence came; finished
  // bursts go to the owner.
  void Expire(std::int64_t nowNs);
  // How long the thread may wait; -1 for until something happens.
  [[nodiscard]] std::int64_t WaitNs(std::int64_t nowNs, const NetWaitRules& rules) const;
  // The connection is gone: finished bursts still go out, what never
  // reached the server goes back to the owner, and a new try is due after
  // kReconnectIntervalMs. The backend lets its socket go.
  void Lose(std::int64_t nowNs);
  // Whether to connect again now: not while closing, not before its time.
  [[nodiscard]] bool ReconnectDue(std::int64_t nowNs) const;
  // A try to connect again failed.
  void RetryLater(std::int64_t nowNs);
  // A try succeeded: the line is open again.
  void Reconnected(std::int64_t nowNs);
  // The thread ends: bursts finished still go out.
  void Finish() { PostFinished(); }
  // The thread stopped on a failure of its own (out of memory): the line
  // is lost for good.
  void Stopped() { owner_.state->store(CommState::kLost); }

 private:
  bool Received(NetIo& io, const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs);
  // Sends what the socket takes of bytes without waiting; false when the
  // connection failed.
  bool SendSome(NetIo& io, std::vector<std::uint8_t>& bytes);
  void FeedLine(const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs);
  void TakePieces();
  void PostFinished();
  void Note(const char* reason);
  [[nodiscard]] bool WritingBlock() const { return haveBlock_ && blockDone_ > 0; }

  NetLineOwner owner_;
  std::string name_;  // the port's, for the texts
  NetworkAddress address_;

  mutable std::mutex mutex_;  // guards queue_ and the close request
  WriteQueue queue_;
  bool closing_ = false;
  std::int64_t closeRequestNs_ = 0;

  // The opening's, then the line thread's.
  std::unique_ptr<TelnetCodec> telnet_;
  std::vector<std::uint8_t> toServer_;  // Telnet answers not yet sent
  OpeningData early_;                   // line data that came while the opening waited

  // The line thread's.
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> data_;  // line data out of a Telnet read
  BurstGatherer gatherer_;
  std::vector<BurstGatherer::Burst> finished_;
  EchoFilter echo_;
  std::vector<EchoFilter::Piece> pieces_;
  LinePacer pacer_;
  ReadBudget budget_;
  WriteQueue::Block block_;  // as it goes to the socket: escaped for Telnet
  WriteQueue::Block plain_;  // the block as the line carries it, where Telnet escapes it
  std::size_t blockLineBytes_ = 0;
  std::size_t blockDone_ = 0;
  bool haveBlock_ = false;
  bool blocksWaiting_ = false;
  bool connected_ = true;
  bool writable_ = true;  // false after a send would have blocked, until SetWritable
  std::int64_t retryAtNs_ = 0;
  std::int64_t drainDeadlineNs_ = -1;
};

// The line thread that serves one device server's connection: declared
// once here, defined by each backend's net_line.cpp around a NetLineCore
// with the platform's socket and waits.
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
  // The host caught up: the line thread reads again now.
  void Wake();
  // Lets accepted bytes reach the line within CloseDrainBudgetNs, then
  // stops the thread and lets the connection go.
  void Close();

  struct State;

 private:
  NetLine() = default;
  std::unique_ptr<State> state_;
};

}  // namespace zavo
