// The library's C interface: thin forwards to the module, which catches
// everything.
#include "module.h"
#include "zavo.h"

namespace zavo {
// Built on the first call, under the language's guarantee that concurrent first calls construct it
// once. The exports share this one instance, so they all act on the same link.
Module& GlobalModule() {
  static Module module(DefaultPlatform());
  return module;
}
}  // namespace zavo

using zavo::GlobalModule;

extern "C" {

int32_t ZAVO_API openCom(int32_t port, ZavoWindow window) {
  return GlobalModule().openCom(port, window);
}

void ZAVO_API CloseCom(void) {
  GlobalModule().CloseCom();
}

int32_t ZAVO_API ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4) {
  return GlobalModule().ReturnParan(callerNo, kind, value3, value4);
}

int32_t ZAVO_API GetComError(char* buffer, int32_t size) {
  return GlobalModule().GetComError(buffer, size);
}

int32_t ZAVO_API GetComState(void) {
  return GlobalModule().GetComState();
}

int32_t ZAVO_API GetComErrorDetail(char* buffer, int32_t size) {
  return GlobalModule().GetComErrorDetail(buffer, size);
}

int32_t ZAVO_API GetComErrorCode(void) {
  return GlobalModule().GetComErrorCode();
}

// The link form's records point at its own buffers, some of them local to the write, so a callback
// must copy any bytes it keeps.
void ZAVO_API ZavoSetTrace(ZavoTraceProc proc, void* context) {
  GlobalModule().SetTrace(proc, context);
}

// Any nonzero value turns outcomes on, -1 included.
void ZAVO_API ZavoTraceOutcomes(int32_t on) {
  GlobalModule().TraceOutcomes(on != 0);
}

// In the link form a promptCode of 10 sends a sound frame ahead of the display copies.
int32_t ZAVO_API SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode) {
  return GlobalModule().SendToWindows(callerNo, twoDigit, fourDigit, promptCode);
}

void ZAVO_API SendToWindowsCrare(int32_t callerNo, int32_t twoDigit) {
  GlobalModule().SendToWindowsCrare(callerNo, twoDigit);
}

void ZAVO_API SendToSund(int32_t callerNo) {
  GlobalModule().SendToSund(callerNo);
}

// Once this prompt is accepted for writing, the link form refuses the two prompts below until its
// busy timer fires.
int32_t ZAVO_API Eva_SendDataPingjia(int32_t evaluatorNo) {
  return GlobalModule().Eva_SendDataPingjia(evaluatorNo);
}

int32_t ZAVO_API Eva_SendDataHYGL(int32_t evaluatorNo) {
  return GlobalModule().Eva_SendDataHYGL(evaluatorNo);
}

int32_t ZAVO_API Eva_SendDataYMX(int32_t evaluatorNo) {
  return GlobalModule().Eva_SendDataYMX(evaluatorNo);
}

}  // extern "C"
