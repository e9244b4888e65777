// Loads and unloads Zavo.dll the way a host may: with a form but no open
// port the library goes away and comes back in a working state; with the
// port still open FreeLibrary returns at once and the process still ends
// cleanly. Exit code 0 on success.
#include <cstdio>
#include <cstring>

#include "win_test_support.h"

namespace {

using OpenCom = int(WINAPI*)(int, HWND);
using CloseComFn = void(WINAPI*)();

template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int Fail(const char* what) {
  std::fprintf(stderr, "unload: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keepOpen = argc > 1 && std::strcmp(argv[1], "open") == 0;
  for (int round = 0; round < 2; ++round) {
    HMODULE module = LoadLibraryW(L"Zavo.dll");
    if (module == nullptr) return Fail("Zavo.dll did not load");
    const auto open = Bind<OpenCom>(module, "openCom");
    if (open == nullptr || Bind<CloseComFn>(module, "CloseCom") == nullptr) return Fail("exports missing");
    // A failed open still creates the form with its timer and windows.
    if (open(11, nullptr) != 0) return Fail("openCom(11) did not fail");
    FreeLibrary(module);
    if (GetModuleHandleW(L"Zavo.dll") != nullptr) return Fail("Zavo.dll stayed loaded without an open port");
  }
  if (keepOpen) {
    HMODULE module = LoadLibraryW(L"Zavo.dll");
    const auto open = Bind<OpenCom>(module, "openCom");
    if (open == nullptr || open(5, nullptr) != 1) return Fail("COM5 did not open");
    FreeLibrary(module);  // must not wait for the serial threads
  }
  std::puts("unload: ok");
  return 0;
}
