// The library's message loop, standing in on POSIX for the window messages
// of the host's desktop. Every thread that creates a window gets a loop of
// its own; a window's messages, closures and timers run only inside
// Dispatch on that thread. Posting is safe from any thread.
//
// Handles are process-wide and never reused. A window destroyed while
// messages for it wait drops them; its timers stop at once. Procedures and
// closures run without any lock held, so they may destroy windows, stop
// timers and call Dispatch again (a host's modal box inside its handler).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fdio.h"
#include "zavo.h"

namespace zavo::posix {

using TimerId = std::uint64_t;

class MessageLoop {
 public:
  // The calling thread's loop, created on first use. Throws
  // std::system_error when its descriptors cannot be made.
  static MessageLoop& ForThisThread();

  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Readable while posted work or an expired timer waits.
  [[nodiscard]] int fd() const { return epoll_.get(); }

  // Waits up to timeoutMs (0 none, negative forever) for work, then runs the
  // messages posted so far and the timers that are due. Returns how many ran.
  // After about 50 ms of messages it stops and leaves the rest queued, in
  // order, with the descriptor readable: a backlog drains over several
  // calls while the host's own events get their turn in between.
  std::int32_t Dispatch(std::int32_t timeoutMs);

  [[nodiscard]] bool OwnedByThisThread() const { return owner_ == std::this_thread::get_id(); }

  // What waits in a loop: a message or closure for a window, and a timer.
  struct Item {
    ZavoWindow window = 0;
    std::uint32_t message = 0;
    std::int32_t wParam = 0;
    std::int32_t lParam = 0;
    std::function<void()> closure;  // set for posted closures
  };
  struct Timer {
    ZavoWindow window = 0;
    std::int64_t intervalNs = 0;
    std::int64_t dueNs = 0;
    std::shared_ptr<std::function<void()>> callback;
  };

 private:
  friend class WindowTable;
  friend struct LoopHolder;

  bool Post(Item item);
  // Takes out everything queued or running for window; the caller destroys
  // what comes back after letting go of its locks.
  void Purge(ZavoWindow window, std::vector<Item>& items, std::vector<Timer>& timers);
  TimerId AddTimer(ZavoWindow window, std::uint32_t intervalMs, std::function<void()> callback);
  void RemoveTimer(TimerId id, std::vector<Timer>& removed);
  // Called when the owner thread ends: nothing will ever run here again.
  void Orphan(std::vector<Item>& items, std::vector<Timer>& timers);

  [[nodiscard]] bool WorkDueLocked(std::int64_t nowNs) const;
  void ArmTimerLocked();
  bool PopLocked(Item& item);
  int RunDueTimers();

  mutable std::mutex mutex_;
  std::deque<Item> queue_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  bool orphaned_ = false;
  std::thread::id owner_;
  UniqueFd epoll_;
  UniqueFd posted_;   // eventfd, non-zero exactly while queue_ holds items
  UniqueFd timerFd_;  // armed to the earliest timer deadline
};

// Windows of the library's loops. Internal windows may have no procedure:
// they exist to own closures and timers (the serial component's and the
// timer's), so that destroying them cancels everything still pending.
// Throws std::system_error when the calling thread's loop cannot be made.
ZavoWindow CreateLoopWindow(ZavoWindowProc proc, void* context);
void DestroyLoopWindow(ZavoWindow window) noexcept;
[[nodiscard]] bool IsLoopWindow(ZavoWindow window);

// Queue a message or a closure for the window's thread; false when the
// window does not exist (or its thread has ended).
bool PostLoopMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam);
bool PostLoopClosure(ZavoWindow window, std::function<void()> closure);

// Calls the window's procedure and returns its result, 0 for a window that
// does not exist. On the window's own thread the call is direct; from any
// other thread the message is posted and the caller blocks until the
// window's thread has dispatched it, or dropped it with the window.
std::int32_t SendLoopMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam);

// A repeating timer of a window, first due one interval from now. Returns
// 0 when the window does not exist. Stopping an unknown id does nothing.
TimerId StartLoopTimer(ZavoWindow window, std::uint32_t intervalMs, std::function<void()> callback);
void StopLoopTimer(ZavoWindow window, TimerId id) noexcept;

}  // namespace zavo::posix
