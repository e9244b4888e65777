#include "message_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <future>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "clock.h"

namespace zavo::posix {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
// How much queued work one Dispatch runs before it returns to the host.
constexpr std::int64_t kDispatchSliceNs = 50 * kNsPerMs;

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

// The thread's own loop. When the thread ends the loop is orphaned: its
// windows may still be destroyed, but nothing posted to them runs again.
struct LoopHolder {
  std::shared_ptr<MessageLoop> loop;
  LoopHolder() = default;
  LoopHolder(const LoopHolder&) = delete;
  LoopHolder& operator=(const LoopHolder&) = delete;
  ~LoopHolder() {
    if (!loop) return;
    std::vector<MessageLoop::Item> items;
    std::vector<MessageLoop::Timer> timers;
    loop->Orphan(items, timers);
  }
};

namespace {

LoopHolder& ThreadLoopHolder() {
  thread_local LoopHolder holder;
  return holder;
}

std::shared_ptr<MessageLoop> SharedLoopForThisThread() {
  LoopHolder& holder = ThreadLoopHolder();
  if (!holder.loop) holder.loop = std::make_shared<MessageLoop>();
  return holder.loop;
}

}  // namespace

// Every window of the process. Immortal, so windows may be destroyed from
// static destructors at exit in any order.
class WindowTable {
 public:
  struct Entry {
    ZavoWindowProc proc = nullptr;
    void* context = nullptr;
    std::shared_ptr<MessageLoop> loop;
  };

  static WindowTable& Get() {
    static auto* table = new WindowTable;
    return *table;
  }

  ZavoWindow Create(ZavoWindowProc proc, void* context, std::shared_ptr<MessageLoop> loop) {
    std::lock_guard lock(mutex_);
    ZavoWindow window = next_;
    // Handles are not reused; after two thousand million windows skip those still alive.
    while (windows_.count(window) != 0) window = Advance(window);
    next_ = Advance(window);
    windows_.emplace(window, Entry{proc, context, std::move(loop)});
    return window;
  }

  void Destroy(ZavoWindow window) {
    std::vector<MessageLoop::Item> items;
    std::vector<MessageLoop::Timer> timers;
    std::shared_ptr<MessageLoop> loop;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(window);
      if (found == windows_.end()) return;
      loop = std::move(found->second.loop);
      windows_.erase(found);
      loop->Purge(window, items, timers);
    }
    // items, timers and possibly the loop itself go here, with no lock held.
  }

  bool Lookup(ZavoWindow window, Entry& entry) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    entry = found->second;
    return true;
  }

  bool Post(ZavoWindow window, MessageLoop::Item item) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    return found->second.loop->Post(std::move(item));
  }

  TimerId StartTimer(ZavoWindow window, std::uint32_t intervalMs, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return 0;
    return found->second.loop->AddTimer(window, intervalMs, std::move(callback));
  }

  void StopTimer(ZavoWindow window, TimerId id) {
    std::vector<MessageLoop::Timer> removed;
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window);
    if (found != windows_.end()) found->second.loop->RemoveTimer(id, removed);
    // removed holds only shared callbacks; a running callback keeps its own copy.
  }

 private:
  static ZavoWindow Advance(ZavoWindow window) {
    return window == std::numeric_limits<ZavoWindow>::max() ? 1 : window + 1;
  }

  std::mutex mutex_;
  std::unordered_map<ZavoWindow, Entry> windows_;
  ZavoWindow next_ = 1;
};

MessageLoop& MessageLoop::ForThisThread() {
  return *SharedLoopForThisThread();
}

MessageLoop::MessageLoop() : owner_(std::this_thread::get_id()) {
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) ThrowErrno("epoll_create1");
  posted_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!posted_.valid()) ThrowErrno("eventfd");
  timerFd_.Reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timerFd_.valid()) ThrowErrno("timerfd_create");
  for (const int fd : {posted_.get(), timerFd_.get()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) ThrowErrno("epoll_ctl");
  }
}

MessageLoop::~MessageLoop() = default;

bool MessageLoop::Post(Item item) {
  std::lock_guard lock(mutex_);
  if (orphaned_) return false;
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(item));
  if (wasEmpty) SignalEventFd(posted_.get());
  return true;
}

bool MessageLoop::PopLocked(Item& item) {
  if (queue_.empty()) return false;
  item = std::move(queue_.front());
  queue_.pop_front();
  if (queue_.empty()) DrainEventFd(posted_.get());
  return true;
}

void MessageLoop::Purge(ZavoWindow window, std::vector<Item>& items, std::vector<Timer>& timers) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    std::deque<Item> kept;
    for (Item& item : queue_) {
      if (item.window == window) {
        items.push_back(std::move(item));
      } else {
        kept.push_back(std::move(item));
      }
    }
    queue_.swap(kept);
    if (queue_.empty()) DrainEventFd(posted_.get());
  }
  bool removed = false;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.window == window) {
      timers.push_back(std::move(it->second));
      it = timers_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) ArmTimerLocked();
}

void MessageLoop::Orphan(std::vector<Item>& items, std::vector<Timer>& timers) {
  std::lock_guard lock(mutex_);
  orphaned_ = true;
  for (Item& item : queue_) items.push_back(std::move(item));
  queue_.clear();
  DrainEventFd(posted_.get());
  for (auto& entry : timers_) timers.push_back(std::move(entry.second));
  timers_.clear();
  ArmTimerLocked();
}

TimerId MessageLoop::AddTimer(ZavoWindow window, std::uint32_t intervalMs, std::function<void()> callback) {
  auto shared = std::make_shared<std::function<void()>>(std::move(callback));
  std::lock_guard lock(mutex_);
  if (orphaned_) return 0;
  const TimerId id = nextTimer_++;
  const std::int64_t intervalNs = static_cast<std::int64_t>(std::max<std::uint32_t>(intervalMs, 1)) * kNsPerMs;
  timers_.emplace(id, Timer{window, intervalNs, MonotonicNs() + intervalNs, std::move(shared)});
  ArmTimerLocked();
  return id;
}

void MessageLoop::RemoveTimer(TimerId id, std::vector<Timer>& removed) {
  std::lock_guard lock(mutex_);
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  removed.push_back(std::move(found->second));
  timers_.erase(found);
  ArmTimerLocked();
}

bool MessageLoop::WorkDueLocked(std::int64_t nowNs) const {
  if (!queue_.empty()) return true;
  return std::any_of(timers_.begin(), timers_.end(),
                     [nowNs](const auto& entry) { return entry.second.dueNs <= nowNs; });
}

// Keeps the timer descriptor readable exactly while a timer is due: armed
// to the earliest deadline (one already passed expires at once), disarmed
// when no timer runs. Setting it also clears an earlier expiry.
void MessageLoop::ArmTimerLocked() {
  itimerspec deadline{};
  if (!timers_.empty()) {
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const auto& entry : timers_) earliest = std::min(earliest, entry.second.dueNs);
    earliest = std::max<std::int64_t>(earliest, 1);
    deadline.it_value.tv_sec = static_cast<time_t>(earliest / 1'000'000'000);
    deadline.it_value.tv_nsec = static_cast<long>(earliest % 1'000'000'000);
  }
  timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &deadline, nullptr);
}

namespace {

// Runs one posted item if its window still exists. The procedure and
// context are copied first: the procedure may destroy its own window.
bool RunItem(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam,
             std::function<void()>& closure) {
  WindowTable::Entry entry;
  if (!WindowTable::Get().Lookup(window, entry)) return false;
  entry.loop.reset();
  try {
    if (closure) {
      closure();
    } else if (entry.proc != nullptr) {
      entry.proc(window, message, wParam, lParam, entry.context);
    }
  } catch (...) {
    // Work of the library's own components reports its failures itself; nothing more to do here.
  }
  return true;
}

}  // namespace

int MessageLoop::RunDueTimers() {
  std::vector<TimerId> due;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = MonotonicNs();
    for (const auto& entry : timers_) {
      if (entry.second.dueNs <= now) due.push_back(entry.first);
    }
  }
  int ran = 0;
  for (const TimerId id : due) {
    std::shared_ptr<std::function<void()>> callback;
    {
      std::lock_guard lock(mutex_);
      auto found = timers_.find(id);
      const std::int64_t now = MonotonicNs();
      // Stopped, or restarted, by an earlier callback of this round.
      if (found == timers_.end() || found->second.dueNs > now) continue;
      found->second.dueNs = now + found->second.intervalNs;
      callback = found->second.callback;
      ArmTimerLocked();
    }
    try {
      if (*callback) (*callback)();
    } catch (...) {
    }
    ++ran;
  }
  return ran;
}

std::int32_t MessageLoop::Dispatch(std::int32_t timeoutMs) {
  bool wait = false;
  {
    std::lock_guard lock(mutex_);
    wait = timeoutMs != 0 && !WorkDueLocked(MonotonicNs());
  }
  if (wait) {
    epoll_event event{};
    // A signal ends the wait early; the host's loop simply calls again.
    (void)epoll_wait(epoll_.get(), &event, 1, timeoutMs < 0 ? -1 : timeoutMs);
  }
  std::int32_t ran = 0;
  std::size_t budget = 0;
  {
    std::lock_guard lock(mutex_);
    budget = queue_.size();  // work posted while these run waits for the next call
  }
  const std::int64_t start = MonotonicNs();
  for (; budget > 0; --budget) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (!PopLocked(item)) break;  // a nested Dispatch got there first
    }
    if (RunItem(item.window, item.message, item.wParam, item.lParam, item.closure)) ++ran;
    // The thread is the host's: give it back after a slice of work so its
    // window keeps painting while a backlog drains. What is left stays
    // queued, in order, and keeps the descriptor readable.
    if (MonotonicNs() - start >= kDispatchSliceNs) break;
  }
  // Timers run on every call, however long the queue: a flood of received
  // data must not hold back the evaluator's busy window. Their handlers
  // are short.
  ran += RunDueTimers();
  return ran;
}

ZavoWindow CreateLoopWindow(ZavoWindowProc proc, void* context) {
  return WindowTable::Get().Create(proc, context, SharedLoopForThisThread());
}

void DestroyLoopWindow(ZavoWindow window) noexcept {
  try {
    WindowTable::Get().Destroy(window);
  } catch (...) {
  }
}

bool IsLoopWindow(ZavoWindow window) {
  WindowTable::Entry entry;
  return WindowTable::Get().Lookup(window, entry);
}

bool PostLoopMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) {
  MessageLoop::Item item;
  item.window = window;
  item.message = message;
  item.wParam = wParam;
  item.lParam = lParam;
  return WindowTable::Get().Post(window, std::move(item));
}

bool PostLoopClosure(ZavoWindow window, std::function<void()> closure) {
  if (!closure) return false;
  MessageLoop::Item item;
  item.window = window;
  item.closure = std::move(closure);
  return WindowTable::Get().Post(window, std::move(item));
}

std::int32_t SendLoopMessage(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) {
  WindowTable::Entry entry;
  if (!WindowTable::Get().Lookup(window, entry)) return 0;
  if (entry.loop->OwnedByThisThread()) {
    entry.loop.reset();
    return entry.proc != nullptr ? entry.proc(window, message, wParam, lParam, entry.context) : 0;
  }
  entry.loop.reset();
  // Another thread: the window's thread runs it. If the window goes first,
  // the dropped closure takes the promise with it and the wait ends.
  auto promise = std::make_shared<std::promise<std::int32_t>>();
  std::future<std::int32_t> result = promise->get_future();
  const bool posted = PostLoopClosure(window, [promise, window, message, wParam, lParam] {
    WindowTable::Entry target;
    std::int32_t answer = 0;
    if (WindowTable::Get().Lookup(window, target) && target.proc != nullptr) {
      answer = target.proc(window, message, wParam, lParam, target.context);
    }
    promise->set_value(answer);
  });
  if (!posted) return 0;
  promise.reset();
  try {
    return result.get();
  } catch (...) {
    return 0;
  }
}

TimerId StartLoopTimer(ZavoWindow window, std::uint32_t intervalMs, std::function<void()> callback) {
  return WindowTable::Get().StartTimer(window, intervalMs, std::move(callback));
}

void StopLoopTimer(ZavoWindow window, TimerId id) noexcept {
  try {
    WindowTable::Get().StopTimer(window, id);
  } catch (...) {
  }
}

}  // namespace zavo::posix
