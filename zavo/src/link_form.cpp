#include "link_form.h"

#include <cmath>

#include "protocol.h"
#include "tap.h"

namespace zavo {
namespace {

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFU); }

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
  resendTimer_->OnTimer = [this] { ResendStep(); };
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

void TForm1::FormClose() { callers.clear(); }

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
  form->FormClose();
  form->released_ = true;
}

void TForm1::OpenCom(std::int32_t port, ZavoWindow window) {
  const std::string name = PortName(port);
  Comm1->Close();
  Comm1->CommName = name;
  hostWindow = window;
  Comm1->Open();
}

void TForm1::ReturnParan(std::int32_t* callerNo, std::int32_t* kind, std::int32_t* value3,
                         std::int32_t* value4) const {
  if (callerNo != nullptr) *callerNo = callerNoRegister;
  if (kind != nullptr) *kind = kindRegister;
  if (value3 != nullptr) *value3 = value3Register;
  if (value4 != nullptr) *value4 = value4Register;
}

bool TForm1::WriteFrame(const Bytes& frame, std::int32_t cause) {
  const Bytes bytes = HexTextToBytes(BytesToSpacedHexText(frame));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The answers to a keypad go out ahead of displays and resends still
  // waiting: the keypad repeats its call when they are late.
  const bool reply = cause == ZAVO_CAUSE_ACK || cause == ZAVO_CAUSE_CALL_CONFIRM || cause == ZAVO_CAUSE_NEW_CALLER ||
                     cause == ZAVO_CAUSE_CLEAR_ANSWER || cause == ZAVO_CAUSE_REFUSED;
  const bool accepted =
      bytes.size() <= 0xFFFFU && Comm1->Write(data, static_cast<std::uint16_t>(bytes.size()),
                                              reply ? WriteClass::kReply : WriteClass::kOrdinary);
  // Refused writes are traced too: a technician needs to see what never
  // reached the line.
  if (trace_->On()) Trace(ZAVO_TRACE_WRITE, accepted, cause, data, bytes.size());
  return accepted;
}

void TForm1::Trace(std::int32_t kind, bool accepted, std::int32_t cause, const std::uint8_t* bytes,
                   std::size_t length) noexcept {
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
  try {
    const LineTrace::Target target = trace_->Load();
    if (target.proc != nullptr) target.proc(&record, target.context);
  } catch (...) {
    // The host's callback must not break the line, nor keep the record
    // from the tap.
  }
  if (TapHub* hub = trace_->Tap()) hub->Publish(record);
}

std::int32_t TForm1::SendToWindows(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit,
                                   std::int32_t promptCode) {
  const std::int32_t key = WrapAdd(callerNo, protocol::kKeypadAddressOffset);
  const std::uint8_t address = protocol::KeypadAddress(callerNo);
  if (promptCode == 10) SendToSund(callerNo);
  if (twoDigit > 1000) twoDigit = 0;
  if (fourDigit > 10000 || fourDigit < 0) fourDigit = 0;
  const Bytes frame = protocol::DisplayFrame(address, twoDigit, fourDigit);
  for (int i = 0; i < 4; ++i) {
    platform_.Sleep(kFramePauseMs);
    WriteFrame(frame, ZAVO_CAUSE_COMMAND);
  }
  for (TCellers& entry : callers) {
    if (entry.id == key) {
      entry.frame = frame;
      return 1;
    }
  }
  callers.push_back(TCellers{key, 0.0, frame, 0, false});
  return 1;
}

void TForm1::SendToWindowsCrare(std::int32_t callerNo, std::int32_t twoDigit) {
  SendClearNumber(protocol::KeypadAddress(callerNo), twoDigit, ZAVO_CAUSE_COMMAND);
}

void TForm1::SendToSund(std::int32_t callerNo) {
  platform_.Sleep(kFramePauseMs);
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
  const Bytes frame = protocol::ClearNumberFrame(address, value);
  for (int i = 0; i < 3; ++i) {
    platform_.Sleep(kFramePauseMs);
    WriteFrame(frame, cause);
  }
}

void TForm1::ResendDisplays() {
  if (resending_) return;
  resending_ = true;
  resendEntry_ = 0;
  resendCopy_ = 0;
  // The first step goes at once: on an idle line nothing waits.
  ResendStep();
  if (resending_) resendTimer_->SetEnabled(true);
}

// Skips the entries without a frame: accept entries have none, nothing of
// theirs would be written, and so they cost no pauses either.
bool TForm1::ResendWritten() {
  while (resendEntry_ < callers.size() && callers[resendEntry_].frame.empty()) ++resendEntry_;
  return resendEntry_ >= callers.size();
}

void TForm1::ResendStep() {
  // A timer that comes due during this step's own pauses waits for the next.
  if (!resending_ || inResendStep_) return;
  inResendStep_ = true;
  for (int frames = 0; frames < kResendStepFrames && Comm1->QueuedLineNs() < kResendLeadNs && !ResendWritten();
       ++frames) {
    platform_.Sleep(kFramePauseMs);
    if (ResendWritten()) break;  // the table was emptied meanwhile
    WriteFrame(callers[resendEntry_].frame, ZAVO_CAUSE_RESEND);
    if (++resendCopy_ == 3) {
      resendCopy_ = 0;
      ++resendEntry_;
    }
  }
  if (ResendWritten() && Comm1->QueuedLineNs() == 0) {
    resending_ = false;
    resendTimer_->SetEnabled(false);
  }
  inResendStep_ = false;
}

std::int32_t TForm1::SendEvaluatorPrompt(const Bytes& frame) {
  platform_.Sleep(kEvaluatorPauseMs);
  return WriteFrame(frame, ZAVO_CAUSE_COMMAND) ? 0 : 1;
}

std::int32_t TForm1::Eva_SendDataPingjia(std::int32_t evaluatorNo) {
  if (SendEvaluatorPrompt(protocol::EvaluatePromptFrame(LowByte(evaluatorNo))) != 0) return 1;
  // Enabling a running timer changes nothing: a second rating prompt does
  // not stretch the busy window.
  Timer1->SetEnabled(true);
  evaluatorBusy = true;
  return 0;
}

std::int32_t TForm1::Eva_SendDataHYGL(std::int32_t evaluatorNo) {
  if (evaluatorBusy) return 1;
  return SendEvaluatorPrompt(protocol::WelcomePromptFrame(LowByte(evaluatorNo)));
}

std::int32_t TForm1::Eva_SendDataYMX(std::int32_t evaluatorNo) {
  if (evaluatorBusy) return 1;
  return SendEvaluatorPrompt(protocol::LinePromptFrame(LowByte(evaluatorNo)));
}

void TForm1::Timer1Timer() {
  Timer1->SetEnabled(false);
  evaluatorBusy = false;
}

void TForm1::Comm1ReceiveData(TComm* /*sender*/, const std::uint8_t* buffer, std::uint32_t length) {
  ++receiveDepth_;
  try {
    HandleDelivery(buffer, static_cast<std::uint16_t>(length & 0xFFFFU));
  } catch (...) {
    // A failed delivery is dropped; the next one is handled as usual.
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

void TForm1::HandleDelivery(const std::uint8_t* buffer, std::uint16_t length) {
  if (released_) return;
  // Before handling, so the delivery comes ahead of the replies it causes.
  if (trace_->On()) {
    Trace(ZAVO_TRACE_DELIVERY, true, ZAVO_CAUSE_NONE, buffer, buffer != nullptr ? length : 0);
  }
  if (length < 6) {
    // A keypad that powers up sends a short burst: give it its display back.
    ResendDisplays();
    return;
  }
  if (buffer == nullptr) return;
  const protocol::ParsedFrame parsed =
      protocol::ParseFrameText(BytesToHexText(std::string_view(reinterpret_cast<const char*>(buffer), length)));
  if (!parsed.ok) return;

  const std::uint8_t address = parsed.address;
  SendAck(address);
  callerNoRegister = static_cast<std::int32_t>(address) - protocol::kKeypadAddressOffset;
  kindRegister = ZAVO_KIND_OTHER;
  value3Register = 0;
  value4Register = 0;

  switch (parsed.code) {
    case protocol::kCodeRecall:
      SendAck(address);
      SendCallConfirm(address);
      kindRegister = ZAVO_KIND_RECALL;
      break;
    case protocol::kCodeCall:
      kindRegister = ZAVO_KIND_CALL;
      break;
    case protocol::kCodeUnknown:
      SendClearNumber(address, 0);
      break;
    default:  // 2 to 5 and 7: answered, never reported
      SendClearNumber(address, 0);
      return;
  }

  if (AcceptCaller(callerNoRegister)) {
    value3Register = 0;
    value4Register = 0;
    if (hostWindow != ZavoWindow{}) platform_.SendMessage(hostWindow, kCallerEventMessage, 1, 1);
  } else {
    SendClearNumber(address, 0, ZAVO_CAUSE_REFUSED);
  }
}

bool TForm1::AcceptCaller(std::int32_t callerNo) {
  const std::int64_t nowNs = platform_.MonotonicNs();
  for (TCellers& entry : callers) {
    if (entry.id != callerNo) continue;
    if (entry.accepted) {
      const double seconds = static_cast<double>(nowNs - entry.acceptedNs) / 1e9;
      if (RoundHalfEven(seconds) < 4.0) return false;
    }
    entry.time = platform_.Now();
    entry.acceptedNs = nowNs;
    entry.accepted = true;
    return true;
  }
  SendAck(LowByte(callerNo), ZAVO_CAUSE_NEW_CALLER);
  SendCallConfirm(LowByte(callerNo), ZAVO_CAUSE_NEW_CALLER);
  callers.push_back(TCellers{callerNo, platform_.Now(), Bytes{}, platform_.MonotonicNs(), true});
  return true;
}

}  // namespace zavo
