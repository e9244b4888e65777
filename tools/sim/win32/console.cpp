#include "console.h"

#include <windows.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

namespace zavo::sim {

// Standard input is read by a thread of its own: a console or pipe handle
// cannot be waited on for "bytes are there" the way a descriptor can. The
// thread hands what it read over here and sets the event the loop waits on.
struct Console::State {
  HANDLE source = nullptr;
  HANDLE arrived = nullptr;  // manual reset: set while data or the end wait to be taken
  HANDLE stop = nullptr;
  bool ownsStop = false;
  std::mutex mutex;
  std::string pending;
  bool ended = false;

  ~State() {
    if (arrived != nullptr) CloseHandle(arrived);
    if (ownsStop && stop != nullptr) CloseHandle(stop);
  }
};

namespace {

HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(g_stopEvent);
  return TRUE;
}

void ReadSource(const std::shared_ptr<Console::State>& state) {
  std::array<char, 4096> chunk{};
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(state->source, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr);
    const std::lock_guard<std::mutex> lock(state->mutex);
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE: the end
    // of input, as a file's zero-byte read is.
    if (!ok || got == 0) {
      state->ended = true;
      SetEvent(state->arrived);
      return;
    }
    state->pending.append(chunk.data(), got);
    SetEvent(state->arrived);
  }
}

std::unique_ptr<Console::State> NewState(HANDLE source, HANDLE stop, std::string& error) {
  auto state = std::make_unique<Console::State>();
  state->source = source;
  state->stop = stop;
  state->arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->arrived == nullptr) {
    error = "cannot create an event (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return state;
}

}  // namespace

Console::Console(std::shared_ptr<State> state) : state_(std::move(state)) {
  // Detached: at the end the reader may still sit in ReadFile on a console
  // nobody types into; it holds its own share of the state, and the
  // process's exit ends it.
  std::thread([state = state_] { ReadSource(state); }).detach();
}

Console::~Console() = default;

std::unique_ptr<Console> Console::Standard(std::string& error) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) {
    error = "cannot create an event (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  std::shared_ptr<State> state = NewState(GetStdHandle(STD_INPUT_HANDLE), stop, error);
  if (!state) {
    CloseHandle(stop);
    return nullptr;
  }
  state->ownsStop = true;
  g_stopEvent = stop;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return std::unique_ptr<Console>(new Console(std::move(state)));
}

std::unique_ptr<Console> Console::FromHandles(WaitHandle input, WaitHandle stop, std::string& error) {
  std::shared_ptr<State> state = NewState(input, stop, error);
  if (!state) return nullptr;
  return std::unique_ptr<Console>(new Console(std::move(state)));
}

WaitHandle Console::input() const {
  return state_->arrived;
}

WaitHandle Console::stop() const {
  return state_->stop;
}

bool Console::Read(std::string& out) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  out += state_->pending;
  state_->pending.clear();
  if (state_->ended) return false;
  ResetEvent(state_->arrived);
  return true;
}

Readiness WaitForAny(WaitHandle line, bool watchLine, const Console& console, bool watchInput, int timeoutMs) {
  std::vector<HANDLE> handles{console.stop()};
  if (watchLine) handles.push_back(line);
  if (watchInput) handles.push_back(console.input());
  const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  Readiness ready;
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
  if (result == WAIT_FAILED) {
    ready.failed = true;
    return ready;
  }
  if (result == WAIT_TIMEOUT) return ready;
  // The wait names the first ready handle only; the others are asked too.
  const auto isSet = [](HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; };
  ready.stop = isSet(console.stop());
  ready.line = watchLine && isSet(line);
  ready.lineReadable = ready.line;
  ready.input = watchInput && isSet(console.input());
  return ready;
}

}  // namespace zavo::sim
