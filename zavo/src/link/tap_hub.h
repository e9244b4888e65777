// The tap: an opt-in, read-only copy of the line trace for a person
// watching a running host (ZAVO_TAP=1 in the host's environment). The link
// form's thread only appends encoded records to each client's bounded
// queue; a backend's endpoint (a Unix socket, a named pipe) accepts the
// clients and sends on a thread of its own. Nothing a client sends is read
// into the library, and a client that falls behind is dropped rather than
// waited for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec.h"
#include "link_form.h"
#include "seams.h"

namespace zavo {

// What one client may have waiting before it counts as stuck: some minutes
// of a busy line.
inline constexpr std::size_t kTapQueueBytes = std::size_t{256} * 1024;
// Clients beyond this are turned away: a tap is for a technician or two.
inline constexpr std::size_t kTapMaxClients = 8;
// How often the endpoint's thread looks at the line's state while it has
// clients: the serial component changes it on a thread of its own, with
// nothing traced, so a device that went away shows within this.
inline constexpr std::uint32_t kTapStatePollMs = 200;

// What the endpoint's thread reads of the line, each safe from any thread:
// its state (a ZAVO_STATE_ value, as GetComState gives it) and the clocks
// a state record is stamped with.
struct LineWatch {
  std::function<std::int32_t()> state;
  std::function<std::int64_t()> monotonicNs;
  std::function<double()> now;
};

// The clients' queues, shared by the link form's thread (Publish) and the
// endpoint's thread (everything else).
class TapHub {
 public:
  enum class Take { kData, kEmpty, kDropped };

  explicit TapHub(std::size_t queueBytes = kTapQueueBytes) : queueBytes_(queueBytes) {}
  TapHub(const TapHub&) = delete;
  TapHub& operator=(const TapHub&) = delete;

  // The hello each new client gets first, and what the endpoint runs when a
  // queue stops being empty or a client is dropped; both before clients
  // attach.
  void Prepare(Bytes hello, std::function<void()> wake);
  // The line whose state the clients are told, right after the hello and
  // on every change; before clients attach. Without it no state is sent.
  void WatchLine(LineWatch watch);

  // The link form's thread. Without clients this is one atomic load.
  void Publish(const ZavoTraceRecord& record) noexcept;

  // The endpoint's thread. Attach gives a new client's id, or 0 when there
  // are kTapMaxClients already.
  std::uint64_t Attach();
  void Detach(std::uint64_t id);
  // Moves what waits for client id to the end of out.
  Take TakeFor(std::uint64_t id, Bytes& out);
  // Queues a state record for every client when the line's state changed
  // since the last look; the endpoint then sends it with the rest.
  void CheckLine();

 private:
  struct Client {
    std::uint64_t id = 0;
    Bytes queued;
    bool dropped = false;
  };

  // With the mutex held.
  void CheckLineLocked();
  void QueueLocked(Client& client, const Bytes& encoded);

  const std::size_t queueBytes_;
  std::atomic<std::size_t> count_{0};
  std::mutex mutex_;
  std::vector<Client> clients_;
  std::uint64_t nextId_ = 1;
  Bytes hello_;
  std::function<void()> wake_;
  LineWatch line_;
  std::int32_t lineState_ = ZAVO_STATE_NONE;
};

// True when the host asked for the tap: ZAVO_TAP is "1".
bool TapWanted();

// The module's side of the tap: the endpoint and its hub following the
// link form's port, and the trace's tap pointer set to the hub while there
// is one. Everything here runs on the owner thread.
class LineTap {
 public:
  LineTap(Platform& platform, LineTrace& trace) : platform_(platform), trace_(trace) {}
  ~LineTap();
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;

  // The port now open and the component that holds it, whose state the
  // clients are told (it outlives the endpoint); the empty name ends the
  // endpoint.
  void Follow(const std::string& portName, const TComm* comm = nullptr) noexcept;
  // After Follow: why the tap that was asked for is not published, for the
  // host's error detail; empty when it is, or was not asked for.
  [[nodiscard]] const std::string& Note() const { return note_; }

 private:
  Platform& platform_;
  LineTrace& trace_;
  std::string port_;
  std::string note_;
  // Declared before the endpoint, which uses it until it is gone.
  std::unique_ptr<TapHub> hub_;
  std::unique_ptr<TapEndpoint> endpoint_;
};

}  // namespace zavo
