// The simulator's standard input and the request to stop it (Ctrl-C, and
// on Linux the terminating signals), as its loop waits on them next to the
// line.
#pragma once

#include <memory>
#include <string>

#include "sim_handles.h"

namespace zavo::sim {

class Console {
 public:
  // Standard input, with Ctrl-C and the like as the stop request. Null and
  // a message in error when it cannot be set up.
  static std::unique_ptr<Console> Standard(std::string& error);
  // Commands from input and the stop request from stop, both readable
  // descriptors on Linux (a pipe's read end, say); for tests that drive the
  // loop themselves. On Windows input is a readable handle and stop an
  // event.
  static std::unique_ptr<Console> FromHandles(WaitHandle input, WaitHandle stop, std::string& error);

  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Ready when input has arrived or ended.
  [[nodiscard]] WaitHandle input() const;
  // Ready once the simulator is asked to stop.
  [[nodiscard]] WaitHandle stop() const;

  // Appends what has arrived on input, without waiting. False once input
  // has ended (or failed); what came before the end is appended first.
  bool Read(std::string& out);

  struct State;

 private:
  explicit Console(std::shared_ptr<State> state);
  // Shared with the reader of standard input on Windows, which may outlive
  // the console while it waits in a read that nothing can interrupt.
  std::shared_ptr<State> state_;
};

// Waits until the line (when watchLine), the input (when watchInput) or the
// stop request is ready, or timeoutMs have passed (-1: no limit).
struct Readiness {
  bool failed = false;        // the wait itself failed
  bool line = false;          // something happened on the line
  bool lineReadable = false;  // bytes (or a client) arrived
  bool lineGone = false;      // the line hung up or failed (a local device)
  bool input = false;
  bool stop = false;
};
Readiness WaitForAny(WaitHandle line, bool watchLine, const Console& console, bool watchInput, int timeoutMs);

}  // namespace zavo::sim
