// The far end of a real 9600 8N1 line over a pseudo-terminal, for the
// tests. A pseudo-terminal takes whatever the library writes at once and
// holds some 20 KB of it; a real line carries 960 bytes a second. This far
// end drains the pseudo-terminal at that pace, as the keypads' UARTs would,
// on a thread of its own, and notes when each frame's last byte arrived on
// the line; its keypads send at the same pace. It can stop listening and
// hold the line, as a stalled line does, and go on again.
//
// Arrival times are the line's, counted from when the bytes became
// readable, not from when this thread happened to wake: a busy machine
// delays the reading, not the times it records.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec.h"
#include "line_pace.h"
#include "serial_device.h"

namespace zavo::testing {

class LineFarEnd {
 public:
  using Clock = sim::LineClock;

  // One frame the library sent, as pairs ("FF 68 ..."), or stray bytes as
  // "stray FF ...", with the time its last byte arrived.
  struct Heard {
    std::string frame;
    Clock::time_point at;
  };

  LineFarEnd() {
    device_ = sim::SerialDevice::CreatePty(error_);
    if (device_) reader_ = std::thread([this] { Listen(); });
  }
  ~LineFarEnd() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
    if (device_) device_->HoldOtherSide(false);
  }
  LineFarEnd(const LineFarEnd&) = delete;
  LineFarEnd& operator=(const LineFarEnd&) = delete;

  [[nodiscard]] bool ok() const { return device_ != nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }
  // Where the library connects.
  [[nodiscard]] const std::string& path() const { return device_->path(); }

  // A keypad sends bytes, one every 1.04 ms, from the calling thread.
  // Returns when the last one has reached the library's side.
  Clock::time_point Send(std::string_view bytes) {
    std::lock_guard lock(sendMutex_);
    Clock::time_point slot = std::max(Clock::now(), sendFree_);
    for (const char byte : bytes) {
      slot += sim::kByteTime;
      std::this_thread::sleep_until(slot);
      std::string error;
      while (device_->WriteSome(std::string_view(&byte, 1), error) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    sendFree_ = std::max(slot, Clock::now());
    return Clock::now();
  }

  // Stops listening and holds the line: the library's writes meet a device
  // that takes nothing, as a real line under flow control does, instead of
  // filling the pseudo-terminal's own buffer. Nothing is lost: what was
  // already written is read after Resume().
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    device_->HoldOtherSide(true);
  }
  void Resume() {
    device_->HoldOtherSide(false);
    {
      std::lock_guard lock(mutex_);
      stopped_ = false;
    }
    changed_.notify_all();
  }

  // Everything heard so far, in line order.
  [[nodiscard]] std::vector<Heard> Frames() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  [[nodiscard]] std::int64_t BytesHeard() const {
    std::lock_guard lock(mutex_);
    return bytesHeard_;
  }
  // When the last byte arrived (the epoch before the first).
  [[nodiscard]] Clock::time_point LastArrival() const {
    std::lock_guard lock(mutex_);
    return lastArrival_;
  }

 private:
  void Listen() {
    sim::LineReceiver receiver;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (stopped_) receiver.Pause();
        changed_.wait(lock, [&] { return done_ || !stopped_; });
        if (done_) return;
      }
      if (!receiver.busy()) {
        pollfd fd{device_->waitHandle(), POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        receiver.Start(Clock::now());
      }
      // A few bytes at a time; each keeps its own arrival time.
      std::this_thread::sleep_until(receiver.NextAt() + 3 * sim::kByteTime);
      const std::size_t due = receiver.Due(Clock::now());
      std::string bytes;
      device_->Read(bytes, due);
      std::vector<Clock::time_point> times;
      receiver.Took(bytes.size(), due, times);
      if (bytes.empty()) continue;
      std::lock_guard lock(mutex_);
      for (sim::TimedPiece& timed : assembler_.Feed(bytes, times)) {
        const bool frame = timed.piece.kind == sim::Piece::Kind::kFrame;
        heard_.push_back(Heard{(frame ? "" : "stray ") + HexPairs(timed.piece.bytes), timed.at});
      }
      bytesHeard_ += static_cast<std::int64_t>(bytes.size());
      lastArrival_ = times.back();
    }
  }

  std::unique_ptr<sim::SerialDevice> device_;
  std::string error_;
  std::thread reader_;
  std::mutex sendMutex_;
  Clock::time_point sendFree_{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool stopped_ = false;
  sim::TimedAssembler assembler_;
  std::vector<Heard> heard_;
  std::int64_t bytesHeard_ = 0;
  Clock::time_point lastArrival_{};
};

}  // namespace zavo::testing
