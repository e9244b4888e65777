// Pelmo on Windows: the technician's console window on Zavo.dll, which is
// bound when the program loads.
#include <cstdlib>
#include <string>
#include <vector>

#include "console_texts.h"
#include "form1.h"
#include "program_options.h"
#include "zavo_library.h"

namespace {

// A window program has no console of its own: the answer goes to the
// console or file it was started from when there is one (a technician's
// command prompt, a script's redirection), and into a message box otherwise.
void ShowOptionsAnswer(const pelmo::ProgramOptions& options) {
  const DWORD which = options.exitCode == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) out = GetStdHandle(which);
  }
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      WriteFile(out, options.text.data(), static_cast<DWORD>(options.text.size()), &written, nullptr) != FALSE) {
    return;
  }
  MessageBoxW(nullptr, pelmo::Widen(options.text).c_str(), L"Pelmo",
              options.exitCode == 0 ? MB_ICONINFORMATION : MB_ICONWARNING);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int show) {
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(pelmo::Narrow(__wargv[i]));
  const pelmo::ProgramOptions options = pelmo::ParseProgramOptions(args);
  if (options.action != pelmo::ProgramOptions::Action::kRunWindow) {
    ShowOptionsAnswer(options);
    return options.exitCode;
  }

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
