#include "host_loop.h"

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace zavo::cli {
namespace {

// Set in a signal handler and read by every thread of the tool (zavo
// metrics watches each port on one): a lock-free atomic is safe for both.
std::atomic<int> stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int /*signal*/) {
  const int saved = errno;
  stopRequested.store(1);
  errno = saved;
}

class PosixHostLoop final : public HostLoop {
 public:
  explicit PosixHostLoop(std::function<void()> onEvent) : onEvent_(std::move(onEvent)) {}
  ~PosixHostLoop() override {
    if (window_ > 0) ZavoDestroyWindow(window_);
  }
  PosixHostLoop(const PosixHostLoop&) = delete;
  PosixHostLoop& operator=(const PosixHostLoop&) = delete;

  bool Start() {
    window_ = ZavoCreateWindow(&PosixHostLoop::WindowProc, this);
    return window_ > 0;
  }

  [[nodiscard]] ZavoWindow window() const override { return window_; }

  void RunFor(int ms) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (stopRequested.load() == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // Short slices, so a stop request is seen soon even if a signal
      // arrives between the check and the poll.
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left < 100 ? left : 100));
      ZavoDispatch(0);
    }
  }

 private:
  static std::int32_t WindowProc(ZavoWindow /*window*/, std::uint32_t message, std::int32_t wParam, std::int32_t lParam,
                                 void* context) {
    auto* self = static_cast<PosixHostLoop*>(context);
    if (message == ZAVO_WM_CALLER_EVENT && wParam == 1 && lParam == 1 && self->onEvent_) self->onEvent_();
    return 0;
  }

  std::function<void()> onEvent_;
  ZavoWindow window_ = 0;
};

}  // namespace

std::unique_ptr<HostLoop> HostLoop::Create(std::function<void()> onEvent, std::string& error) {
  auto loop = std::make_unique<PosixHostLoop>(std::move(onEvent));
  if (!loop->Start()) {
    error = "cannot create the library's message window";
    return nullptr;
  }
  return loop;
}

void PrepareTerminal() {}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A closed pipe (zavo monitor | head) ends the output, not the process
  // mid-way; the write error ends the loop instead.
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return stopRequested.load() != 0;
}

}  // namespace zavo::cli
