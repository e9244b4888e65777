#include "module.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "shown_text.h"

namespace zavo {

Module::~Module() {
  // A host that ends without CloseCom leaves the form to the system: its
  // serial threads were stopped mid-way, and its windows and port go with
  // the process.
  if (platform_.ProcessEnding()) return;
  try {
    TForm1::Release(form_);
  } catch (...) {
  }
  form_ = nullptr;
}

void Module::SetForm(TForm1* form) noexcept {
  std::lock_guard lock(stateMutex_);
  form_ = form;
}

void Module::SetLastError(std::string message, std::string detail, std::int32_t code) noexcept {
  // Device names, a device server's reasons and the holder's program come
  // from outside; the host shows these texts in its windows and logs.
  try {
    message = ShownText(message);
    detail = ShownText(detail);
  } catch (...) {
    // Out of memory: no text rather than a raw one.
    message.clear();
    detail.clear();
  }
  std::lock_guard lock(stateMutex_);
  lastError_ = std::move(message);
  lastErrorDetail_ = std::move(detail);
  lastErrorCode_ = code;
}

void Module::AddNote(const std::string& note) noexcept {
  try {
    std::string shown = ShownText(note);
    std::lock_guard lock(stateMutex_);
    lastErrorDetail_ += (lastErrorDetail_.empty() ? "" : " ") + shown;
  } catch (...) {
    // Out of memory: the opening worked; the note is the smaller loss.
  }
}

std::int32_t Module::openCom(std::int32_t port, ZavoWindow window) noexcept {
  try {
    if (form_ == nullptr) SetForm(new TForm1(platform_, &trace_));
    form_->OpenCom(port, window);
    tap_.Follow(PortName(port), form_->Comm1.get());
    // An opening that worked may still have something to say, such as a
    // device server that did not set the line, or a tap that was asked for
    // and could not be published.
    SetLastError({}, form_->Comm1->OpenNote(), ZAVO_ERROR_NONE);
    if (!tap_.Note().empty()) AddNote(tap_.Note());
    return 1;
  } catch (const ECommsError& e) {
    const bool inRange = port >= 1 && port <= 10;
    try {
      // The link form hands the component no name for such a port, so only
      // here is the number still known.
      SetLastError(e.what(), inRange ? e.detail() : "COM" + std::to_string(port) + ": outside COM1 to COM10.",
                   inRange ? e.code() : ZAVO_ERROR_RANGE);
    } catch (...) {
      SetLastError({}, {}, inRange ? e.code() : ZAVO_ERROR_RANGE);
    }
  } catch (const std::exception& e) {
    try {
      SetLastError(e.what(), {}, ZAVO_ERROR_SYSTEM);
    } catch (...) {
      SetLastError({}, {}, ZAVO_ERROR_SYSTEM);
    }
  } catch (...) {
    try {
      SetLastError(kMsgErrorOpening, {}, ZAVO_ERROR_SYSTEM);
    } catch (...) {
      SetLastError({}, {}, ZAVO_ERROR_SYSTEM);
    }
  }
  tap_.Follow({});
  return 0;
}

void Module::CloseCom() noexcept {
  TForm1* form = form_;
  SetForm(nullptr);  // first, so a host called back during the close sees no form
  tap_.Follow({});
  try {
    TForm1::Release(form);
  } catch (...) {
  }
}

std::int32_t Module::ReturnParan(std::int32_t* callerNo, std::int32_t* kind, std::int32_t* value3,
                                 std::int32_t* value4) noexcept {
  if (form_ == nullptr) return 0;
  form_->ReturnParan(callerNo, kind, value3, value4);
  return 1;
}

namespace {

// Copies text NUL-terminated and cut to size; returns its full length.
std::int32_t CopyOut(const std::string& text, char* buffer, std::int32_t size) {
  const auto length = static_cast<std::int32_t>(text.size());
  if (buffer != nullptr && size > 0) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return length;
}

}  // namespace

std::int32_t Module::GetComError(char* buffer, std::int32_t size) noexcept {
  std::lock_guard lock(stateMutex_);
  return CopyOut(lastError_, buffer, size);
}

// A connection the component let go since the opening says why, in place
// of what the opening said.
std::int32_t Module::GetComErrorDetail(char* buffer, std::int32_t size) noexcept {
  std::lock_guard lock(stateMutex_);
  try {
    if (form_ != nullptr) {
      const std::string dropped = form_->Comm1->DropNote();
      if (!dropped.empty()) return CopyOut(dropped, buffer, size);
    }
  } catch (...) {
    // Out of memory for the copy: the opening's detail stands.
  }
  return CopyOut(lastErrorDetail_, buffer, size);
}

std::int32_t Module::GetComErrorCode() noexcept {
  std::lock_guard lock(stateMutex_);
  return lastErrorCode_;
}

// Under the lock the form cannot be released: CloseCom takes it away from
// the module first. The component's state is atomic, also while the owner
// closes or reopens the port.
std::int32_t Module::GetComState() noexcept {
  std::lock_guard lock(stateMutex_);
  if (form_ == nullptr) return ZAVO_STATE_NONE;
  return static_cast<std::int32_t>(form_->Comm1->State());
}

void Module::SetTrace(ZavoTraceProc proc, void* context) noexcept {
  try {
    trace_.Set(proc, context);
  } catch (...) {
    // A mutex that cannot be locked: the setting stays as it was.
  }
}

void Module::TraceOutcomes(bool on) noexcept {
  trace_.SetOutcomes(on);
}

// The senders: nothing happens without a form, and nothing thrown below
// (an allocation failure, a serial backend fault) leaves the library.
template <typename Result, typename Call>
Result Module::WithForm(Result none, Call call) noexcept {
  if (form_ == nullptr) return none;
  try {
    return call(*form_);
  } catch (...) {
    return none;
  }
}

std::int32_t Module::SendToWindows(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit,
                                   std::int32_t promptCode) noexcept {
  return WithForm(0, [&](TForm1& f) { return f.SendToWindows(callerNo, twoDigit, fourDigit, promptCode); });
}

void Module::SendToWindowsCrare(std::int32_t callerNo, std::int32_t twoDigit) noexcept {
  WithForm(0, [&](TForm1& f) {
    f.SendToWindowsCrare(callerNo, twoDigit);
    return 0;
  });
}

void Module::SendToSund(std::int32_t callerNo) noexcept {
  WithForm(0, [&](TForm1& f) {
    f.SendToSund(callerNo);
    return 0;
  });
}

std::int32_t Module::Eva_SendDataPingjia(std::int32_t evaluatorNo) noexcept {
  return WithForm(1, [&](TForm1& f) { return f.Eva_SendDataPingjia(evaluatorNo); });
}

std::int32_t Module::Eva_SendDataHYGL(std::int32_t evaluatorNo) noexcept {
  return WithForm(1, [&](TForm1& f) { return f.Eva_SendDataHYGL(evaluatorNo); });
}

std::int32_t Module::Eva_SendDataYMX(std::int32_t evaluatorNo) noexcept {
  return WithForm(1, [&](TForm1& f) { return f.Eva_SendDataYMX(evaluatorNo); });
}

}  // namespace zavo
