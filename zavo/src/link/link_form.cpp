#include "link_form.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "protocol.h"
#include "tap_hub.h"

namespace zavo {
namespace {

std::uint8_t LowByte(std::int32_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFU);
}

// Rounds to the nearest integer with halves going to the even neighbour,
// whatever rounding mode the host left the FPU in.
double RoundHalfEven(double x) {
  const double floor = std::floor(x);
  const double diff = x - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1.0;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

const LineTrace kNoTrace;

// A display's copy for one keypad address: a newer display for the same
// keypad takes its place in the writer's queue while it waits.
ReplaceKey DisplayCopyKey(std::uint8_t address, int copy) {
  return 0x10000U | (static_cast<ReplaceKey>(address) << 8U) | static_cast<ReplaceKey>(copy);
}

// The address byte of a Display frame: FF 68 L L 68 A ...
std::uint8_t FrameAddress(const Bytes& frame) {
  return frame.size() > 5 ? static_cast<std::uint8_t>(frame[5]) : 0;
}

}  // namespace

std::string PortName(std::int32_t port) {
  if (port >= 1 && port <= 10) return "COM" + std::to_string(port);
  return {};
}

TForm1::TForm1(Platform& platform, const LineTrace* trace)
    : platform_(platform), trace_(trace != nullptr ? trace : &kNoTrace) {
  Comm1 = platform_.CreateComm();
  Comm1->OnReceiveData = [this](TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
    Comm1ReceiveData(sender, buffer, length);
  };
  Comm1->OnWriteDropped = [this](TComm* sender, const std::vector<WriteQueue::Block>& blocks) {
    Comm1WriteDropped(sender, blocks);
  };
  Comm1->OnEcho = [this](TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
    Comm1Echo(sender, buffer, length);
  };
  Timer1 = platform_.CreateTimer();
  Timer1->SetInterval(kEvaluatorBusyMs);
  Timer1->SetEnabled(false);
  Timer1->OnTimer = [this] { Timer1Timer(); };
  resendTimer_ = platform_.CreateTimer();
  resendTimer_->SetInterval(kResendTickMs);
  resendTimer_->SetEnabled(false);
  resendTimer_->OnTimer = [this] { LineStep(); };
  FormCreate();
}

TForm1::~TForm1() {
  Comm1->Close();
  FormClose();
}

void TForm1::FormCreate() {
  callers.clear();
  evaluatorBusy = false;
  Timer1->SetEnabled(false);
}

void TForm1::FormClose() {
  callers.clear();
}

void TForm1::Release(TForm1* form) {
  if (form == nullptr) return;
  if (form->receiveDepth_ == 0) {
    delete form;
    return;
  }
  // Still inside Comm1ReceiveData further up this thread's stack.
  form->Comm1->Close();
  form->Timer1->SetEnabled(false);
  form->resendTimer_->SetEnabled(false);
  form->resending_ = false;
  form->owing_ = false;
  form->pending_.clear();
  form->FormClose();
  form->released_ = true;
}

void TForm1::OpenCom(std::int32_t port, ZavoWindow window) {
  const std::string name = PortName(port);
  Comm1->Close();
  // A new opening owes nothing of the old one: the host shows its keypads
  // what it wants them to show on this line.
  for (TCellers& entry : callers) entry.owed = 0;
  owing_ = false;
  Comm1->CommName = name;
  hostWindow = window;
  Comm1->Open();
}

void TForm1::ReturnParan(std::int32_t* callerNo, std::int32_t* kind, std::int32_t* value3, std::int32_t* value4) const {
  if (callerNo != nullptr) *callerNo = callerNoRegister;
  if (kind != nullptr) *kind = kindRegister;
  if (value3 != nullptr) *value3 = value3Register;
  if (value4 != nullptr) *value4 = value4Register;
}

bool TForm1::WriteFrame(const Bytes& frame, std::int32_t cause, ReplaceKey key) {
  const Bytes bytes = HexTextToBytes(BytesToSpacedHexText(frame));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The answers to a keypad go out ahead of displays and resends still
  // waiting: the keypad repeats its call when they are late.
  const bool reply = cause == ZAVO_CAUSE_ACK || cause == ZAVO_CAUSE_CALL_CONFIRM || cause == ZAVO_CAUSE_NEW_CALLER ||
                     cause == ZAVO_CAUSE_CLEAR_ANSWER || cause == ZAVO_CAUSE_REFUSED;
  const bool accepted =
      bytes.size() <= 0xFFFFU && Comm1->Write(data, static_cast<std::uint16_t>(bytes.size()),
                                              reply ? WriteClass::kReply : WriteClass::kOrdinary, key);
  // Refused writes are traced too: a technician needs to see what never
  // reached the line.
  if (trace_->On()) Trace(ZAVO_TRACE_WRITE, accepted, cause, data, bytes.size());
  return accepted;
}

void TForm1::Trace(std::int32_t kind, bool accepted, std::int32_t cause, const std::uint8_t* bytes, std::size_t length,
                   std::int64_t* atNs, double* atLocal) noexcept {
  ZavoTraceRecord record{};
  record.kind = kind;
  record.accepted = accepted ? 1 : 0;
  record.bytes = bytes;
  record.length = static_cast<std::int32_t>(length);
  record.cause = cause;
  try {
    record.monotonicNs = platform_.MonotonicNs();
    record.localTime = platform_.Now();
  } catch (...) {
    return;  // a record without its times would mislead its readers
  }
  if (atNs != nullptr) *atNs = record.monotonicNs;
  if (atLocal != nullptr) *atLocal = record.localTime;
  Publish(record);
}

void TForm1::TraceOutcome(const Delivery& delivery, std::int32_t outcome) noexcept {
  if (!delivery.traced || !trace_->On()) return;
  // The delivery's own bytes and times name it: a delivery taken during a
  // host's pause is told of only once the call has returned, after later
  // ones may have been traced.
  ZavoTraceRecord record{};
  record.kind = ZAVO_TRACE_OUTCOME;
  record.accepted = outcome == ZAVO_OUTCOME_REPORTED ? 1 : 0;
  record.bytes = delivery.bytes.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(delivery.bytes.data());
  record.length = static_cast<std::int32_t>(delivery.bytes.size());
  record.cause = outcome;
  record.monotonicNs = delivery.tracedNs;
  record.localTime = delivery.tracedLocal;
  Publish(record);
}

void TForm1::Publish(const ZavoTraceRecord& record) noexcept {
  try {
    const LineTrace::Target target = trace_->Load();
    const bool wanted = record.kind != ZAVO_TRACE_OUTCOME || trace_->Outcomes();
    if (target.proc != nullptr && wanted) target.proc(&record, target.context);
  } catch (...) {
    // The host's callback must not break the line, nor keep the record
    // from the tap.
  }
  if (TapHub* hub = trace_->Tap()) hub->Publish(record);
}

void TForm1::HostPause(std::uint32_t ms) {
  // A reply's own pauses inside a pause, and the pauses after a close, are
  // plain: a delivery is answered whole before the next is looked at.
  if (inHostPause_ || released_) {
    platform_.Sleep(ms);
    return;
  }
  const std::int64_t deadline = platform_.MonotonicNs() + std::int64_t{ms} * 1'000'000;
  inHostPause_ = true;
  TComm::BurstWait wait = TComm::BurstWait::kDelivered;
  try {
    while (wait == TComm::BurstWait::kDelivered && !released_ && platform_.MonotonicNs() < deadline) {
      wait = Comm1->AwaitBurst(deadline);
    }
  } catch (...) {
    inHostPause_ = false;
    throw;
  }
  inHostPause_ = false;
  if (wait == TComm::BurstWait::kUnsupported) {
    const std::int64_t left = deadline - platform_.MonotonicNs();
    if (left > 0) platform_.Sleep(static_cast<std::uint32_t>((left + 999'999) / 1'000'000));
  }
}

void TForm1::FinishHostCall() {
  if (receiveDepth_ > 0 || pending_.empty()) return;
  ++receiveDepth_;
  try {
    RunPending();
  } catch (...) {
    // A failed delivery is dropped, as on the loop's own path.
  }
  --receiveDepth_;
  if (receiveDepth_ == 0 && released_) delete this;
}

void TForm1::RunPending() {
  while (!pending_.empty() && !released_) {
    const Delivery delivery = pending_.front();
    pending_.pop_front();
    try {
      ReportDelivery(delivery);
    } catch (...) {
      // This delivery is dropped; the ones after it still get their turn.
    }
  }
}

std::int32_t TForm1::SendToWindows(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit,
                                   std::int32_t promptCode) {
  const std::int32_t key = WrapAdd(callerNo, protocol::kKeypadAddressOffset);
  const std::uint8_t address = protocol::KeypadAddress(callerNo);
  if (promptCode == 10) WriteSound(callerNo);
  if (twoDigit > 1000) twoDigit = 0;
  if (fourDigit > 10000 || fourDigit < 0) fourDigit = 0;
  const Bytes frame = protocol::DisplayFrame(address, twoDigit, fourDigit);
  // Each copy takes the place of the same copy of an older display for this
  // keypad still waiting in the queue, so the keypad ends on the newest.
  int refused = 0;
  for (int copy = 0; copy < kDisplayCopies; ++copy) {
    HostPause(kFramePauseMs);
    if (!WriteFrame(frame, ZAVO_CAUSE_COMMAND, DisplayCopyKey(address, copy))) ++refused;
  }
  // Copies the write queue refused are owed, and go out once it has space; a
  // port the host has not opened owes nothing.
  const int owed = Comm1->State() == CommState::kClosed ? 0 : refused;
  TCellers* entry = nullptr;
  for (TCellers& e : callers) {
    if (e.id == key) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    callers.push_back(TCellers{key, 0.0, frame, 0, false});
    entry = &callers.back();
  }
  entry->frame = frame;
  entry->owed = owed;
  if (owed > 0) StartOwed();
  FinishHostCall();
  return 1;
}

void TForm1::SendToWindowsCrare(std::int32_t callerNo, std::int32_t twoDigit) {
  WriteClearNumber(protocol::KeypadAddress(callerNo), twoDigit, ZAVO_CAUSE_COMMAND, true);
  FinishHostCall();
}

void TForm1::SendToSund(std::int32_t callerNo) {
  WriteSound(callerNo);
  FinishHostCall();
}

void TForm1::WriteSound(std::int32_t callerNo) {
  HostPause(kFramePauseMs);
  WriteFrame(protocol::SoundFrame(protocol::KeypadAddress(callerNo)), ZAVO_CAUSE_COMMAND);
}

void TForm1::SendAck(std::uint8_t address, std::int32_t cause) {
  WriteFrame(protocol::AckFrame(address), cause);
}

void TForm1::SendCallConfirm(std::uint8_t address, std::int32_t cause) {
  const Bytes frame = protocol::CallConfirmFrame(address);
  const std::int64_t start = platform_.MonotonicNs();
  for (;;) {
    platform_.Sleep(kFramePauseMs);
    if (WriteFrame(frame, cause)) return;
    if (platform_.MonotonicNs() - start >= kCallConfirmBoundNs) return;  // the line is dead
  }
}

void TForm1::SendClearNumber(std::uint8_t address, std::int32_t value, std::int32_t cause) {
  WriteClearNumber(address, value, cause, false);
}

void TForm1::WriteClearNumber(std::uint8_t address, std::int32_t value, std::int32_t cause, bool hostCall) {
  const Bytes frame = protocol::ClearNumberFrame(address, value);
  for (int i = 0; i < 3; ++i) {
    if (hostCall) {
      HostPause(kFramePauseMs);
    } else {
      platform_.Sleep(kFramePauseMs);
    }
    WriteFrame(frame, cause);
  }
}

void TForm1::ResendDisplays() {
  if (resending_) return;
  resending_ = true;
  resendEntry_ = 0;
  resendCopy_ = 0;
  // The first step goes at once: on an idle line nothing waits.
  LineStep();
  if (resending_) resendTimer_->SetEnabled(true);
}

void TForm1::Comm1WriteDropped(TComm* /*sender*/, const std::vector<WriteQueue::Block>& blocks) {
  if (released_) return;
  bool owed = false;
  for (const WriteQueue::Block& block : blocks) {
    // Accepted once and traced so, but never on the line.
    if (trace_->On()) Trace(ZAVO_TRACE_WRITE, false, ZAVO_CAUSE_DROPPED, block.data(), block.size());
    for (TCellers& entry : callers) {
      if (entry.frame.empty() || entry.frame.size() != block.size() ||
          !std::equal(block.begin(), block.end(), entry.frame.begin(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
        continue;
      }
      entry.owed = std::min(entry.owed + 1, kDisplayCopies);
      owed = true;
    }
  }
  if (owed) StartOwed();
}

void TForm1::StartOwed() {
  owing_ = true;
  // Enabling the running timer changes nothing.
  resendTimer_->SetEnabled(true);
}

void TForm1::LineStep() {
  // A timer that comes due during this step's own pauses waits for the next.
  if (inResendStep_) return;
  inResendStep_ = true;
  int frames = 0;
  if (resending_) ResendStep(frames);
  if (owing_) OwedStep(frames);
  if (!resending_ && !owing_) resendTimer_->SetEnabled(false);
  inResendStep_ = false;
}

// Skips the entries without a frame: accept entries have none, nothing of
// theirs would be written, and so they cost no pauses either.
bool TForm1::ResendWritten() {
  while (resendEntry_ < callers.size() && callers[resendEntry_].frame.empty()) ++resendEntry_;
  return resendEntry_ >= callers.size();
}

void TForm1::ResendStep(int& frames) {
  for (; frames < kResendStepFrames && Comm1->QueuedLineNs() < kResendLeadNs && !ResendWritten(); ++frames) {
    platform_.Sleep(kFramePauseMs);
    if (ResendWritten()) break;  // the table was emptied meanwhile
    WriteFrame(callers[resendEntry_].frame, ZAVO_CAUSE_RESEND);
    if (++resendCopy_ == 3) {
      resendCopy_ = 0;
      ++resendEntry_;
    }
  }
  if (ResendWritten() && Comm1->QueuedLineNs() == 0) resending_ = false;
}

// The keypads owed the most copies come first: one whose every copy was
// refused is still blank, while one owed fewer has a copy on its way.
std::size_t TForm1::NextOwed() const {
  const std::size_t n = callers.size();
  std::size_t next = n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = (owedCursor_ + i) % n;
    if (callers[at].frame.empty() || callers[at].owed <= 0) continue;
    if (next == n || callers[at].owed > callers[next].owed) next = at;
  }
  return next;
}

void TForm1::OwedStep(int& frames) {
  const CommState state = Comm1->State();
  if (state == CommState::kClosed) {
    owing_ = false;
    return;
  }
  if (state == CommState::kLost) {
    // Nothing goes until the line is back.
    resendTimer_->SetInterval(kOwedWaitTickMs);
    return;
  }
  resendTimer_->SetInterval(kResendTickMs);
  while (frames < kResendStepFrames && Comm1->QueuedLineNs() < kResendLeadNs) {
    if (NextOwed() >= callers.size()) break;
    platform_.Sleep(kFramePauseMs);
    const std::size_t at = NextOwed();  // the table may have been emptied meanwhile
    if (at >= callers.size()) break;
    TCellers& entry = callers[at];
    const int copy = kDisplayCopies - std::min(entry.owed, kDisplayCopies);
    if (!WriteFrame(entry.frame, ZAVO_CAUSE_COMMAND, DisplayCopyKey(FrameAddress(entry.frame), copy))) return;
    --entry.owed;
    ++frames;
    owedCursor_ = at + 1;
  }
  if (NextOwed() >= callers.size()) owing_ = false;
}

std::int32_t TForm1::SendEvaluatorPrompt(const Bytes& frame) {
  HostPause(kEvaluatorPauseMs);
  return WriteFrame(frame, ZAVO_CAUSE_COMMAND) ? 0 : 1;
}

std::int32_t TForm1::Eva_SendDataPingjia(std::int32_t evaluatorNo) {
  const bool sent = SendEvaluatorPrompt(protocol::EvaluatePromptFrame(LowByte(evaluatorNo))) == 0;
  if (sent) {
    // Enabling a running timer changes nothing: a second rating prompt does
    // not stretch the busy window.
    Timer1->SetEnabled(true);
    evaluatorBusy = true;
  }
  FinishHostCall();
  return sent ? 0 : 1;
}

std::int32_t TForm1::Eva_SendDataHYGL(std::int32_t evaluatorNo) {
  if (evaluatorBusy) return 1;
  const std::int32_t result = SendEvaluatorPrompt(protocol::WelcomePromptFrame(LowByte(evaluatorNo)));
  FinishHostCall();
  return result;
}

std::int32_t TForm1::Eva_SendDataYMX(std::int32_t evaluatorNo) {
  if (evaluatorBusy) return 1;
  const std::int32_t result = SendEvaluatorPrompt(protocol::LinePromptFrame(LowByte(evaluatorNo)));
  FinishHostCall();
  return result;
}

void TForm1::Timer1Timer() {
  Timer1->SetEnabled(false);
  evaluatorBusy = false;
}

void TForm1::Comm1ReceiveData(TComm* sender, const std::uint8_t* buffer, std::uint32_t length) {
  // When the burst came off the line, as the component tells it.
  const std::int64_t arrivedNs = sender != nullptr ? sender->BurstEndNs() : TComm::kNoBurstEnd;
  const auto length16 = static_cast<std::uint16_t>(length & 0xFFFFU);
  ++receiveDepth_;
  try {
    if (inHostPause_) {
      HandlePausedDelivery(buffer, length16, arrivedNs);
    } else {
      // What earlier pauses left comes first, in the order received.
      RunPending();
      HandleDelivery(buffer, length16, arrivedNs);
    }
  } catch (...) {
    // A failed delivery is dropped; the next one is handled as usual.
  }
  if (!inHostPause_) {
    try {
      RunPending();  // what the host's calls inside the notification took
    } catch (...) {
    }
  }
  --receiveDepth_;
  // The host closed the link while handling the caller event.
  if (receiveDepth_ == 0 && released_) delete this;
}

// The line handed back what the library wrote: shown to whoever watches,
// never answered, so the library does not talk to itself.
void TForm1::Comm1Echo(TComm* /*sender*/, const std::uint8_t* buffer, std::uint16_t length) {
  if (released_ || !trace_->On()) return;
  Trace(ZAVO_TRACE_DELIVERY, false, ZAVO_CAUSE_ECHO, buffer, buffer != nullptr ? length : 0);
}

void TForm1::HandleDelivery(const std::uint8_t* buffer, std::uint16_t length, std::int64_t arrivedNs) {
  if (released_) return;
  const Delivery delivery = ClassifyReceived(buffer, length, arrivedNs);
  AnswerDelivery(delivery, true);
  ReportDelivery(delivery);
}

void TForm1::HandlePausedDelivery(const std::uint8_t* buffer, std::uint16_t length, std::int64_t arrivedNs) {
  if (released_) return;
  // The frame's own answers go out now: the keypad repeats its call when
  // they are late. What depends on the caller table waits for the host's
  // call to return, which may change the table.
  const Delivery delivery = ClassifyReceived(buffer, length, arrivedNs);
  AnswerDelivery(delivery, false);
  if (delivery.classified.outcome == protocol::Outcome::kIgnored) {
    ReportDelivery(delivery);  // nothing of it depends on the host's call
  } else {
    pending_.push_back(delivery);
  }
}

TForm1::Delivery TForm1::ClassifyReceived(const std::uint8_t* buffer, std::uint16_t length, std::int64_t arrivedNs) {
  Delivery delivery;
  delivery.arrivedNs = arrivedNs;
  // Before handling, so the delivery comes ahead of the replies it causes;
  // its outcome follows them.
  if (trace_->On()) {
    const std::uint16_t traced = buffer != nullptr ? length : 0;
    Trace(ZAVO_TRACE_DELIVERY, true, ZAVO_CAUSE_NONE, buffer, traced, &delivery.tracedNs, &delivery.tracedLocal);
    delivery.traced = true;
    if (traced > 0) delivery.bytes.assign(reinterpret_cast<const char*>(buffer), traced);
  }
  // A component that tells a length without its bytes hands nothing that
  // reads as a frame: only the length tells a short burst.
  const Bytes none(buffer == nullptr ? length : 0, '\0');
  const std::string_view bytes =
      buffer != nullptr ? std::string_view(reinterpret_cast<const char*>(buffer), length) : std::string_view(none);
  delivery.classified = protocol::ClassifyDelivery(bytes);
  return delivery;
}

void TForm1::AnswerDelivery(const Delivery& delivery, bool whole) {
  const protocol::DeliveryClass& c = delivery.classified;
  // A short burst is answered from the caller table, so once the host's
  // call has updated it; noise is not answered at all.
  if (c.outcome != protocol::Outcome::kAnswered && c.outcome != protocol::Outcome::kReported) return;
  SendAck(c.address);
  if (whole) {
    // Handled in one go, the registers change where they always did, so a
    // trace callback reading them sees what it saw before.
    SetRegisters(c.address);
  }
  if (c.outcome == protocol::Outcome::kAnswered) {
    SendClearNumber(c.address, 0);
    return;
  }
  switch (c.code) {
    case protocol::kCodeRecall:
      SendAck(c.address);
      SendCallConfirm(c.address);
      break;
    case protocol::kCodeCall:
      break;
    default:  // an unknown frame: its number is cleared, and it is still reported
      SendClearNumber(c.address, 0);
      break;
  }
}

void TForm1::ReportDelivery(const Delivery& delivery) {
  switch (delivery.classified.outcome) {
    case protocol::Outcome::kIgnored:
      TraceOutcome(delivery, ZAVO_OUTCOME_NO_FRAME);
      return;
    case protocol::Outcome::kResendDisplays:
      // A keypad that powers up sends a short burst: it gets its display back.
      ResendDisplays();
      TraceOutcome(delivery, ZAVO_OUTCOME_SHORT);
      return;
    case protocol::Outcome::kAnswered:
      SetRegisters(delivery.classified.address);
      TraceOutcome(delivery, ZAVO_OUTCOME_ANSWERED);
      return;
    case protocol::Outcome::kReported:
      ReportCaller(delivery);
      return;
    case protocol::Outcome::kNone:
    case protocol::Outcome::kEcho:
    case protocol::Outcome::kRefused:
      return;  // never a classification of the bytes alone
  }
}

void TForm1::ReportCaller(const Delivery& delivery) {
  const protocol::DeliveryClass& c = delivery.classified;
  SetRegisters(c.address);
  // A refused repeat keeps the kind too: the registers hold the last frame.
  kindRegister = c.eventKind;
  if (AcceptCaller(callerNoRegister, delivery.arrivedNs)) {
    value3Register = 0;
    value4Register = 0;
    // Told before the host hears of it: what the host writes in its
    // handler comes after.
    TraceOutcome(delivery, ZAVO_OUTCOME_REPORTED);
    if (hostWindow != ZavoWindow{}) platform_.SendMessage(hostWindow, kCallerEventMessage, 1, 1);
    return;
  }
  SendClearNumber(c.address, 0, ZAVO_CAUSE_REFUSED);
  TraceOutcome(delivery, ZAVO_OUTCOME_REFUSED);
}

void TForm1::SetRegisters(std::uint8_t address) {
  callerNoRegister = static_cast<std::int32_t>(address) - protocol::kKeypadAddressOffset;
  kindRegister = ZAVO_KIND_OTHER;
  value3Register = 0;
  value4Register = 0;
}

bool TForm1::AcceptCaller(std::int32_t callerNo) {
  return AcceptCaller(callerNo, TComm::kNoBurstEnd);
}

bool TForm1::AcceptCaller(std::int32_t callerNo, std::int64_t arrivedNs) {
  const bool told = arrivedNs != TComm::kNoBurstEnd;
  std::int64_t nowNs = platform_.MonotonicNs();
  if (!told || arrivedNs > nowNs) arrivedNs = nowNs;
  // The wall-clock time of the same moment: now, less how long ago it was.
  const auto stampDays = [&] { return platform_.Now() - static_cast<double>(nowNs - arrivedNs) / 86400e9; };
  for (TCellers& entry : callers) {
    if (entry.id != callerNo) continue;
    if (entry.accepted) {
      const double seconds = static_cast<double>(arrivedNs - entry.acceptedNs) / 1e9;
      if (RoundHalfEven(seconds) < 4.0) return false;
    }
    entry.time = stampDays();
    entry.acceptedNs = arrivedNs;
    entry.accepted = true;
    return true;
  }
  SendAck(LowByte(callerNo), ZAVO_CAUSE_NEW_CALLER);
  SendCallConfirm(LowByte(callerNo), ZAVO_CAUSE_NEW_CALLER);
  nowNs = platform_.MonotonicNs();
  if (!told) arrivedNs = nowNs;
  callers.push_back(TCellers{callerNo, stampDays(), Bytes{}, arrivedNs, true});
  return true;
}

}  // namespace zavo
