#include "tap_hub.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tap_wire.h"

namespace zavo {

void TapHub::Prepare(Bytes hello, std::function<void()> wake) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hello_ = std::move(hello);
  wake_ = std::move(wake);
}

void TapHub::WatchLine(LineWatch watch) {
  const std::lock_guard<std::mutex> lock(mutex_);
  line_ = std::move(watch);
}

void TapHub::QueueLocked(Client& client, const Bytes& encoded) {
  if (client.dropped) return;
  if (client.queued.size() + encoded.size() > queueBytes_) {
    // Stuck or too slow: it loses its place rather than the line its pace.
    client.dropped = true;
    client.queued.clear();
    client.queued.shrink_to_fit();
    return;
  }
  client.queued += encoded;
}

void TapHub::CheckLineLocked() {
  if (!line_.state) return;
  const std::int32_t state = line_.state();
  if (state == lineState_) return;
  lineState_ = state;
  Bytes encoded;
  tap::AppendLineState(encoded, state, line_.monotonicNs ? line_.monotonicNs() : 0, line_.now ? line_.now() : 0);
  for (Client& client : clients_) QueueLocked(client, encoded);
}

void TapHub::CheckLine() {
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    CheckLineLocked();
  } catch (...) {
    // Out of memory: the change is told at the next look, or never.
  }
}

void TapHub::Publish(const ZavoTraceRecord& record) noexcept {
  if (count_.load(std::memory_order_relaxed) == 0) return;
  bool wake = false;
  try {
    Bytes encoded;
    tap::AppendRecord(encoded, record);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Client& client : clients_) {
      if (client.dropped) continue;
      if (client.queued.size() + encoded.size() > queueBytes_) {
        // Stuck or too slow: it loses its place rather than the line its pace.
        client.dropped = true;
        client.queued.clear();
        client.queued.shrink_to_fit();
        wake = true;
        continue;
      }
      if (client.queued.empty()) wake = true;
      client.queued += encoded;
    }
  } catch (...) {
    // Out of memory: the clients miss a record, the line goes on.
  }
  if (wake && wake_) wake_();
}

std::uint64_t TapHub::Attach() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (clients_.size() >= kTapMaxClients) return 0;
  Client client;
  client.id = nextId_++;
  client.queued = hello_;
  if (line_.state) {
    // Those already attached hear of a change first, so that every client
    // is told each state once.
    CheckLineLocked();
    tap::AppendLineState(client.queued, lineState_, line_.monotonicNs ? line_.monotonicNs() : 0,
                         line_.now ? line_.now() : 0);
  }
  clients_.push_back(std::move(client));
  count_.store(clients_.size(), std::memory_order_relaxed);
  return clients_.back().id;
}

void TapHub::Detach(std::uint64_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [id](const Client& c) { return c.id == id; }),
                 clients_.end());
  count_.store(clients_.size(), std::memory_order_relaxed);
}

TapHub::Take TapHub::TakeFor(std::uint64_t id, Bytes& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Client& client : clients_) {
    if (client.id != id) continue;
    if (client.dropped) return Take::kDropped;
    if (client.queued.empty()) return Take::kEmpty;
    if (out.empty()) {
      out.swap(client.queued);
    } else {
      out += client.queued;
      client.queued.clear();
    }
    return Take::kData;
  }
  return Take::kDropped;
}

bool TapWanted() {
  const char* value = std::getenv("ZAVO_TAP");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

LineTap::~LineTap() {
  // The system has stopped the endpoint's thread already; waiting for it
  // would hang the exit. The hub stays, so a record the form still traces
  // finds it.
  if (platform_.ProcessEnding()) {
    (void)endpoint_.release();
    (void)hub_.release();
    return;
  }
  trace_.SetTap(nullptr);
}

void LineTap::Follow(const std::string& portName, const TComm* comm) noexcept {
  // Through a reconnect the port keeps its name, and its clients.
  if (portName == port_ && (endpoint_ != nullptr || portName.empty())) return;
  // The link form runs on this thread, so once the pointer is cleared no
  // record reaches the hub that is about to go.
  trace_.SetTap(nullptr);
  endpoint_.reset();
  hub_.reset();
  port_.clear();
  note_.clear();
  if (portName.empty() || !TapWanted()) return;
  try {
    auto hub = std::make_unique<TapHub>();
    if (comm != nullptr) {
      Platform& platform = platform_;
      hub->WatchLine({[comm] { return static_cast<std::int32_t>(comm->State()); },
                      [&platform] { return platform.MonotonicNs(); }, [&platform] { return platform.Now(); }});
    }
    std::string why;
    endpoint_ = platform_.OpenTap(portName, *hub, why);
    if (endpoint_ != nullptr) {
      hub_ = std::move(hub);
      port_ = portName;
      trace_.SetTap(hub_.get());
    } else {
      // ZAVO_TAP=1 asked for it: the host's user hears why there is none.
      note_ = portName + ": the tap is off (ZAVO_TAP=1): " + (why.empty() ? "it could not be published" : why) + ".";
    }
  } catch (...) {
    // No tap then; the host's line is what matters.
    trace_.SetTap(nullptr);
    endpoint_.reset();
    hub_.reset();
    port_.clear();
  }
}

}  // namespace zavo
