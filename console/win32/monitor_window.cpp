#include "monitor_window.h"

#include <algorithm>

#include "console_files.h"
#include "controls.h"
#include "win_text.h"
#include "win_window.h"

namespace pelmo {
namespace {

// The list's distance to the right and bottom edges, as designed.
const ControlDesign& ListDesign() {
  return *std::find_if(kMonitorControls.begin(), kMonitorControls.end(),
                       [](const ControlDesign& d) { return d.kind == ControlKind::kList; });
}

}  // namespace

MonitorWindow::MonitorWindow(MonitorModel& model, HFONT font) : model_(model), controller_(model, *this), font_(font) {}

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

  const HWND list = Control("ListView1");
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (std::size_t i = 0; i < MonitorController::ColumnCount(); ++i) {
    std::wstring caption = Widen(std::string(MonitorController::ColumnCaption(i)));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = caption.data();
    column.cx = MonitorController::ColumnWidth(i);
    column.iSubItem = static_cast<int>(i);
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  model_.SetObserver(this);
  Changed();
  return true;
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
  if (info.item.cchTextMax > 0) {
    const std::size_t n = std::min(itemText_.size(), static_cast<std::size_t>(info.item.cchTextMax) - 1);
    std::copy_n(itemText_.data(), n, info.item.pszText);
    info.item.pszText[n] = L'\0';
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
  const std::wstring filter = Widen(std::string(kSaveTextFilter)) + L'\0' + L"*.txt" + L'\0' +
                              Widen(std::string(kSaveCsvFilter)) + L'\0' + L"*.csv" + L'\0' + L'\0';
  const std::optional<SaveChoice> choice = ::pelmo::AskSavePath(hwnd_, filter, kSaveMonitorTitle, L"txt");
  if (!choice) return std::nullopt;
  std::wstring path = choice->path;
  const bool csv = choice->filterIndex == 2;
  // The dialog gives a name typed without extension the default one, .txt;
  // with the CSV type chosen that becomes .csv.
  if (csv && choice->extensionOffset != 0 && _wcsicmp(path.c_str() + choice->extensionOffset, L"txt") == 0 &&
      !IsCsvPath(Narrow(path))) {
    path.replace(choice->extensionOffset, std::wstring::npos, L"csv");
  }
  return MonitorSaveChoice{Narrow(path), csv};
}

void MonitorWindow::ShowError(std::string_view caption, const std::string& text) {
  MessageBoxW(hwnd_, Widen(text).c_str(), Widen(std::string(caption)).c_str(), MB_OK | MB_ICONSTOP);
}

void MonitorWindow::Layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const ControlDesign& design = ListDesign();
  const int right = kMonitorClientWidth - (design.left + design.width);
  const int bottom = kMonitorClientHeight - (design.top + design.height);
  const HWND list = Control("ListView1");
  MoveWindow(list, design.left, design.top, std::max(0, static_cast<int>(client.right) - design.left - right),
             std::max(0, static_cast<int>(client.bottom) - design.top - bottom), TRUE);
  // The meaning, the longest column, takes what the window leaves.
  SendMessageW(list, LVM_SETCOLUMNWIDTH, MonitorController::ColumnCount() - 1, LVSCW_AUTOSIZE_USEHEADER);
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
            (design.kind == ControlKind::kEdit && code == EN_CHANGE)) {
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
      break;
    }
    case WM_SIZE:
      Layout();
      return 0;
    case WM_CLOSE:
      // Closing only hides it: the lines stay, and F2 brings it back.
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_DESTROY:
      model_.SetObserver(nullptr);
      hwnd_ = nullptr;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace pelmo
