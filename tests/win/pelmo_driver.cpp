// Drives the real Pelmo.exe from outside, as a technician would: checks the
// window's layout, opens COM5 through the port list, sends display data and
// plays a keypad recall on the far end COM6, opens the line monitor with F2,
// copies and saves its lines, shows its statistics, attaches it to a host
// holding COM10, then closes the window. It also checks that the console's
// font has the glyphs of its Chinese captions.
// Usage: pelmo_driver PELMO.EXE [SHOT-DIRECTORY [HOST.EXE]]
// With SHOT-DIRECTORY it writes pelmo-ready there once the window shows the
// event and waits (up to 30 s) for pelmo-shot-done before closing. HOST.EXE
// is zavo.exe, run as the host (zavo.exe monitor COM10 with ZAVO_TAP=1)
// that the monitor attaches to; without it that part is left out.
#include "form_font.h"  // windows.h, ahead of the common controls
//
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>

#include "console_texts.h"
#include "form_design.h"
#include "monitor_texts.h"
#include "win_test_support.h"

namespace {

using zavo_win_test::Bytes;
using zavo_win_test::FarEnd;
using zavo_win_test::Hex;
using zavo_win_test::PumpFor;
using zavo_win_test::Repeat;

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "pelmo: %s\n", what.c_str());
    ++failures;
  }
}

std::wstring Widen(std::string_view text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::wstring Text(HWND hwnd) {
  wchar_t buffer[4096];
  const LRESULT n = SendMessageW(hwnd, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, static_cast<std::size_t>(n));
}

int IndexOf(std::string_view name) {
  for (std::size_t i = 0; i < pelmo::kFormControls.size(); ++i) {
    if (pelmo::kFormControls[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::string_view DesignedCaption(std::span<const pelmo::ControlDesign> designs, std::string_view name) {
  for (const pelmo::ControlDesign& design : designs) {
    if (design.name == name) return design.caption;
  }
  return {};
}

HWND ControlOf(HWND form, std::string_view name) {
  return GetDlgItem(form, 1000 + IndexOf(name));
}

void Click(HWND form, std::string_view name) {
  PostMessageW(form, WM_COMMAND, MAKEWPARAM(1000 + IndexOf(name), BN_CLICKED),
               reinterpret_cast<LPARAM>(ControlOf(form, name)));
}

void CheckLayout(HWND form) {
  RECT outer;
  GetWindowRect(form, &outer);
  Check(outer.right - outer.left == pelmo::kFormOuterWidth && outer.bottom - outer.top == pelmo::kFormOuterHeight,
        "outer size is not 453 x 274");
  for (std::size_t i = 0; i < pelmo::kFormControls.size(); ++i) {
    const pelmo::ControlDesign& design = pelmo::kFormControls[i];
    const std::string name(design.name);
    const HWND control = GetDlgItem(form, 1000 + static_cast<int>(i));
    if (control == nullptr) {
      Check(false, name + " is missing");
      continue;
    }
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    Check(r.left == design.left && r.top == design.top && r.right - r.left == design.width, name + " misplaced");
    if (design.kind != pelmo::ControlKind::kComboBox) Check(r.bottom - r.top == design.height, name + " height");
    Check((IsWindowVisible(control) != FALSE) == design.shown, name + " visibility");
    if (design.kind == pelmo::ControlKind::kButton || design.kind == pelmo::ControlKind::kLabel) {
      Check(Text(control) == Widen(design.caption), name + " caption");
    }
  }
}

// Every caption of both windows and the menu, and the Latin letters and
// digits, must come out as glyphs, not as boxes, in the console's font.
void CheckFontHasTheCaptions() {
  std::string captions;
  for (const pelmo::ControlDesign& d : pelmo::kFormControls) captions += d.caption;
  for (const pelmo::ControlDesign& d : pelmo::kMonitorControls) captions += d.caption;
  for (const pelmo::ColumnDesign& c : pelmo::kStatsColumns) captions += c.caption;
  captions += std::string(pelmo::kDetachCaption) + std::string(pelmo::kAttachPrompt) + std::string(pelmo::kNoiseRow);
  for (const pelmo::MenuItemDesign& m : pelmo::kLogMenu) captions += m.caption;
  captions += pelmo::kFormCaption;
  for (char c = 0x21; c < 0x7F; ++c) captions += c;  // ports, numbers and frames
  const std::wstring wide = Widen(captions);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = pelmo::CreateFormFont();
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<WORD> glyphs(wide.size());
  GetGlyphIndicesW(dc, wide.c_str(), static_cast<int>(wide.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  int missing = 0;
  for (const WORD g : glyphs) missing += g == 0xFFFF ? 1 : 0;
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  std::printf("pelmo: the font mapper gave \"%ls\", %ld pixels high, charset %d\n", face, metrics.tmHeight,
              metrics.tmCharSet);
  Check(missing == 0,
        std::to_string(missing) + " of " + std::to_string(wide.size()) + " caption characters have no glyph");
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

std::string Narrow(const std::wstring& text) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::wstring ClipboardText() {
  std::wstring text;
  if (OpenClipboard(nullptr) == FALSE) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data)); chars != nullptr) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

HWND FindTopLevel(const wchar_t* className, const std::wstring& caption) {
  HWND found = nullptr;
  for (int i = 0; i < 100 && found == nullptr; ++i) {
    found = FindWindowW(className, caption.c_str());
    if (found == nullptr) PumpFor(100);
  }
  return found;
}

// Saves the monitor's lines through its save dialog: typed into the name
// box, with the dialog's filterIndex-th type chosen (0: as it opens), and
// filled in, shown to whileOpen. Answers the text of the file that is
// expected at path.
std::string SaveThroughDialog(HWND monitor, HWND save, const std::string& typed, int filterIndex,
                              const std::string& path, const std::function<void()>& whileOpen = {}) {
  DeleteFileA(path.c_str());
  PostMessageW(monitor, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(save), BN_CLICKED), reinterpret_cast<LPARAM>(save));
  const HWND dialog = FindTopLevel(L"#32770", Widen(pelmo::kSaveMonitorTitle));
  if (dialog == nullptr) {
    Check(false, "保存… did not open the save dialog");
    return {};
  }
  if (filterIndex > 0) {
    const HWND types = GetDlgItem(dialog, 0x470);  // the type list of the explorer-style dialog
    SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(filterIndex - 1), 0);
    // As a click in the list ends: some dialogs take the change, others
    // the end of the choice.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(0x470, CBN_SELCHANGE), reinterpret_cast<LPARAM>(types));
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(0x470, CBN_SELENDOK), reinterpret_cast<LPARAM>(types));
  }
  HWND name = GetDlgItem(dialog, 0x47C);  // the file name box of the explorer-style dialog
  if (name == nullptr) name = GetDlgItem(dialog, 0x480);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(typed).c_str()));
  if (whileOpen) whileOpen();
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  for (int i = 0; i < 50 && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) PumpFor(100);
  if (IsWindow(dialog) != FALSE) {
    Check(false, "the save dialog did not take " + typed + ": " + Narrow(Text(GetLastActivePopup(dialog))));
    PostMessageW(GetLastActivePopup(dialog), WM_CLOSE, 0, 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    for (int i = 0; i < 50 && IsWindow(dialog) != FALSE; ++i) PumpFor(100);
  }
  Check(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, "保存… did not write " + path);
  return FileText(path);
}

// The text of a cell of a list view in another process: the item and its
// text buffer have to live in that process for the list to fill them.
std::wstring RemoteItemText(HANDLE process, HWND list, int row, int column) {
  constexpr int kChars = 256;
  void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE,
                                PAGE_READWRITE);
  if (remote == nullptr) return {};
  LVITEMW item{};
  item.iSubItem = column;
  item.cchTextMax = kChars;
  item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
  std::wstring text;
  if (WriteProcessMemory(process, remote, &item, sizeof item, nullptr) != FALSE) {
    const LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
    wchar_t buffer[kChars] = {};
    if (n > 0 && ReadProcessMemory(process, item.pszText, buffer, sizeof buffer, nullptr) != FALSE) {
      text.assign(buffer, static_cast<std::size_t>(std::min<LRESULT>(n, kChars - 1)));
    }
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return text;
}

int ClientWidth(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return static_cast<int>(client.right);
}

BOOL CALLBACK CollectText(HWND child, LPARAM texts) {
  reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(Text(child));
  return TRUE;
}

// Whether a control of window shows text.
bool ShowsText(HWND window, const std::wstring& text) {
  std::vector<std::wstring> texts;
  EnumChildWindows(window, &CollectText, reinterpret_cast<LPARAM>(&texts));
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Clicks a button of window as the button itself would tell it.
void ClickButton(HWND window, HWND button) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Runs the message loop until done holds, at most tenths times 100 ms;
// answers whether it holds.
bool PumpUntil(const std::function<bool()>& done, int tenths = 50) {
  for (int i = 0; i < tenths && !done(); ++i) PumpFor(100);
  return done();
}

// Waits (up to 5 s) for the system's menu to open, shows it to look, then
// chooses its last entry: Up from no choice lands there. False when no menu
// opened.
bool ChooseLastFromMenu(const std::function<void(HWND)>& look = {}) {
  HWND popup = nullptr;
  for (int i = 0; i < 50 && popup == nullptr; ++i) {
    popup = FindWindowW(L"#32768", nullptr);  // the system's class of an open menu
    if (popup == nullptr || IsWindowVisible(popup) == FALSE) {
      popup = nullptr;
      PumpFor(100);
    }
  }
  if (popup == nullptr) return false;
  if (look) look(popup);
  PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  return true;
}

// Tells pelmo-window that the screen shows what ready names, and waits (up
// to 30 s) until it has taken the screenshot.
void WaitForScreenshot(const std::string& shots, const std::string& ready) {
  const std::string done = shots + "/pelmo-shot-done";
  DeleteFileA(done.c_str());
  CloseHandle(CreateFileA((shots + "/" + ready).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  PumpUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 300);
}

// Clicks the monitor's 复制 and answers the clipboard once it holds
// awaited (or after 5 s).
std::wstring CopyLines(HWND monitor, HWND copy, const std::wstring& awaited) {
  ClickButton(monitor, copy);
  std::wstring copied;
  for (int i = 0; i < 50 && copied.find(awaited) == std::wstring::npos; ++i) {
    PumpFor(100);
    copied = ClipboardText();
  }
  return copied;
}

// 统计 shows the per-device statistics right of the frames, the window
// growing to hold them, and hides them again.
void CheckStatistics(HWND monitor, HANDLE process, const std::function<HWND(std::string_view)>& control) {
  const HWND stats = control("ListView2");
  const HWND button = control("Button6");
  const auto click = [&] {
    PostMessageW(monitor, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
  };
  Check(IsWindowVisible(stats) == FALSE, "the statistics show before 统计 was clicked");
  Check(ClientWidth(monitor) == pelmo::kMonitorClientWidth, "the monitor's client area is not 640 wide at first");
  click();
  for (int i = 0; i < 50 && (IsWindowVisible(stats) == FALSE || SendMessageW(stats, LVM_GETITEMCOUNT, 0, 0) < 2); ++i) {
    PumpFor(100);
  }
  Check(IsWindowVisible(stats) != FALSE, "统计 did not show the statistics");
  Check(ClientWidth(monitor) == pelmo::kMonitorClientWidthWithStats,
        "with the statistics the client area is " + std::to_string(ClientWidth(monitor)) + " wide, not 1224");
  RECT frames{};
  RECT table{};
  GetWindowRect(control("ListView1"), &frames);
  GetWindowRect(stats, &table);
  Check(frames.right < table.left, "the statistics do not lie right of the frames");

  // Keypad 1 (address 101) recalled once; the noise row is always there.
  bool keypad = false;
  bool noise = false;
  const auto rows = static_cast<int>(SendMessageW(stats, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    if (RemoteItemText(process, stats, row, 0) == L"101") {
      keypad = true;
      const std::wstring recalls = RemoteItemText(process, stats, row, 4);
      Check(!recalls.empty() && std::wcstol(recalls.c_str(), nullptr, 10) >= 1,
            "the statistics count no recall of address 101: '" + Narrow(recalls) + "'");
    }
    noise = noise || RemoteItemText(process, stats, row, 1) == Widen(pelmo::kNoiseRow);
  }
  Check(keypad, "the statistics have no row for address 101");
  Check(noise, "the statistics have no noise row");

  click();
  for (int i = 0; i < 50 && IsWindowVisible(stats) != FALSE; ++i) PumpFor(100);
  Check(IsWindowVisible(stats) == FALSE, "统计 again did not hide the statistics");
  Check(ClientWidth(monitor) == pelmo::kMonitorClientWidth,
        "without the statistics the client area is " + std::to_string(ClientWidth(monitor)) + " wide, not 640");
}

// 附加到主机… says so when no host publishes its line.
void CheckNoHostToAttach(HWND monitor, const std::function<HWND(std::string_view)>& control) {
  const HWND attach = control("Button5");
  PostMessageW(monitor, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(attach), BN_CLICKED), reinterpret_cast<LPARAM>(attach));
  const HWND box = FindTopLevel(L"#32770", Widen(pelmo::kMonitorCaption));
  if (box == nullptr) {
    Check(false, "附加到主机… without a host showed no error box");
    return;
  }
  Check(ShowsText(box, Widen(pelmo::kNoHostPublishes)), "the error box does not say that no host publishes its line");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  for (int i = 0; i < 50 && IsWindow(box) != FALSE; ++i) PumpFor(100);
  Check(IsWindow(box) == FALSE, "the error box did not close");
}

// Starts hostExe as the host of COM10 with its tap on, its output thrown
// away.
bool StartHost(const std::string& hostExe, PROCESS_INFORMATION& host) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  std::wstring commandLine = L"\"" + Widen(hostExe) + L"\" monitor COM10";
  SetEnvironmentVariableW(L"ZAVO_TAP", L"1");
  const BOOL started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &host);
  SetEnvironmentVariableW(L"ZAVO_TAP", nullptr);
  CloseHandle(nul);
  return started != FALSE;
}

void StopHost(const PROCESS_INFORMATION& host) {
  TerminateProcess(host.hProcess, 0);
  WaitForSingleObject(host.hProcess, 10000);
  CloseHandle(host.hThread);
  CloseHandle(host.hProcess);
}

// The host publishes its tap once it holds the port.
void WaitForPublishedTap() {
  bool published = false;
  for (int i = 0; i < 300 && !published; ++i) {
    published = WaitNamedPipeW(L"\\\\.\\pipe\\zavo-COM10-tap", 1) != FALSE || GetLastError() == ERROR_SEM_TIMEOUT;
    if (!published) PumpFor(100);
  }
  Check(published, "the host did not publish COM10's line");
}

// The host names its device as its system does; the rest is fixed. The
// console's own com5 is open, its rows in the list: the title names both.
bool ShowsAttachedTitle(HWND monitor) {
  const std::string_view pattern = pelmo::kAttachedWithOwnTitle;
  const std::size_t device = pattern.find("{device}");
  const std::wstring before = Widen(pelmo::FillIn(pattern.substr(0, device), "本机 com5") + "com10（");
  const std::wstring after =
      Widen("）" + pelmo::FillIn(pattern.substr(device + std::string_view("{device}").size()), "com10"));
  const std::wstring title = Text(monitor);
  return title.size() > before.size() + after.size() && title.rfind(before, 0) == 0 &&
         title.compare(title.size() - after.size(), after.size(), after) == 0;
}

// 附加到主机… offers the host's port in a menu; chosen, the monitor shows
// the host's line.
void AttachToHost(HWND monitor, HWND attach) {
  ClickButton(monitor, attach);
  // The only port is the menu's last entry.
  if (!ChooseLastFromMenu()) Check(false, "附加到主机… did not offer the host's port");
  const bool attached = PumpUntil([&] { return ShowsAttachedTitle(monitor); });
  Check(attached, "attached, the monitor's title is '" + Narrow(Text(monitor)) + "'");
  std::printf("pelmo: attached: %s\n", Narrow(Text(monitor)).c_str());
  Check(Text(attach) == Widen(pelmo::kDetachCaption), "attached, the attach button does not read 分离");
}

// A recall on the host's line shows in the monitor, with the host's answers.
void CheckHostRecallShown(HWND list, FarEnd& keypads) {
  const auto rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  keypads.Send(Hex("FF 68 02 02 68 65 01 66 16"));
  keypads.Drain(500);
  Check(PumpUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) >= rows + 3; }),
        "the host's recall and its answers did not reach the monitor");
}

// Two lines: the line column, the line filter, and each row copied with
// its line.
void CheckTwoLinesShown(HWND monitor, const std::function<HWND(std::string_view)>& control) {
  const auto header = reinterpret_cast<HWND>(SendMessageW(control("ListView1"), LVM_GETHEADER, 0, 0));
  Check(PumpUntil([&] { return SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) == 5; }, 20),
        "with two lines the list has no line column");
  Check(IsWindowVisible(control("ComboBox1")) != FALSE, "with two lines the line filter is not shown");
  const std::wstring hostRecall = Widen("\t主机 com10\t收\tFF 68 02 02 68 65 01 66 16\t呼叫器1 重呼 (地址101)");
  const std::wstring ownOpened = Widen("\t本机 com5\t事件\t\tcom5 已打开\r\n");
  const std::wstring copied = CopyLines(monitor, control("Button3"), hostRecall);
  Check(copied.find(hostRecall) != std::wstring::npos, "the host's recall was not copied on its line");
  Check(copied.find(ownOpened) != std::wstring::npos, "com5's opening was not copied on its line");
}

// 分离: the monitor is the console's own again.
void DetachFromHost(HWND monitor, HWND attach) {
  ClickButton(monitor, attach);
  Check(PumpUntil([&] { return Text(monitor) == Widen(pelmo::kMonitorCaption); }),
        "detached, the title is not 报文监视 again");
  Check(Text(attach) == Widen(DesignedCaption(pelmo::kMonitorControls, "Button5")),
        "detached, the button does not read 附加到主机… again");
}

// A host holding COM10 with ZAVO_TAP=1: the monitor attaches to its line,
// shows its frames and detaches.
void CheckAttach(HWND monitor, const std::function<HWND(std::string_view)>& control, const std::string& hostExe,
                 const std::string& shots) {
  FarEnd keypads("COM7");
  if (!keypads.ok()) {
    Check(false, "COM7, the far end of COM10, is missing");
    return;
  }
  PROCESS_INFORMATION host{};
  if (!StartHost(hostExe, host)) {
    Check(false, "the host " + hostExe + " did not start");
    return;
  }
  WaitForPublishedTap();
  const HWND attach = control("Button5");
  AttachToHost(monitor, attach);
  CheckHostRecallShown(control("ListView1"), keypads);
  CheckTwoLinesShown(monitor, control);
  if (!shots.empty()) WaitForScreenshot(shots, "pelmo-ready-two-lines");
  DetachFromHost(monitor, attach);
  StopHost(host);
}

// F2 opens the monitor 报文监视; null when it did not.
HWND OpenMonitorWithF2(HWND form) {
  PostMessageW(form, WM_KEYDOWN, VK_F2, 0);
  const HWND monitor = FindTopLevel(L"TMonitorForm", Widen(pelmo::kMonitorCaption));
  if (monitor == nullptr) Check(false, "F2 did not open the monitor 报文监视");
  return monitor;
}

// The monitor lists the port's opening, the Display and the recall, and
// copies them.
void CheckCopiedLines(HWND monitor, const std::function<HWND(std::string_view)>& control) {
  const HWND list = control("ListView1");
  Check(PumpUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) >= 7; }),
        "the monitor lists fewer than 7 lines");
  const std::wstring display = Widen(
      "\t发\tFF 68 08 08 68 65 02 00 05 00 01 02 03 72 16\t呼叫器1 显示: 等待05 号码0123 (地址101); 主机命令; "
      "校验正确\r\n");
  const std::wstring recall =
      Widen("\t收\tFF 68 02 02 68 65 01 66 16\t呼叫器1 重呼 (地址101); 上报呼叫器1 类型13; 校验正确\r\n");
  const std::wstring opened = Widen("\t事件\t\tcom5 已打开\r\n");
  const std::wstring copied = CopyLines(monitor, control("Button3"), recall);
  Check(copied.find(opened) != std::wstring::npos, "the copied lines lack the port's opening");
  Check(copied.find(display) != std::wstring::npos, "the copied lines lack the Display");
  Check(copied.find(recall) != std::wstring::npos, "the copied lines lack the recall");
}

// Where the monitor saves: the screenshots' folder, else the temporary one.
std::string SaveDirFor(const std::string& shots) {
  if (!shots.empty()) return shots;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  return temp;
}

// 保存…: the system's save dialog, answered with a file name; the dialog
// takes Windows paths only.
void CheckSavedFiles(HWND monitor, HWND save, const std::string& shots) {
  std::string dir = SaveDirFor(shots);
  for (char& c : dir) c = c == '/' ? '\\' : c;
  const std::string csv = SaveThroughDialog(monitor, save, dir + "\\pelmo-monitor.csv", 0, dir + "\\pelmo-monitor.csv");
  Check(csv.rfind("\xEF\xBB\xBF时间,方向,字节,含义\r\n", 0) == 0, "the saved file is not the monitor's CSV");
  Check(csv.find(",收,FF 68 02 02 68 65 01 66 16,呼叫器1 重呼 (地址101); 上报呼叫器1 类型13; 校验正确\r\n") !=
            std::string::npos,
        "the saved file lacks the recall");
  // The capture type chosen and a name typed without extension: a capture
  // file named .pcapng, beginning with its section header block.
  const std::string capture =
      SaveThroughDialog(monitor, save, dir + "\\pelmo-capture", 3, dir + "\\pelmo-capture.pcapng", [&] {
        if (!shots.empty()) WaitForScreenshot(shots, "pelmo-ready-save-dialog");
      });
  Check(capture.rfind("\x0A\x0D\x0D\x0A", 0) == 0, "the capture type did not save a pcapng file");
}

// Below the console with its statistics, so the screenshot shows both.
void PlaceMonitorForScreenshot(HWND monitor, const std::function<HWND(std::string_view)>& control) {
  ClickButton(monitor, control("Button6"));
  PumpUntil([&] { return IsWindowVisible(control("ListView2")) != FALSE; });
  RECT outer{};
  GetWindowRect(monitor, &outer);
  SetWindowPos(monitor, nullptr, 16, 478, outer.right - outer.left, 285, SWP_NOZORDER | SWP_NOACTIVATE);
  PumpFor(300);
}

// The monitor opened with F2 lists the Display and the recall, copies them
// and saves them through its save dialog, then shows its statistics and
// attaches to a host.
void CheckMonitor(HWND form, const std::string& shots, HANDLE process, const std::string& hostExe) {
  const HWND monitor = OpenMonitorWithF2(form);
  if (monitor == nullptr) return;
  const std::function<HWND(std::string_view)> monitorControl = [&](std::string_view name) {
    for (std::size_t i = 0; i < pelmo::kMonitorControls.size(); ++i) {
      if (pelmo::kMonitorControls[i].name == name) return GetDlgItem(monitor, 1000 + static_cast<int>(i));
    }
    return HWND{};
  };
  CheckCopiedLines(monitor, monitorControl);
  CheckSavedFiles(monitor, monitorControl("Button4"), shots);
  CheckStatistics(monitor, process, monitorControl);
  CheckNoHostToAttach(monitor, monitorControl);
  if (hostExe.empty()) {
    std::puts("pelmo: no host program given; attaching to a host is not tried");
  } else {
    CheckAttach(monitor, monitorControl, hostExe, shots);
  }
  PlaceMonitorForScreenshot(monitor, monitorControl);
}

// The entries of an open menu, when this process may read them: Windows
// lets another process read an open menu's entries; Wine keeps menus to
// their process.
std::optional<std::vector<std::wstring>> MenuEntries(HWND popup) {
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  const int count = GetMenuItemCount(menu);
  if (count <= 0) return std::nullopt;
  std::vector<std::wstring> items;
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    if (GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION) > 0) items.emplace_back(text);
  }
  return items;
}

// The log's context menu holds the console's entries in Chinese, and 清空
// empties the log.
void CheckLogMenu(HWND memo) {
  RECT r;
  GetWindowRect(memo, &r);
  PostMessageW(memo, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(memo), MAKELPARAM(r.left + 10, r.top + 10));
  std::vector<std::wstring> expected;
  for (const pelmo::MenuItemDesign& item : pelmo::kLogMenu) {
    std::wstring text = Widen(item.caption);
    if (!item.shortcut.empty()) text += L"\t" + Widen(item.shortcut);
    expected.push_back(text);
  }
  // The last entry is 清空.
  const bool opened = ChooseLastFromMenu([&](HWND popup) {
    const std::optional<std::vector<std::wstring>> items = MenuEntries(popup);
    if (!items) {
      std::puts("pelmo: the log's menu entries cannot be read from another process here");
      return;
    }
    std::string shown;
    for (const std::wstring& item : *items) shown += " [" + Narrow(item) + "]";
    Check(*items == expected, "the log's menu is not 撤销 … 清空 but" + shown);
  });
  if (!opened) {
    Check(false, "the log has no context menu");
    return;
  }
  Check(PumpUntil([&] { return Text(memo).empty(); }, 30), "清空 did not empty the log");
}

// The dialog 端口设置…, driven through its controls.
class PortSettingsDialog {
 public:
  explicit PortSettingsDialog(HWND dialog) : dialog_(dialog) {}

  HWND Control(std::string_view name) const {
    for (std::size_t i = 0; i < pelmo::kPortSettingsControls.size(); ++i) {
      if (pelmo::kPortSettingsControls[i].name == name) return GetDlgItem(dialog_, 4000 + static_cast<int>(i));
    }
    return nullptr;
  }
  void Click(std::string_view name) const {
    ClickButton(dialog_, Control(name));
    PumpFor(300);
  }
  void TypeDevice(const wchar_t* device) const {
    SendMessageW(Control("ComboBox2"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(device));
  }
  // What the chosen port opens now, and who chose it.
  std::wstring Current() const { return Text(Control("Label3")); }
  HWND handle() const { return dialog_; }

 private:
  HWND dialog_;
};

void ChooseCom8(const PortSettingsDialog& dialog) {
  const HWND ports = dialog.Control("ComboBox1");
  SendMessageW(ports, CB_SETCURSEL, 7, 0);  // com8
  PostMessageW(dialog.handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ports), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(ports));
  PumpFor(200);
  Check(dialog.Current() == Widen("现在：\\\\.\\COM8（默认）"),
        "端口设置… does not show com8's default: " + Narrow(dialog.Current()));
}

// 保存 puts com8's device server in the user's port map.
void SaveDeviceServer(const PortSettingsDialog& dialog) {
  dialog.TypeDevice(L"tcp://127.0.0.1:4999");
  dialog.Click("Button1");  // 保存
  Check(dialog.Current() == Widen("现在：tcp://127.0.0.1:4999（用户文件）"),
        "端口设置… did not save com8's device server");
  char appData[MAX_PATH] = {};
  GetEnvironmentVariableA("APPDATA", appData, MAX_PATH);
  std::string line;
  {
    // Closed again at once: a reader that holds it keeps the next save from replacing it.
    std::ifstream saved(std::string(appData) + "\\Zavo\\ports.conf");
    std::getline(saved, line);
  }
  Check(line == "COM8 = tcp://127.0.0.1:4999", "the user's port map lacks com8's line");
}

// A COM port is its own device on Windows: refused, with the reason.
void CheckComPortRefused(const PortSettingsDialog& dialog) {
  dialog.TypeDevice(L"COM7");
  dialog.Click("Button1");
  const HWND refused = FindTopLevel(L"#32770", Widen("Pelmo"));
  Check(refused != nullptr, "端口设置… took COM7 as com8's device");
  if (refused != nullptr) PostMessageW(refused, WM_COMMAND, IDOK, 0);
  PumpFor(300);
  Check(IsWindow(refused) == FALSE, "the refusal's box did not close");
  Check(IsWindowEnabled(dialog.handle()) != FALSE, "端口设置… stays disabled after its box");
  dialog.TypeDevice(L"tcp://127.0.0.1:4999");
}

// 恢复默认 takes com8's line out of the user's port map again.
void RestoreDefault(const PortSettingsDialog& dialog) {
  dialog.Click("Button2");  // 恢复默认
  if (const HWND box = FindWindowW(L"#32770", Widen("Pelmo").c_str()); box != nullptr) {
    Check(false, "恢复默认 was refused: " + Narrow(Text(GetDlgItem(box, 0xFFFF))));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    PumpFor(300);
  }
  Check(dialog.Current() == Widen("现在：\\\\.\\COM8（默认）"),
        "恢复默认 did not take com8's line out: " + Narrow(dialog.Current()));
}

// 端口设置… maps com8 to a device server in the user's port map under
// %APPDATA%\\Zavo, shows what com8 now opens, and takes the line out again.
// The dialog is on the screen for a screenshot of its own.
void CheckPortSettings(HWND form, const std::string& shots) {
  Click(form, "Button8");
  const HWND found = FindTopLevel(L"TPortSettings", Widen(pelmo::kPortSettingsCaption));
  if (found == nullptr) {
    Check(false, "端口设置… did not open its dialog");
    return;
  }
  const PortSettingsDialog dialog(found);
  ChooseCom8(dialog);
  SaveDeviceServer(dialog);
  CheckComPortRefused(dialog);
  WaitForScreenshot(shots, "pelmo-ready-port-settings");
  RestoreDefault(dialog);
  dialog.Click("Button3");  // 关闭
  PumpFor(300);
  Check(IsWindowEnabled(form) != FALSE, "the console stays disabled after 端口设置…");
}

// Starts Pelmo.exe and answers its window, null (with the reason printed)
// when it did not show.
HWND StartPelmo(const char* exe, PROCESS_INFORMATION& process) {
  std::wstring commandLine = L"\"" + Widen(exe) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
      FALSE) {
    std::fputs("pelmo: Pelmo.exe did not start\n", stderr);
    return nullptr;
  }
  WaitForInputIdle(process.hProcess, 20000);
  HWND form = nullptr;
  const std::wstring caption = Widen(pelmo::kFormCaption);
  for (int i = 0; i < 200 && form == nullptr; ++i) {
    form = FindWindowW(L"TForm1", caption.c_str());
    if (form == nullptr) Sleep(100);
  }
  if (form == nullptr) {
    std::fputs("pelmo: no window captioned 呼叫器调试程序\n", stderr);
    TerminateProcess(process.hProcess, 1);
  }
  return form;
}

// The window as designed, its log empty and no port chosen.
void CheckStartState(HWND form) {
  CheckLayout(form);
  Check(Text(ControlOf(form, "Memo1")).empty(), "the log is not empty at start");
  Check(SendMessageW(ControlOf(form, "ComboBox1"), CB_GETCURSEL, 0, 0) == CB_ERR, "a port is chosen at start");
  Check(SendMessageW(ControlOf(form, "ComboBox1"), CB_GETCOUNT, 0, 0) == 18, "the port list has not 18 items");
}

// com5, open, then 1 / 5 / 123 and send.
void SendDisplayOnCom5(HWND form, FarEnd& keypads) {
  SendMessageW(ControlOf(form, "ComboBox1"), CB_SETCURSEL, 4, 0);
  Click(form, "Button1");
  PumpFor(500);
  SendMessageW(ControlOf(form, "Edit1"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1"));
  SendMessageW(ControlOf(form, "Edit2"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"5"));
  SendMessageW(ControlOf(form, "Edit3"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"123"));
  Click(form, "Button3");
  const Bytes display = Hex("FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16");
  Check(keypads.Collect(60) == Repeat(display, 4), "the display data did not reach the line");
}

// A recall from caller 1 is logged.
void CheckRecallLogged(HWND form, FarEnd& keypads) {
  keypads.Send(Hex("FF 68 02 02 68 65 01 66 16"));
  keypads.Collect(47);
  const HWND memo = ControlOf(form, "Memo1");
  const std::wstring line = Widen("地址:1重呼0号");
  Check(PumpUntil([&] { return Text(memo).find(line) != std::wstring::npos; }), "the recall was not logged");
  // The status names the device the port turned out to be, and who chose it.
  Check(Text(ControlOf(form, "Label7")).rfind(Widen("com5 已打开："), 0) == 0, "the status does not say com5 已打开");
}

// The evaluator group's buttons put their prompts on the line; the rating
// prompt goes last, as it holds the others off for six seconds.
void CheckEvaluatorPrompts(HWND form, FarEnd& keypads) {
  const struct {
    const char* button;
    const wchar_t* evaluator;
    const char* frame;
  } prompts[] = {
      {"Button6", L"2", "FF 68 03 03 68 02 01 0A 0C 16"},
      {"Button7", L"1", "FF 68 04 04 68 01 01 01 0F 12 16"},
      {"Button5", L"2", "FF 68 03 03 68 02 01 0B 0D 16"},
  };
  for (const auto& prompt : prompts) {
    SendMessageW(ControlOf(form, "Edit4"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(prompt.evaluator));
    Click(form, prompt.button);
    const Bytes frame = Hex(prompt.frame);
    Check(keypads.Collect(frame.size()) == frame, std::string(prompt.button) + "'s prompt did not reach the line");
  }
}

// A recall with a wrong check byte marks keypad 1's statistics row as a
// fault, for the screenshot.
void MarkKeypadFault(FarEnd& keypads) {
  keypads.Send(Hex("FF 68 02 02 68 65 01 67 16"));
  keypads.Drain(300);
  PumpFor(300);
}

// Closing the window ends the program with exit code 0.
void CloseAndCheckExit(HWND form, const PROCESS_INFORMATION& process) {
  PostMessageW(form, WM_CLOSE, 0, 0);
  DWORD exitCode = 1;
  Check(WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0, "Pelmo did not end after closing");
  GetExitCodeProcess(process.hProcess, &exitCode);
  Check(exitCode == 0, "Pelmo's exit code is not 0");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string shots = argc > 2 ? argv[2] : "";
  FarEnd keypads("COM6");
  if (!keypads.ok()) {
    std::fputs("pelmo: COM6, the far end of COM5, is missing\n", stderr);
    return 1;
  }
  PROCESS_INFORMATION process{};
  const HWND form = StartPelmo(argv[1], process);
  if (form == nullptr) return 1;

  CheckStartState(form);
  SendDisplayOnCom5(form, keypads);
  CheckRecallLogged(form, keypads);
  CheckEvaluatorPrompts(form, keypads);
  CheckFontHasTheCaptions();
  CheckMonitor(form, shots, process.hProcess, argc > 3 ? argv[3] : "");
  MarkKeypadFault(keypads);
  if (!shots.empty()) {
    WaitForScreenshot(shots, "pelmo-ready");
    CheckPortSettings(form, shots);
  }
  CheckLogMenu(ControlOf(form, "Memo1"));
  CloseAndCheckExit(form, process);
  if (failures == 0) std::puts("pelmo: ok");
  return failures == 0 ? 0 : 1;
}
