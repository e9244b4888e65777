// Helpers of the Windows tests: a host window that records caller events the
// way a queue-management host handles them, the message pump such a host
// runs, and the far end of a serial line, played through a COM port of its
// own.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zavo_win_test {

using Bytes = std::vector<std::uint8_t>;

// One caller event as the host read it with ReturnParan while handling the
// notification.
struct CallerEvent {
  std::int32_t result;
  std::int32_t callerNo;
  std::int32_t kind;
  std::int32_t value3;
  std::int32_t value4;
  bool operator==(const CallerEvent&) const = default;
};

// A real top-level window (never shown) whose procedure handles message
// 11023 like a host: it calls ReturnParan and keeps what it got.
class HostWindow {
 public:
  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  [[nodiscard]] HWND handle() const { return hwnd_; }
  std::vector<CallerEvent> events;
  // Calls CloseCom from inside the handler, as a host shutting down may.
  bool closeInHandler = false;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
};

// Runs the calling thread's message loop for ms milliseconds.
void PumpFor(DWORD ms);

// The far end of a serial line: the test plays the keypads and evaluators
// on it.
class FarEnd {
 public:
  explicit FarEnd(const std::string& port);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  [[nodiscard]] bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Send(const Bytes& bytes);
  // Reads until count bytes arrived or timeoutMs passed, running the message
  // loop meanwhile (the library handles received data through it).
  Bytes Collect(std::size_t count, DWORD timeoutMs = 5000);
  // Everything that arrives within ms.
  Bytes Drain(DWORD ms);
  // Hands every byte read back at once, as a two-wire UART that hears its
  // own transmitter.
  bool echo = false;

 private:
  void ReadAvailable(Bytes& into);
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Bytes from text such as "FF 68 02".
Bytes Hex(const std::string& text);
Bytes Repeat(const Bytes& bytes, int times);
Bytes Join(std::initializer_list<Bytes> parts);

// The system's own text for an error code, without its line break, as the
// library quotes it in its error details.
std::string SystemText(DWORD error);

}  // namespace zavo_win_test
