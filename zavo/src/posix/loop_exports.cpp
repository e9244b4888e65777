// The message loop's exports. Nothing thrown inside leaves them.
#include "message_loop.h"
#include "zavo.h"

using zavo::posix::MessageLoop;

extern "C" {

ZavoWindow ZAVO_API ZavoCreateWindow(ZavoWindowProc proc, void* context) {
  // CreateLoopWindow accepts a null procedure, for windows that only own closures and timers; a
  // host's window without one is refused here with handle 0.
  if (proc == nullptr) return 0;
  try {
    return zavo::posix::CreateLoopWindow(proc, context);
  } catch (...) {
    return 0;
  }
}

void ZAVO_API ZavoDestroyWindow(ZavoWindow window) {
  // Needs no try block: DestroyLoopWindow is noexcept and ignores a handle it does not find.
  zavo::posix::DestroyLoopWindow(window);
}

int ZAVO_API ZavoLoopFd(void) {
  try {
    return MessageLoop::ForThisThread().fd();
  } catch (...) {
    return -1;
  }
}

int32_t ZAVO_API ZavoDispatch(int32_t timeoutMs) {
  try {
    return MessageLoop::ForThisThread().Dispatch(timeoutMs);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
