// Pelmo on Windows: the technician's console window on Zavo.dll, which is
// bound when the program loads.
#include <string>

#include "console_texts.h"
#include "form1.h"
#include "zavo_library.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int show) {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);

  pelmo::ZavoLibrary library;
  pelmo::Form1 form(library, pelmo::ProgramTitle(pelmo::Narrow(path)));
  if (!form.Create(instance)) return 1;
  ShowWindow(form.handle(), show);
  UpdateWindow(form.handle());

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (form.PreTranslate(msg)) continue;
    // Tab and the arrow keys move between the controls as in a dialog, in
    // both windows.
    if (form.handle() != nullptr && IsDialogMessageW(form.handle(), &msg) != FALSE) continue;
    if (form.MonitorHandle() != nullptr && IsDialogMessageW(form.MonitorHandle(), &msg) != FALSE) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
