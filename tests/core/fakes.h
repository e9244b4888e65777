// A scripted platform for the link form: a serial component that records
// every write and refuses on demand, a clock that only moves when the code
// under test sleeps or the test advances it, and a host window that records
// the notifications. Everything lands in one ordered log, so a test states
// the whole conversation on the line as a table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codec.h"
#include "seams.h"

namespace zavo::test {

// A window handle for the tests: an int32 handle of the POSIX loop, an HWND
// on Windows.
template <typename Handle = ZavoWindow>
Handle Window(int value) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(static_cast<std::intptr_t>(value));
  } else {
    return static_cast<Handle>(value);
  }
}

class FakePlatform;

class FakeComm final : public TComm {
 public:
  explicit FakeComm(FakePlatform& platform) : platform_(platform) {}
  ~FakeComm() override;
  void Open() override;
  void Close() override;
  bool Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass = WriteClass::kOrdinary,
             ReplaceKey key = kNoReplaceKey) override;
  [[nodiscard]] CommState State() const override {
    return !isOpen ? CommState::kClosed : lost ? CommState::kLost : CommState::kOpen;
  }
  // The line time a test says the writer's queue holds.
  [[nodiscard]] std::int64_t QueuedLineNs() const override { return queuedLineNs; }

  std::int64_t queuedLineNs = 0;

  // Delivers one burst as the backend would, through a copy of the handler.
  void Deliver(const Bytes& bytes) {
    auto handler = OnReceiveData;
    if (handler)
      handler(this, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(bytes.size()));
  }

  // Hands blocks to the dropped handler as the backend does after a loss.
  void Drop(const std::vector<Bytes>& blocks) {
    std::vector<WriteQueue::Block> out;
    for (const Bytes& b : blocks) out.emplace_back(b.begin(), b.end());
    auto handler = OnWriteDropped;
    if (handler) handler(this, out);
  }

  // Hands the link form the line's echo of bytes it wrote, as the backend would.
  void Echo(const Bytes& bytes) {
    auto handler = OnEcho;
    if (handler)
      handler(this, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(bytes.size()));
  }

  bool isOpen = false;
  bool lost = false;  // open, but the device went away: every write refused

 private:
  FakePlatform& platform_;
};

class FakeTimer final : public TTimer {
 public:
  explicit FakeTimer(FakePlatform& platform) : platform_(platform) {}
  ~FakeTimer() override;
  // A new interval restarts a running timer, as TimerEnableRule has it.
  void SetInterval(std::uint32_t ms) override;
  void SetEnabled(bool enabled) override;
  [[nodiscard]] bool Enabled() const override { return enabled_; }

  std::uint32_t interval = 1000;
  std::int64_t deadlineNs = 0;

 private:
  FakePlatform& platform_;
  bool enabled_ = false;
};

class FakePlatform final : public Platform {
 public:
  std::unique_ptr<TComm> CreateComm() override {
    auto comm = std::make_unique<FakeComm>(*this);
    comms.push_back(comm.get());
    return comm;
  }
  std::unique_ptr<TTimer> CreateTimer() override {
    auto timer = std::make_unique<FakeTimer>(*this);
    timers.push_back(timer.get());
    return timer;
  }
  double Now() override { return wallBaseDays + static_cast<double>(nowNs) / 86400e9; }
  std::int64_t MonotonicNs() override { return nowNs; }
  void Sleep(std::uint32_t ms) override {
    log.push_back("sleep " + std::to_string(ms));
    Advance(ms);
  }
  void SendMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) override {
    log.push_back("message " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
    if (onMessage) onMessage(window, message, wParam, lParam);
  }
  std::unique_ptr<TapEndpoint> OpenTap(const std::string& portName, TapHub& hub, std::string& why) override {
    why = openTapRefusal;
    return openTap ? openTap(portName, hub) : nullptr;
  }

  // Moves both clocks and fires the timers that come due, in order.
  void Advance(std::int64_t ms) {
    const std::int64_t target = nowNs + ms * 1'000'000;
    for (;;) {
      FakeTimer* next = nullptr;
      for (FakeTimer* t : timers) {
        if (t->Enabled() && t->deadlineNs <= target && (next == nullptr || t->deadlineNs < next->deadlineNs)) next = t;
      }
      if (next == nullptr) break;
      nowNs = next->deadlineNs;
      next->deadlineNs += static_cast<std::int64_t>(next->interval) * 1'000'000;
      log.push_back("timer");
      if (next->OnTimer) next->OnTimer();
    }
    nowNs = target;
  }

  [[nodiscard]] FakeComm& comm() const { return *comms.back(); }

  // Writes the component refuses: all of them, or the next few.
  bool refuseAll = false;
  int refuseNext = 0;
  bool failOpen = false;
  std::string openError = kMsgErrorOpening;
  std::string openDetail;
  std::int32_t openCode = ZAVO_ERROR_SYSTEM;

  std::int64_t nowNs = 0;
  double wallBaseDays = 46000.5;  // a December afternoon in 2025
  std::vector<std::string> log;
  // The class and replace key of every accepted write, in order.
  std::vector<WriteClass> writeClasses;
  std::vector<ReplaceKey> writeKeys;
  std::vector<FakeComm*> comms;
  std::vector<FakeTimer*> timers;
  std::vector<std::string> openedNames;
  std::function<void(ZavoWindow, std::uint32_t, std::int32_t, std::int32_t)> onMessage;
  std::function<std::unique_ptr<TapEndpoint>(const std::string&, TapHub&)> openTap;
  // What a refused tap says, for the host's error detail.
  std::string openTapRefusal;
};

inline FakeComm::~FakeComm() {
  std::erase(platform_.comms, this);
}

inline void FakeComm::Open() {
  if (platform_.failOpen || CommName.empty())
    throw ECommsError(platform_.openError, platform_.openDetail, platform_.openCode);
  isOpen = true;
  platform_.openedNames.push_back(CommName);
}

inline void FakeComm::Close() {
  isOpen = false;
}

inline bool FakeComm::Write(const std::uint8_t* data, std::uint16_t length, WriteClass writeClass, ReplaceKey key) {
  const Bytes bytes(reinterpret_cast<const char*>(data), length);
  const bool refused = !isOpen || lost || length == 0 || platform_.refuseAll || platform_.refuseNext > 0;
  if (platform_.refuseNext > 0 && isOpen && length != 0) --platform_.refuseNext;
  if (length != 0) {
    platform_.log.push_back((refused ? "refused " : "write ") + HexPairs(bytes));
    if (!refused) {
      platform_.writeClasses.push_back(writeClass);
      platform_.writeKeys.push_back(key);
    }
  }
  return !refused;
}

inline FakeTimer::~FakeTimer() {
  std::erase(platform_.timers, this);
}

inline void FakeTimer::SetInterval(std::uint32_t ms) {
  if (enabled_ && ms != interval) deadlineNs = platform_.nowNs + static_cast<std::int64_t>(ms) * 1'000'000;
  interval = ms;
}

inline void FakeTimer::SetEnabled(bool enabled) {
  if (enabled && !enabled_) deadlineNs = platform_.nowNs + static_cast<std::int64_t>(interval) * 1'000'000;
  enabled_ = enabled;
}

}  // namespace zavo::test
