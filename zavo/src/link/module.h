// The module state behind the exports: at most one link form, and the
// message, detail and code of the last failed open. Every call catches everything, so no
// exception ever crosses the C boundary.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "link_form.h"
#include "tap_hub.h"

namespace zavo {

class Module {
 public:
  explicit Module(Platform& platform) : platform_(platform) {}
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  std::int32_t openCom(std::int32_t port, ZavoWindow window) noexcept;
  void CloseCom() noexcept;
  std::int32_t ReturnParan(std::int32_t* callerNo, std::int32_t* kind, std::int32_t* value3,
                           std::int32_t* value4) noexcept;
  std::int32_t GetComError(char* buffer, std::int32_t size) noexcept;
  std::int32_t GetComState() noexcept;
  std::int32_t GetComErrorDetail(char* buffer, std::int32_t size) noexcept;
  std::int32_t GetComErrorCode() noexcept;
  void SetTrace(ZavoTraceProc proc, void* context) noexcept;
  void TraceOutcomes(bool on) noexcept;

  std::int32_t SendToWindows(std::int32_t callerNo, std::int32_t twoDigit, std::int32_t fourDigit,
                             std::int32_t promptCode) noexcept;
  void SendToWindowsCrare(std::int32_t callerNo, std::int32_t twoDigit) noexcept;
  void SendToSund(std::int32_t callerNo) noexcept;
  std::int32_t Eva_SendDataPingjia(std::int32_t evaluatorNo) noexcept;
  std::int32_t Eva_SendDataHYGL(std::int32_t evaluatorNo) noexcept;
  std::int32_t Eva_SendDataYMX(std::int32_t evaluatorNo) noexcept;

  [[nodiscard]] TForm1* form() const { return form_; }

 private:
  // Runs call on the form, or answers none without one or when it throws.
  template <typename Result, typename Call>
  Result WithForm(Result none, Call call) noexcept;

  // The link form, and what the last openCom left, as any thread may read
  // them: the state and error getters may be called from any thread at
  // any time. The owner thread alone changes them, under stateMutex_, and
  // reads form_ without it.
  void SetForm(TForm1* form) noexcept;
  void SetLastError(std::string message, std::string detail, std::int32_t code) noexcept;
  // Adds note to what GetComErrorDetail gives after an opening that worked.
  void AddNote(const std::string& note) noexcept;

  Platform& platform_;
  mutable std::mutex stateMutex_;
  TForm1* form_ = nullptr;
  std::string lastError_;
  std::string lastErrorDetail_;
  std::int32_t lastErrorCode_ = ZAVO_ERROR_NONE;
  // Belongs to the module, not to a port: it outlives openCom and CloseCom.
  LineTrace trace_;
  // With ZAVO_TAP=1, the tap of the open port: the trace's second sink.
  LineTap tap_{platform_, trace_};
};

// The module the exports use, on the backend's platform.
Module& GlobalModule();

}  // namespace zavo
