#include "serial_port.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "port_info.h"
#include "port_name.h"
#include "port_open.h"
// After <windows.h>, on which it builds.
#include <mmsystem.h>

namespace zavo::win32 {

namespace {

// Pause of the reader after a read that ended without data, so a line that
// keeps failing that way never spins; also how often it looks again while
// the host is too far behind to take more.
constexpr DWORD kIdleMs = 50;
// How often the reader repeats its cancel while waiting for the writer to let
// go of a lost port.
constexpr DWORD kCancelRepeatMs = 20;

struct Burst {
  std::uint64_t session = 0;
  DWORD length = 0;
  std::int64_t endNs = 0;  // when the read that ended it completed
  std::uint8_t data[kBurstMaxBytes];
};

// The blocks a lost line dropped, on their way to the owner thread.
struct Dropped {
  std::uint64_t session = 0;
  std::vector<WriteQueue::Block> blocks;
};

// Posts what a lost line dropped to the owner's window; lost with it when
// the window takes no more.
void PostDroppedBlocks(HWND window, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks) {
  if (blocks.empty()) return;
  auto* dropped = new (std::nothrow) Dropped;
  if (dropped == nullptr) return;
  dropped->session = session;
  dropped->blocks = std::move(blocks);
  if (PostMessageW(window, kMsgDropped, 0, reinterpret_cast<LPARAM>(dropped)) == FALSE) delete dropped;
}

}  // namespace

// The bursts posted to the owner thread and not yet taken, oldest first.
// The reader (or the network line) adds, the owner thread takes: from its
// window's message, or from a pause of the link form. The event is set
// while a burst waits.
struct Win32Comm::Ready {
  Ready() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { InitializeCriticalSection(&lock); }
  ~Ready() {
    for (Burst* burst : bursts) delete burst;
    if (event != nullptr) CloseHandle(event);
    DeleteCriticalSection(&lock);
  }
  Ready(const Ready&) = delete;
  Ready& operator=(const Ready&) = delete;

  // Takes ownership of burst.
  void Push(Burst* burst) {
    Guard guard(lock);
    bursts.push_back(burst);
    if (event != nullptr) SetEvent(event);
  }
  // The oldest, or null.
  std::unique_ptr<Burst> Pop() {
    Guard guard(lock);
    if (bursts.empty()) return nullptr;
    std::unique_ptr<Burst> burst(bursts.front());
    bursts.pop_front();
    if (bursts.empty() && event != nullptr) ResetEvent(event);
    return burst;
  }

  CRITICAL_SECTION lock;
  std::deque<Burst*> bursts;
  HANDLE event;
};

// Everything one opening of the port shares with its two threads.
//
// The reader owns the handle: only it closes and replaces it, and only after
// the writer has let go of it (the writer takes no block while lost).
struct Win32Comm::Line {
  Line() { InitializeCriticalSection(&lock); }
  ~Line() {
    for (HANDLE h : {reader, writer, stop, wake, idle, reconnect}) {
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
    EnterCriticalSection(&lock);
    if (port != INVALID_HANDLE_VALUE) CancelIoEx(port, nullptr);
    LeaveCriticalSection(&lock);
    HANDLE threads[2];
    DWORD count = 0;
    for (HANDLE h : {reader, writer}) {
      if (h != nullptr) threads[count++] = h;
    }
    if (count > 0) WaitForMultipleObjects(count, threads, TRUE, INFINITE);
  }

  std::string device;
  HANDLE port = INVALID_HANDLE_VALUE;  // replaced under lock; INVALID while lost
  HANDLE stop = nullptr;               // manual reset: the threads are to end
  HANDLE wake = nullptr;               // auto reset: the writer has work
  HANDLE idle = nullptr;               // manual reset: nothing waits and no write is under way
  HANDLE reconnect = nullptr;          // auto reset: the writer found the device gone
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  HWND window = nullptr;
  DeliveryBook* book = nullptr;
  Win32Comm::Ready* ready = nullptr;
  std::atomic<CommState>* state = nullptr;
  std::uint64_t session = 0;

  CRITICAL_SECTION lock;
  WriteQueue queue;   // guarded by lock
  bool lost = false;  // guarded by lock; the device went away
  EchoFilter echo;    // guarded by lock: the writer arms, the reader feeds
};

namespace {

using Line = Win32Comm::Line;

bool Signalled(HANDLE event) {
  return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// Marks the line lost, drops what the writer had not sent (writes are
// refused from now on), waits for the writer to let go of the handle and
// releases it. False when stop was signalled meanwhile.
bool ReleaseLostPort(Line& line) {
  std::vector<WriteQueue::Block> dropped;
  {
    Guard guard(line.lock);
    line.lost = true;
    line.queue.Discard(&dropped);
  }
  // What never reached the device goes back to the owner (seams.h).
  PostDroppedBlocks(line.window, line.session, std::move(dropped));
  line.state->store(CommState::kLost);
  // Under the lock the writer takes no new block once lost is set, so what
  // is left to wait for is a write already under way; cancelling ends it.
  const HANDLE waits[2] = {line.idle, line.stop};
  for (;;) {
    CancelIoEx(line.port, nullptr);
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kCancelRepeatMs);
    if (woke == WAIT_OBJECT_0 + 1) return false;
    if (woke == WAIT_OBJECT_0) break;
  }
  Guard guard(line.lock);
  CloseHandle(line.port);
  line.port = INVALID_HANDLE_VALUE;
  return true;
}

// The device went away: release it and open the same name every
// kReconnectIntervalMs until it is back. The reader waits on the stop
// event between attempts, so it costs nothing meanwhile and Close ends it at
// once. False when stopped.
bool Reconnect(Line& line) {
  if (!ReleaseLostPort(line)) return false;
  for (;;) {
    if (WaitForSingleObject(line.stop, kReconnectIntervalMs) == WAIT_OBJECT_0) return false;
    OpenFailure failure;
    const HANDLE port = OpenConfigured(line.device, OpenMode::kReconnect, failure);
    if (port == INVALID_HANDLE_VALUE) continue;
    ResetEvent(line.reconnect);
    Guard guard(line.lock);
    line.port = port;
    line.lost = false;
    line.queue.Reopen();
    line.echo.Drop();
    line.state->store(CommState::kOpen);
    return true;
  }
}

enum class ReadResult { kData, kNothing, kFailed, kStopped };

// One burst. The driver gathers it: the interval time-out ends the read once
// the line has been silent for more than 100 ms after the first byte, or
// when kBurstMaxBytes have come. A burst cut short by a failure is dropped.
ReadResult ReadBurst(Line& line, OVERLAPPED& ov, Burst& burst) {
  ResetEvent(ov.hEvent);
  if (ReadFile(line.port, burst.data, kBurstMaxBytes, nullptr, &ov) == FALSE) {
    if (GetLastError() != ERROR_IO_PENDING) return ReadResult::kFailed;
    const HANDLE waits[3] = {ov.hEvent, line.stop, line.reconnect};
    const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) {
      DWORD ignored = 0;
      CancelIoEx(line.port, &ov);
      GetOverlappedResult(line.port, &ov, &ignored, TRUE);
      return woke == WAIT_OBJECT_0 + 1 ? ReadResult::kStopped : ReadResult::kFailed;
    }
  }
  DWORD got = 0;
  if (GetOverlappedResult(line.port, &ov, &got, FALSE) == FALSE) {
    return Signalled(line.stop) ? ReadResult::kStopped : ReadResult::kFailed;
  }
  burst.length = got;
  return got > 0 ? ReadResult::kData : ReadResult::kNothing;
}

// Hands a burst to the owner thread, unless the delivery rules drop it.
// Should the window be gone, the burst stays ready for a pause to take, or
// for Close to drop.
void PostBurst(Line& line, Burst* burst) {
  burst->session = line.session;
  if (!line.book->Admit(burst->session, burst->length)) {
    delete burst;
    return;
  }
  line.ready->Push(burst);
  static_cast<void>(PostMessageW(line.window, kMsgReceived, 0, 0));
}

// Posts one echo to the owner thread, outside the delivery rules.
void PostEcho(Line& line, const std::vector<std::uint8_t>& bytes) {
  auto* echo = new (std::nothrow) Burst;
  if (echo == nullptr) return;
  echo->session = line.session;
  const std::size_t length = std::min<std::size_t>(bytes.size(), kBurstMaxBytes);
  echo->length = static_cast<DWORD>(length);
  std::copy(bytes.data(), bytes.data() + length, echo->data);
  if (PostMessageW(line.window, kMsgEcho, 0, reinterpret_cast<LPARAM>(echo)) == FALSE) delete echo;
}

// Takes the line's echo out of a burst the driver gathered. The driver
// says only when the read ended: the interval time-out, more than 100 ms
// after the last byte, and the burst took its line time before that. So
// its first byte arrived about then; a reader woken late makes the guess
// later, which the echo window's room for a loaded PC covers. The burst
// ended in silence, so a half echo held at its end is released with it.
// Echoes go to the owner first, then what is left as one burst.
void TakeEcho(Line& line, Burst*& burst) {
  const std::int64_t arrivedNs = MonotonicNs() - kBurstSilenceNs - LineNs(burst->length);
  std::vector<EchoFilter::Piece> pieces;
  {
    Guard guard(line.lock);
    if (line.echo.PassesThrough(arrivedNs)) return;
    line.echo.Feed(burst->data, burst->length, arrivedNs, pieces);
    line.echo.Flush(pieces);
  }
  DWORD kept = 0;
  for (const EchoFilter::Piece& piece : pieces) {
    if (piece.echo) {
      PostEcho(line, piece.bytes);
      continue;
    }
    std::copy(piece.bytes.begin(), piece.bytes.end(), burst->data + kept);
    kept += static_cast<DWORD>(piece.bytes.size());
  }
  burst->length = kept;
  if (kept == 0) {
    delete burst;
    burst = nullptr;
  }
}

void ReadLoop(Line& line) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return;
  for (;;) {
    // While the host is this far behind, the bytes wait in the device
    // instead of in memory.
    if (line.book->Backlogged()) {
      if (WaitForSingleObject(line.stop, kIdleMs) == WAIT_OBJECT_0) break;
      continue;
    }
    auto* burst = new (std::nothrow) Burst;
    if (burst == nullptr) {
      if (WaitForSingleObject(line.stop, kIdleMs) == WAIT_OBJECT_0) break;
      continue;
    }
    const ReadResult result = ReadBurst(line, ov, *burst);
    burst->endNs = MonotonicNs();
    if (result != ReadResult::kData) delete burst;
    if (result == ReadResult::kStopped) break;
    if (result == ReadResult::kFailed) {
      // A read on a healthy port does not fail (line errors do not abort
      // it), so any failure means the device is gone or in trouble; opening
      // it again is what a technician would do by hand.
      if (!Reconnect(line)) break;
      continue;
    }
    if (result == ReadResult::kNothing) {
      if (WaitForSingleObject(line.stop, kIdleMs) == WAIT_OBJECT_0) break;
      continue;
    }
    try {
      TakeEcho(line, burst);
    } catch (const std::bad_alloc&) {
      // Without memory for the echo's pieces the burst goes as it came.
    }
    if (burst != nullptr) PostBurst(line, burst);
  }
  CloseHandle(ov.hEvent);
}

// Writes one block completely; false with the system's error when the port
// failed, or with ERROR_OPERATION_ABORTED when the write was cancelled.
bool WriteBlock(HANDLE port, Line& line, OVERLAPPED& ov, const WriteQueue::Block& block, DWORD& error) {
  std::size_t done = 0;
  while (done < block.size()) {
    ResetEvent(ov.hEvent);
    const auto rest = static_cast<DWORD>(block.size() - done);
    if (WriteFile(port, block.data() + done, rest, nullptr, &ov) == FALSE) {
      error = GetLastError();
      if (error != ERROR_IO_PENDING) return false;
      const HANDLE waits[2] = {ov.hEvent, line.stop};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        DWORD ignored = 0;
        CancelIoEx(port, &ov);
        GetOverlappedResult(port, &ov, &ignored, TRUE);
        error = ERROR_OPERATION_ABORTED;
        return false;
      }
    }
    DWORD put = 0;
    if (GetOverlappedResult(port, &ov, &put, FALSE) == FALSE) {
      error = GetLastError();
      return false;
    }
    if (put == 0) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    done += put;
  }
  return true;
}

// Bytes the driver still holds for the line; 0 where it cannot tell.
std::size_t DeviceOutput(HANDLE port) {
  COMSTAT status{};
  DWORD errors = 0;
  if (ClearCommError(port, &errors, &status) == FALSE) return 0;
  return status.cbOutQue;
}

// The writer's wait for the line to be about to be free: on a
// high-resolution timer where the system has one, since the system clock's
// tick is longer than a frame. False when stop was signalled.
bool WaitForLine(Line& line, HANDLE timer, std::int64_t ns) {
  if (timer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(1, ns / 100);
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE) {
      const HANDLE waits[2] = {line.stop, timer};
      return WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0;
    }
  }
  timeBeginPeriod(1);
  const DWORD woke = WaitForSingleObject(line.stop, static_cast<DWORD>((ns + 999'999) / 1'000'000));
  timeEndPeriod(1);
  return woke != WAIT_OBJECT_0;
}

// Takes the next block once the line is about to be free: a reply written
// meanwhile is taken ahead of an ordinary block that waited. False when
// nothing waits (or the line is lost) or stop was signalled.
bool TakeWhenLineFree(Line& line, LinePacer& pacer, HANDLE timer, WriteQueue::Block& block, HANDLE& port) {
  for (;;) {
    {
      Guard guard(line.lock);
      if (line.lost || line.queue.Bytes() == 0) {
        SetEvent(line.idle);
        return false;
      }
      port = line.port;
    }
    const std::int64_t waitNs = pacer.NsUntilHandOff(MonotonicNs(), DeviceOutput(port));
    if (waitNs > 0) {
      if (!WaitForLine(line, timer, waitNs)) return false;
      continue;
    }
    Guard guard(line.lock);
    if (line.lost || !line.queue.TakeNext(block)) {
      SetEvent(line.idle);
      return false;
    }
    port = line.port;
    return true;
  }
}

void WriteLoop(Line& line) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) {
    Guard guard(line.lock);
    line.queue.Discard();
    SetEvent(line.idle);
    return;
  }
  const HANDLE timer =
      CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  LinePacer pacer;
  const HANDLE waits[2] = {line.stop, line.wake};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    WriteQueue::Block block;
    HANDLE port = INVALID_HANDLE_VALUE;
    while (TakeWhenLineFree(line, pacer, timer, block, port)) {
      {
        // Armed before the first byte goes: a UART hands it back at once.
        const std::int64_t nowNs = MonotonicNs();
        Guard guard(line.lock);
        try {
          line.echo.Arm(block.data(), block.size(), std::max(pacer.FreeAtNs(), nowNs) + LineNs(block.size()));
        } catch (const std::bad_alloc&) {
          // The echo of this block then reaches the handler as data.
        }
      }
      DWORD error = 0;
      const bool written = WriteBlock(port, line, ov, block, error);
      pacer.HandedOff(block.size(), MonotonicNs());
      std::vector<WriteQueue::Block> dropped;
      {
        Guard guard(line.lock);
        // A failed block makes the queue refuse until the port is opened
        // again, by the host or by a reconnection.
        line.queue.Finished(written, &dropped);
        if (!written && !line.lost && !Signalled(line.stop) && DeviceWentAway(error)) {
          // The reader releases the port and opens it again.
          SetEvent(line.reconnect);
        }
        // A new opening after a reconnection starts on an idle line.
        if (line.lost) pacer.Reset();
      }
      // A write cancelled by Close drops nothing the owner is still told of.
      if (!Signalled(line.stop)) PostDroppedBlocks(line.window, line.session, std::move(dropped));
    }
    if (Signalled(line.stop)) break;
  }
  if (timer != nullptr) CloseHandle(timer);
  CloseHandle(ov.hEvent);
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

// Gives what the writer accepted the time it needs on the line at 9600
// baud, within the close budget. True when it all went to the device.
bool DrainForClose(Line& line) {
  std::size_t pending = 0;
  {
    Guard guard(line.lock);
    line.queue.StopAccepting();
    pending = line.queue.Bytes();
  }
  if (pending == 0) return true;
  const std::int64_t budgetNs = CloseDrainBudgetNs(pending);
  const auto budgetMs = static_cast<DWORD>((budgetNs + 999'999) / 1'000'000);
  return WaitForSingleObject(line.idle, budgetMs) == WAIT_OBJECT_0;
}

}  // namespace

Win32Comm::Win32Comm() : window_(&Win32Comm::OnMessage, this), ready_(std::make_unique<Ready>()) {}

Win32Comm::~Win32Comm() {
  Close();
  DropPendingBursts();
}

void Win32Comm::PostNetBurst(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length) {
  auto* self = static_cast<Win32Comm*>(context);
  auto* burst = new (std::nothrow) Burst;
  if (burst == nullptr || length > kBurstMaxBytes) {
    delete burst;
    return;
  }
  std::copy(data, data + length, burst->data);
  burst->length = static_cast<DWORD>(length);
  burst->session = session;
  burst->endNs = MonotonicNs();
  if (!self->book_.Admit(session, length)) {
    delete burst;
    return;
  }
  self->ready_->Push(burst);
  static_cast<void>(PostMessageW(self->window_.handle(), kMsgReceived, 0, 0));
}

void Win32Comm::PostNetDropped(void* context, std::uint64_t session, std::vector<WriteQueue::Block>&& blocks) {
  PostDroppedBlocks(static_cast<Win32Comm*>(context)->window_.handle(), session, std::move(blocks));
}

void Win32Comm::PostNetEcho(void* context, std::uint64_t session, const std::uint8_t* data, std::size_t length) {
  auto* self = static_cast<Win32Comm*>(context);
  auto* echo = new (std::nothrow) Burst;
  if (echo == nullptr || length > kBurstMaxBytes) {
    delete echo;
    return;
  }
  std::copy(data, data + length, echo->data);
  echo->length = static_cast<DWORD>(length);
  echo->session = session;
  if (PostMessageW(self->window_.handle(), kMsgEcho, 0, reinterpret_cast<LPARAM>(echo)) == FALSE) delete echo;
}

void Win32Comm::Open() {
  try {
    OpenMapped();
  } catch (const ECommsError& failure) {
    RethrowWithNotes(failure, PortMapNotes(CommName));
  }
}

void Win32Comm::OpenMapped() {
  if (line_ != nullptr || net_ != nullptr) throw ECommsError(kMsgAlreadyOpened);
  const std::string device = DevicePathForPort(CommName);
  if (device.empty())
    throw ECommsError(kMsgErrorOpening, OpenFailureDetail(CommName, device, PortAvailability::kMissing, 0));
  NetworkAddress address;
  std::string why;
  const AddressForm form = ParseAddress(device, address, why);
  if (form == AddressForm::kInvalid)
    throw ECommsError(kMsgErrorOpening, BadAddressDetail(CommName, device, why), ZAVO_ERROR_NOT_FOUND);
  note_.clear();
  if (form == AddressForm::kNetwork) {
    OpenNetwork(device, address);
  } else {
    OpenPort(device);
  }
}

void Win32Comm::OpenNetwork(const std::string& device, const NetworkAddress& address) {
  dropNote_.Clear();
  if (window_.handle() == nullptr) {
    throw ECommsError(kMsgErrorOpening, NetworkFailureDetail(CommName, address, "no message window"),
                      ZAVO_ERROR_SYSTEM);
  }
  NetLine::Owner owner;
  owner.context = this;
  owner.post = &Win32Comm::PostNetBurst;
  owner.postDropped = &Win32Comm::PostNetDropped;
  owner.postEcho = &Win32Comm::PostNetEcho;
  owner.session = book_.NewSession();
  owner.state = &state_;
  owner.book = &book_;
  owner.dropNote = &dropNote_;
  net_ = NetLine::Open(CommName, device, address, owner, note_);
}

void Win32Comm::OpenPort(const std::string& device) {
  const auto fail = [this, &device](const char* message, PortAvailability cause, DWORD error) {
    return ECommsError(message, OpenFailureDetail(CommName, device, cause, static_cast<int>(error)));
  };
  if (window_.handle() == nullptr) throw fail(kMsgErrorOpening, PortAvailability::kFailed, GetLastError());

  auto line = std::make_unique<Line>();
  line->device = device;
  OpenFailure failure;
  line->port = OpenConfigured(device, OpenMode::kHost, failure);
  if (line->port == INVALID_HANDLE_VALUE) throw fail(failure.message, failure.cause, failure.error);

  line->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  line->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  line->idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  line->reconnect = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (line->stop == nullptr || line->wake == nullptr || line->idle == nullptr || line->reconnect == nullptr) {
    throw fail(kMsgCreateEvent, PortAvailability::kFailed, GetLastError());
  }
  line->window = window_.handle();
  line->book = &book_;
  line->ready = ready_.get();
  line->state = &state_;
  line->session = book_.NewSession();
  line->queue.Reopen();

  line->reader = StartThread(&ReadLoop, *line);
  if (line->reader == nullptr) throw fail(kMsgReadThread, PortAvailability::kFailed, GetLastError());
  line->writer = StartThread(&WriteLoop, *line);
  if (line->writer == nullptr) {
    const DWORD error = GetLastError();
    line->StopThreads();
    throw fail(kMsgWriteThread, PortAvailability::kFailed, error);
  }
  line_ = std::move(line);
  state_.store(CommState::kOpen);
}

void Win32Comm::Close() {
  if (net_ != nullptr) {
    std::unique_ptr<NetLine> net = std::move(net_);
    book_.NewSession();
    state_.store(CommState::kClosed);
    if (DefaultPlatform().ProcessEnding()) {
      static_cast<void>(net.release());
      return;
    }
    net->Close();
    net.reset();
    dropNote_.Clear();  // the next opening has nothing to say yet, a local line included
    DropPendingBursts();
    return;
  }
  if (line_ == nullptr) return;
  std::unique_ptr<Line> line = std::move(line_);
  book_.NewSession();
  state_.store(CommState::kClosed);
  if (DefaultPlatform().ProcessEnding()) {
    // The threads died with the process; the handles go with it too.
    static_cast<void>(line.release());
    return;
  }
  // What the host was told is sent goes out first; only a line that does
  // not take it within the budget loses the rest, the stuck write included.
  // Bytes the device already holds are let go out, not flushed.
  if (!DrainForClose(*line)) {
    Guard guard(line->lock);
    line->queue.Discard();
    if (line->port != INVALID_HANDLE_VALUE) PurgeComm(line->port, PURGE_TXABORT | PURGE_TXCLEAR);
  }
  line->StopThreads();
  line.reset();
  DropPendingBursts();
}

bool Win32Comm::Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass, ReplaceKey key) {
  if (length == 0 || data == nullptr) return false;
  if (net_ != nullptr) {
    try {
      return net_->Write(data, length, writeClass, key);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (line_ == nullptr) return false;
  Line& line = *line_;
  try {
    {
      Guard guard(line.lock);
      if (line.lost || !line.queue.Push(data, length, writeClass, key)) return false;
      ResetEvent(line.idle);
    }
    SetEvent(line.wake);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::int64_t Win32Comm::QueuedLineNs() const {
  if (net_ != nullptr) return net_->QueuedLineNs();
  if (line_ == nullptr) return 0;
  Guard guard(line_->lock);
  return LineNs(line_->queue.Bytes());
}

void Win32Comm::DropPendingBursts() {
  const HWND hwnd = window_.handle();
  MSG msg;
  while (hwnd != nullptr && PeekMessageW(&msg, hwnd, kMsgReceived, kMsgReceived, PM_REMOVE) != FALSE) {
  }
  while (hwnd != nullptr && PeekMessageW(&msg, hwnd, kMsgEcho, kMsgEcho, PM_REMOVE) != FALSE) {
    delete reinterpret_cast<Burst*>(msg.lParam);
  }
  while (hwnd != nullptr && PeekMessageW(&msg, hwnd, kMsgDropped, kMsgDropped, PM_REMOVE) != FALSE) {
    delete reinterpret_cast<Dropped*>(msg.lParam);
  }
  while (const std::unique_ptr<Burst> burst = ready_->Pop()) book_.Take(burst->session, burst->length);
}

TComm::BurstWait Win32Comm::DeliverNext() {
  const std::unique_ptr<Burst> burst = ready_->Pop();
  if (burst == nullptr) return BurstWait::kUnsupported;
  if (!book_.Take(burst->session, burst->length) || (line_ == nullptr && net_ == nullptr)) {
    return BurstWait::kDeadline;
  }
  // The handler may close or destroy this component; the burst is ours.
  DeliverBurst(burst->data, static_cast<std::uint16_t>(burst->length), burst->endNs);
  return BurstWait::kDelivered;
}

TComm::BurstWait Win32Comm::AwaitBurst(std::int64_t deadlineNs) {
  if (ready_->event == nullptr) return BurstWait::kUnsupported;
  // The system clock's tick is longer than the 3 ms pauses: a
  // high-resolution timer bounds the wait where the system has one.
  const HANDLE timer =
      CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  BurstWait result = BurstWait::kDeadline;
  for (;;) {
    const BurstWait taken = DeliverNext();
    if (taken == BurstWait::kDelivered) {
      result = taken;
      break;
    }
    if (taken == BurstWait::kDeadline) continue;  // dropped: look again
    const std::int64_t left = deadlineNs - MonotonicNs();
    if (left <= 0) break;
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(1, left / 100);
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE) {
      const HANDLE waits[2] = {ready_->event, timer};
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    } else {
      timeBeginPeriod(1);
      WaitForSingleObject(ready_->event, static_cast<DWORD>((left + 999'999) / 1'000'000));
      timeEndPeriod(1);
    }
  }
  if (timer != nullptr) CloseHandle(timer);
  return result;
}

void Win32Comm::OnMessage(void* context, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  if (message == kMsgDropped) {
    std::unique_ptr<Dropped> dropped(reinterpret_cast<Dropped*>(lParam));
    auto* self = static_cast<Win32Comm*>(context);
    if (dropped->session != self->book_.Session() || (self->line_ == nullptr && self->net_ == nullptr)) return;
    try {
      const DroppedHandler handler = self->OnWriteDropped;
      if (handler) handler(self, dropped->blocks);
    } catch (...) {
      // Nothing may unwind into the system's message dispatch.
    }
    return;
  }
  if (message == kMsgEcho) {
    // The echo is no burst: the delivery book never admitted it.
    std::unique_ptr<Burst> echo(reinterpret_cast<Burst*>(lParam));
    auto* self = static_cast<Win32Comm*>(context);
    if (echo->session != self->book_.Session() || (self->line_ == nullptr && self->net_ == nullptr)) return;
    try {
      // A copy: the handler may close or destroy this component.
      const ReceiveHandler handler = self->OnEcho;
      if (handler) handler(self, echo->data, static_cast<std::uint16_t>(echo->length));
    } catch (...) {
      // Nothing may unwind into the system's message dispatch.
    }
    return;
  }
  if (message != kMsgReceived) return;
  try {
    // The oldest ready burst: the one this message was posted for, unless
    // a pause took it first (then a later one, or none).
    static_cast<Win32Comm*>(context)->DeliverNext();
  } catch (...) {
    // Nothing may unwind into the system's message dispatch.
  }
}

}  // namespace zavo::win32
