/*
 * Serves the byte stream of a TapHub to local readers over a named pipe, one pipe instance per
 * client plus one that waits for the next. OpenTapEndpoint creates the first instance, gives the
 * hub its hello and a wake callback, then starts one worker thread. That thread sleeps on a set of
 * events and, on each wake, accepts a client, collects finished writes, starts new ones from the
 * hub, closes dead peers and puts a waiting instance back where there is none. After the start,
 * the peers and the waiting instance belong to that thread until the destructor has joined it.
 */
#include "tap_endpoint.h"

#include "win32.h"
// After <windows.h>, on which they build.
#include <sddl.h>
#include <zavo_version.h>

#include <thread>
#include <vector>

#include "tap_place.h"
#include "tap_wire.h"

namespace zavo::win32 {
namespace {

constexpr DWORD kPipeBuffer = 65536;

// Only the process's own user and the administrators, nobody over the
// network; the list is protected from inherited entries.
PSECURITY_DESCRIPTOR MakeAccessList() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return nullptr;
  DWORD size = 0;
  // Meant to fail: with no buffer the call only reports the size needed. If size stays 0, the
  // steps below are skipped and the result is null.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  LPWSTR sid = nullptr;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid) != FALSE) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")(A;;GA;;;BA)(D;;GA;;;NU)";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) ==
        FALSE) {
      descriptor = nullptr;
    }
    LocalFree(sid);
  }
  CloseHandle(token);
  // The caller owns the descriptor and frees it with LocalFree, null on failure.
  return descriptor;
}

HANDLE MakeInstance(const std::wstring& name, PSECURITY_DESCRIPTOR access, bool first) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, access, FALSE};
  // With first set, creation fails if the name already exists; later instances must leave the flag
  // out, since by then the name is this endpoint's own.
  const DWORD mode = PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  // The instance limit is every client plus the one that waits. The input buffer is 0 because the
  // pipe only sends.
  return CreateNamedPipeW(name.c_str(), mode, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          static_cast<DWORD>(kTapMaxClients + 1), kPipeBuffer, 0, 0, &attributes);
}

class PipeEndpoint final : public TapEndpoint {
 public:
  // Takes over access and listening, and frees both even when Start fails or is never called. A
  // null event is caught in Start.
  PipeEndpoint(TapHub& hub, std::wstring name, PSECURITY_DESCRIPTOR access, HANDLE listening)
      : hub_(hub), name_(std::move(name)), access_(access), listening_(listening) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Auto-reset, so the wait itself clears it. Several signals before a wait fold into one, which
    // loses nothing because Run pumps each idle peer on any wake.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    connected_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeEndpoint() override {
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();
    }
    for (Peer& peer : peers_) Close(peer);
    if (listening_ != INVALID_HANDLE_VALUE) {
      // The system may write to connect_ until the pending connect has ended, so it is cancelled
      // and waited for before the memory goes.
      CancelIoEx(listening_, &connect_);
      DWORD ignored = 0;
      GetOverlappedResult(listening_, &connect_, &ignored, TRUE);
      CloseHandle(listening_);
    }
    for (HANDLE h : {stop_, wake_, connected_}) {
      if (h != nullptr) CloseHandle(h);
    }
    LocalFree(access_);
  }
  PipeEndpoint(const PipeEndpoint&) = delete;
  PipeEndpoint& operator=(const PipeEndpoint&) = delete;

  // Listen comes last in the test because it needs connected_. On false no thread runs, and the
  // destructor only has handles to release.
  bool Start() {
    if (stop_ == nullptr || wake_ == nullptr || connected_ == nullptr || !Listen()) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  [[nodiscard]] HANDLE wakeEvent() const { return wake_; }

 private:
  struct Peer {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    std::uint64_t id = 0;
    OVERLAPPED overlapped{};
    Bytes pending;
    // True from a started write until Run has taken its result; only then is event part of the
    // wait.
    bool writing = false;
    bool alive = true;
  };

  bool Listen() {
    connect_ = OVERLAPPED{};
    connect_.hEvent = connected_;
    ResetEvent(connected_);
    if (ConnectNamedPipe(listening_, &connect_) != FALSE) return true;
    const DWORD why = GetLastError();
    // A client may connect between the instance's creation and this call. No operation is pending
    // then and nothing would signal the event, so it is set by hand to let Run accept.
    if (why == ERROR_PIPE_CONNECTED) SetEvent(connected_);
    return why == ERROR_IO_PENDING || why == ERROR_PIPE_CONNECTED;
  }

  void Run() {
    for (;;) {
      // The order is fixed: got is compared with index 0 for stop_ and 2 for connected_, and
      // writers follow from 3. The lowest signalled index is reported, so stop_ wins over the
      // rest. A wait takes at most 64 handles, which leaves room for 61 writers.
      std::vector<HANDLE> waits{stop_, wake_, connected_};
      std::vector<Peer*> writers;
      for (Peer& peer : peers_) {
        if (peer.writing) {
          waits.push_back(peer.event);
          writers.push_back(&peer);
        }
      }
      // With clients, it wakes now and then to look at the line's state.
      const DWORD timeout = peers_.empty() ? INFINITE : kTapStatePollMs;
      const DWORD got = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
      if (got == WAIT_OBJECT_0) return;
      hub_.CheckLine();
      if (got == WAIT_OBJECT_0 + 2) Accept();
      // Every finished write, not only the one that woke the wait.
      for (Peer* peer : writers) {
        if (WaitForSingleObject(peer->event, 0) != WAIT_OBJECT_0) continue;
        peer->writing = false;
        DWORD sent = 0;
        if (GetOverlappedResult(peer->pipe, &peer->overlapped, &sent, FALSE) == FALSE) peer->alive = false;
        peer->pending.clear();
      }
      // wake_ does not say whose data arrived, so each idle peer asks the hub.
      for (Peer& peer : peers_) {
        if (peer.alive && !peer.writing) Pump(peer);
      }
      for (auto it = peers_.begin(); it != peers_.end();) {
        if (it->alive) {
          ++it;
          continue;
        }
        // Peer has no destructor to release its handles, so Close must come before the erase.
        Close(*it);
        it = peers_.erase(it);
      }
      // A client left: one that had to wait may now connect.
      if (listening_ == INVALID_HANDLE_VALUE && peers_.size() < kTapMaxClients) {
        listening_ = MakeInstance(name_, access_, false);
        if (listening_ != INVALID_HANDLE_VALUE && !Listen()) {
          CloseHandle(listening_);
          listening_ = INVALID_HANDLE_VALUE;
        }
      }
    }
  }

  void Accept() {
    DWORD ignored = 0;
    const bool ok =
        GetOverlappedResult(listening_, &connect_, &ignored, FALSE) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
    HANDLE pipe = listening_;
    // The next instance is made while this one is still open, so the name never lapses in between.
    // At the instance limit this fails, and Run tries again once a peer has gone.
    listening_ = MakeInstance(name_, access_, false);
    if (listening_ != INVALID_HANDLE_VALUE && !Listen()) {
      CloseHandle(listening_);
      listening_ = INVALID_HANDLE_VALUE;
    }
    // connected_ is manual-reset and still signalled for this client; left so, Run would call
    // Accept again with no instance to take.
    if (listening_ == INVALID_HANDLE_VALUE) ResetEvent(connected_);
    const std::uint64_t id = ok ? hub_.Attach() : 0;
    if (ok && id == 0) {
      Refuse(pipe);
      return;
    }
    // No event is made for a failed connect, so that case and a failed CreateEventW share the
    // clean-up below; only the latter has an id to give back.
    HANDLE event = id != 0 ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (event == nullptr) {
      if (id != 0) hub_.Detach(id);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
      return;
    }
    Peer peer;
    peer.pipe = pipe;
    peer.event = event;
    peer.id = id;
    peers_.push_back(std::move(peer));
  }

  // A client beyond the last the tap takes is told so. The refusal fits the
  // pipe's buffer, so the write ends at once; the pipe is closed, not
  // disconnected, which would throw the refusal away unread.
  static void Refuse(HANDLE pipe) {
    tap::Hello refusal;
    refusal.welcome = false;
    refusal.status = tap::kStatusFull;
    const Bytes bytes = tap::EncodeHello(refusal);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent != nullptr) {
      DWORD sent = 0;
      if (WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) != FALSE ||
          GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, 100) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
        // Waits even after the cancel, because overlapped and bytes are on this stack and the
        // system may use them until the write has ended.
        GetOverlappedResult(pipe, &overlapped, &sent, TRUE);
      }
      CloseHandle(overlapped.hEvent);
    }
    CloseHandle(pipe);
  }

  // Starts the next write of what waits for the peer; never blocks.
  void Pump(Peer& peer) {
    const TapHub::Take take = hub_.TakeFor(peer.id, peer.pending);
    if (take == TapHub::Take::kDropped) {
      peer.alive = false;
      return;
    }
    if (take == TapHub::Take::kEmpty) return;
    peer.overlapped = OVERLAPPED{};
    peer.overlapped.hEvent = peer.event;
    ResetEvent(peer.event);
    if (WriteFile(peer.pipe, peer.pending.data(), static_cast<DWORD>(peer.pending.size()), nullptr, &peer.overlapped) ==
            FALSE &&
        GetLastError() != ERROR_IO_PENDING) {
      // writing stays false, so Close will not wait for a write that never began; the sweep in Run
      // removes the peer in the same pass.
      peer.alive = false;
      return;
    }
    // Finished at once or later, the event says so.
    peer.writing = true;
  }

  // Ends the peer's write, leaves the hub and releases the handles; taking the peer out of peers_
  // is left to the caller.
  void Close(Peer& peer) {
    if (peer.writing) {
      CancelIoEx(peer.pipe, &peer.overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(peer.pipe, &peer.overlapped, &ignored, TRUE);
      peer.writing = false;
    }
    hub_.Detach(peer.id);
    DisconnectNamedPipe(peer.pipe);
    CloseHandle(peer.pipe);
    CloseHandle(peer.event);
  }

  TapHub& hub_;
  std::wstring name_;
  // Kept for the endpoint's whole life, since each later instance is made with the same list.
  PSECURITY_DESCRIPTOR access_;
  // INVALID_HANDLE_VALUE while no instance waits for a client.
  HANDLE listening_;
  OVERLAPPED connect_{};
  HANDLE stop_ = nullptr;
  HANDLE wake_ = nullptr;
  HANDLE connected_ = nullptr;
  std::vector<Peer> peers_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<TapEndpoint> OpenTapEndpoint(const std::string& portName, const std::string& device, TapHub& hub,
                                             std::string& why) {
  PSECURITY_DESCRIPTOR access = MakeAccessList();
  if (access == nullptr) {
    why = "cannot make the pipe's access list: system error " + std::to_string(GetLastError());
    return nullptr;
  }
  const std::string address = tap::Address(portName);
  // Widened byte by byte, as the client side does in tap_place.cpp, so both ends arrive at the
  // same name.
  std::wstring name(address.begin(), address.end());
  // The first instance: a pipe someone else made under this name first is
  // theirs, and this host publishes nothing rather than join it.
  const HANDLE first = MakeInstance(name, access, true);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    why = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
              ? address + " exists already: another program, or another host, made it first"
              : "cannot make " + address + ": system error " + std::to_string(error);
    // No endpoint owns the list yet, so it is freed here; on the later failure the endpoint's
    // destructor does it.
    LocalFree(access);
    return nullptr;
  }
  auto endpoint = std::make_unique<PipeEndpoint>(hub, std::move(name), access, first);
  tap::Hello hello;
  hello.port = portName;
  hello.device = device;
  hello.version = ZAVO_VERSION_STRING;
  const HANDLE wake = endpoint->wakeEvent();
  // Must come before Start: the worker may attach a client at once, and the hello and the wake
  // callback have to be in place by then.
  hub.Prepare(tap::EncodeHello(hello), [wake] { SetEvent(wake); });
  if (!endpoint->Start()) {
    why = "cannot serve " + address + ": system error " + std::to_string(GetLastError());
    return nullptr;
  }
  return endpoint;
}

}  // namespace zavo::win32
