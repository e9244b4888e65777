/*
 * Makes the Win32 child controls of a window from its design table and wraps the system's save and
 * open dialogs. CreateControls gets the window class and styles of each entry from ClassOf and
 * stores the handle at the entry's place in the table; FindControl relies on that same place to
 * turn a name into a handle, so table and handles must be passed as a pair. The dialogs write into
 * a local buffer that is cut to the path's length before it is returned.
 */
#include "controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <numeric>
#include <vector>

#include "win_text.h"

namespace pelmo {
namespace {

// The drop-down list's height when open, enough for all 18 ports.
constexpr int kComboDropHeight = 260;

// What depends on the kind alone; CreateControls adds WS_CHILD and the visibility from the design.
struct ControlClass {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

ControlClass ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel:
      // SS_NOPREFIX shows an ampersand in a caption as it is, instead of underlining the next
      // letter.
      return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::kComboBox:
      return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0};
    case ControlKind::kEditComboBox:
      return {L"COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 0};
    case ControlKind::kButton:
      return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0};
    case ControlKind::kMemo:
      // Enter starts a new line in the memo, and without ES_AUTOHSCROLL long lines wrap at its
      // edge.
      return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::kEdit:
      return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::kList:
      // With LVS_OWNERDATA the list stores no rows: the window sets their number and supplies the
      // text when the list asks for it.
      return {WC_LISTVIEWW, LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | WS_TABSTOP, WS_EX_CLIENTEDGE};
  }
  return {L"STATIC", 0, 0};
}

}  // namespace

// controls must have room for every design. On failure the controls already made stay as children
// of parent and go when it is destroyed.
bool CreateControls(std::span<const ControlDesign> designs, HWND parent, HINSTANCE instance, int firstId, HFONT font,
                    std::span<HWND> controls) {
  // Windows moves the focus through child windows in the order they were
  // created, so the controls are created in tab order (labels last).
  std::vector<std::size_t> order(designs.size());
  // Indexes are sorted instead of the designs, so identifiers and handle slots keep the table's
  // order.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [designs](std::size_t a, std::size_t b) {
    // A negative tab order counts as 1000 and so comes last: orders -1, 1, 0 create entries 2, 1,
    // 0. The stable sort keeps entries with equal keys in table order.
    const int ta = designs[a].tabOrder < 0 ? 1000 : designs[a].tabOrder;
    const int tb = designs[b].tabOrder < 0 ? 1000 : designs[b].tabOrder;
    return ta < tb;
  });
  for (const std::size_t index : order) {
    const ControlDesign& design = designs[index];
    const ControlClass cls = ClassOf(design.kind);
    // For a drop-down list the height given to Windows includes the opened list; the closed box
    // takes its height from the font.
    const int height = design.kind == ControlKind::kComboBox ? kComboDropHeight : design.height;
    const DWORD style = WS_CHILD | cls.style | (design.shown ? WS_VISIBLE : 0U);
    // With firstId 100, entry 3 gets identifier 103, and a window's WM_COMMAND handler subtracts
    // firstId to get back to the entry.
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstId + static_cast<int>(index)));
    HWND control = CreateWindowExW(cls.exStyle, cls.className, Widen(std::string(design.caption)).c_str(), style,
                                   design.left, design.top, design.width, height, parent, id, instance, nullptr);
    if (control == nullptr) return false;
    // The control only borrows the font, so the caller must keep it until the controls are gone.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    controls[index] = control;
  }
  return true;
}

// Searches in table order up to the shorter of the two spans, so the first match wins.
HWND FindControl(std::span<const ControlDesign> designs, std::span<const HWND> controls, std::string_view name) {
  for (std::size_t i = 0; i < designs.size() && i < controls.size(); ++i) {
    if (designs[i].name == name) return controls[i];
  }
  return nullptr;
}

std::optional<SaveChoice> AskSavePath(HWND owner, const std::wstring& filter, std::string_view title,
                                      const wchar_t* defaultExtension, bool askReplace,
                                      const std::wstring& proposedName, DWORD filterIndex) {
  const std::wstring wideTitle = Widen(std::string(title));
  std::wstring path(MAX_PATH * 4, L'\0');
  // Replaces as many characters as it copies, so the buffer keeps its 1040 characters, and a long
  // name is cut at 1039 to leave the closing null.
  path.replace(0, std::min(proposedName.size(), path.size() - 1), proposedName.substr(0, path.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = filterIndex;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrTitle = wideTitle.c_str();
  dialog.lpstrDefExt = defaultExtension;
  dialog.Flags = OFN_EXPLORER | (askReplace ? OFN_OVERWRITEPROMPT : 0) | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  // Cancelling and a failure of the dialog both end here and look the same to the caller.
  if (GetSaveFileNameW(&dialog) == FALSE) return std::nullopt;
  path.resize(std::wcslen(path.c_str()));
  // The dialog has updated the filter index to the type chosen. For C:\a\log.txt the path is cut
  // to 12 characters and the extension offset is 9, just past the dot.
  return SaveChoice{path, dialog.nFilterIndex, dialog.nFileExtension};
}

std::optional<std::wstring> AskOpenPath(HWND owner, const std::wstring& filter, std::string_view title) {
  const std::wstring wideTitle = Widen(std::string(title));
  // All nulls, so the dialog opens with no file name filled in.
  std::wstring path(MAX_PATH * 4, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrTitle = wideTitle.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&dialog) == FALSE) return std::nullopt;
  path.resize(std::wcslen(path.c_str()));
  return path;
}

}  // namespace pelmo
