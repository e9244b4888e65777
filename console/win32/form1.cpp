#include "form1.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "console_files.h"
#include "console_texts.h"
#include "controls.h"
#include "port_info.h"
#include "port_map_file.h"
#include "port_name.h"
#include "port_settings_window.h"
#include "win_window.h"
#include "zavo.h"

namespace pelmo {
namespace {

// How often the link's state is asked for: a lost line shows within a
// quarter of a second, and the call costs nothing.
constexpr UINT_PTR kLinkPollTimer = 1;
constexpr UINT kLinkPollMs = 250;

}  // namespace

Form1::Form1(ConsoleLibrary& library, std::string title) : form_(library, *this, std::move(title)) {}

Form1::~Form1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool Form1::Create(HINSTANCE instance) {
  instance_ = instance;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);

  if (RegisterFormClass(instance, kForm1ClassName, &Form1::Proc) == 0) return false;

  // The designed outer size and place; the controls' places are client
  // coordinates.
  hwnd_ = CreateWindowExW(
      0, kForm1ClassName, Widen(std::string(kFormCaption)).c_str(),
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN,
      kFormLeft, kFormTop, kFormOuterWidth, kFormOuterHeight, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) return false;

  font_ = CreateFormFont();

  if (!CreateControls(kFormControls, hwnd_, instance, kFirstControlId, font_, controls_)) return false;

  // The log only grows; without this the edit stops taking lines at its
  // default limit of about 30,000 characters, a day at a busy counter.
  SendMessageW(Control("Memo1"), EM_SETLIMITTEXT, 0, 0);

  const HWND ports = Control("ComboBox1");
  for (const std::string& item : PortList()) {
    SendMessageW(ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
  }
  SendMessageW(ports, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  CreatePortTooltip();
  // The log's own menu is replaced by the console's, in Chinese.
  const HWND memo = Control("Memo1");
  SetWindowLongPtrW(memo, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  memoProc_ =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(memo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form1::MemoProc)));
  SetTimer(hwnd_, kLinkPollTimer, kLinkPollMs, nullptr);

  form_.SetWindow(hwnd_);
  form_.SetPortLookup(&SystemPortLookup);
  form_.FormCreate();
  return true;
}

HWND Form1::Control(std::string_view name) const {
  return FindControl(kFormControls, controls_, name);
}

HWND Form1::EditControl(Edit edit) const {
  switch (edit) {
    case Edit::kEdit1:
      return Control("Edit1");
    case Edit::kEdit2:
      return Control("Edit2");
    case Edit::kEdit3:
      return Control("Edit3");
    case Edit::kEdit4:
      return Control("Edit4");
  }
  return nullptr;
}

std::optional<int> Form1::SelectedPortIndex() const {
  const LRESULT index = SendMessageW(Control("ComboBox1"), CB_GETCURSEL, 0, 0);
  if (index == CB_ERR || index < 0) return std::nullopt;
  return static_cast<int>(index);
}

std::string Form1::EditText(Edit edit) const {
  return Narrow(WindowText(EditControl(edit)));
}

void Form1::SetEditText(Edit edit, const std::string& text) {
  SetWindowTextW(EditControl(edit), Widen(text).c_str());
}

void Form1::ClearLog() {
  SetWindowTextW(Control("Memo1"), L"");
}

void Form1::AppendLogLine(const std::string& line) {
  const HWND memo = Control("Memo1");
  const std::wstring text = Widen(line) + L"\r\n";
  const int end = GetWindowTextLengthW(memo);
  SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Form1::ShowMessageBox(const std::string& caption, const std::string& text) {
  MessageBoxW(hwnd_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_TASKMODAL);
}

void Form1::ShowErrorBox(const std::string& caption, const std::string& text) {
  MessageBoxW(hwnd_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONSTOP);
}

void Form1::SetStatusText(const std::string& text) {
  SetWindowTextW(Control("Label7"), Widen(text).c_str());
}

void Form1::ShowEvaluatorGroup(bool shown) {
  for (const std::string_view name : kEvaluatorGroup) ShowWindow(Control(name), shown ? SW_SHOWNA : SW_HIDE);
  // The frame stays as the system draws it; only the client area grows.
  RECT outer{};
  RECT client{};
  GetWindowRect(hwnd_, &outer);
  GetClientRect(hwnd_, &client);
  const int wanted = shown ? kFormClientHeightWithEvaluator : kFormClientHeight;
  const int height = (outer.bottom - outer.top) + (wanted - (client.bottom - client.top));
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form1::ShowFormMenu(int x, int y) {
  if (x == -1 && y == -1) {  // from the keyboard: at the window's top left
    POINT corner{0, 0};
    ClientToScreen(hwnd_, &corner);
    x = corner.x;
    y = corner.y;
  }
  HMENU menu = CreatePopupMenu();
  for (std::size_t i = 0; i < kFormMenu.size(); ++i) {
    const FormMenuItemDesign& item = kFormMenu[i];
    std::wstring caption = Widen(std::string(item.caption));
    if (!item.shortcut.empty()) caption += L"\t" + Widen(std::string(item.shortcut));
    const bool checked = item.command == FormMenuCommand::kEvaluator && form_.EvaluatorShown();
    AppendMenuW(menu, MF_STRING | (checked ? UINT{MF_CHECKED} : UINT{MF_UNCHECKED}),
                static_cast<UINT_PTR>(kFirstFormMenuId) + i, caption.c_str());
  }
  const int chosen = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  const int index = chosen - kFirstFormMenuId;
  if (index >= 0 && index < static_cast<int>(kFormMenu.size())) {
    form_.FormMenuChosen(kFormMenu[static_cast<std::size_t>(index)].command);
  }
}

PortMapping SystemPortLookup(int32_t port) {
  // The device the library opens, and whether the system knows the port.
  // The tooltip looks first: opening a port to probe it moves the modem
  // lines of whatever hangs on it. A port the name lookup does not know
  // (Wine lists none of its serial ports there) is tried the way the
  // library opens it, so no port that opens is called missing; on Windows
  // such a try of a truly missing port touches nothing.
  const std::string name = "COM" + std::to_string(port);
  PortMapping mapping;
  const zavo::PortChoice choice = zavo::ResolvePort(name);
  mapping.device = choice.target;
  mapping.source = choice.source;
  // A device server is named, never connected to, from a tooltip.
  zavo::NetworkAddress address;
  std::string why;
  if (zavo::ParseAddress(mapping.device, address, why) != zavo::AddressForm::kDevice) return mapping;
  wchar_t target[512];
  if (QueryDosDeviceW(Widen(name).c_str(), target, static_cast<DWORD>(std::size(target))) != 0) {
    mapping.presence = PortPresence::kPresent;
    return mapping;
  }
  switch (zavo::ProbePort(name).availability) {
    case zavo::PortAvailability::kFree:
    case zavo::PortAvailability::kNotSerial:
    case zavo::PortAvailability::kFailed:
      mapping.presence = PortPresence::kPresent;
      break;
    case zavo::PortAvailability::kHeld:
      mapping.presence = PortPresence::kHeld;
      break;
    case zavo::PortAvailability::kDenied:
      mapping.presence = PortPresence::kDenied;
      break;
    case zavo::PortAvailability::kMissing:
    case zavo::PortAvailability::kNetwork:
      mapping.presence = PortPresence::kMissing;
      break;
  }
  return mapping;
}

void Form1::CreatePortTooltip() {
  portTooltip_ =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_, nullptr);
  if (portTooltip_ == nullptr) return;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control("ComboBox1"));
  // Asked for each time it shows, so it tells whether each device is
  // there now.
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(portTooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(portTooltip_, TTM_SETMAXTIPWIDTH, 0, 480);  // one line per port
  SendMessageW(portTooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
  SendMessageW(portTooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

LRESULT CALLBACK Form1::MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_CONTEXTMENU) {
    try {
      self->ShowLogMenu(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
    } catch (...) {
      // Nothing may unwind into the system's message dispatch.
    }
    return 0;
  }
  return CallWindowProcW(self->memoProc_, hwnd, message, wParam, lParam);
}

void Form1::ShowLogMenu(int x, int y) {
  const HWND memo = Control("Memo1");
  if (x == -1 && y == -1) {  // from the keyboard: at the caret
    POINT caret{};
    GetCaretPos(&caret);
    ClientToScreen(memo, &caret);
    x = caret.x;
    y = caret.y;
  }
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const bool selected = start != end;
  HMENU menu = CreatePopupMenu();
  for (std::size_t i = 0; i < kLogMenu.size(); ++i) {
    const MenuItemDesign& item = kLogMenu[i];
    if (item.separatorBefore) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    std::wstring caption = Widen(std::string(item.caption));
    if (!item.shortcut.empty()) caption += L"\t" + Widen(std::string(item.shortcut));
    bool enabled = true;
    switch (item.command) {
      case LogMenuCommand::kUndo:
        enabled = SendMessageW(memo, EM_CANUNDO, 0, 0) != 0;
        break;
      case LogMenuCommand::kCut:
      case LogMenuCommand::kCopy:
      case LogMenuCommand::kDelete:
        enabled = selected;
        break;
      case LogMenuCommand::kPaste:
        enabled = IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
        break;
      default:
        break;
    }
    const UINT flags = MF_STRING | (enabled ? UINT{MF_ENABLED} : UINT{MF_GRAYED});
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(kFirstLogMenuId) + i, caption.c_str());
  }
  const int chosen = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  const int index = chosen - kFirstLogMenuId;
  if (index >= 0 && index < static_cast<int>(kLogMenu.size())) {
    form_.Run([this, index] { LogMenuCommandChosen(kLogMenu[static_cast<std::size_t>(index)].command); });
  }
}

void Form1::LogMenuCommandChosen(LogMenuCommand command) {
  const HWND memo = Control("Memo1");
  switch (command) {
    case LogMenuCommand::kUndo:
      SendMessageW(memo, WM_UNDO, 0, 0);
      break;
    case LogMenuCommand::kCut:
      SendMessageW(memo, WM_CUT, 0, 0);
      break;
    case LogMenuCommand::kCopy:
      SendMessageW(memo, WM_COPY, 0, 0);
      break;
    case LogMenuCommand::kPaste:
      SendMessageW(memo, WM_PASTE, 0, 0);
      break;
    case LogMenuCommand::kDelete:
      SendMessageW(memo, WM_CLEAR, 0, 0);
      break;
    case LogMenuCommand::kSelectAll:
      SendMessageW(memo, EM_SETSEL, 0, -1);
      break;
    case LogMenuCommand::kMonitor:
      form_.FormMenuChosen(FormMenuCommand::kMonitor);
      break;
    case LogMenuCommand::kSaveLog:
      SaveLog();
      break;
    case LogMenuCommand::kClearLog:
      SetWindowTextW(memo, L"");
      break;
  }
}

void Form1::SaveLog() {
  const std::wstring filter = Widen(std::string(kSaveLogFilter)) + L'\0' + L"*.txt" + L'\0' + L'\0';
  const std::optional<SaveChoice> choice = AskSavePath(hwnd_, filter, kSaveLogTitle, L"txt");
  if (!choice) return;

  // The log's lines as the edit holds them, CRLF between.
  std::vector<std::string> lines;
  const std::string text = Narrow(WindowText(Control("Memo1")));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  const std::string error = WriteFile(Narrow(choice->path), LogFileText(lines));
  if (!error.empty()) ShowErrorBox(form_.Title(), error);
}

void Form1::ShowPortSettings(int32_t port) {
  // Windows: a COM port is its own device, the map names device servers.
  PortSystem system;
  system.lookup = &SystemPortLookup;
  system.save = &zavo::SaveUserPortLine;
  system.networkOnly = zavo::PortMapTargets() == zavo::MapTargets::kNetworkOnly;
  PortSettingsWindow dialog(std::move(system), form_.Title(), font_);
  dialog.Run(instance_, hwnd_, port);
}

void Form1::ShowMonitor() {
  if (!monitor_) monitor_ = std::make_unique<MonitorWindow>(form_.Monitor(), &form_.Host(), font_);
  monitor_->Show(instance_, hwnd_);
}

bool Form1::PreTranslate(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_F2 || hwnd_ == nullptr) return false;
  if (msg.hwnd != hwnd_ && GetAncestor(msg.hwnd, GA_ROOT) != hwnd_) return false;
  form_.Run([this] { form_.FormMenuChosen(FormMenuCommand::kMonitor); });
  return true;
}

LRESULT CALLBACK Form1::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ForwardToWindow(hwnd, message, wParam, lParam, &Form1::Handle);
}

LRESULT Form1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case ZAVO_WM_CALLER_EVENT:
      form_.Run([&] { form_.WMCallerEvent(static_cast<std::int64_t>(wParam), static_cast<std::int64_t>(lParam)); });
      return 0;
    case WM_TIMER:
      if (wParam == kLinkPollTimer) {
        form_.Run([this] { form_.PollLinkState(); });
        return 0;
      }
      break;
    case WM_CONTEXTMENU:
      // The log and the edits have menus of their own; everything else on
      // the window opens the window's.
      form_.Run([&] { ShowFormMenu(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))); });
      return 0;
    case WM_NOTIFY: {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info->hdr.hwndFrom == portTooltip_ && info->hdr.code == TTN_GETDISPINFOW) {
        portTooltipText_ = Widen(PortTooltipText(&SystemPortLookup, kPortCount));
        info->lpszText = portTooltipText_.data();
        return 0;
      }
      break;
    }
    case WM_COMMAND: {
      // Every click goes to the handler the design names for it.
      const int index = LOWORD(wParam) - kFirstControlId;
      if (HIWORD(wParam) == BN_CLICKED && index >= 0 && index < static_cast<int>(kFormControls.size())) {
        if (const auto handler = kFormControls[static_cast<std::size_t>(index)].onClick; handler != nullptr) {
          form_.Run([this, handler] { (form_.*handler)(); });
          return 0;
        }
      }
      break;
    }
    case WM_NEXTDLGCTL:
      // The log is a multi-line edit: on Tab it asks its parent to move the
      // focus on, which only dialogs do by themselves.
      if (LOWORD(lParam) == 0) {
        HWND next = GetNextDlgTabItem(hwnd_, GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (next != nullptr) SetFocus(next);
      }
      return 0;
    case WM_DESTROY:
      // Closing the window ends the program; the port is left to the
      // library.
      KillTimer(hwnd_, kLinkPollTimer);
      monitor_.reset();
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace pelmo
