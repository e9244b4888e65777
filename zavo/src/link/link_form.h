// The link form: the one object that owns the serial line, the evaluator
// timer, the caller table and the event registers. It lives from the first
// openCom until CloseCom, and everything in it runs on the thread that
// created it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec.h"
#include "protocol.h"
#include "seams.h"

namespace zavo {

inline constexpr std::uint32_t kCallerEventMessage = ZAVO_WM_CALLER_EVENT;
inline constexpr std::uint32_t kEvaluatorBusyMs = 6000;
inline constexpr std::uint32_t kFramePauseMs = 3;
inline constexpr std::uint32_t kEvaluatorPauseMs = 50;
// SendCallConfirm gives up after this long against a port that keeps
// refusing the frame. A queue that refuses for longer is a stuck line, not a
// busy one, and each new keypad costs two call confirms of the host's thread.
inline constexpr std::int64_t kCallConfirmBoundNs = 100'000'000;
// A resend of the remembered displays runs in steps from its own timer, so
// a table of hundreds of displays never holds the host's thread in one
// piece: each step tops the writer's queue up to kResendLeadNs of line time
// and writes at most kResendStepFrames frames (with their 3 ms pauses), and
// the next comes kResendTickMs later. The line stays busy, and replies to
// keypads find at most that much ahead of them, which they overtake anyway.
inline constexpr std::uint32_t kResendTickMs = 20;
inline constexpr std::int64_t kResendLeadNs = 50'000'000;
inline constexpr int kResendStepFrames = 8;
// A Display goes out this many times.
inline constexpr int kDisplayCopies = 4;
// While the line is lost, the displays it owes wait for its return: the
// timer then looks this seldom, as seldom as the backend looks for the device.
inline constexpr std::uint32_t kOwedWaitTickMs = kReconnectIntervalMs;

// One caller-table entry. Display entries are keyed by device address
// (caller number + 100) and hold the last Display frame; accept entries are
// keyed by caller number and hold the moment of the last accepted call.
struct TCellers {
  std::int32_t id = 0;
  double time = 0.0;  // local days since 1899-12-30; 0 until accepted
  Bytes frame;
  // The same moment on the monotonic clock, so setting the wall clock back
  // does not refuse every keypad until it catches up.
  std::int64_t acceptedNs = 0;
  // Set once a call was accepted; a display entry sharing a caller's key
  // never was, and counts as long ago.
  bool accepted = false;
  // Copies of the frame the line still owes the keypad: the writer's queue
  // had no room for them, or a lost line dropped them. They go out from
  // the resend timer once the line has room, always with the newest frame.
  int owed = 0;
};

// Where the link form reports what it writes and what it is delivered: the
// host's callback and the tap's hub. The module owns it, so a callback
// outlives every link form. A host may set or clear its callback from any
// thread while the link form runs: the callback and its context are read
// together, once per record. The hub is set and cleared only on the owner
// thread, the link form's own, so a record never reaches a hub that is
// going. Without either the link form pays two atomic loads per frame.
class LineTrace {
 public:
  struct Target {
    ZavoTraceProc proc = nullptr;
    void* context = nullptr;
  };

  void Set(ZavoTraceProc proc, void* context) {
    std::lock_guard lock(mutex_);
    target_ = Target{proc, context};
    on_.store(proc != nullptr, std::memory_order_release);
  }
  [[nodiscard]] bool On() const {
    return on_.load(std::memory_order_acquire) || tap_.load(std::memory_order_acquire) != nullptr;
  }
  // Whether the host's callback takes outcome records too.
  void SetOutcomes(bool on) noexcept { outcomes_.store(on, std::memory_order_release); }
  [[nodiscard]] bool Outcomes() const noexcept { return outcomes_.load(std::memory_order_acquire); }
  [[nodiscard]] Target Load() const {
    std::lock_guard lock(mutex_);
    return target_;
  }

  // The owner thread only.
  void SetTap(TapHub* hub) noexcept { tap_.store(hub, std::memory_order_release); }
  [[nodiscard]] TapHub* Tap() const noexcept { return tap_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  Target target_;
  std::atomic<bool> on_{false};
  std::atomic<bool> outcomes_{false};
  std::atomic<TapHub*> tap_{nullptr};
};

class TForm1 {
 public:
  // trace may be null: nothing is reported then.
  explicit TForm1(Platform& platform, const LineTrace* trace = nullptr);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Lifecycle.
  void FormCreate();
  void FormClose();

  // Opens COM<port> for window; throws ECommsError when the port does not
  // open, leaving the form with the port closed and the window stored.
  void OpenCom(std::int32_t port, ZavoWindow window);
  // Copies the four registers.
  void ReturnParan(std::int32_t* callerNo, std::int32_t* kind, std::int32_t* value3, std::int32_t* value4) const;

  // Outgoing commands.
  std::int32_t SendToWindows(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit,
                             std::int32_t promptCode);
  void SendToWindowsCrare(std::int32_t callerNo, std::int32_t twoDigit);
  void SendToSund(std::int32_t callerNo);
  std::int32_t Eva_SendDataPingjia(std::int32_t evaluatorNo);
  std::int32_t Eva_SendDataHYGL(std::int32_t evaluatorNo);
  std::int32_t Eva_SendDataYMX(std::int32_t evaluatorNo);

  // The replies carry why they are written; the trace reports it.
  void SendAck(std::uint8_t address, std::int32_t cause = ZAVO_CAUSE_ACK);
  void SendCallConfirm(std::uint8_t address, std::int32_t cause = ZAVO_CAUSE_CALL_CONFIRM);
  void SendClearNumber(std::uint8_t address, std::int32_t value, std::int32_t cause = ZAVO_CAUSE_CLEAR_ANSWER);
  // Starts resending the caller table's frames, unless the previous
  // resend's frames have not all gone out: then it adds nothing, since it
  // would send the same frames again.
  void ResendDisplays();
  // The serial component lost its line and dropped these blocks: they are
  // traced as dropped, and the displays among them owed to their keypads.
  void Comm1WriteDropped(TComm* sender, const std::vector<WriteQueue::Block>& blocks);
  void Timer1Timer();

  // Incoming frames.
  void Comm1ReceiveData(TComm* sender, const std::uint8_t* buffer, std::uint32_t length);
  // The line's echo of the library's own bytes: traced, nothing more.
  void Comm1Echo(TComm* sender, const std::uint8_t* buffer, std::uint16_t length);
  bool AcceptCaller(std::int32_t callerNo);
  // The same for a frame whose burst ended at arrivedNs on the monotonic
  // clock: the 3.5 s between two calls count from when each came off the
  // line, however long the host's thread took to get to it.
  // TComm::kNoBurstEnd (a component that cannot tell) counts the moment of
  // the check, and for a new caller the moment after its greeting.
  bool AcceptCaller(std::int32_t callerNo, std::int64_t arrivedNs);

  // Destroys a form that may be inside its own receive handler (the host may
  // call CloseCom while handling the caller event): the port closes and the
  // table empties at once, the memory goes when the handler unwinds.
  static void Release(TForm1* form);

  // Fields, as the link form keeps them.
  std::unique_ptr<TComm> Comm1;
  std::unique_ptr<TTimer> Timer1;
  bool evaluatorBusy = false;
  std::vector<TCellers> callers;
  ZavoWindow hostWindow{};
  std::int32_t callerNoRegister = 0;
  std::int32_t kindRegister = 0;
  std::int32_t value3Register = 0;
  std::int32_t value4Register = 0;

 private:
  // The common sending path: spaced frame text, back to bytes, one write.
  bool WriteFrame(const Bytes& frame, std::int32_t cause, ReplaceKey key = kNoReplaceKey);
  // Hands one record to the trace callback; nothing it throws gets out.
  // Returns the record's monotonic and local times through atNs and atLocal
  // when given, so an outcome can name the delivery it tells of.
  void Trace(std::int32_t kind, bool accepted, std::int32_t cause, const std::uint8_t* bytes, std::size_t length,
             std::int64_t* atNs = nullptr, double* atLocal = nullptr) noexcept;
  // A delivery as the receive path carries it from its classification to
  // its report: what the library's classification made of its bytes, when
  // it came off the line, and, while a trace is on, the delivery as traced.
  // A delivery taken during a host's pause waits in pending_ as this.
  struct Delivery {
    protocol::DeliveryClass classified;
    std::int64_t arrivedNs = 0;
    // The delivery as traced, for its outcome record: kept only while a
    // trace is on.
    bool traced = false;
    Bytes bytes;
    std::int64_t tracedNs = 0;
    double tracedLocal = 0;
  };
  // Hands a record to the host's callback and the tap.
  void Publish(const ZavoTraceRecord& record) noexcept;
  // The record that tells, after handling, what became of a traced delivery.
  void TraceOutcome(const Delivery& delivery, std::int32_t outcome) noexcept;
  // A delivery in three steps: classified, answered, reported.
  void HandleDelivery(const std::uint8_t* buffer, std::uint16_t length, std::int64_t arrivedNs);
  // A delivery taken during a host's pause: classified and answered now,
  // reported once the host's call has returned.
  void HandlePausedDelivery(const std::uint8_t* buffer, std::uint16_t length, std::int64_t arrivedNs);
  // Traces the delivery (ahead of the replies it causes) and classifies it
  // with the library's one classification, protocol::ClassifyDelivery.
  Delivery ClassifyReceived(const std::uint8_t* buffer, std::uint16_t length, std::int64_t arrivedNs);
  // Writes the frames the delivery's class calls for: the acknowledgement,
  // a recall's second acknowledgement and call confirm, the cleared number
  // for frames never reported and for unknown ones. whole: the report
  // follows at once, and the registers are set as the frame is answered.
  void AnswerDelivery(const Delivery& delivery, bool whole);
  // The registers of a frame from address, kind 0 until its code says more.
  void SetRegisters(std::uint8_t address);
  // What the caller table and the host are told: the displays resent for a
  // short burst, the registers, the repeat rule and the caller event, and
  // the outcome record, traced before the caller event so the host's own
  // writes in its handler follow it.
  void ReportDelivery(const Delivery& delivery);
  // A reported class: the repeat rule decides between the caller event and
  // the refusal.
  void ReportCaller(const Delivery& delivery);
  // Reports, in order, the deliveries that a pause answered.
  void RunPending();
  // The end of every export that pauses: what its pauses took off the line
  // is finished now, unless a delivery further up this thread's stack is
  // still being handled (it finishes them when it is done). May destroy
  // the form: the host may close the link while handling a caller event.
  void FinishHostCall();
  // A pause of a host's call: the line's deliveries are answered meanwhile.
  void HostPause(std::uint32_t ms);
  void WriteClearNumber(std::uint8_t address, std::int32_t value, std::int32_t cause, bool hostCall);
  void WriteSound(std::int32_t callerNo);
  std::int32_t SendEvaluatorPrompt(const Bytes& frame);

  // One tick of the resend timer: a step of the resend under way, then of
  // the owed displays, within one step's budget; the timer stops once
  // neither has anything left.
  void LineStep();
  // One step of the resend under way; ends it once every frame was written
  // and the writer's queue has let the last of them go. Counts its frames
  // into frames.
  void ResendStep(int& frames);
  [[nodiscard]] bool ResendWritten();
  // Writes owed display copies while the step's budget and the line's room
  // last, one copy per keypad in turn, the keypads owed the most first, so
  // that every keypad is shown its number before any gets its further
  // copies.
  void OwedStep(int& frames);
  // The entry owed the most copies, the first such from owedCursor_ on;
  // callers.size() when none owes any.
  [[nodiscard]] std::size_t NextOwed() const;
  void StartOwed();

  Platform& platform_;
  const LineTrace* trace_;
  int receiveDepth_ = 0;
  bool released_ = false;
  bool inHostPause_ = false;  // a host pause is waiting for the line
  std::deque<Delivery> pending_;
  std::unique_ptr<TTimer> resendTimer_;
  bool resending_ = false;
  bool inResendStep_ = false;
  std::size_t resendEntry_ = 0;  // the table entry being resent
  int resendCopy_ = 0;           // how many of its three copies are written
  bool owing_ = false;           // some display entry owes copies
  std::size_t owedCursor_ = 0;   // where the next owed step looks first
};

// Maps a port number to its name: 1 to 10 give "COM1" to "COM10", anything
// else the empty name, which no port opens under.
std::string PortName(std::int32_t port);

}  // namespace zavo
