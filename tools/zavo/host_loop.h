// The host side the tool plays for the library: a window that takes the
// caller-event message and a loop that runs the library's messages, and
// the stop request a technician gives with Ctrl-C.
#pragma once

#include <zavo.h>

#include <functional>
#include <memory>
#include <string>

namespace zavo::cli {

class HostLoop {
 public:
  // onEvent runs for each caller-event message (11023 with 1 and 1), while
  // the library waits for it, so it may call ReturnParan.
  static std::unique_ptr<HostLoop> Create(std::function<void()> onEvent, std::string& error);
  virtual ~HostLoop() = default;

  [[nodiscard]] virtual ZavoWindow window() const = 0;
  // Runs the library's messages for about ms milliseconds, less when a stop
  // is requested.
  virtual void RunFor(int ms) = 0;

 protected:
  HostLoop() = default;
};

// The tool writes UTF-8 (the event lines are Chinese); a Windows console
// is told so, a POSIX terminal already expects it.
void PrepareTerminal();

// Ctrl-C and termination requests set a flag instead of ending the process,
// so the port is closed properly first.
void InstallStopHandlers();
bool StopRequested();

}  // namespace zavo::cli
