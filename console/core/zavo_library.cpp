/*
 * Forwards the console's library interface to the global exports, most calls passing arguments and
 * results straight through. The two error texts are instead copied into a string the caller owns,
 * and setting a trace also switches the outcome reports. The class keeps no state of its own.
 */
#include "zavo_library.h"

#include <vector>

namespace pelmo {

// The leading :: picks the export; without it the name would find this member again and recurse
// without end.
int32_t ZavoLibrary::openCom(int32_t port, ZavoWindow window) {
  return ::openCom(port, window);
}

void ZavoLibrary::CloseCom() {
  ::CloseCom();
}

int32_t ZavoLibrary::ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4) {
  return ::ReturnParan(callerNo, kind, value3, value4);
}

int32_t ZavoLibrary::SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode) {
  return ::SendToWindows(callerNo, twoDigit, fourDigit, promptCode);
}

int32_t ZavoLibrary::Eva_SendDataPingjia(int32_t evaluatorNo) {
  return ::Eva_SendDataPingjia(evaluatorNo);
}

int32_t ZavoLibrary::Eva_SendDataHYGL(int32_t evaluatorNo) {
  return ::Eva_SendDataHYGL(evaluatorNo);
}

int32_t ZavoLibrary::Eva_SendDataYMX(int32_t evaluatorNo) {
  return ::Eva_SendDataYMX(evaluatorNo);
}

namespace {

// Both texts are asked for their length first, then copied whole.
std::string ReadText(int32_t(ZAVO_CALLBACK* read)(char*, int32_t)) {
  // A length of 5 gives a buffer of 6, one more for the closing null, and the second call is told
  // 6. Zero or a negative length gives an empty string.
  const int32_t length = read(nullptr, 0);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  read(buffer.data(), static_cast<int32_t>(buffer.size()));
  return std::string(buffer.data());
}

}  // namespace

std::string ZavoLibrary::GetComError() {
  return ReadText(&::GetComError);
}

std::string ZavoLibrary::GetComErrorDetail() {
  return ReadText(&::GetComErrorDetail);
}

int32_t ZavoLibrary::GetComErrorCode() {
  return ::GetComErrorCode();
}

int32_t ZavoLibrary::GetComState() {
  return ::GetComState();
}

void ZavoLibrary::SetTrace(ZavoTraceProc proc, void* context) {
  ::ZavoSetTrace(proc, context);
  // The monitor names each delivery by what the library did with it.
  ::ZavoTraceOutcomes(proc != nullptr ? 1 : 0);
}

}  // namespace pelmo
