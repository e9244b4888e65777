// Builds the controls of one window from its control table, so every window
// of the console is laid out by the shared design and by nothing else, and
// asks the user where a window saves a file.
#pragma once

#include "form_font.h"  // windows.h, ahead of the common dialogs
//
#include <commdlg.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "form_design.h"

namespace pelmo {

// Creates each control of designs as a child of parent, named by its
// identifier firstId + its place in designs, placed, shown and in tab order
// as designed, in font. Combo boxes, memos and lists come out empty; the
// window fills them. controls receives the handles in design order; false
// when one could not be made.
bool CreateControls(std::span<const ControlDesign> designs, HWND parent, HINSTANCE instance, int firstId, HFONT font,
                    std::span<HWND> controls);

// The handle of the control called name, or null.
HWND FindControl(std::span<const ControlDesign> designs, std::span<const HWND> controls, std::string_view name);

struct SaveChoice {
  std::wstring path;
  DWORD filterIndex = 1;     // which of the filter's types was chosen, from 1
  WORD extensionOffset = 0;  // where the extension starts in path; 0 without one
};

// The system's save dialog, owned by owner. filter is the dialog's list of
// type names and patterns, each closed by a null, the whole by another;
// a name typed without extension gets defaultExtension. The dialog opens
// with proposedName and the filterIndex-th type (from 1). Nothing when the
// user cancels. askReplace: the dialog itself asks before an existing file
// is chosen; off where the caller still changes the name and asks itself.
std::optional<SaveChoice> AskSavePath(HWND owner, const std::wstring& filter, std::string_view title,
                                      const wchar_t* defaultExtension, bool askReplace = true,
                                      const std::wstring& proposedName = {}, DWORD filterIndex = 1);

// The system's open dialog for an existing file, owned by owner; filter as
// for AskSavePath. Nothing when the user cancels.
std::optional<std::wstring> AskOpenPath(HWND owner, const std::wstring& filter, std::string_view title);

}  // namespace pelmo
