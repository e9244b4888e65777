// The console's library functions bound to the real exports of the Zavo
// library, linked at load time.
#pragma once

#include "console_form.h"

namespace pelmo {

class ZavoLibrary final : public ConsoleLibrary {
 public:
  int32_t openCom(int32_t port, ZavoWindow window) override;
  void CloseCom() override;
  int32_t ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4) override;
  int32_t SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode) override;
  int32_t Eva_SendDataPingjia(int32_t evaluatorNo) override;
  int32_t Eva_SendDataHYGL(int32_t evaluatorNo) override;
  int32_t Eva_SendDataYMX(int32_t evaluatorNo) override;
  std::string GetComError() override;
  std::string GetComErrorDetail() override;
  int32_t GetComErrorCode() override;
  int32_t GetComState() override;
  void SetTrace(ZavoTraceProc proc, void* context) override;
};

}  // namespace pelmo
