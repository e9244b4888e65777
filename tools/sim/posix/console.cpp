/*
 * Brings the line, typed input and a stop request together in one poll, so the simulator's loops
 * have a single place to wait. A signal reaches that poll as a byte written to a pipe. Nothing
 * here reads the byte back, so a stop once signalled shows in later waits too.
 */
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zavo::sim {

struct Console::State {
  int input = -1;
  int stop = -1;
  int ownedStop[2] = {-1, -1};  // the stop pipe of the standard console
};

namespace {

int g_stopWrite = -1;

extern "C" void OnStopSignal(int /*signal*/) {
  // write can change errno, which the interrupted code may be about to test.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_stopWrite, &byte, 1);
  errno = saved;
}

}  // namespace

Console::Console(std::shared_ptr<State> state) : state_(std::move(state)) {}

Console::~Console() {
  for (const int fd : state_->ownedStop) {
    if (fd >= 0) close(fd);
  }
}

std::unique_ptr<Console> Console::Standard(std::string& error) {
  auto state = std::make_shared<State>();
  // Non-blocking, so the handler cannot hang when signals fill the pipe; a byte lost then does no
  // harm, as the pipe is already readable.
  if (pipe2(state->ownedStop, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  state->input = STDIN_FILENO;
  state->stop = state->ownedStop[0];
  // The handler only writes a byte to the pipe the loop waits on.
  g_stopWrite = state->ownedStop[1];
  // Installed after g_stopWrite is set, since a signal may come at once.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return std::unique_ptr<Console>(new Console(std::move(state)));
}

// Both handles stay the caller's: ownedStop keeps its -1s, so the destructor closes neither.
std::unique_ptr<Console> Console::FromHandles(WaitHandle input, WaitHandle stop, std::string& /*error*/) {
  auto state = std::make_shared<State>();
  state->input = input;
  state->stop = stop;
  return std::unique_ptr<Console>(new Console(std::move(state)));
}

WaitHandle Console::input() const {
  return state_->input;
}

WaitHandle Console::stop() const {
  return state_->stop;
}

bool Console::Read(std::string& out) {
  std::array<char, 4096> chunk{};
  const ssize_t n = read(state_->input, chunk.data(), chunk.size());
  if (n > 0) {
    out.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  }
  // End of input (0 bytes) gives false; an interrupted or empty read gives true with out
  // unchanged.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

Readiness WaitForAny(WaitHandle line, bool watchLine, const Console& console, bool watchInput, int timeoutMs) {
  // A line not watched still reports a hang-up, as poll always does.
  std::array<pollfd, 3> fds{{{line, static_cast<short>(watchLine ? POLLIN : 0), 0},
                             {watchInput ? console.input() : -1, POLLIN, 0},
                             {console.stop(), POLLIN, 0}}};
  // poll skips a negative descriptor and clears its revents, so input not watched reads as not
  // ready.
  Readiness ready;
  const int n = poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0) {
    ready.failed = errno != EINTR;
    return ready;
  }
  ready.line = fds[0].revents != 0;
  ready.lineReadable = (fds[0].revents & POLLIN) != 0;
  ready.lineGone = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  ready.input = fds[1].revents != 0;
  ready.stop = fds[2].revents != 0;
  return ready;
}

}  // namespace zavo::sim
