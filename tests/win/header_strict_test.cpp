// zavo.h in a C++ Windows host, built with and without NO_STRICT: the
// window a host holds is passed to openCom unchanged in both builds.
#include <windows.h>

#include <type_traits>

#include "zavo.h"

static_assert(std::is_same_v<ZavoWindow, HWND>, "openCom takes the host's HWND as it is");
static_assert(sizeof(ZavoWindow) == sizeof(void*), "the window argument is pointer-sized");

int32_t OpenForHostWindow(HWND window);
int32_t OpenForHostWindow(HWND window) { return openCom(3, window); }
