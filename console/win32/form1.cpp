#include "form1.h"

#include <algorithm>
#include <numeric>

#include "console_texts.h"
#include "zavo.h"

namespace pelmo {
namespace {

// The drop-down list's height when open, enough for all 18 ports.
constexpr int kComboDropHeight = 260;

struct ControlClass {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

ControlClass ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel:
      return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::kComboBox:
      return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0};
    case ControlKind::kButton:
      return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0};
    case ControlKind::kMemo:
      return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::kEdit:
      return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
  }
  return {L"STATIC", 0, 0};
}

HMENU ControlId(std::size_t index) {
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(index)));
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

}  // namespace

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

Form1::Form1(ConsoleLibrary& library, std::string title) : form_(library, *this, std::move(title)) {}

Form1::~Form1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool Form1::Create(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Form1::Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kForm1ClassName;
  if (RegisterClassExW(&wc) == 0) return false;

  // The designed outer size and place; the controls' places are client
  // coordinates.
  hwnd_ = CreateWindowExW(
      0, kForm1ClassName, Widen(std::string(kFormCaption)).c_str(),
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN,
      kFormLeft, kFormTop, kFormOuterWidth, kFormOuterHeight, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) return false;

  // 8 points, 11 pixels at 96 dpi. Any character set, so the font mapper
  // may substitute a face that has the captions' characters.
  font_ = CreateFontW(-kFormFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                      Widen(std::string(kFormFontName)).c_str());

  // Windows moves the focus through child windows in the order they were
  // created, so the controls are created in tab order (labels last).
  std::array<std::size_t, kFormControls.size()> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    const int ta = kFormControls[a].tabOrder < 0 ? 1000 : kFormControls[a].tabOrder;
    const int tb = kFormControls[b].tabOrder < 0 ? 1000 : kFormControls[b].tabOrder;
    return ta < tb;
  });
  for (std::size_t index : order) {
    const ControlDesign& design = kFormControls[index];
    const ControlClass cls = ClassOf(design.kind);
    const int height = design.kind == ControlKind::kComboBox ? kComboDropHeight : design.height;
    const DWORD style = WS_CHILD | cls.style | (design.shown ? WS_VISIBLE : 0U);
    HWND control =
        CreateWindowExW(cls.exStyle, cls.className, Widen(std::string(design.caption)).c_str(), style, design.left,
                        design.top, design.width, height, hwnd_, ControlId(index), instance, nullptr);
    if (control == nullptr) return false;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    controls_[index] = control;
  }

  // The log only grows; without this the edit stops taking lines at its
  // default limit of about 30,000 characters, a day at a busy counter.
  SendMessageW(Control("Memo1"), EM_SETLIMITTEXT, 0, 0);

  const HWND ports = Control("ComboBox1");
  for (const std::string& item : PortList()) {
    SendMessageW(ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
  }
  SendMessageW(ports, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);

  form_.SetWindow(hwnd_);
  form_.FormCreate();
  return true;
}

HWND Form1::Control(std::string_view name) const {
  for (std::size_t i = 0; i < kFormControls.size(); ++i) {
    if (kFormControls[i].name == name) return controls_[i];
  }
  return nullptr;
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

void Form1::Click(int controlIndex) {
  const std::string_view name = kFormControls[static_cast<std::size_t>(controlIndex)].name;
  if (name == "Button1") form_.Button1Click();
  if (name == "Button2") form_.Button2Click();
  if (name == "Button3") form_.Button3Click();
  if (name == "Button4") form_.Button4Click();
  if (name == "Button5") form_.Button5Click();
  if (name == "Button6") form_.Button6Click();
  if (name == "Button7") form_.Button7Click();
}

LRESULT CALLBACK Form1::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  try {
    return self->Handle(message, wParam, lParam);
  } catch (...) {
    // Nothing may unwind into the system's message dispatch.
    return 0;
  }
}

LRESULT Form1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case ZAVO_WM_CALLER_EVENT:
      return form_.WMCallerEvent(static_cast<std::int64_t>(wParam), static_cast<std::int64_t>(lParam));
    case WM_COMMAND: {
      const int index = LOWORD(wParam) - kFirstControlId;
      if (HIWORD(wParam) == BN_CLICKED && index >= 0 && index < static_cast<int>(kFormControls.size()) &&
          kFormControls[static_cast<std::size_t>(index)].kind == ControlKind::kButton) {
        Click(index);
        return 0;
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
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace pelmo
