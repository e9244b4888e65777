// Winsock before <windows.h>, which would bring the old socket header;
// mstcpip.h after it, on which it builds.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include "net_line.h"

#include <mstcpip.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <utility>
#include <vector>

#include "port_open.h"
#include "win32.h"

// Older MinGW headers lack it; Windows has had it since Vista.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace zavo::win32 {
namespace {

// The steady clock, not the backend's: the port information (which probes
// with ConnectLine) is built without the backend. Both count from the
// performance counter.
std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kNsPerMs = 1'000'000;

bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// The system's words, as a reason inside a sentence: without the full stop.
std::string Reason(DWORD error) {
  std::string result = SystemMessage(error);
  while (!result.empty() &&
         (result.back() == '\r' || result.back() == '\n' || result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  if (result.empty()) result = "system error " + std::to_string(error);
  return result;
}

DWORD MsUntil(std::int64_t deadlineNs) {
  const std::int64_t left = deadlineNs - MonotonicNs();
  return left <= 0 ? 0 : static_cast<DWORD>((left + kNsPerMs - 1) / kNsPerMs);
}

// The lookup and its caller share this; whoever lets go last frees it, so
// a caller that gave up leaves the thread nothing to trip on. The thread
// holds a reference on the module, so the library stays while it runs.
struct Lookup {
  LONG refs = 2;
  HANDLE done = nullptr;
  HMODULE module = nullptr;
  std::string host;
  std::string service;
  int status = 0;
  addrinfo* list = nullptr;
};

void Release(Lookup* lookup) {
  if (InterlockedDecrement(&lookup->refs) != 0) return;
  if (lookup->list != nullptr) freeaddrinfo(lookup->list);
  CloseHandle(lookup->done);
  delete lookup;
}

DWORD WINAPI LookupMain(void* parameter) {
  auto* lookup = static_cast<Lookup*>(parameter);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  lookup->status = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &lookup->list);
  SetEvent(lookup->done);
  const HMODULE module = lookup->module;
  Release(lookup);
  FreeLibraryAndExitThread(module, 0);
}

bool Resolve(const NetworkAddress& address, std::int64_t deadlineNs, HANDLE cancel, addrinfo*& list,
             std::string& reason) {
  const std::string service = std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list) == 0) return true;
  auto* lookup = new (std::nothrow) Lookup;
  if (lookup == nullptr) {
    reason = Reason(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  lookup->host = address.host;
  lookup->service = service;
  lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (lookup->done != nullptr && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                    reinterpret_cast<LPCWSTR>(&LookupMain), &lookup->module) != FALSE) {
    thread = CreateThread(nullptr, 0, &LookupMain, lookup, 0, nullptr);
    if (thread == nullptr) FreeLibrary(lookup->module);
  }
  if (thread == nullptr) {
    reason = Reason(GetLastError());
    lookup->refs = 1;
    Release(lookup);
    return false;
  }
  CloseHandle(thread);
  const HANDLE waits[2] = {lookup->done, cancel};
  WaitForMultipleObjects(cancel != nullptr ? 2 : 1, waits, FALSE, MsUntil(deadlineNs));
  bool ok = false;
  if (WaitForSingleObject(lookup->done, 0) != WAIT_OBJECT_0) {
    reason = "name lookup timed out";
  } else if (lookup->status != 0) {
    reason = Reason(static_cast<DWORD>(lookup->status));
  } else {
    list = std::exchange(lookup->list, nullptr);
    ok = true;
  }
  Release(lookup);
  return ok;
}

void SetLineOptions(SOCKET s) {
  const BOOL on = TRUE;
  // A frame is a few bytes and a keypad waits for its answer.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Windows sends ten probes: 5 s quiet, then one a second, 15 s in all.
  tcp_keepalive keepalive{};
  keepalive.onoff = 1;
  keepalive.keepalivetime = kKeepAliveIdleS * 1000;
  keepalive.keepaliveinterval = kKeepAliveIntervalS * 1000;
  DWORD ignored = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &ignored, nullptr, nullptr);
  // Bytes sent and never acknowledged fail the line within the same time.
  const DWORD maxRetransmitS = kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes;
  setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRetransmitS), sizeof maxRetransmitS);
}

}  // namespace

bool ConnectLine(const NetworkAddress& address, std::int64_t timeoutNs, void* cancel, std::uintptr_t& socket,
                 std::string& reason) {
  if (!SocketsReady()) {
    reason = Reason(static_cast<DWORD>(WSAGetLastError()));
    return false;
  }
  const std::int64_t deadlineNs = MonotonicNs() + timeoutNs;
  addrinfo* list = nullptr;
  if (!Resolve(address, deadlineNs, static_cast<HANDLE>(cancel), list, reason)) return false;
  const WSAEVENT event = WSACreateEvent();
  reason = Reason(WSAEHOSTUNREACH);
  bool connected = false;
  for (const addrinfo* at = list; at != nullptr && !connected; at = at->ai_next) {
    const SOCKET s = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (s == INVALID_SOCKET) {
      reason = Reason(static_cast<DWORD>(WSAGetLastError()));
      continue;
    }
    SetLineOptions(s);
    // The event makes the socket non-blocking and tells when the connect ends.
    WSAEventSelect(s, event, FD_CONNECT);
    int error = 0;
    if (::connect(s, at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0) {
      error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        const HANDLE waits[2] = {event, static_cast<HANDLE>(cancel)};
        const DWORD woke = WaitForMultipleObjects(cancel != nullptr ? 2 : 1, waits, FALSE, MsUntil(deadlineNs));
        WSANETWORKEVENTS events{};
        if (woke == WAIT_OBJECT_0 && WSAEnumNetworkEvents(s, event, &events) == 0 &&
            (events.lNetworkEvents & FD_CONNECT) != 0) {
          error = events.iErrorCode[FD_CONNECT_BIT];
        } else {
          error = woke == WAIT_TIMEOUT ? WSAETIMEDOUT : WSAEINTR;
        }
      }
    }
    WSAEventSelect(s, event, 0);
    if (error == 0) {
      // Still non-blocking: clearing the event selection leaves it so.
      socket = static_cast<std::uintptr_t>(s);
      connected = true;
      break;
    }
    reason = error == WSAEINTR ? "interrupted" : Reason(static_cast<DWORD>(error));
    closesocket(s);
    if (error == WSAETIMEDOUT || error == WSAEINTR || MonotonicNs() >= deadlineNs) break;
  }
  WSACloseEvent(event);
  freeaddrinfo(list);
  return connected;
}

void CloseLineSocket(std::uintptr_t socket) {
  if (static_cast<SOCKET>(socket) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket));
}

bool ProbeServer(const NetworkAddress& address, std::string& reason) {
  std::uintptr_t socket = 0;
  if (!ConnectLine(address, kConnectTimeoutNs, nullptr, socket, reason)) return false;
  CloseLineSocket(socket);
  return true;
}

}  // namespace zavo::win32

namespace zavo {

using win32::CloseLineSocket;
using win32::ConnectLine;
using win32::kNsPerMs;
using win32::MonotonicNs;
using win32::MsUntil;
using win32::Reason;

// Everything the line thread and the owner share, and the thread's own:
// the core, and the socket calls and waits it is served with.
struct NetLine::State final : NetIo {
  State(const Owner& owner, const std::string& name, const NetworkAddress& address) : core(owner, name, address) {}
  ~State() override {
    for (HANDLE h : {wake, cancel, thread, timer}) {
      if (h != nullptr) CloseHandle(h);
    }
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
    CloseLineSocket(static_cast<std::uintptr_t>(socket));
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::ptrdiff_t Send(const std::uint8_t* data, std::size_t length) override;
  std::ptrdiff_t Receive(std::uint8_t* data, std::size_t length) override;
  Readable WaitReadable(std::int64_t deadlineNs) override;
  std::int64_t NowNs() override { return MonotonicNs(); }

  // The opening's steps after the connection: the events, then the thread.
  void CreateEvents();
  void StartThread();
  void Main();
  bool Serve();
  void Lose();
  void Reconnect();
  void Wait(std::int64_t waitNs);

  NetLineCore core;
  SOCKET socket = INVALID_SOCKET;  // the line thread's once it runs
  WSAEVENT event = WSA_INVALID_EVENT;
  HANDLE wake = nullptr;    // auto reset: new output, or a close to look at
  HANDLE cancel = nullptr;  // manual reset: the owner closes; a connect under way gives up
  HANDLE thread = nullptr;
  HANDLE timer = nullptr;  // high resolution where the system has it
  HMODULE module = nullptr;
};

namespace {

// While the host is too far behind to take more, how often to look again.
constexpr NetWaitRules kWaitRules{0, std::int64_t{50} * kNsPerMs};

std::ptrdiff_t Answer(int result) {
  if (result != SOCKET_ERROR) return result;
  return WSAGetLastError() == WSAEWOULDBLOCK ? NetIo::kWouldBlock : NetIo::kFailed;
}

DWORD WINAPI LineMain(void* parameter) {
  auto* state = static_cast<NetLine::State*>(parameter);
  const HMODULE module = state->module;
  state->Main();
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

std::ptrdiff_t NetLine::State::Send(const std::uint8_t* data, std::size_t length) {
  return Answer(send(socket, reinterpret_cast<const char*>(data), static_cast<int>(length), 0));
}

std::ptrdiff_t NetLine::State::Receive(std::uint8_t* data, std::size_t length) {
  return Answer(recv(socket, reinterpret_cast<char*>(data), static_cast<int>(length), 0));
}

NetIo::Readable NetLine::State::WaitReadable(std::int64_t deadlineNs) {
  const DWORD leftMs = MsUntil(deadlineNs);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval timeout{static_cast<long>(leftMs / 1000), static_cast<long>(leftMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &timeout) > 0 ? Readable::kYes : Readable::kNotYet;
}

std::unique_ptr<NetLine> NetLine::Open(const std::string& name, const std::string& /*device*/,
                                       const NetworkAddress& address, const Owner& owner, std::string& note) {
  auto state = std::make_unique<State>(owner, name, address);
  // Made before the thread starts, so nothing that can fail stands between
  // the thread's start and the line's owner.
  std::unique_ptr<NetLine> line(new NetLine);
  const std::int64_t startNs = MonotonicNs();
  std::uintptr_t s = 0;
  std::string reason;
  if (!ConnectLine(address, kConnectTimeoutNs, nullptr, s, reason)) {
    state->core.Fail(kMsgErrorOpening, reason, ZAVO_ERROR_NETWORK);
  }
  state->socket = static_cast<SOCKET>(s);
  state->core.StartConnection();
  note = state->core.AwaitLineSetting(*state, startNs);
  state->CreateEvents();
  state->core.Opened();
  state->StartThread();
  line->state_ = std::move(state);
  return line;
}

void NetLine::State::CreateEvents() {
  event = WSACreateEvent();
  wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (event == WSA_INVALID_EVENT || wake == nullptr || cancel == nullptr ||
      WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    core.Fail(kMsgCreateEvent, Reason(GetLastError()), ZAVO_ERROR_SYSTEM);
  }
}

void NetLine::State::StartThread() {
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LineMain), &module) ==
      FALSE) {
    core.OpeningFailed();
    core.Fail(kMsgReadThread, Reason(GetLastError()), ZAVO_ERROR_SYSTEM);
  }
  thread = CreateThread(nullptr, 0, &LineMain, this, 0, nullptr);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(module);
    core.OpeningFailed();
    core.Fail(kMsgReadThread, Reason(error), ZAVO_ERROR_SYSTEM);
  }
}

NetLine::~NetLine() {
  Close();
}

bool NetLine::Write(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key) {
  if (!state_ || !state_->core.Write(data, length, writeClass, key)) return false;
  SetEvent(state_->wake);
  return true;
}

std::int64_t NetLine::QueuedLineNs() const {
  return state_ ? state_->core.QueuedLineNs() : 0;
}

void NetLine::Wake() {
  if (state_) SetEvent(state_->wake);
}

void NetLine::Close() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  state->core.RequestClose(MonotonicNs());
  SetEvent(state->cancel);
  SetEvent(state->wake);
  WaitForSingleObject(state->thread, INFINITE);
}

// The line thread: the same turn as the POSIX line thread's, on Windows'
// waits. Takes a block when the line is about to be free, sends, waits,
// reads and ends bursts; while the server is away, connects again every
// kReconnectIntervalMs and sleeps in between.
void NetLine::State::Main() {
  try {
    core.Begin(MonotonicNs());
    for (;;) {
      if (core.TakeWork(MonotonicNs())) break;
      if (core.Connected() && !core.Pump(*this)) {
        Lose();
        continue;
      }
      Wait(core.WaitNs(MonotonicNs(), kWaitRules));
      if (!core.Connected()) {
        Reconnect();
        continue;
      }
      if (!Serve()) Lose();
    }
    core.Finish();
  } catch (...) {
    // Out of memory on the line thread: it stops, as after a read error,
    // rather than end the host's process.
    core.Stopped();
  }
  CloseLineSocket(static_cast<std::uintptr_t>(socket));
  socket = INVALID_SOCKET;
}

void NetLine::State::Wait(std::int64_t waitNs) {
  if (waitNs == 0) return;
  HANDLE waits[3] = {wake, event, nullptr};
  DWORD count = core.Connected() ? 2 : 1;
  DWORD timeoutMs = INFINITE;
  if (waitNs > 0) {
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(1, waitNs / 100);
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE) {
      waits[count++] = timer;
    } else {
      timeoutMs = static_cast<DWORD>((waitNs + kNsPerMs - 1) / kNsPerMs);
    }
  }
  WaitForMultipleObjects(count, waits, FALSE, timeoutMs);
  if (timer != nullptr && waitNs > 0) CancelWaitableTimer(timer);
}

bool NetLine::State::Serve() {
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(socket, event, &events) != 0) return false;
  if ((events.lNetworkEvents & FD_WRITE) != 0) core.SetWritable();
  const bool reading = !core.HostBehind();
  bool held = false;  // by the cap: what is left, the end included, is read later
  if (!core.ReadAvailable(*this, held)) return false;
  if ((events.lNetworkEvents & FD_CLOSE) != 0 && reading && !held) return false;
  core.Expire(MonotonicNs());
  return true;
}

void NetLine::State::Lose() {
  core.Lose(MonotonicNs());
  CloseLineSocket(static_cast<std::uintptr_t>(socket));
  socket = INVALID_SOCKET;
}

void NetLine::State::Reconnect() {
  if (!core.ReconnectDue(MonotonicNs())) return;
  std::uintptr_t s = 0;
  std::string reason;
  if (!ConnectLine(core.Address(), kConnectTimeoutNs, cancel, s, reason)) {
    core.RetryLater(MonotonicNs());
    return;
  }
  socket = static_cast<SOCKET>(s);
  WSAResetEvent(event);
  WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CLOSE);
  core.Reconnected(MonotonicNs());
}

}  // namespace zavo
