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

#include "telnet.h"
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
constexpr std::size_t kReadChunkBytes = 4096;
// While the host is too far behind to take more, how often to look again.
constexpr DWORD kBacklogPollMs = 50;

bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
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
    reason = SystemText(ERROR_NOT_ENOUGH_MEMORY);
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
    reason = SystemText(GetLastError());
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
    reason = SystemText(static_cast<DWORD>(lookup->status));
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
    reason = SystemText(static_cast<DWORD>(WSAGetLastError()));
    return false;
  }
  const std::int64_t deadlineNs = MonotonicNs() + timeoutNs;
  addrinfo* list = nullptr;
  if (!Resolve(address, deadlineNs, static_cast<HANDLE>(cancel), list, reason)) return false;
  const WSAEVENT event = WSACreateEvent();
  reason = SystemText(WSAEHOSTUNREACH);
  bool connected = false;
  for (const addrinfo* at = list; at != nullptr && !connected; at = at->ai_next) {
    const SOCKET s = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (s == INVALID_SOCKET) {
      reason = SystemText(static_cast<DWORD>(WSAGetLastError()));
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
    reason = error == WSAEINTR ? "interrupted" : SystemText(static_cast<DWORD>(error));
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

// Everything the line thread and the owner share, and the thread's own.
struct NetLine::State {
  State() { InitializeCriticalSection(&lock); }
  ~State() {
    for (HANDLE h : {wake, cancel, thread, timer}) {
      if (h != nullptr) CloseHandle(h);
    }
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
    CloseLineSocket(static_cast<std::uintptr_t>(socket));
    DeleteCriticalSection(&lock);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void Main();
  bool Pump();
  bool Serve();
  void Lose();
  void Reconnect();
  void Wait(std::int64_t waitNs);
  bool Received(const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs);
  // Line data through the echo filter to the gatherer, as on POSIX.
  void FeedLine(const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs);
  void TakePieces();
  void PostFinished();
  void StartTelnet();
  // Leaves why the connection is let go for GetComErrorDetail.
  void Note(const char* reason);

  Owner owner;
  std::string name;  // the port's, for the texts
  NetworkAddress address;
  SOCKET socket = INVALID_SOCKET;  // the line thread's once it runs
  WSAEVENT event = WSA_INVALID_EVENT;
  HANDLE wake = nullptr;    // auto reset: new output, or a close to look at
  HANDLE cancel = nullptr;  // manual reset: the owner closes; a connect under way gives up
  HANDLE thread = nullptr;
  HANDLE timer = nullptr;  // high resolution where the system has it
  HMODULE module = nullptr;

  CRITICAL_SECTION lock;
  WriteQueue queue;  // guarded by lock
  bool closing = false;
  std::int64_t closeRequestNs = 0;

  // The line thread's.
  std::unique_ptr<TelnetCodec> telnet;
  std::vector<std::uint8_t> toServer;
  std::vector<std::uint8_t> data;
  BurstGatherer gatherer;
  std::vector<BurstGatherer::Burst> finished;
  EchoFilter echo;
  std::vector<EchoFilter::Piece> pieces;
  LinePacer pacer;
  ReadBudget budget;
  WriteQueue::Block block;
  WriteQueue::Block plain;  // the block as the line carries it, where Telnet escapes it
  std::size_t blockLineBytes = 0;
  std::size_t blockDone = 0;
  bool haveBlock = false;
  bool blocksWaiting = false;
  bool connected = true;
  bool writable = true;  // false after a send would block, until FD_WRITE
  std::int64_t retryAtNs = 0;
  std::int64_t drainDeadlineNs = -1;
  OpeningData early;  // line data that came while Open waited
};

namespace {

bool WouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}

DWORD WINAPI LineMain(void* parameter) {
  auto* state = static_cast<NetLine::State*>(parameter);
  const HMODULE module = state->module;
  state->Main();
  FreeLibraryAndExitThread(module, 0);
}

// Until the server has answered the COM-PORT-OPTION or the time is up, so
// the opening can say whether the line was set. One burst of line data is
// kept meanwhile, and the answers owed are bounded as on an open line.
// False with the reason when the connection is to be given up.
bool AwaitLineSetting(SOCKET s, TelnetCodec& telnet, std::vector<std::uint8_t>& toServer, OpeningData& early,
                      std::int64_t deadlineNs, std::string& reason) {
  std::array<std::uint8_t, 512> chunk{};
  std::vector<std::uint8_t> data;
  reason = "the server closed the connection";
  while (telnet.Setting() == LineSetting::kPending) {
    while (!toServer.empty()) {
      const int sent = send(s, reinterpret_cast<const char*>(toServer.data()), static_cast<int>(toServer.size()), 0);
      if (sent == SOCKET_ERROR) {
        if (WouldBlock()) break;
        return false;
      }
      toServer.erase(toServer.begin(), toServer.begin() + sent);
    }
    const DWORD leftMs = MsUntil(deadlineNs);
    if (leftMs == 0) return true;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval timeout{static_cast<long>(leftMs / 1000), static_cast<long>(leftMs % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &timeout) <= 0) continue;
    const int got = recv(s, reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size()), 0);
    if (got == 0 || (got == SOCKET_ERROR && !WouldBlock())) return false;
    if (got == SOCKET_ERROR) continue;
    data.clear();
    telnet.Receive(chunk.data(), static_cast<std::size_t>(got), data, toServer);
    early.Add(data.data(), data.size(), MonotonicNs());
    if (toServer.size() > kTelnetMaxPendingAnswers) {
      reason = kReasonUnreadAnswers;
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<NetLine> NetLine::Open(const std::string& name, const NetworkAddress& address, const Owner& owner,
                                       std::string& note) {
  auto state = std::make_unique<State>();
  state->owner = owner;
  state->name = name;
  state->address = address;
  const std::int64_t startNs = MonotonicNs();
  std::uintptr_t s = 0;
  std::string reason;
  if (!ConnectLine(address, kConnectTimeoutNs, nullptr, s, reason)) {
    throw ECommsError(kMsgErrorOpening, NetworkFailureDetail(name, address, reason), ZAVO_ERROR_NETWORK);
  }
  state->socket = static_cast<SOCKET>(s);
  note.clear();
  if (address.protocol == LineProtocol::kRfc2217) {
    state->StartTelnet();
    const std::int64_t deadlineNs = std::min(startNs + kConnectTimeoutNs, MonotonicNs() + kNegotiateTimeoutNs);
    if (!AwaitLineSetting(state->socket, *state->telnet, state->toServer, state->early, deadlineNs, reason)) {
      throw ECommsError(kMsgErrorOpening, NetworkFailureDetail(name, address, reason), ZAVO_ERROR_NETWORK);
    }
    if (state->telnet->Setting() != LineSetting::kSet) note = LineNotSetNote(name, address);
  }
  state->event = WSACreateEvent();
  state->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  state->cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state->timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (state->event == WSA_INVALID_EVENT || state->wake == nullptr || state->cancel == nullptr ||
      WSAEventSelect(state->socket, state->event, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    throw ECommsError(kMsgCreateEvent, NetworkFailureDetail(name, address, SystemText(GetLastError())),
                      ZAVO_ERROR_SYSTEM);
  }
  state->queue.Reopen();
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LineMain),
                         &state->module) == FALSE) {
    throw ECommsError(kMsgReadThread, NetworkFailureDetail(name, address, SystemText(GetLastError())),
                      ZAVO_ERROR_SYSTEM);
  }
  state->thread = CreateThread(nullptr, 0, &LineMain, state.get(), 0, nullptr);
  if (state->thread == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(state->module);
    throw ECommsError(kMsgReadThread, NetworkFailureDetail(name, address, SystemText(error)), ZAVO_ERROR_SYSTEM);
  }
  std::unique_ptr<NetLine> line(new NetLine);
  line->state_ = std::move(state);
  return line;
}

NetLine::~NetLine() {
  Close();
}

bool NetLine::Write(const std::uint8_t* data, std::size_t length, WriteClass writeClass, ReplaceKey key) {
  if (!state_) return false;
  {
    Guard guard(state_->lock);
    if (!state_->queue.Push(data, length, writeClass, key)) return false;
  }
  SetEvent(state_->wake);
  return true;
}

std::int64_t NetLine::QueuedLineNs() const {
  if (!state_) return 0;
  Guard guard(state_->lock);
  return LineNs(state_->queue.Bytes());
}

void NetLine::Close() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  {
    Guard guard(state->lock);
    state->queue.StopAccepting();
    state->closing = true;
    state->closeRequestNs = MonotonicNs();
  }
  SetEvent(state->cancel);
  SetEvent(state->wake);
  WaitForSingleObject(state->thread, INFINITE);
}

void NetLine::State::StartTelnet() {
  telnet = std::make_unique<TelnetCodec>();
  toServer.clear();
  telnet->Start(toServer);
}

// The line thread: the same turn as the POSIX line thread's, on Windows'
// waits. Takes a block when the line is about to be free, sends, waits,
// reads and ends bursts; while the server is away, connects again every
// kReconnectIntervalMs and sleeps in between.
void NetLine::State::Main() {
  budget.Reset(MonotonicNs());
  if (!early.Bytes().empty()) gatherer.Feed(early.Bytes().data(), early.Bytes().size(), early.LastNs(), finished);
  early.Clear();
  for (;;) {
    const std::int64_t nowNs = MonotonicNs();
    bool done = false;
    {
      Guard guard(lock);
      if (connected && !haveBlock && pacer.NsUntilHandOff(nowNs) == 0 && queue.TakeNext(block)) {
        haveBlock = true;
        blockDone = 0;
        blockLineBytes = block.size();
        if (telnet) {
          WriteQueue::Block wire;
          TelnetCodec::Escape(block.data(), block.size(), wire);
          plain = std::move(block);
          block = std::move(wire);
        }
      }
      blocksWaiting = queue.Bytes() > (haveBlock ? blockLineBytes : 0);
      if (closing) {
        if (drainDeadlineNs < 0) drainDeadlineNs = closeRequestNs + CloseDrainBudgetNs(queue.Bytes());
        done = !connected || nowNs >= drainDeadlineNs || (!haveBlock && queue.Bytes() == 0);
      }
    }
    if (done) break;
    if (connected && !Pump()) {
      Lose();
      continue;
    }
    std::int64_t waitNs = -1;
    const auto sooner = [&waitNs](std::int64_t ns) { waitNs = waitNs < 0 ? ns : std::min(waitNs, ns); };
    const std::int64_t now = MonotonicNs();
    if (!connected) {
      sooner(std::max<std::int64_t>(0, retryAtNs - now));
    } else {
      // Held bytes may still extend the burst: it ends after they are let go.
      const std::int64_t released = echo.NsUntilRelease(now);
      if (released >= 0) sooner(released);
      const std::int64_t burstEnd = released >= 0 ? -1 : gatherer.NsUntilEnd(now);
      if (burstEnd >= 0) sooner(burstEnd);
      if (!haveBlock && blocksWaiting) sooner(pacer.NsUntilHandOff(now));
      if (owner.book != nullptr && owner.book->Backlogged()) sooner(kBacklogPollMs * kNsPerMs);
      // A server held back by the cap is read again once it allows.
      if (budget.Allowance(now) == 0) sooner(budget.NsUntilAllowed(now));
    }
    if (drainDeadlineNs >= 0) sooner(std::max<std::int64_t>(0, drainDeadlineNs - now));
    Wait(waitNs);
    if (!connected) {
      Reconnect();
      continue;
    }
    if (!Serve()) Lose();
  }
  PostFinished();
  CloseLineSocket(static_cast<std::uintptr_t>(socket));
  socket = INVALID_SOCKET;
}

void NetLine::State::Wait(std::int64_t waitNs) {
  if (waitNs == 0) return;
  HANDLE waits[3] = {wake, event, nullptr};
  DWORD count = connected ? 2 : 1;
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

// Sends Telnet's answers between blocks, then what the socket takes of the
// current block; false when the connection failed.
bool NetLine::State::Pump() {
  if (!writable) return true;
  if (!toServer.empty() && !(haveBlock && blockDone > 0)) {
    const int sent = send(socket, reinterpret_cast<const char*>(toServer.data()), static_cast<int>(toServer.size()), 0);
    if (sent == SOCKET_ERROR) {
      if (!WouldBlock()) return false;
      writable = false;
      return true;
    }
    toServer.erase(toServer.begin(), toServer.begin() + sent);
    if (!toServer.empty()) return true;
  }
  if (!haveBlock) return true;
  const int sent = send(socket, reinterpret_cast<const char*>(block.data() + blockDone),
                        static_cast<int>(block.size() - blockDone), 0);
  if (sent == SOCKET_ERROR) {
    if (!WouldBlock()) return false;
    writable = false;
    return true;
  }
  if (blockDone == 0 && sent > 0) {
    // From its first byte on the line may hand the block back.
    const std::int64_t nowNs = MonotonicNs();
    const WriteQueue::Block& carried = telnet ? plain : block;
    echo.Arm(carried.data(), carried.size(), std::max(pacer.FreeAtNs(), nowNs) + LineNs(blockLineBytes));
  }
  // The line carries the block's own bytes, not Telnet's doubled IACs.
  const std::size_t before = blockDone * blockLineBytes / block.size();
  blockDone += static_cast<std::size_t>(sent);
  const std::size_t after = blockDone * blockLineBytes / block.size();
  pacer.HandedOff(after - before, MonotonicNs());
  if (blockDone == block.size()) {
    Guard guard(lock);
    queue.Finished(true);
    haveBlock = false;
  }
  return true;
}

bool NetLine::State::Serve() {
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(socket, event, &events) != 0) return false;
  if ((events.lNetworkEvents & FD_WRITE) != 0) writable = true;
  const bool reading = owner.book == nullptr || !owner.book->Backlogged();
  std::array<std::uint8_t, kReadChunkBytes> chunk{};
  bool held = false;  // by the cap: what is left, the end included, is read later
  while (reading) {
    const std::size_t asked = std::min(chunk.size(), budget.Allowance(MonotonicNs()));
    if (asked == 0) {
      held = true;  // the rest waits with the network until the cap allows
      break;
    }
    const int got = recv(socket, reinterpret_cast<char*>(chunk.data()), static_cast<int>(asked), 0);
    if (got > 0) {
      const std::int64_t nowNs = MonotonicNs();
      budget.Took(static_cast<std::size_t>(got), nowNs);
      if (budget.Flooding()) {
        Note(kReasonFlooding);
        return false;
      }
      if (!Received(chunk.data(), static_cast<std::size_t>(got), nowNs)) return false;
      continue;
    }
    if (got == 0) return false;  // the server closed the connection
    if (!WouldBlock()) return false;
    break;
  }
  if ((events.lNetworkEvents & FD_CLOSE) != 0 && reading && !held) return false;
  const std::int64_t nowNs = MonotonicNs();
  echo.Expire(nowNs, pieces);
  TakePieces();
  if (!echo.Holding()) gatherer.Expire(nowNs, finished);
  PostFinished();
  return true;
}

bool NetLine::State::Received(const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs) {
  if (!telnet) {
    FeedLine(bytes, length, nowNs);
    return true;
  }
  data.clear();
  telnet->Receive(bytes, length, data, toServer);
  // One read may owe more than the bound to a server that does read: what
  // the socket takes now is no longer owed.
  if (toServer.size() > kTelnetMaxPendingAnswers && writable && !(haveBlock && blockDone > 0)) {
    const int sent = send(socket, reinterpret_cast<const char*>(toServer.data()), static_cast<int>(toServer.size()), 0);
    if (sent == SOCKET_ERROR) {
      if (!WouldBlock()) return false;
      writable = false;
    } else {
      toServer.erase(toServer.begin(), toServer.begin() + sent);
    }
  }
  if (toServer.size() > kTelnetMaxPendingAnswers) {
    Note(kReasonUnreadAnswers);
    return false;
  }
  // Telnet commands alone are no line activity: they neither start nor
  // extend a burst.
  if (!data.empty()) FeedLine(data.data(), data.size(), nowNs);
  return true;
}

void NetLine::State::FeedLine(const std::uint8_t* bytes, std::size_t length, std::int64_t nowNs) {
  if (echo.PassesThrough(nowNs)) {
    gatherer.Feed(bytes, length, nowNs, finished);
    return;
  }
  echo.Feed(bytes, length, nowNs, pieces);
  TakePieces();
}

void NetLine::State::TakePieces() {
  for (const EchoFilter::Piece& piece : pieces) {
    if (!piece.echo) {
      gatherer.Feed(piece.bytes.data(), piece.bytes.size(), piece.arrivedNs, finished);
    } else if (owner.postEcho != nullptr) {
      owner.postEcho(owner.context, owner.session, piece.bytes.data(), piece.bytes.size());
    }
  }
  pieces.clear();
}

void NetLine::State::Note(const char* reason) {
  if (owner.dropNote != nullptr) owner.dropNote->Set(NetworkDropDetail(name, address, reason));
}

void NetLine::State::PostFinished() {
  for (const auto& burst : finished) owner.post(owner.context, owner.session, burst.data(), burst.size());
  finished.clear();
}

void NetLine::State::Lose() {
  PostFinished();  // bursts completed before the drop still go out
  gatherer.Drop();
  echo.Drop();
  // What never reached the server goes back to the owner (seams.h).
  std::vector<WriteQueue::Block> dropped;
  {
    Guard guard(lock);
    if (haveBlock) queue.Finished(false, &dropped);
    queue.Discard(&dropped);
  }
  haveBlock = false;
  if (!dropped.empty() && owner.postDropped != nullptr) {
    owner.postDropped(owner.context, owner.session, std::move(dropped));
  }
  CloseLineSocket(static_cast<std::uintptr_t>(socket));
  socket = INVALID_SOCKET;
  telnet.reset();
  toServer.clear();
  connected = false;
  retryAtNs = MonotonicNs() + std::int64_t{kReconnectIntervalMs} * kNsPerMs;
  owner.state->store(CommState::kLost);
}

void NetLine::State::Reconnect() {
  {
    Guard guard(lock);
    if (closing) return;
  }
  if (MonotonicNs() < retryAtNs) return;
  std::uintptr_t s = 0;
  std::string reason;
  if (!ConnectLine(address, kConnectTimeoutNs, cancel, s, reason)) {
    retryAtNs = MonotonicNs() + std::int64_t{kReconnectIntervalMs} * kNsPerMs;
    return;
  }
  socket = static_cast<SOCKET>(s);
  WSAResetEvent(event);
  WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CLOSE);
  writable = true;
  if (address.protocol == LineProtocol::kRfc2217) StartTelnet();
  {
    Guard guard(lock);
    if (!closing) queue.Reopen();
  }
  pacer.Reset();
  echo.Drop();
  budget.Reset(MonotonicNs());
  connected = true;
  owner.state->store(CommState::kOpen);
}

}  // namespace zavo::win32
