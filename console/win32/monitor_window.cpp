#include "monitor_window.h"

#include <algorithm>

#include "console_files.h"
#include "controls.h"
#include "int_conversion.h"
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

MonitorWindow::MonitorWindow(MonitorModel& model, HFONT font) : model_(model), font_(font) {}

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
  for (std::size_t i = 0; i < kMonitorColumns.size(); ++i) {
    std::wstring caption = Widen(std::string(kMonitorColumns[i].caption));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = caption.data();
    column.cx = kMonitorColumns[i].width;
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
  if ((info.item.mask & LVIF_TEXT) == 0 || info.item.iItem < 0 ||
      static_cast<std::size_t>(info.item.iItem) >= model_.RowCount()) {
    return;
  }
  const MonitorRow row = model_.Row(static_cast<std::size_t>(info.item.iItem));
  switch (info.item.iSubItem) {
    case 0:
      itemText_ = Widen(row.time);
      break;
    case 1:
      itemText_ = Widen(row.direction);
      break;
    case 2:
      itemText_ = Widen(row.hex);
      break;
    default:
      itemText_ = Widen(row.meaning);
      break;
  }
  if (info.item.cchTextMax > 0) {
    const std::size_t n = std::min(itemText_.size(), static_cast<std::size_t>(info.item.cchTextMax) - 1);
    std::copy_n(itemText_.data(), n, info.item.pszText);
    info.item.pszText[n] = L'\0';
  }
}

void MonitorWindow::TogglePause() {
  model_.SetPaused(!model_.Paused());
  const std::string_view caption = model_.Paused() ? kMonitorResumeCaption : kMonitorControls[0].caption;
  SetWindowTextW(Control("Button1"), Widen(std::string(caption)).c_str());
}

void MonitorWindow::Copy() {
  std::vector<std::size_t> rows;
  const HWND list = Control("ListView1");
  for (LRESULT i = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); i >= 0;
       i = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) {
    rows.push_back(static_cast<std::size_t>(i));
  }
  // Nothing selected copies every shown line.
  const std::wstring text = Widen(model_.ExportText(rows.empty() ? nullptr : &rows));
  if (OpenClipboard(hwnd_) == FALSE) return;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory != nullptr) {
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy_n(text.c_str(), text.size() + 1, target);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

void MonitorWindow::Save() {
  const std::wstring filter = Widen(std::string(kSaveTextFilter)) + L'\0' + L"*.txt" + L'\0' +
                              Widen(std::string(kSaveCsvFilter)) + L'\0' + L"*.csv" + L'\0' + L'\0';
  const std::optional<SaveChoice> choice = AskSavePath(hwnd_, filter, kSaveMonitorTitle, L"txt");
  if (!choice) return;
  std::wstring path = choice->path;
  // The CSV type chosen with a name typed without extension gives a .csv.
  if (choice->filterIndex == 2 && choice->extensionOffset != 0 &&
      _wcsicmp(path.c_str() + choice->extensionOffset, L"txt") == 0 && !IsCsvPath(Narrow(path))) {
    path.replace(choice->extensionOffset, std::wstring::npos, L"csv");
  }
  const std::string narrow = Narrow(path);
  const std::string error = WriteFile(narrow, IsCsvPath(narrow) ? model_.ExportCsv() : model_.ExportText());
  if (!error.empty()) {
    MessageBoxW(hwnd_, Widen(error).c_str(), Widen(std::string(kMonitorCaption)).c_str(), MB_OK | MB_ICONSTOP);
  }
}

void MonitorWindow::Layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const ControlDesign& design = ListDesign();
  const int right = kMonitorClientWidth - (design.left + design.width);
  const int bottom = kMonitorClientHeight - (design.top + design.height);
  MoveWindow(Control("ListView1"), design.left, design.top,
             std::max(0, static_cast<int>(client.right) - design.left - right),
             std::max(0, static_cast<int>(client.bottom) - design.top - bottom), TRUE);
}

void MonitorWindow::Command(std::string_view name, WORD code) {
  if (name == "Button1" && code == BN_CLICKED) TogglePause();
  if (name == "Button2" && code == BN_CLICKED) model_.Clear();
  if (name == "Button3" && code == BN_CLICKED) Copy();
  if (name == "Button4" && code == BN_CLICKED) Save();
  if (name == "Edit1" && code == EN_CHANGE) {
    // An empty or unreadable address shows every line.
    const IntConversion address = StrToInt(Narrow(WindowText(Control("Edit1"))));
    if (address.ok() && address.value >= 0 && address.value <= 255) {
      model_.SetAddressFilter(static_cast<uint8_t>(address.value));
    } else {
      model_.SetAddressFilter(std::nullopt);
    }
  }
}

LRESULT CALLBACK MonitorWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ForwardToWindow(hwnd, message, wParam, lParam, &MonitorWindow::Handle);
}

LRESULT MonitorWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int index = LOWORD(wParam) - kFirstMonitorControlId;
      if (index >= 0 && index < static_cast<int>(kMonitorControls.size())) {
        Command(kMonitorControls[static_cast<std::size_t>(index)].name, HIWORD(wParam));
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
