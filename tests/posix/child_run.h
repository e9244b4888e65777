// A program a test starts, with the environment it is given on top of the
// test's own and stdin from /dev/null; its output is gathered from pipes
// while the test waits for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace zavo::testing {

class ChildRun {
 public:
  static constexpr std::chrono::seconds kPatience{15};

  // args[0] is the program's path.
  ChildRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    // The environment is built before fork: the child only executes.
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (std::string& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, STDIN_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~ChildRun() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Gathers output for up to ms.
  void Pump(int ms) {
    std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), ms) <= 0) return;
    Drain(out_, out);
    Drain(err_, err);
  }

  bool WaitForOutput(const std::string& needle) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < giveUp && !Exited()) Pump(50);
    Pump(0);
    return out.find(needle) != std::string::npos;
  }

  // The exit status, or -1 if it had not ended within the patience (it is
  // then killed).
  int Wait() {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!Exited() && std::chrono::steady_clock::now() < giveUp) Pump(50);
    for (int i = 0; i < 5; ++i) Pump(10);
    return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // Stops it as Ctrl-C does; the exit status as Wait() gives it.
  int Stop() {
    Signal(SIGINT);
    return Wait();
  }

  void Signal(int number) { kill(pid_, number); }
  [[nodiscard]] pid_t pid() const { return pid_; }

  bool Exited() {
    if (status_ >= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_ >= 0;
  }

  std::string out;
  std::string err;

 private:
  static void Drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
};

}  // namespace zavo::testing
