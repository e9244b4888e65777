#include "serial_port.h"

#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zavo::win32 {

// The threads are gone by then and waiting for them, under the loader
// lock, could never finish.
bool ProcessEnding() {
  using Query = BOOLEAN(WINAPI*)();
  static const Query query = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
    return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(proc));
  }();
  return query != nullptr && query() != FALSE;
}


void ApplyLineSettings(DCB& dcb) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.ErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = 0;
  dcb.XonLim = 500;
  dcb.XoffLim = 500;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
}

COMMTIMEOUTS LineTimeouts() {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 100;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  return timeouts;
}

namespace {

constexpr DWORD kBufferSize = 4096;
// Pause of the reader after a read that ended without data, so a line that
// keeps failing that way never spins.
constexpr DWORD kIdleMs = 50;

struct Burst {
  DWORD length = 0;
  std::uint8_t data[kMaxBurst];
};

// Waits for an overlapped operation or the stop event. On stop the
// operation is cancelled and its end awaited, so its buffer can go.
bool AwaitIo(HANDLE port, OVERLAPPED& ov, HANDLE stop) {
  const HANDLE waits[2] = {ov.hEvent, stop};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
  DWORD ignored = 0;
  CancelIoEx(port, &ov);
  GetOverlappedResult(port, &ov, &ignored, TRUE);
  return false;
}

}  // namespace

// Everything one opening of the port shares with its two threads.
struct Win32Comm::Line {
  Line() { InitializeCriticalSection(&lock); }
  ~Line() {
    for (HANDLE h : {reader, writer, stop, wake}) {
      if (h != nullptr) CloseHandle(h);
    }
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    DeleteCriticalSection(&lock);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Signals both threads to end, cancels their I/O and waits for them.
  void StopThreads() {
    if (stop != nullptr) SetEvent(stop);
    CancelIoEx(port, nullptr);
    HANDLE threads[2];
    DWORD count = 0;
    for (HANDLE h : {reader, writer}) {
      if (h != nullptr) threads[count++] = h;
    }
    if (count > 0) WaitForMultipleObjects(count, threads, TRUE, INFINITE);
  }

  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;  // manual reset: the threads are to end
  HANDLE wake = nullptr;  // auto reset: the writer has work
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  HWND window = nullptr;
  WPARAM generation = 0;

  CRITICAL_SECTION lock;
  std::deque<std::vector<std::uint8_t>> queue;  // guarded by lock
  std::size_t queuedBytes = 0;                  // guarded by lock; includes the block being written
  bool writerStopped = false;                   // guarded by lock
};

namespace {

using Line = Win32Comm::Line;

class Guard {
 public:
  explicit Guard(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Guard() { LeaveCriticalSection(&lock_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

void ReadLoop(Line& line) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return;
  for (;;) {
    auto* burst = new (std::nothrow) Burst;
    if (burst == nullptr) {
      if (WaitForSingleObject(line.stop, kIdleMs) == WAIT_OBJECT_0) break;
      continue;
    }
    ResetEvent(ov.hEvent);
    // The interval time-out ends the read once the line has been silent for
    // more than 100 ms after the first byte, or when the buffer is full.
    if (ReadFile(line.port, burst->data, kMaxBurst, nullptr, &ov) == FALSE) {
      if (GetLastError() != ERROR_IO_PENDING || !AwaitIo(line.port, ov, line.stop)) {
        delete burst;
        break;
      }
    }
    DWORD got = 0;
    const bool ok = GetOverlappedResult(line.port, &ov, &got, FALSE) != FALSE;
    if (!ok && GetLastError() != ERROR_OPERATION_ABORTED) {
      // A failed read ends reception until the port is opened again.
      delete burst;
      break;
    }
    if (got == 0) {
      delete burst;
      if (WaitForSingleObject(line.stop, kIdleMs) == WAIT_OBJECT_0) break;
      continue;
    }
    burst->length = got;
    if (PostMessageW(line.window, kMsgReceived, line.generation, reinterpret_cast<LPARAM>(burst)) == FALSE) {
      delete burst;
    }
  }
  CloseHandle(ov.hEvent);
}

// Writes one block completely; false when the port failed or stop was
// signalled.
bool WriteBlock(Line& line, OVERLAPPED& ov, const std::vector<std::uint8_t>& block) {
  std::size_t done = 0;
  while (done < block.size()) {
    ResetEvent(ov.hEvent);
    const auto rest = static_cast<DWORD>(block.size() - done);
    if (WriteFile(line.port, block.data() + done, rest, nullptr, &ov) == FALSE) {
      if (GetLastError() != ERROR_IO_PENDING || !AwaitIo(line.port, ov, line.stop)) return false;
    }
    DWORD put = 0;
    if (GetOverlappedResult(line.port, &ov, &put, FALSE) == FALSE || put == 0) return false;
    done += put;
  }
  return true;
}

void WriteLoop(Line& line) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool failed = ov.hEvent == nullptr;
  const HANDLE waits[2] = {line.stop, line.wake};
  while (!failed && WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    for (;;) {
      std::vector<std::uint8_t> block;
      {
        Guard guard(line.lock);
        if (line.queue.empty()) break;
        block = std::move(line.queue.front());
        line.queue.pop_front();
      }
      if (!WriteBlock(line, ov, block)) {
        failed = WaitForSingleObject(line.stop, 0) != WAIT_OBJECT_0;
        break;
      }
      Guard guard(line.lock);
      line.queuedBytes -= block.size();
    }
    if (WaitForSingleObject(line.stop, 0) == WAIT_OBJECT_0) break;
  }
  if (failed) {
    // After a write error the writer refuses everything until the port is
    // opened again.
    Guard guard(line.lock);
    line.writerStopped = true;
    line.queue.clear();
    line.queuedBytes = 0;
  }
  if (ov.hEvent != nullptr) CloseHandle(ov.hEvent);
}

struct ThreadStart {
  void (*loop)(Line&);
  Line* line;
  HMODULE module;
};

// Each thread holds a reference on the module, so the library cannot be
// unloaded under a running thread; the thread drops it as it ends.
DWORD WINAPI ThreadMain(void* parameter) {
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.loop(*start.line);
  FreeLibraryAndExitThread(start.module, 0);
}

HANDLE StartThread(void (*loop)(Line&), Line& line) {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain), &module) ==
      FALSE) {
    return nullptr;
  }
  auto* start = new (std::nothrow) ThreadStart{loop, &line, module};
  HANDLE thread = start != nullptr ? CreateThread(nullptr, 0, &ThreadMain, start, 0, nullptr) : nullptr;
  if (thread == nullptr) {
    delete start;
    FreeLibrary(module);
  }
  return thread;
}

std::string DevicePath(const std::string& name) {
  static const std::string kDevicePrefix = "\\\\.\\";
  if (name.rfind(kDevicePrefix, 0) == 0) return name;
  return kDevicePrefix + name;
}

}  // namespace

Win32Comm::Win32Comm() : window_(&Win32Comm::OnMessage, this) {}

Win32Comm::~Win32Comm() {
  Close();
  DropPendingBursts();
}

void Win32Comm::Open() {
  if (line_ != nullptr) throw ECommsError(kMsgAlreadyOpened);
  if (CommName.empty() || window_.handle() == nullptr) throw ECommsError(kMsgErrorOpening);

  auto line = std::make_unique<Line>();
  line->port = CreateFileA(DevicePath(CommName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  if (line->port == INVALID_HANDLE_VALUE) throw ECommsError(kMsgErrorOpening);
  if (SetupComm(line->port, kBufferSize, kBufferSize) == FALSE) throw ECommsError(kMsgCommBuffer);
  PurgeComm(line->port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(line->port, &dcb);
  ApplyLineSettings(dcb);
  COMMTIMEOUTS timeouts = LineTimeouts();
  if (SetCommState(line->port, &dcb) == FALSE || SetCommTimeouts(line->port, &timeouts) == FALSE) {
    throw ECommsError(kMsgErrorOpening);
  }

  line->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  line->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (line->stop == nullptr || line->wake == nullptr) throw ECommsError(kMsgCreateEvent);
  line->window = window_.handle();
  line->generation = ++generation_;

  line->reader = StartThread(&ReadLoop, *line);
  if (line->reader == nullptr) throw ECommsError(kMsgReadThread);
  line->writer = StartThread(&WriteLoop, *line);
  if (line->writer == nullptr) {
    line->StopThreads();
    throw ECommsError(kMsgWriteThread);
  }
  line_ = std::move(line);
}

void Win32Comm::Close() {
  if (line_ == nullptr) return;
  std::unique_ptr<Line> line = std::move(line_);
  ++generation_;
  if (ProcessEnding()) {
    // The threads died with the process; the handles go with it too.
    static_cast<void>(line.release());
    return;
  }
  PurgeComm(line->port, PURGE_TXABORT | PURGE_TXCLEAR);
  line->StopThreads();
  line.reset();
  DropPendingBursts();
}

bool Win32Comm::Write(const std::uint8_t* data, std::uint16_t length) {
  if (line_ == nullptr || length == 0 || data == nullptr) return false;
  Line& line = *line_;
  try {
    std::vector<std::uint8_t> block(data, data + length);
    {
      Guard guard(line.lock);
      if (line.writerStopped || line.queuedBytes + length > kMaxQueuedBytes) return false;
      line.queue.push_back(std::move(block));
      line.queuedBytes += length;
    }
    SetEvent(line.wake);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void Win32Comm::DropPendingBursts() {
  const HWND hwnd = window_.handle();
  if (hwnd == nullptr) return;
  MSG msg;
  while (PeekMessageW(&msg, hwnd, kMsgReceived, kMsgReceived, PM_REMOVE) != FALSE) {
    delete reinterpret_cast<Burst*>(msg.lParam);
  }
}

void Win32Comm::OnMessage(void* context, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kMsgReceived) return;
  std::unique_ptr<Burst> burst(reinterpret_cast<Burst*>(lParam));
  auto* self = static_cast<Win32Comm*>(context);
  if (self->line_ == nullptr || wParam != self->generation_) return;
  try {
    // A copy: the handler may close or destroy this component.
    const ReceiveHandler handler = self->OnReceiveData;
    if (handler) handler(self, burst->data, static_cast<std::uint16_t>(burst->length));
  } catch (...) {
    // Nothing may unwind into the system's message dispatch.
  }
}

}  // namespace zavo::win32
