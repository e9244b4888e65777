// Ports that programs lock with UUCP lock files, against the real shared
// library as a host loads it: another process's lock keeps openCom out and
// a stale one does not; the library's own files follow the port through
// open, loss, return and close; and real minicom and the library keep each
// other out of one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process_probes.h"
#include "pty.h"
#include "zavo.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zavo::testing::ComErrorDetail;
using zavo::testing::Pty;

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string LockText(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

// The holder's program as the library names it: its executable's name,
// not the kernel's comm, which stops at 15 characters.
std::string ProgramName(pid_t pid) {
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename().string();
}

std::string Number(const Pty& pty) {
  return pty.slave().substr(pty.slave().rfind('/') + 1);
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    ZavoDispatch(10);
  }
  return true;
}

class PortLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zavo-port-locks-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    folder_ = dir_ + "/lock";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(setenv("ZAVO_LOCK_DIR", folder_.c_str(), 1), 0);
    window_ = ZavoCreateWindow([](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t, void*) { return 0; }, nullptr);
    ASSERT_GT(window_, 0);
  }
  void TearDown() override {
    CloseCom();
    ZavoDestroyWindow(window_);
    unsetenv("ZAVO_COM3");
    unsetenv("ZAVO_LOCK_DIR");
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }

  // The lock files the library keeps for a pseudo-terminal reached through
  // the link: the link's name, the device's and minicom's for it.
  [[nodiscard]] std::vector<std::string> LockFiles(const Pty& pty) const {
    return {folder_ + "/LCK..com3", folder_ + "/LCK.." + Number(pty), folder_ + "/LCK..pts_" + Number(pty)};
  }

  void PointCom3At(const std::string& target) {
    const std::string link = dir_ + "/com3";
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
    ASSERT_EQ(setenv("ZAVO_COM3", link.c_str(), 1), 0);
  }

  std::string dir_;
  std::string folder_;
  ZavoWindow window_ = 0;
};

TEST_F(PortLocks, ALiveProcesssLockKeepsTheHostOutAStaleOneDoesNot) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(setenv("ZAVO_COM3", pty.slave().c_str(), 1), 0);
  const pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    pause();
    _exit(0);
  }
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);

  const std::string file = folder_ + "/LCK.." + Number(pty);
  const struct {
    pid_t pid;
    std::int32_t opened;
    std::string detail;
    std::int32_t code;
  } cases[] = {
      {live, 0,
       "COM3 (" + pty.slave() + "): held by another program (pid " + std::to_string(live) + ", " + ProgramName(live) +
           "). Close that program, then open the port again.",
       ZAVO_ERROR_BUSY},
      {dead, 1, "", ZAVO_ERROR_NONE},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc) << LockText(c.pid);
    EXPECT_EQ(openCom(3, window_), c.opened) << c.pid;
    EXPECT_EQ(ComErrorDetail(), c.detail);
    EXPECT_EQ(GetComErrorCode(), c.code);
    CloseCom();
    EXPECT_EQ(Slurp(file), LockText(c.pid)) << "a lock is removed by its owner only";
  }
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

TEST_F(PortLocks, OwnFilesFollowThePortThroughLossReturnAndClose) {
  auto first = std::make_unique<Pty>();
  ASSERT_TRUE(first->ok());
  PointCom3At(first->slave());
  ASSERT_EQ(openCom(3, window_), 1) << ComErrorDetail();
  const std::vector<std::string> firstFiles = LockFiles(*first);
  for (const std::string& file : firstFiles) EXPECT_EQ(Slurp(file), LockText(getpid())) << file;

  // The adapter goes: its files go with it, so no program is kept from
  // the node the system gives to something else.
  first->CloseMaster();
  unlink((dir_ + "/com3").c_str());
  ASSERT_TRUE(WaitFor([] { return GetComState() == ZAVO_STATE_LOST; }, 2000ms));
  for (const std::string& file : firstFiles) EXPECT_FALSE(Exists(file)) << file;

  Pty second;
  ASSERT_TRUE(second.ok());
  PointCom3At(second.slave());
  ASSERT_TRUE(WaitFor([] { return GetComState() == ZAVO_STATE_OPEN; }, 2000ms));
  for (const std::string& file : LockFiles(second)) EXPECT_EQ(Slurp(file), LockText(getpid())) << file;

  CloseCom();
  for (const std::string& file : LockFiles(second)) EXPECT_FALSE(Exists(file)) << file;
}

// A program on a pseudo-terminal of its own, as a technician runs it in a
// terminal; its screen is read and thrown away.
class TerminalProgram {
 public:
  explicit TerminalProgram(const std::vector<std::string>& args) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("TERM", "vt100", 1);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));  // NOLINT
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalProgram() {
    if (pid_ > 0 && !ended_) {
      // minicom hangs its line up first, which takes it some seconds.
      kill(pid_, SIGTERM);
      if (!Ended(8000ms)) kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  const std::string& screen() {
    Drain();
    return screen_;
  }
  // Whether it ended within limit; its status then in status().
  bool Ended(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!ended_ && Clock::now() < end) {
      Drain();
      if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    }
    return ended_;
  }
  [[nodiscard]] int status() const { return status_; }

 private:
  void Drain() {
    pollfd fd{master_, POLLIN, 0};
    while (poll(&fd, 1, 10) > 0) {
      std::array<char, 4096> chunk{};
      const ssize_t n = read(master_, chunk.data(), chunk.size());
      if (n <= 0) return;
      screen_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string screen_;
};

// minicom keeps its lock files in /run/lock; it cannot be pointed
// elsewhere, so the library is left to the folder it uses by default.
TEST_F(PortLocks, MinicomAndTheLibraryKeepEachOtherOut) {
  if (access("/usr/bin/minicom", X_OK) != 0) GTEST_SKIP() << "minicom is not installed";
  if (access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
  unsetenv("ZAVO_LOCK_DIR");
  const auto minicom = [](const Pty& pty) {
    return std::make_unique<TerminalProgram>(
        std::vector<std::string>{"minicom", "-D", pty.slave(), "-b", "9600", "-c", "off"});
  };

  // minicom holds the line: the host is refused, and told who holds it.
  {
    Pty line;
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(setenv("ZAVO_COM3", line.slave().c_str(), 1), 0);
    auto program = minicom(line);
    const std::string lock = "/run/lock/LCK..pts_" + Number(line);
    ASSERT_TRUE(WaitFor([&] { return Slurp(lock) == LockText(program->pid()); }, 10000ms))
        << "minicom took no lock: " << program->screen();
    EXPECT_EQ(openCom(3, window_), 0);
    EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_BUSY);
    EXPECT_NE(ComErrorDetail().find("held by another program (pid " + std::to_string(program->pid()) + ", minicom)"),
              std::string::npos)
        << ComErrorDetail();
    program.reset();
    ASSERT_TRUE(WaitFor([&] { return !Exists(lock); }, 5000ms)) << "minicom leaves its lock behind";
    EXPECT_EQ(openCom(3, window_), 1) << ComErrorDetail();
    CloseCom();
  }

  // The library holds the line: minicom, root's included, sees it locked.
  // A host killed earlier may have left its files for a pseudo-terminal
  // under a number that comes round again; those stale files are not the
  // library's to remove, and it writes none beside them, so the line is
  // one whose names are free.
  {
    std::vector<std::unique_ptr<Pty>> taken;
    const auto named = [](const Pty& pty) {
      return Exists("/run/lock/LCK.." + Number(pty)) || Exists("/run/lock/LCK..pts_" + Number(pty));
    };
    while (taken.size() < 32 && (taken.empty() || named(*taken.back()))) taken.push_back(std::make_unique<Pty>());
    Pty& line = *taken.back();
    if (named(line)) GTEST_SKIP() << "every pseudo-terminal has stale lock files in /run/lock";
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(setenv("ZAVO_COM3", line.slave().c_str(), 1), 0);
    ASSERT_EQ(openCom(3, window_), 1) << ComErrorDetail();
    auto program = minicom(line);
    ASSERT_TRUE(program->Ended(10000ms)) << "minicom shares the line: " << program->screen();
    EXPECT_NE(program->screen().find("locked"), std::string::npos) << program->screen();
    EXPECT_EQ(Slurp("/run/lock/LCK.." + Number(line)), LockText(getpid()));
    CloseCom();
    EXPECT_FALSE(Exists("/run/lock/LCK.." + Number(line)));
    EXPECT_FALSE(Exists("/run/lock/LCK..pts_" + Number(line)));
  }
}

}  // namespace
