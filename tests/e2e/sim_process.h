// zavo-sim as a child process, for the tests that drive it: its standard
// input takes commands, its output lines are read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Runs the simulator as a child process with its standard input and output on pipes. The
// constructor spawns it, and a test then checks started(), writes commands and reads output a line
// at a time. Bytes read past a newline stay in a buffer for the next call. The destructor closes
// the input, then terminates and reaps the child.
extern char** environ;

namespace zavo::testing {

// zavo-sim with a pipe on standard input and output.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& options) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the test's own pipe ends out of the child; the copies dup2 makes below
    // lose the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{ZAVO_SIM};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers refer into args, which must not change until the spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZAVO_SIM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent held this write end, reading would never report the end of output.
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Sim() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  // The next output line, or empty after timeout.
  std::string Line(std::chrono::steady_clock::duration timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      // An unfinished line stays buffered for the next call.
      if (left <= 0) return {};
      pollfd fd{output_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      // End of output returns empty at once, without waiting out the timeout.
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Command(const std::string& line) const {
    const std::string text = line + "\n";
    // ASSERT_EQ returns from this function only, so the caller carries on after a failed write.
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace zavo::testing
