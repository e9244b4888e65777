// The library's message loop: what a host's event loop and the serial
// component rely on.
#include "message_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "loop_timer.h"

namespace zavo::posix {
namespace {

using namespace std::chrono_literals;

// True only when poll reports an event on the one entry; a timeout gives 0 and an error gives -1,
// and both read as not readable. The default timeout of 0 asks about this instant without waiting.
bool Readable(int fd, int timeoutMs = 0) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

// Windows whose procedure hands each message to a test-defined function.
class LoopTest : public ::testing::Test {
 protected:
  using Handler = std::function<void(ZavoWindow, std::uint32_t, std::int32_t, std::int32_t)>;

  // Some tests destroy a window themselves, so this loop may name windows that are already gone.
  // The handlers are members and outlive this step, which means no window is left holding a
  // dangling context pointer.
  void TearDown() override {
    for (const ZavoWindow window : windows_) DestroyLoopWindow(window);
  }

  ZavoWindow MakeWindow(Handler handler) {
    // Each handler gets its own heap allocation because the window keeps its raw address as
    // context. When the vector grows it moves the unique_ptrs, not the functions, so earlier
    // windows stay valid.
    handlers_.push_back(std::make_unique<Handler>(std::move(handler)));
    const ZavoWindow window = CreateLoopWindow(&LoopTest::Proc, handlers_.back().get());
    windows_.push_back(window);
    return window;
  }

  static std::int32_t Proc(ZavoWindow window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam,
                           void* context) {
    (*static_cast<Handler*>(context))(window, message, wParam, lParam);
    // A result built from the arguments lets a send be checked by value: message 40 with wParam 2
    // gives 42. It also tells a send that ran from the 0 that a destroyed window yields.
    return static_cast<std::int32_t>(message) + wParam;
  }

  // Dispatches until done() or a generous deadline.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so work finished by the last dispatch still
    // counts. Waiting at most 20 ms per call lets the loop notice a condition that another thread
    // has set. With a condition that stays false this simply runs the loop for the given time.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      loop().Dispatch(20);
    }
    return true;
  }

  static MessageLoop& loop() { return MessageLoop::ForThisThread(); }

  std::vector<std::unique_ptr<Handler>> handlers_;
  std::vector<ZavoWindow> windows_;
};

TEST_F(LoopTest, PostsFromManyThreadsAllRunInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<std::int32_t>> seen(kThreads);
  std::thread::id ranOn;
  const ZavoWindow window = MakeWindow([&](ZavoWindow, std::uint32_t message, std::int32_t wParam, std::int32_t) {
    // The message number is the index of the posting thread, so each poster fills its own list.
    // The handler runs on the dispatching thread, which is why the lists need no lock.
    seen[message].push_back(wParam);
    ranOn = std::this_thread::get_id();
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([window, t] {
      for (int i = 0; i < kEach; ++i) PostLoopMessage(window, static_cast<std::uint32_t>(t), i, 0);
    });
  }
  // With all posters joined first, the 4 * 500 = 2000 messages are already queued when dispatching
  // starts, and none can arrive after the final descriptor check.
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(RunUntil([&] {
    std::size_t total = 0;
    for (const auto& list : seen) total += list.size();
    return total == kThreads * kEach;
  }));
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
    // Order is promised per posting thread only; how the four threads interleave is left open.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)], i);
  }
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(Readable(loop().fd()));
}

TEST_F(LoopTest, FdIsReadableExactlyWhileWorkWaits) {
  const ZavoWindow window = MakeWindow([](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) {});
  EXPECT_FALSE(Readable(loop().fd()));
  // With nothing queued, a timeout of 0 returns at once and reports 0 pieces of work.
  EXPECT_EQ(loop().Dispatch(0), 0);

  ASSERT_TRUE(PostLoopMessage(window, 1, 0, 0));
  ASSERT_TRUE(PostLoopClosure(window, [] {}));
  EXPECT_TRUE(Readable(loop().fd()));
  // A message and a closure count as one piece of work each, hence 2.
  EXPECT_EQ(loop().Dispatch(0), 2);
  EXPECT_FALSE(Readable(loop().fd()));

  int fired = 0;
  // Long enough that a stalled test thread does not see it due early.
  const TimerId timer = StartLoopTimer(window, 600, [&] { ++fired; });
  ASSERT_NE(timer, 0U);
  EXPECT_FALSE(Readable(loop().fd()));  // not due yet
  // Only the timer can end this wait, so a host that does nothing but poll the descriptor is still
  // woken for timers.
  EXPECT_TRUE(Readable(loop().fd(), 5000));
  EXPECT_EQ(loop().Dispatch(0), 1);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(Readable(loop().fd()));  // the next period has begun
  StopLoopTimer(window, timer);
}

TEST_F(LoopTest, DispatchWaitsForWorkFromAnotherThread) {
  std::atomic<int> ran{0};
  const ZavoWindow window = MakeWindow([&](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) { ++ran; });
  std::thread poster([window] {
    // The delay lets the main thread normally reach its dispatch while the queue is still empty,
    // so that the call has to wait for the post.
    std::this_thread::sleep_for(50ms);
    PostLoopMessage(window, 7, 0, 0);
  });
  // A dispatch that returns 0 just repeats the wait; the loop ends with the first call that ran
  // something, and that call must report exactly one message.
  std::int32_t count = 0;
  while (count == 0) count = loop().Dispatch(-1);
  poster.join();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(LoopTest, DestroyedWindowDropsWhatWaitsForIt) {
  std::vector<ZavoWindow> ran;
  const auto record = [&](ZavoWindow window, std::uint32_t, std::int32_t, std::int32_t) { ran.push_back(window); };
  const ZavoWindow doomed = MakeWindow(record);
  const ZavoWindow other = MakeWindow(record);
  auto owned = std::make_shared<int>(0);
  int timerFired = 0;
  PostLoopMessage(doomed, 1, 0, 0);
  // The closure's copy raises the use count to 2. The count falls back to 1 only when the closure
  // itself is destroyed, which makes the drop visible without running anything.
  PostLoopClosure(doomed, [owned] {});
  StartLoopTimer(doomed, 1, [&] { ++timerFired; });
  PostLoopMessage(other, 2, 0, 0);

  DestroyLoopWindow(doomed);
  EXPECT_EQ(owned.use_count(), 1);  // the closure went with the window
  EXPECT_FALSE(PostLoopMessage(doomed, 3, 0, 0));
  EXPECT_EQ(SendLoopMessage(doomed, 3, 0, 0), 0);
  EXPECT_FALSE(IsLoopWindow(doomed));

  // Twenty periods of the 1 ms timer pass here, so a count of 0 below means the timer went with
  // its window, not that it was not yet due.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(loop().Dispatch(0), 1);
  EXPECT_EQ(ran, std::vector<ZavoWindow>{other});
  EXPECT_EQ(timerFired, 0);
  EXPECT_FALSE(Readable(loop().fd()));
}

TEST_F(LoopTest, ProcedureMayDestroyWindowsWhileRunning) {
  std::vector<std::uint32_t> ran;
  ZavoWindow victim = 0;
  // Destroying the window does not free this function, because handlers_ owns it; the captured
  // references stay usable after the first destroy. victim is captured by reference since its
  // window is made only afterwards, but before the dispatch.
  const ZavoWindow self = MakeWindow([&](ZavoWindow window, std::uint32_t message, std::int32_t, std::int32_t) {
    ran.push_back(message);
    DestroyLoopWindow(window);
    DestroyLoopWindow(victim);
  });
  victim = MakeWindow([&](ZavoWindow, std::uint32_t message, std::int32_t, std::int32_t) { ran.push_back(message); });
  PostLoopMessage(self, 1, 0, 0);
  PostLoopMessage(self, 2, 0, 0);
  PostLoopMessage(victim, 3, 0, 0);
  // Three messages were queued, but the first one's handler removes both windows, so messages 2
  // and 3 are dropped and do not count.
  EXPECT_EQ(loop().Dispatch(0), 1);
  EXPECT_EQ(ran, std::vector<std::uint32_t>{1});
  EXPECT_FALSE(Readable(loop().fd()));
}

TEST_F(LoopTest, NestedDispatchInsideAProcedureRunsNewWork) {
  std::vector<std::string> order;
  const ZavoWindow window = MakeWindow([&](ZavoWindow self, std::uint32_t message, std::int32_t, std::int32_t) {
    if (message == 1) {
      order.push_back("outer begins");
      // Posted to the window whose procedure is still running: the nested loop below has to enter
      // the same procedure a second time, or it would never end.
      PostLoopMessage(self, 2, 0, 0);
      // What a host's modal box does inside its handler.
      while (loop().Dispatch(100) == 0) {
      }
      order.push_back("outer ends");
    } else {
      order.push_back("inner");
    }
  });
  PostLoopMessage(window, 1, 0, 0);
  // The inner message was counted by the nested call, so the outer call reports only its own.
  EXPECT_EQ(loop().Dispatch(0), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
  EXPECT_FALSE(Readable(loop().fd()));
}

// A backlog of received data must not hold the host's thread: each call
// stops after about 50 ms of work, keeps the rest in order and leaves the
// descriptor readable for the host's loop.
TEST_F(LoopTest, LongWorkHandsTheThreadBackAndKeepsTheRestQueued) {
  std::vector<std::int32_t> order;
  const ZavoWindow window = MakeWindow([&](ZavoWindow, std::uint32_t message, std::int32_t wParam, std::int32_t) {
    // Message 1 is slow and takes its length in ms from wParam; message 0 is quick. Both record
    // wParam, which serves as the order mark.
    if (message == 1) std::this_thread::sleep_for(std::chrono::milliseconds(wParam));
    order.push_back(wParam);
  });
  int fired = 0;
  const TimerId timer = StartLoopTimer(window, 1, [&] { ++fired; });
  PostLoopMessage(window, 1, 60, 0);  // more than a slice on its own
  for (std::int32_t i = 1; i <= 20; ++i) PostLoopMessage(window, 0, i, 0);

  // The 60 ms message uses up the slice, so the 20 quick ones wait while the due timer still runs:
  // 1 + 1 = 2. About sixty timer periods have passed by then, yet the call fires it once and does
  // not make up the missed ones.
  EXPECT_EQ(loop().Dispatch(0), 2) << "the long message and the timer, due meanwhile";
  EXPECT_EQ(order, (std::vector<std::int32_t>{60}));
  EXPECT_EQ(fired, 1) << "timers are not held back by a backlog";
  StopLoopTimer(window, timer);
  // With the timer stopped, only the waiting messages can keep the descriptor readable.
  EXPECT_TRUE(Readable(loop().fd()));

  ASSERT_TRUE(RunUntil([&] { return order.size() == 21; }));

  // Slow messages of 20 ms each: no call runs more than three of them.
  for (std::int32_t i = 21; i <= 26; ++i) PostLoopMessage(window, 1, 20, 0);
  std::vector<std::int32_t> ranPerCall;
  // Dispatches only while the descriptor is readable, as a host would; the cap of 100 calls keeps
  // a descriptor stuck on readable from hanging the test.
  for (int call = 0; call < 100 && Readable(loop().fd()); ++call) ranPerCall.push_back(loop().Dispatch(0));
  std::vector<std::int32_t> expected{60};
  for (std::int32_t i = 1; i <= 20; ++i) expected.push_back(i);
  for (int i = 0; i < 6; ++i) expected.push_back(20);
  EXPECT_EQ(order, expected) << "nothing dropped, order kept";
  // Messages of 20 ms end at about 20, 40 and 60 ms, so the third one crosses the 50 ms mark and a
  // fourth must not start. A slow machine can only lower the number.
  for (const std::int32_t ran : ranPerCall) EXPECT_LE(ran, 3);
}

TEST_F(LoopTest, ModalLoopInsideALongHandlerStillRunsTheBacklog) {
  std::vector<std::int32_t> order;
  const ZavoWindow window = MakeWindow([&](ZavoWindow, std::uint32_t message, std::int32_t wParam, std::int32_t) {
    order.push_back(wParam);
    if (message != 1) return;
    // Longer than the outer call's 50 ms slice, so the nested calls must get time of their own; if
    // they shared the used-up slice, messages 1 to 5 would not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // A host's modal box: its own loop until the last message has run.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (order.back() != 5 && std::chrono::steady_clock::now() < end) loop().Dispatch(20);
  });
  PostLoopMessage(window, 1, 0, 0);
  for (std::int32_t i = 1; i <= 5; ++i) PostLoopMessage(window, 0, i, 0);
  loop().Dispatch(0);
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(Readable(loop().fd()));
}

TEST_F(LoopTest, SendRunsOnTheWindowsThreadAndReturnsTheResult) {
  std::thread::id ranOn;
  const ZavoWindow window =
      MakeWindow([&](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(SendLoopMessage(window, 40, 2, 0), 42);  // same thread: direct
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  std::atomic<std::int32_t> result{-1};
  std::thread sender([&] { result = SendLoopMessage(window, 10, 5, 0); });
  // The sender blocks until this thread dispatches, so joining it before this loop would deadlock.
  // The start value -1 cannot be mistaken for the expected 10 + 5 = 15.
  ASSERT_TRUE(RunUntil([&] { return result.load() != -1; }));
  sender.join();
  EXPECT_EQ(result.load(), 15);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(LoopTest, SendFromAnotherThreadEndsWhenTheWindowGoes) {
  bool ran = false;
  const ZavoWindow window = MakeWindow([&](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) { ran = true; });
  std::atomic<std::int32_t> result{-1};
  std::thread sender([&] { result = SendLoopMessage(window, 10, 5, 0); });
  // Waiting until the send is queued matters: destroying the window earlier would only test a send
  // to a window that is already gone.
  ASSERT_TRUE(Readable(loop().fd(), 5000));  // the send waits in the queue
  DestroyLoopWindow(window);
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ran);
}

// Timers as the link form's evaluator timer uses them. Each case arranges
// the state and says whether the timer is due right after it.
class TimerTest : public LoopTest {
 protected:
  void SetUp() override {
    timer_ = std::make_unique<LoopTimer>();
    timer_->SetInterval(kIntervalMs);
    timer_->OnTimer = [this] { ++fired_; };
  }
  // Long enough that a stalled test thread on a loaded machine does not see
  // a fresh period run out before its "not yet" checks.
  static constexpr std::uint32_t kIntervalMs = 600;
  // Runs 50 ms past the period without dispatching, so an expiry is due but has not been
  // delivered.
  static void PastOnePeriod() { std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs + 50)); }

  std::unique_ptr<LoopTimer> timer_;
  int fired_ = 0;
};

TEST_F(TimerTest, EnablingARunningTimerKeepsItsPeriod) {
  timer_->SetEnabled(true);
  PastOnePeriod();
  timer_->SetEnabled(true);  // a restart here would push the expiry out again
  EXPECT_EQ(loop().Dispatch(0), 1);
  EXPECT_EQ(fired_, 1);
  EXPECT_TRUE(timer_->Enabled());
}

TEST_F(TimerTest, EnablingAStoppedTimerStartsAFreshPeriod) {
  timer_->SetEnabled(true);
  PastOnePeriod();
  // Stopping must discard the expiry that is already due; the restart then counts a full 600 ms
  // from here, so the dispatch below finds nothing.
  timer_->SetEnabled(false);
  timer_->SetEnabled(true);
  EXPECT_EQ(loop().Dispatch(0), 0);
  EXPECT_FALSE(Readable(loop().fd()));
  ASSERT_TRUE(RunUntil([&] { return fired_ == 1; }));
}

TEST_F(TimerTest, RepeatsUntilDisabledInsideItsHandler) {
  timer_->SetInterval(10);
  timer_->OnTimer = [this] {
    if (++fired_ == 3) timer_->SetEnabled(false);
  };
  timer_->SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return fired_ == 3; }));
  // Ten more periods of 10 ms, in which a timer that was not really stopped would push the count
  // past 3.
  RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(fired_, 3);
  EXPECT_FALSE(timer_->Enabled());
  EXPECT_FALSE(Readable(loop().fd()));
}

TEST_F(TimerTest, HandlerMayDestroyItsTimer) {
  timer_->SetInterval(10);
  timer_->OnTimer = [this] {
    ++fired_;
    // Kept as the last statement: the handler is a member of the timer being destroyed, so nothing
    // captured may be used after this.
    timer_.reset();
  };
  timer_->SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return fired_ == 1; }));
  RunUntil([] { return false; }, 60ms);
  EXPECT_EQ(fired_, 1);
}

TEST_F(TimerTest, DestroyedTimerNeverFires) {
  timer_->SetInterval(10);
  timer_->SetEnabled(true);
  timer_.reset();
  RunUntil([] { return false; }, 60ms);
  EXPECT_EQ(fired_, 0);
  EXPECT_FALSE(Readable(loop().fd()));
}

}  // namespace
}  // namespace zavo::posix
