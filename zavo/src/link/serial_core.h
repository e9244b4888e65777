// The bookkeeping every serial backend shares: the limits of the line, the
// writer's queue, the burst gatherer, the delivery rules (which bursts of
// an earlier opening are dropped, and how short bursts coalesce), the
// close-drain budget and the timer's enable rule.
//
// None of these classes sleeps, reads a clock or touches a device, and only
// LossNote, which any thread may read, locks.
// A backend owns the threads, the handles and the waiting: it guards each
// object with its own lock where two threads share it, and passes in the
// time from its clock. That keeps one set of rules for POSIX and Win32 and
// lets the unit tests drive them with a scripted clock.
//
// How a backend uses them (the POSIX component is the worked example):
// - Open: WriteQueue::Reopen, LinePacer::Reset, DeliveryBook::NewSession,
//   BurstGatherer::Drop.
// - Write (owner thread): WriteQueue::Push under the queue's lock; wake the
//   writer when it answers true.
// - Writer thread: wait until LinePacer::NsUntilHandOff says the line is
//   about to be free, then WriteQueue::TakeNext (replies first), write the
//   block completely, LinePacer::HandedOff, then WriteQueue::Finished(ok).
//   A failed block makes the queue refuse until the next Reopen. Taking
//   the block only then keeps the device's own buffer down to about one
//   frame, so a reply written meanwhile still goes first.
// - Writer thread, as a block's first bytes go to the device:
//   EchoFilter::Arm with the block as the line carries it and the time its
//   last byte leaves (LinePacer::FreeAtNs once handed off).
// - Reader thread: every chunk read goes first through EchoFilter::Feed
//   with the time it arrived; its data pieces go to BurstGatherer::Feed
//   with their own arrival time, its echo pieces are posted to the owner
//   as echo, outside the DeliveryBook. While EchoFilter::Holding, the
//   gatherer is not expired (the held bytes may still extend its burst);
//   wait at most EchoFilter::NsUntilRelease before calling
//   EchoFilter::Expire, and otherwise at most BurstGatherer::NsUntilEnd
//   before calling BurstGatherer::Expire. (The Windows serial component
//   asks the driver instead: its 100 ms read interval time-out ends a read
//   after the same silence, and a read holds at most kBurstMaxBytes; it
//   feeds each read to EchoFilter with the time the burst began and
//   flushes it, since the silence ended any echo. A device without such a
//   time-out gathers with BurstGatherer on either platform.) Each finished
//   burst goes to DeliveryBook::Admit and is posted to the owner thread only when admitted (a burst that
//   cannot be posted after all is handed back with DeliveryBook::Take).
//   While DeliveryBook::Backlogged, stop reading the device.
// - Owner thread, per posted burst: DeliveryBook::Take decides whether the
//   handler sees it; when that ends the backlog, wake the reader.
// - Close: WriteQueue::StopAccepting, wait for the writer while
//   WriteQueue::Bytes() > 0 and CloseDrainBudgetNs has not passed, then
//   WriteQueue::Discard, DeliveryBook::NewSession and release the device.
// - Line lost: BurstGatherer::Drop, WriteQueue::Discard (writes refused
//   until Reopen), and retry opening every kReconnectIntervalMs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "line_rules.h"
#include "zavo.h"

namespace zavo {

// The limits of the library's own queues and waits (the line's own rules
// are in line_rules.h). Two short bursts waiting together do the same work:
// each makes the link form resend its displays.
// How long a write may have to wait for the line before it is refused: the
// line time of what waits ahead of it and of itself. A reply waits only
// behind other replies; a display or resend behind everything. Three
// seconds hold 2880 bytes: a round of 48 Displays, or a reply to every
// keypad of a busy counter many times over, while a line that stops taking
// bytes refuses within seconds instead of queueing a minute of stale frames.
inline constexpr std::int64_t kWriteQueueMaxLineNs = 3'000'000'000;
// The writer hands the device its next block once what it handed before
// has at most this much line time left, so the device never holds more
// than about one frame: a reply then waits behind at most that frame.
inline constexpr std::int64_t kHandOffLeadNs = 2'000'000;
// Received bytes posted to the owner's thread and not yet handled. Past
// this the line thread stops reading and leaves the bytes to the device,
// instead of queueing without end for a host that has fallen behind; at
// 9600 baud this much is over a minute of a busy line.
inline constexpr std::size_t kDeliveryBacklogMaxBytes = std::size_t{64} * 1024;
// Close waits at most this long for accepted bytes to reach the line ...
inline constexpr std::int64_t kCloseDrainMaxNs = 250'000'000;
// ... and gives the writer this much beyond their time on the line, for
// its own wake-up and the device's start. A loaded counter PC can wake the
// writer tens of milliseconds late; Close returns as soon as the bytes are
// out, so the slack costs nothing when the line keeps up.
inline constexpr std::int64_t kCloseDrainSlackNs = 50'000'000;
// A two-wire line that hears its own transmitter hands back what the
// library wrote: at once for a UART, after up to the 16 ms latency timer
// for a USB adapter, plus the network's delay for a device server. Bytes
// that repeat a block in order no later than this after the block's line
// time are its echo (ZAVO_ECHO_WINDOW_MS in zavo.h).
inline constexpr std::int64_t kEchoWindowNs = std::int64_t{ZAVO_ECHO_WINDOW_MS} * 1'000'000;

// A line behind a device server on the network.
// Opening gives up after this long, the name lookup included, so the
// host's thread waits less than 2 s for a server that refuses or does not
// answer (the rest of the 2 s is the opening's own work) ...
inline constexpr std::int64_t kConnectTimeoutNs = 1'800'000'000;
// ... and of that, waits at most this long for a Telnet server's answer to
// the COM-PORT-OPTION, so that the opening can tell whether it set the line.
inline constexpr std::int64_t kNegotiateTimeoutNs = 500'000'000;
// TCP keepalive: a quiet line is probed after this many seconds, then once
// a second, and given up after this many unanswered probes: a server that
// died without closing is noticed within 15 s.
inline constexpr int kKeepAliveIdleS = 5;
inline constexpr int kKeepAliveIntervalS = 1;
inline constexpr int kKeepAliveProbes = 10;

// What a device server may make the library read and hold. The line
// behind it carries 960 bytes a second; nothing a keypad or an evaluator
// sends needs more, so a peer far above that is no line.
// While the opening waits for the Telnet server's answer, at most one
// burst of line data is kept; the rest is dropped, as a line whose receiver
// overran drops it.
inline constexpr std::size_t kOpeningKeepBytes = kBurstMaxBytes;
// Reading from a device server takes at most this many bytes a second,
// Telnet's commands included: sixteen times what the line carries ...
inline constexpr std::int64_t kNetReadByteNs = kLineByteNs / 16;
// ... and at most this much at once above that pace, for a server that
// hands over what it held while the network stalled ...
inline constexpr std::size_t kNetReadBurstBytes = std::size_t{64} * 1024;
// ... in reads of at least this much while the cap holds reading back, so
// a flood costs a few wake-ups a second, not a core.
inline constexpr std::size_t kNetReadPieceBytes = 512;
// A peer that keeps reading held at the cap this long is dropped: the
// connection is let go like a lost line, and tried again.
inline constexpr std::int64_t kNetFloodNs = 10'000'000'000;

// How long Close lets bytes already accepted go out: their time on the line
// at 9600 baud and kCloseDrainSlackNs, never more than kCloseDrainMaxNs;
// nothing when none are pending.
std::int64_t CloseDrainBudgetNs(std::size_t pendingBytes);

// Which of the writer's two lines a block joins. The link form's answers
// to the keypads (acknowledgement, call confirm, cleared-number answers)
// are replies: a keypad waits for them, and repeats its call when they are
// late. Everything else (the host's displays and prompts, resends) is
// ordinary.
enum class WriteClass : std::uint8_t { kOrdinary, kReply };

// What a block stands for, so that a newer one of the same kind can take
// its place while it waits: a display's copy k for one keypad address, say.
// The queue compares keys only; the link form chooses them. kNoReplaceKey
// never matches.
using ReplaceKey = std::uint32_t;
inline constexpr ReplaceKey kNoReplaceKey = 0;

// The writer's queue: replies go out ahead of ordinary blocks still
// waiting; within each class blocks go out in the order accepted, each
// completely, and a block already taken is never split. The bound is in
// line time (kWriteQueueMaxLineNs) and counts the block the writer is
// working on. A block pushed with a replace key takes the place of the
// waiting block of its class with the same key, so the newest data goes
// out where the older would have; a block already taken is never touched.
// Not thread-safe.
class WriteQueue {
 public:
  using Block = std::vector<std::uint8_t>;

  // Empties the queue and accepts writes again (a new opening of the port).
  void Reopen();
  // Accepts a copy of the bytes, or answers false: not accepting, length 0,
  // or the block would wait longer than the bound. With a replace key that
  // a waiting block of the same class holds, the bytes replace that
  // block's in place (within the bound, which then counts the difference
  // only). Throws only std::bad_alloc.
  bool Push(const std::uint8_t* data, std::size_t length, WriteClass writeClass = WriteClass::kOrdinary,
            ReplaceKey key = kNoReplaceKey);
  // Moves the next block into block for the writer, the oldest reply first;
  // false when none waits or a block is already being written.
  bool TakeNext(Block& block);
  // The writer's verdict on the block it took: written completely or not.
  // A failure refuses every later write and drops what waits, until Reopen;
  // the blocks dropped are appended to dropped when it is given.
  void Finished(bool written, std::vector<Block>* dropped = nullptr);
  // Refuses new writes but keeps what waits (a close that drains).
  void StopAccepting() { accepting_ = false; }
  // Refuses new writes and drops what waits; a block being written still
  // counts until Finished. Given dropped, the blocks that waited are
  // appended to it in the order they would have gone out (the line was
  // lost: the owner learns what never reached it).
  void Discard(std::vector<Block>* dropped = nullptr);
  // Accepted bytes not yet handed to the device.
  [[nodiscard]] std::size_t Bytes() const { return replyBytes_ + ordinaryBytes_ + inFlight_; }

 private:
  struct Waiting {
    Block bytes;
    ReplaceKey key = kNoReplaceKey;
  };
  std::deque<Waiting> replies_;
  std::deque<Waiting> ordinary_;
  std::size_t replyBytes_ = 0;
  std::size_t ordinaryBytes_ = 0;
  std::size_t inFlight_ = 0;
  bool writing_ = false;
  bool accepting_ = false;
};

// The writer's count of the line: what it handed to the device goes out at
// 9600 baud, one byte every kLineByteNs, whether the device is a UART, an
// adapter that buffers kilobytes or a pseudo-terminal that takes all at
// once. Not thread-safe; the writer thread owns it.
class LinePacer {
 public:
  // A new opening: the line is idle.
  void Reset() { freeAtNs_ = kIdle; }
  // The writer handed bytes to the device at nowNs.
  void HandedOff(std::size_t bytes, std::int64_t nowNs);
  // How long after nowNs the writer may hand over its next block: 0 when
  // what it handed before ends within kHandOffLeadNs. deviceBytes is what
  // the device reports it still holds, where it can tell (0 otherwise); the
  // longer of the two counts.
  [[nodiscard]] std::int64_t NsUntilHandOff(std::int64_t nowNs, std::size_t deviceBytes = 0) const;
  // When the line will have sent all it was handed.
  [[nodiscard]] std::int64_t FreeAtNs() const { return freeAtNs_; }

 private:
  static constexpr std::int64_t kIdle = INT64_MIN / 2;
  std::int64_t freeAtNs_ = kIdle;  // when the line has sent all it was handed
};

// Gathers received bytes into bursts: a burst ends when more than
// kBurstSilenceNs pass after its last byte, or at kBurstMaxBytes. Times are
// from a monotonic clock, in nanoseconds. Not thread-safe; the reader
// thread owns it.
class BurstGatherer {
 public:
  using Burst = std::vector<std::uint8_t>;

  // Adds bytes that arrived at nowNs. Bursts that end on the way (the one
  // gathered so far, when silence already ended it; every one filled to
  // kBurstMaxBytes) are appended to finished, in order.
  void Feed(const std::uint8_t* data, std::size_t length, std::int64_t nowNs, std::vector<Burst>& finished);
  // Appends the burst gathered so far to finished if silence has ended it
  // by nowNs; answers whether it did.
  bool Expire(std::int64_t nowNs, std::vector<Burst>& finished);
  // How long after nowNs the burst gathered so far ends if nothing more
  // arrives (0 when it already has); negative when nothing is gathered.
  [[nodiscard]] std::int64_t NsUntilEnd(std::int64_t nowNs) const;
  // Forgets a half-gathered burst (the line dropped, or the port closes).
  void Drop() { burst_.clear(); }

 private:
  Burst burst_;
  std::int64_t lastByteNs_ = 0;
};

// Tells the line's echo of the library's own bytes from what the devices
// send. Every block the writer hands the device is armed until kEchoWindowNs
// after its last byte left; received bytes that repeat the oldest armed
// block in order are held, and once the whole block came back they are its
// echo. Any other byte releases what was held as data, whole and in order,
// and matching starts again at that byte, so a frame that only begins like
// the library's own is kept, and noise ahead of an echo does not hide it.
// A block whose echo never came expires, and bytes still held then are
// released as data. When a later armed block's echo begins, the older ones
// lost theirs: echoes come back in the order the blocks went out.
// With nothing armed every chunk passes as it came. Not thread-safe: the
// backend guards it where its writer and reader are different threads.
class EchoFilter {
 public:
  struct Piece {
    std::vector<std::uint8_t> bytes;
    std::int64_t arrivedNs = 0;  // data: when its bytes arrived (the first chunk's time)
    bool echo = false;
  };

  // The writer hands the device data, whose last byte leaves the line at
  // lineEndNs. Blocks long expired go then, unless bytes are held for
  // them, so a line that never answers keeps no list. Throws only
  // std::bad_alloc.
  void Arm(const std::uint8_t* data, std::size_t length, std::int64_t lineEndNs);
  // Bytes that arrived at nowNs; what is decided goes to out, in line order
  // (data pieces keep the time their bytes arrived).
  void Feed(const std::uint8_t* data, std::size_t length, std::int64_t nowNs, std::vector<Piece>& out);
  // Drops the blocks expired by nowNs, releasing what was held for them.
  void Expire(std::int64_t nowNs, std::vector<Piece>& out);
  // Releases what is held as data: the burst it belongs to ended in
  // silence, and an echo never pauses that long within a block.
  void Flush(std::vector<Piece>& out);
  // True when a chunk arriving at nowNs would pass untouched: nothing
  // armed is still in its window and nothing is held.
  [[nodiscard]] bool PassesThrough(std::int64_t nowNs) const;
  // Bytes wait for the rest of an echo.
  [[nodiscard]] bool Holding() const { return !held_.empty(); }
  // How long after nowNs the held bytes are released if nothing more
  // arrives (0 when due); negative when nothing is held.
  [[nodiscard]] std::int64_t NsUntilRelease(std::int64_t nowNs) const;
  // Forgets every armed block and what is held (the line dropped, the port
  // closes or opens).
  void Drop();

 private:
  struct Armed {
    std::vector<std::uint8_t> bytes;
    std::int64_t expiresNs = 0;
  };
  struct Held {
    std::uint8_t byte;
    std::int64_t arrivedNs;
  };
  void Release(std::vector<Piece>& out);
  void Pass(const std::uint8_t* data, std::size_t length, std::int64_t nowNs, std::vector<Piece>& out);
  // Whether the held bytes and then byte begin armed block i.
  [[nodiscard]] bool Continues(std::size_t i, std::uint8_t byte) const;
  void Take(std::uint8_t byte, std::int64_t nowNs, std::vector<Piece>& out);

  std::deque<Armed> armed_;
  std::vector<Held> held_;  // matching armed_.front() so far
};

// Which posted bursts the owner thread hands to the receive handler.
// Every opening and closing starts a new session; a burst posted in an
// earlier one is dropped. A burst under kShortBurstBytes is not posted
// while another short one of the same session is posted and not yet taken,
// since its delivery would do the same work again. Bursts of
// kShortBurstBytes or more are always admitted. It also counts the bytes
// admitted and not yet taken, so the reader can stop reading while the
// owner is kDeliveryBacklogMaxBytes behind. Thread-safe: the reader thread
// admits, the owner thread takes and starts sessions.
class DeliveryBook {
 public:
  // Starts a new session and returns it; bursts of earlier ones are dropped.
  std::uint64_t NewSession();
  [[nodiscard]] std::uint64_t Session() const { return session_.load(); }

  // Reader side, before posting a finished burst of length bytes gathered
  // in session: false when it is not to be posted.
  bool Admit(std::uint64_t session, std::size_t length);
  // Owner side, when a posted burst comes up: true when the handler is to
  // see it. A short burst taken lets the next one be admitted, also when
  // its session has ended.
  // Every admitted burst is taken exactly once, also one that could not be
  // posted after all.
  bool Take(std::uint64_t session, std::size_t length);
  // True while the owner is at least kDeliveryBacklogMaxBytes behind.
  [[nodiscard]] bool Backlogged() const { return backlog_.load() >= kDeliveryBacklogMaxBytes; }

 private:
  std::atomic<std::uint64_t> session_{1};
  // The session of the short burst posted and not yet taken; 0 for none.
  std::atomic<std::uint64_t> shortPosted_{0};
  std::atomic<std::size_t> backlog_{0};
};

// Line data that arrived while the opening waited for a device server:
// the first kOpeningKeepBytes are kept, with the time the last of them
// came, for the line thread to gather first; the rest is dropped. Not
// thread-safe; the opening owns it, then the line thread.
class OpeningData {
 public:
  void Add(const std::uint8_t* data, std::size_t length, std::int64_t nowNs);
  void Clear();
  [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  [[nodiscard]] std::int64_t LastNs() const { return lastNs_; }
  // Line data that did not fit and was dropped.
  [[nodiscard]] std::size_t Dropped() const { return dropped_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t lastNs_ = 0;
  std::size_t dropped_ = 0;
};

// How much the reader of a device server's connection may take: a cap of
// one byte every kNetReadByteNs, of which up to kNetReadBurstBytes may come
// at once; while the cap is reached, reads wait for kNetReadPieceBytes and
// the peer's further bytes stay with the network. A peer read at half the
// cap or more in every second for kNetFloodNs is flooding: that is eight
// times what the line carries, for longer than any buffer a device server
// hands over after a stall. Times are monotonic nanoseconds. Not
// thread-safe; the reader owns it.
class ReadBudget {
 public:
  // A new connection: the whole burst may be read.
  void Reset(std::int64_t nowNs);
  // How many bytes the next read may take at nowNs: 0 while the cap holds
  // reading back.
  [[nodiscard]] std::size_t Allowance(std::int64_t nowNs) const;
  // How long after nowNs Allowance is no longer 0; 0 when it is not now.
  [[nodiscard]] std::int64_t NsUntilAllowed(std::int64_t nowNs) const;
  // A read at nowNs took bytes (at most Allowance).
  void Took(std::size_t bytes, std::int64_t nowNs);
  // Whether the peer has been read that fast for kNetFloodNs by nowNs.
  [[nodiscard]] bool Flooding() const;

 private:
  // When the reads so far would be paid for at the cap: the bucket is full
  // at or before it.
  std::int64_t paidNs_ = 0;
  std::int64_t secondStartNs_ = 0;  // the second whose reads are being counted
  std::size_t secondBytes_ = 0;
  std::int64_t fastSeconds_ = 0;  // seconds in a row read at half the cap or more
};

// Why the component let a connection go that had not failed (a flooding
// peer), for GetComErrorDetail: empty when nothing. The line thread sets
// it, any thread reads it.
class LossNote {
 public:
  void Set(std::string text);
  void Clear() { Set({}); }
  [[nodiscard]] std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The enable rule of the link form's timer, for the backends' timers:
// enabling a stopped timer starts a fresh period, enabling a running one
// changes nothing, a new interval restarts a running timer, and an interval
// of 0 leaves an enabled timer that never fires.
class TimerEnableRule {
 public:
  struct Change {
    bool stop = false;   // stop the system timer now running
    bool start = false;  // then start one with Interval()
  };

  Change SetEnabled(bool enabled);
  Change SetInterval(std::uint32_t ms);

  [[nodiscard]] bool Enabled() const { return enabled_; }
  [[nodiscard]] std::uint32_t Interval() const { return interval_; }

 private:
  bool enabled_ = false;
  bool running_ = false;  // a system timer exists
  std::uint32_t interval_ = 1000;
};

}  // namespace zavo
