// zavo.h in a C++ Windows host, built with and without NO_STRICT: the
// window a host holds is passed to openCom unchanged in both builds.
#include <windows.h>

#include <cstddef>
#include <type_traits>

#include "zavo.h"

static_assert(std::is_same_v<ZavoWindow, HWND>, "openCom takes the host's HWND as it is");
static_assert(sizeof(ZavoWindow) == sizeof(void*), "the window argument is pointer-sized");

int32_t OpenForHostWindow(HWND window);
int32_t OpenForHostWindow(HWND window) {
  return openCom(3, window);
}

// Zavo.pas, Zavo.cs and the Python package declare the trace record with
// natural alignment; the record the DLL hands them must have that layout.
static_assert(offsetof(ZavoTraceRecord, bytes) == 8, "trace record layout");
static_assert(offsetof(ZavoTraceRecord, monotonicNs) == 24 && sizeof(ZavoTraceRecord) == 40, "trace record layout");
