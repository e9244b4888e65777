#include "monitor_window.h"

#include <algorithm>

#include "console_files.h"
#include "controls.h"
#include "monitor_texts.h"
#include "stamps.h"
#include "win_text.h"
#include "win_window.h"

namespace pelmo {
namespace {

// The controller's Tick(): often enough that an attached host's lines come
// in as they happen, rarely enough to cost nothing.
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 100;

// The attach menu's items: 1 + the candidate's place; 0 is no choice.
constexpr UINT kFirstAttachItem = 1;

// The statistics rows that stand out, as light backgrounds that keep the
// text readable and its selection visible.
constexpr COLORREF kFaultBackground = RGB(255, 205, 205);
constexpr COLORREF kFaultText = RGB(139, 0, 0);
constexpr COLORREF kWarningBackground = RGB(255, 240, 180);
// The heading of a line's table, when several lines are shown.
constexpr COLORREF kLineBackground = RGB(225, 230, 240);

// Hands text to the list view in its own buffer, cut to fit.
void CopyCell(NMLVDISPINFOW& info, const std::wstring& text) {
  if (info.item.cchTextMax <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(info.item.cchTextMax) - 1);
  std::copy_n(text.data(), n, info.item.pszText);
  info.item.pszText[n] = L'\0';
}

}  // namespace

MonitorWindow::MonitorWindow(MonitorModel& model, HostAttachment* host, HFONT font)
    : model_(model), controller_(model, *this, host), font_(font) {}

MonitorWindow::~MonitorWindow() {
  model_.SetObserver(nullptr);
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void MonitorWindow::Show(HINSTANCE instance, HWND owner) {
  if (hwnd_ == nullptr && !Create(instance, owner)) return;
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd_);
}

bool MonitorWindow::Create(HINSTANCE instance, HWND owner) {
  // Fails harmlessly when a window of the class was made before.
  RegisterFormClass(instance, kMonitorClassName, &MonitorWindow::Proc);

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT outer{0, 0, kMonitorClientWidth, kMonitorClientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  // Owned by the console window: above it, and gone with it.
  hwnd_ = CreateWindowExW(0, kMonitorClassName, Widen(std::string(kMonitorCaption)).c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, owner, nullptr, instance,
                          this);
  if (hwnd_ == nullptr) return false;

  if (!CreateControls(kMonitorControls, hwnd_, instance, kFirstMonitorControlId, font_, controls_)) return false;

  for (const std::string_view name : {"ListView1", "ListView2"}) {
    SendMessageW(Control(name), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  }
  AddColumns(Control("ListView1"), MonitorController::ColumnCount(), &MonitorController::ColumnCaption,
             &MonitorController::ColumnWidth);
  AddColumns(Control("ListView2"), MonitorController::StatsColumnCount(), &MonitorController::StatsColumnCaption,
             &MonitorController::StatsColumnWidth, &MonitorController::StatsColumnRightAligned);
  SetTimer(hwnd_, kTickTimer, kTickMs, nullptr);
  model_.SetObserver(this);
  Changed();
  return true;
}

void MonitorWindow::AddColumns(HWND list, std::size_t count, std::string_view (*caption)(std::size_t),
                               int (*width)(std::size_t), bool (*rightAligned)(std::size_t)) {
  for (std::size_t i = 0; i < count; ++i) {
    std::wstring text = Widen(std::string(caption(i)));
    LVCOLUMNW column{};
    // The list view keeps its first column at the left whatever it is told.
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    column.fmt = rightAligned != nullptr && rightAligned(i) ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.pszText = text.data();
    column.cx = width(i);
    column.iSubItem = static_cast<int>(i);
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

HWND MonitorWindow::Control(std::string_view name) const {
  return FindControl(kMonitorControls, controls_, name);
}

void MonitorWindow::WillAppend(std::size_t, std::size_t) {
  // Follow the newest line only while the technician is looking at the end.
  const HWND list = Control("ListView1");
  const auto top = static_cast<std::size_t>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const auto perPage = static_cast<std::size_t>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  following_ = top + perPage + 1 >= model_.RowCount();
}

void MonitorWindow::WillRemoveFromFront(std::size_t) {}

void MonitorWindow::WillReset() {
  following_ = true;
}

void MonitorWindow::Changed() {
  const HWND list = Control("ListView1");
  if (list == nullptr) return;
  const auto count = static_cast<WPARAM>(model_.RowCount());
  SendMessageW(list, LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL);
  if (following_ && count > 0) SendMessageW(list, LVM_ENSUREVISIBLE, count - 1, FALSE);
  InvalidateRect(list, nullptr, FALSE);
}

void MonitorWindow::FillItem(NMLVDISPINFOW& info) {
  if ((info.item.mask & LVIF_TEXT) == 0 || info.item.iItem < 0 || info.item.iSubItem < 0) return;
  itemText_ =
      Widen(controller_.Cell(static_cast<std::size_t>(info.item.iItem), static_cast<std::size_t>(info.item.iSubItem)));
  CopyCell(info, itemText_);
}

void MonitorWindow::FillStatsItem(NMLVDISPINFOW& info) {
  if ((info.item.mask & LVIF_TEXT) == 0 || info.item.iItem < 0 || info.item.iSubItem < 0) return;
  itemText_ = Widen(
      controller_.StatsCell(static_cast<std::size_t>(info.item.iItem), static_cast<std::size_t>(info.item.iSubItem)));
  CopyCell(info, itemText_);
}

LRESULT MonitorWindow::DrawStatsItem(NMLVCUSTOMDRAW& draw) const {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      switch (controller_.StatsRowMark(static_cast<std::size_t>(draw.nmcd.dwItemSpec))) {
        case StatsMark::kFault:
          draw.clrTextBk = kFaultBackground;
          draw.clrText = kFaultText;
          return CDRF_NEWFONT;
        case StatsMark::kWarning:
          draw.clrTextBk = kWarningBackground;
          return CDRF_NEWFONT;
        case StatsMark::kLine:
          draw.clrTextBk = kLineBackground;
          return CDRF_NEWFONT;
        case StatsMark::kNone:
          break;
      }
      return CDRF_DODEFAULT;
    default:
      return CDRF_DODEFAULT;
  }
}

void MonitorWindow::SetPauseCaption(std::string_view caption) {
  SetWindowTextW(Control("Button1"), Widen(std::string(caption)).c_str());
}

std::string MonitorWindow::FilterText() const {
  return Narrow(WindowText(Control("Edit1")));
}

std::vector<std::size_t> MonitorWindow::SelectedRows() const {
  std::vector<std::size_t> rows;
  const HWND list = Control("ListView1");
  for (LRESULT i = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); i >= 0;
       i = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) {
    rows.push_back(static_cast<std::size_t>(i));
  }
  return rows;
}

void MonitorWindow::CopyToClipboard(const std::string& text) {
  const std::wstring wide = Widen(text);
  if (OpenClipboard(hwnd_) == FALSE) return;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory != nullptr) {
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy_n(wide.c_str(), wide.size() + 1, target);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

std::optional<MonitorSaveChoice> MonitorWindow::AskSavePath() {
  // The dialog's types, in the order of MonitorSaveType, and the extension
  // of each.
  struct SaveType {
    std::string_view filter;
    const wchar_t* extension;
    MonitorSaveType type;
  };
  static constexpr std::array<SaveType, 3> kTypes{{
      {kSaveTextFilter, L"txt", MonitorSaveType::kText},
      {kSaveCsvFilter, L"csv", MonitorSaveType::kCsv},
      {kSavePcapngFilter, L"pcapng", MonitorSaveType::kPcapng},
  }};
  std::wstring filter;
  for (const SaveType& t : kTypes) filter += Widen(std::string(t.filter)) + L'\0' + L"*." + t.extension + L'\0';
  filter += L'\0';
  // A name with the date, and the type saved last.
  const MonitorSaveChoice proposed = controller_.ProposedSave(zavo::words::LocalTimeNow());
  DWORD proposedIndex = 1;
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    if (kTypes[i].type == proposed.type) proposedIndex = static_cast<DWORD>(i + 1);
  }
  // The dialog's extension may still become the chosen type's: the
  // controller asks about replacing the name that is written.
  const std::optional<SaveChoice> choice =
      ::pelmo::AskSavePath(hwnd_, filter, kSaveMonitorTitle, kTypes[proposedIndex - 1].extension, false,
                           Widen(proposed.path), proposedIndex);
  if (!choice) return std::nullopt;
  std::wstring path = choice->path;
  // 0 is a type the user typed in; the dialog offers none, so text.
  const SaveType& chosen =
      choice->filterIndex >= 1 && choice->filterIndex <= kTypes.size() ? kTypes[choice->filterIndex - 1] : kTypes[0];
  // The dialog gives a name typed without extension the default one, that
  // of the type it opened with; with another type chosen that becomes the
  // type's.
  const SaveType& opened = kTypes[proposedIndex - 1];
  if (chosen.type != opened.type && choice->extensionOffset != 0 &&
      _wcsicmp(path.c_str() + choice->extensionOffset, opened.extension) == 0) {
    path.replace(choice->extensionOffset, std::wstring::npos, chosen.extension);
  }
  return MonitorSaveChoice{Narrow(path), chosen.type};
}

std::optional<std::string> MonitorWindow::AskCapturePath() {
  std::wstring filter = Widen(std::string(kOpenCaptureFilter)) + L'\0' + L"*.pcapng" + L'\0' + L'\0';
  const std::optional<std::wstring> path = ::pelmo::AskOpenPath(hwnd_, filter, kOpenCaptureTitle);
  if (!path) return std::nullopt;
  return Narrow(*path);
}

void MonitorWindow::SetTitle(const std::string& title) {
  SetWindowTextW(hwnd_, Widen(title).c_str());
}

void MonitorWindow::SetAttachCaption(std::string_view caption) {
  SetWindowTextW(Control("Button5"), Widen(std::string(caption)).c_str());
}

std::optional<std::size_t> MonitorWindow::AskAttachPort(const std::vector<AttachCandidate>& candidates) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return std::nullopt;
  // The prompt heads the ports and cannot be chosen.
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, Widen(std::string(kAttachPrompt)).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    AppendMenuW(menu, MF_STRING, kFirstAttachItem + i, Widen(candidates[i].name).c_str());
  }
  // Under the button, as a drop-down of it.
  RECT button{};
  GetWindowRect(Control("Button5"), &button);
  // The menu closes on a click elsewhere only when its owner is in front,
  // and after the message that follows it.
  SetForegroundWindow(hwnd_);
  const auto chosen =
      static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, button.left,
                                       button.bottom, 0, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen < kFirstAttachItem || chosen - kFirstAttachItem >= candidates.size()) return std::nullopt;
  return chosen - kFirstAttachItem;
}

void MonitorWindow::ShowStats(bool shown) {
  // The frame list keeps its width: the window grows to the right by the
  // statistics' width and gives back what it took. A maximized window only
  // shares its width out anew.
  if (IsZoomed(hwnd_) == FALSE) {
    RECT outer{};
    RECT client{};
    GetWindowRect(hwnd_, &outer);
    GetClientRect(hwnd_, &client);
    const int grow = shown ? kMonitorClientWidthWithStats - kMonitorClientWidth : -statsGrowth_;
    int width = (outer.right - outer.left) + grow;
    // Moved left as far as it would leave the screen, and never wider than
    // the screen's work area: the frame list gives way first.
    int left = outer.left;
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    if (shown && GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &screen) != FALSE) {
      width = std::min(width, static_cast<int>(screen.rcWork.right - screen.rcWork.left));
      if (left + width > screen.rcWork.right) {
        left = std::max(static_cast<int>(screen.rcWork.left), static_cast<int>(screen.rcWork.right) - width);
      }
    }
    SetWindowPos(hwnd_, nullptr, left, outer.top, width, outer.bottom - outer.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // What the system allowed: a small screen may hold less.
    RECT now{};
    GetClientRect(hwnd_, &now);
    statsGrowth_ = shown ? static_cast<int>(now.right - client.right) : 0;
  }
  ShowWindow(Control("ListView2"), shown ? SW_SHOWNA : SW_HIDE);
  ShowWindow(Control("Label2"), shown ? SW_SHOWNA : SW_HIDE);
  Layout();
}

void MonitorWindow::StatsChanged() {
  const HWND list = Control("ListView2");
  if (list == nullptr) return;
  SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(controller_.StatsRowCount()), LVSICF_NOSCROLL);
  InvalidateRect(list, nullptr, FALSE);
}

void MonitorWindow::ShowLines(bool shown, const std::vector<std::string>& choices, std::size_t selected) {
  const HWND combo = Control("ComboBox1");
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& choice : choices) {
    const std::wstring text = Widen(choice);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  ShowWindow(combo, shown ? SW_SHOWNA : SW_HIDE);
  ShowWindow(Control("Label3"), shown ? SW_SHOWNA : SW_HIDE);
  // The line column is added after the designed ones and shown first; the
  // list view keeps a column's subitem however the columns are ordered.
  const HWND list = Control("ListView1");
  const auto lineColumn = static_cast<WPARAM>(MonitorController::kLineColumn);
  if (shown && !lineColumn_) {
    std::wstring text = Widen(std::string(MonitorController::ColumnCaption(MonitorController::kLineColumn)));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.pszText = text.data();
    column.cx = MonitorController::ColumnWidth(MonitorController::kLineColumn);
    column.iSubItem = static_cast<int>(MonitorController::kLineColumn);
    SendMessageW(list, LVM_INSERTCOLUMNW, lineColumn, reinterpret_cast<LPARAM>(&column));
    std::array<int, MonitorController::kLineColumn + 1> order{};
    order[0] = static_cast<int>(MonitorController::kLineColumn);
    for (std::size_t i = 0; i < MonitorController::kLineColumn; ++i) order[i + 1] = static_cast<int>(i);
    SendMessageW(list, LVM_SETCOLUMNORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
  } else if (!shown && lineColumn_) {
    SendMessageW(list, LVM_DELETECOLUMN, lineColumn, 0);
  }
  lineColumn_ = shown;
  for (std::size_t i = 0; i < MonitorController::ColumnCount() - 1; ++i) {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, i, static_cast<LPARAM>(controller_.ShownColumnWidth(i)));
  }
  Layout();
  InvalidateRect(list, nullptr, TRUE);
}

std::size_t MonitorWindow::LineChoice() const {
  const LRESULT chosen = SendMessageW(Control("ComboBox1"), CB_GETCURSEL, 0, 0);
  return chosen < 0 ? 0 : static_cast<std::size_t>(chosen);
}

bool MonitorWindow::ConfirmReplace(const std::string& path) {
  return MessageBoxW(hwnd_, Widen(ReplaceQuestion(path)).c_str(), Widen(std::string(kSaveMonitorTitle)).c_str(),
                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void MonitorWindow::ShowError(std::string_view caption, const std::string& text) {
  MessageBoxW(hwnd_, Widen(text).c_str(), Widen(std::string(caption)).c_str(), MB_OK | MB_ICONSTOP);
}

void MonitorWindow::Layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const MonitorLayout layout = LayOutMonitor(static_cast<int>(client.right), static_cast<int>(client.bottom),
                                             controller_.StatsShown(), controller_.LinesShown());
  const HWND list = Control("ListView1");
  MoveWindow(list, layout.frames.left, layout.frames.top, layout.frames.width, layout.frames.height, TRUE);
  MoveWindow(Control("ListView2"), layout.stats.left, layout.stats.top, layout.stats.width, layout.stats.height, TRUE);
  MoveWindow(Control("Label2"), layout.legend.left, layout.legend.top, layout.legend.width, layout.legend.height, TRUE);
  // The meaning, the longest column, takes what the window leaves. With
  // the line column after it in the list (shown first), the list view
  // would give the rest to that column: the meaning is sized by hand.
  const std::size_t meaning = MonitorController::ColumnCount() - 1;
  if (!lineColumn_) {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, meaning, LVSCW_AUTOSIZE_USEHEADER);
    return;
  }
  RECT inside{};
  GetClientRect(list, &inside);
  int others = 0;
  for (std::size_t i = 0; i <= MonitorController::kLineColumn; ++i) {
    if (i != meaning) others += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
  }
  const int rest = std::max(MonitorController::ColumnWidth(meaning), static_cast<int>(inside.right) - others);
  SendMessageW(list, LVM_SETCOLUMNWIDTH, meaning, static_cast<LPARAM>(rest));
}

LRESULT CALLBACK MonitorWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ForwardToWindow(hwnd, message, wParam, lParam, &MonitorWindow::Handle);
}

LRESULT MonitorWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int index = LOWORD(wParam) - kFirstMonitorControlId;
      if (index >= 0 && index < static_cast<int>(kMonitorControls.size())) {
        // Buttons when clicked, the address edit when its text changed.
        const WORD code = HIWORD(wParam);
        const ControlDesign& design = kMonitorControls[static_cast<std::size_t>(index)];
        if ((design.kind == ControlKind::kButton && code == BN_CLICKED) ||
            (design.kind == ControlKind::kEdit && code == EN_CHANGE) ||
            (design.kind == ControlKind::kComboBox && code == CBN_SELCHANGE)) {
          controller_.ControlEvent(design.name);
        }
        return 0;
      }
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->hwndFrom == Control("ListView1") && header->code == LVN_GETDISPINFOW) {
        FillItem(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
        return 0;
      }
      if (header->hwndFrom == Control("ListView2")) {
        if (header->code == LVN_GETDISPINFOW) {
          FillStatsItem(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
          return 0;
        }
        if (header->code == NM_CUSTOMDRAW) return DrawStatsItem(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
      }
      break;
    }
    case WM_TIMER:
      if (wParam == kTickTimer) {
        controller_.Tick();
        return 0;
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_CLOSE:
      // Closing only hides it: the lines stay, and F2 brings it back.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kTickTimer);
      model_.SetObserver(nullptr);
      hwnd_ = nullptr;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace pelmo
