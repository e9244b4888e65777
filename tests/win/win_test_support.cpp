/*
 * Plays both parties around the library in a Windows test, the host window it notifies and the
 * device side of the serial line, and builds the byte strings the tests compare. It all runs on
 * the test's own thread: PumpFor dispatches the window's messages, and Collect and Drain alternate
 * short pumps with reads that do not block, so window messages are still handled while a test
 * waits for its bytes.
 */
#include "win_test_support.h"

#include <cstdlib>

#include "zavo.h"

namespace zavo_win_test {
namespace {

constexpr wchar_t kHostClass[] = L"ZavoTestHostWindow";

}  // namespace

HostWindow::HostWindow() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HostWindow::Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostClass;
  // For a second HostWindow in one process this fails, as the class is registered already; the
  // result is not needed, since CreateWindowExW finds the class by its name.
  RegisterClassExW(&wc);
  hwnd_ = CreateWindowExW(0, kHostClass, L"Host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, wc.hInstance,
                          nullptr);
  // Proc is static and finds its object through this slot. Messages sent during CreateWindowExW
  // arrive before it is set, hence the null check there.
  if (hwnd_ != nullptr) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostWindow::~HostWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

LRESULT CALLBACK HostWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == ZAVO_WM_CALLER_EVENT) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && wParam == 1 && lParam == 1) {
      // Outputs start at -1, so a test can tell a value ReturnParan left alone from one it set to
      // 0.
      CallerEvent event{0, -1, -1, -1, -1};
      event.result = ReturnParan(&event.callerNo, &event.kind, &event.value3, &event.value4);
      self->events.push_back(event);
      if (self->closeInHandler) CloseCom();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void PumpFor(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    // The queue is empty here and now < end, so the difference cannot wrap. The wait ends at new
    // input or at the deadline, whichever comes first, and does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

FarEnd::FarEnd(const std::string& port) {
  handle_ =
      CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(handle_, &dcb);
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fNull = 0;
  SetCommState(handle_, &dcb);
  // Reads return at once with whatever has arrived.
  COMMTIMEOUTS timeouts{};
  // MAXDWORD has this effect only with both read totals at zero, as the initialiser leaves them.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  SetCommTimeouts(handle_, &timeouts);
  PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

FarEnd::~FarEnd() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

void FarEnd::Send(const Bytes& bytes) {
  DWORD written = 0;
  WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void FarEnd::ReadAvailable(Bytes& into) {
  std::uint8_t buffer[4096];
  DWORD got = 0;
  if (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
    into.insert(into.end(), buffer, buffer + got);
    DWORD written = 0;
    if (echo) WriteFile(handle_, buffer, got, &written, nullptr);
  }
}

Bytes FarEnd::Collect(std::size_t count, DWORD timeoutMs) {
  Bytes got;
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  // One read takes up to 4096 bytes, so the result can be longer than count; after a timeout it is
  // shorter.
  while (got.size() < count && GetTickCount64() < end) {
    PumpFor(5);
    ReadAvailable(got);
  }
  return got;
}

Bytes FarEnd::Drain(DWORD ms) {
  Bytes got;
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    PumpFor(5);
    ReadAvailable(got);
  }
  return got;
}

Bytes Hex(const std::string& text) {
  Bytes bytes;
  // For "FF 68" the inner step and the loop's own move i from 0 to 2, the space is skipped, and 68
  // is read at 3.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ' ') continue;
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    ++i;
  }
  return bytes;
}

Bytes Repeat(const Bytes& bytes, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string SystemText(DWORD error) {
  char text[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  return text;
}

}  // namespace zavo_win_test
