// UUCP lock files as the serial component, the port probe and the
// listener read and write them: the names of a device, what counts as a
// pid, whose lock keeps a port, and files written and removed only as this
// process's own.
#include "uucp_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port_info.h"
#include "port_open.h"
#include "pty.h"

namespace zavo::posix {
namespace {

using zavo::testing::Pty;

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void Put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string LockText(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

// A process that lives until the fixture ends it, and one that is gone.
class Process {
 public:
  Process() {
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~Process() { End(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  [[nodiscard]] int pid() const { return pid_; }
  void End() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A lock folder of the test's own, so nothing depends on /run/lock.
class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zavo-locks-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    ASSERT_TRUE(pty_.ok());
  }
  void TearDown() override {
    unsetenv("ZAVO_LOCK_DIR");
    ASSERT_EQ(std::system(("rm -rf " + folder_).c_str()), 0);
  }
  [[nodiscard]] std::string File(const std::string& name) const { return folder_ + "/" + name; }
  // The pseudo-terminal's number, and the names it gives: LCK..5 for
  // /dev/pts/5, and LCK..pts_5 as minicom names it.
  [[nodiscard]] std::string Number() const { return pty_.slave().substr(pty_.slave().rfind('/') + 1); }
  [[nodiscard]] std::string DeviceLock() const { return File("LCK.." + Number()); }
  [[nodiscard]] std::string MinicomLock() const { return File("LCK..pts_" + Number()); }

  std::string folder_;
  Pty pty_;
};

TEST_F(UucpLockTest, NamesFollowThePathAndTheDeviceBehindALink) {
  const std::string link = folder_ + "/usb-adapter-port0";
  ASSERT_EQ(symlink(pty_.slave().c_str(), link.c_str()), 0);
  const std::string number = Number();
  const struct {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {"/dev/ttyUSB0", {"LCK..ttyUSB0"}},
      {"ttyS1", {"LCK..ttyS1"}},
      {"/dev/pts/7", {"LCK..7", "LCK..pts_7"}},
      {"/dev/serial/by-id/usb-x-if00", {"LCK..usb-x-if00", "LCK..serial_by-id_usb-x-if00"}},
      {link, {"LCK..usb-adapter-port0", "LCK.." + number, "LCK..pts_" + number}},
      {"/dev/", {}},
      {"", {}},
      {"/tmp/..", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LockNames(c.path), c.names) << c.path;
}

TEST_F(UucpLockTest, OnlyOnePidInRangeCounts) {
  const struct {
    std::string content;
    int pid;
  } cases[] = {
      {"      1234\n", 1234},
      {"1234\n", 1234},
      {"1234", 1234},
      {"   4194304\n", 4194304},
      {"", 0},
      {"\n", 0},
      {"          \n", 0},
      {"   4194305\n", 0},  // above any pid the kernel gives
      {"         0\n", 0},
      {"     -1234\n", 0},
      {"  12 34\n", 0},
      {"      1234\n\n", 0},
      {"      1234 \n", 0},
      {"1234\nmore", 0},
      {"12345678901\n", 0},
      {std::string("\xd2\x04\x00\x00", 4), 0},  // the old binary form
      {"0x4d2\n", 0},
  };
  for (const auto& c : cases) {
    Put(File("LCK..x"), c.content);
    EXPECT_EQ(ReadLockPid(File("LCK..x")), c.pid) << "[" << c.content << "]";
  }

  // Never read through a symbolic link, nor from what is no regular file
  // (a FIFO would block an open that waits for a writer).
  Put(File("real"), LockText(1234));
  ASSERT_EQ(symlink(File("real").c_str(), File("LCK..link").c_str()), 0);
  ASSERT_EQ(mkfifo(File("LCK..fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(File("LCK..dir").c_str(), 0755), 0);
  for (const char* name : {"LCK..link", "LCK..fifo", "LCK..dir", "LCK..none"}) {
    EXPECT_EQ(ReadLockPid(File(name)), 0) << name;
  }
}

TEST_F(UucpLockTest, LiveProcessesKeepThePortStaleLocksDoNot) {
  Process live;
  Process dead;
  dead.End();
  const std::string link = folder_ + "/com3";
  ASSERT_EQ(symlink(pty_.slave().c_str(), link.c_str()), 0);
  const struct {
    const char* what;
    std::string file;
    int pid;
    int writtenAgo;  // seconds before now
    int holder;
  } cases[] = {
      {"a live process", DeviceLock(), live.pid(), 0, live.pid()},
      {"a dead process", DeviceLock(), dead.pid(), 0, 0},
      {"this process", DeviceLock(), getpid(), 0, 0},
      {"minicom's name for it", MinicomLock(), live.pid(), 0, live.pid()},
      // Its pid came round to a process started since, which is no owner.
      {"a pid since given to a newer process", DeviceLock(), live.pid(), 3600, 0},
      // Another folder's com3 is another port: the name alone is no hold.
      {"the link's name, the device not open there", File("LCK..com3"), live.pid(), 0, 0},
  };
  for (const auto& c : cases) {
    Put(c.file, LockText(c.pid));
    const timespec written[2] = {{time(nullptr) - c.writtenAgo, 0}, {time(nullptr) - c.writtenAgo, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, c.file.c_str(), written, 0), 0);
    EXPECT_EQ(LockHolder(folder_, link), c.holder) << c.what;
    EXPECT_EQ(Slurp(c.file), LockText(c.pid)) << c.what << ": only its owner removes a lock";
    unlink(c.file.c_str());
  }

  // Both count once their process has the device open.
  const int open = ::open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(open, 0);
  Process child;  // inherits the open device
  Put(File("LCK..com3"), LockText(child.pid()));
  EXPECT_EQ(LockHolder(folder_, link), child.pid());
  unlink(File("LCK..com3").c_str());
  Put(DeviceLock(), LockText(child.pid()));
  const timespec longAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, DeviceLock().c_str(), longAgo, 0), 0);
  EXPECT_EQ(LockHolder(folder_, link), child.pid());
  close(open);
}

// kill(pid, 0) answers EPERM for another user's process: that one lives.
TEST_F(UucpLockTest, AnotherUsersLiveProcessKeepsThePort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Put(DeviceLock(), LockText(getpid()));
  chmod(folder_.c_str(), 0755);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(LockHolder(folder_, pty_.slave()) == getppid() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "as nobody, root's lock kept the port";
}

TEST_F(UucpLockTest, TakeWritesOwnFilesAndReleaseRemovesOnlyThose) {
  const std::string link = folder_ + "/usb-adapter";
  ASSERT_EQ(symlink(pty_.slave().c_str(), link.c_str()), 0);
  const mode_t umaskBefore = umask(077);
  UucpLock lock;
  int holder = -1;
  ASSERT_TRUE(lock.Take(folder_, link, holder));
  umask(umaskBefore);
  EXPECT_EQ(holder, -1);
  for (const std::string& name : LockNames(link)) {
    struct stat file {};
    ASSERT_EQ(lstat(File(name).c_str(), &file), 0) << name;
    EXPECT_TRUE(S_ISREG(file.st_mode)) << name;
    EXPECT_EQ(file.st_mode & 07777, 0644u) << name << ": others must read the owner";
    EXPECT_EQ(Slurp(File(name)), LockText(getpid())) << name;
  }

  // One of them taken over meanwhile: that one is no longer this process's.
  const std::string replaced = File(LockNames(link).back());
  Put(replaced, LockText(1));
  UucpLock moved(std::move(lock));
  moved.Release();
  for (const std::string& name : LockNames(link)) {
    EXPECT_EQ(access(File(name).c_str(), F_OK) == 0, File(name) == replaced) << name;
  }
  EXPECT_EQ(Slurp(replaced), LockText(1));
}

TEST_F(UucpLockTest, TakeNeitherFollowsPlantedLinksNorBreaksOthersLocks) {
  Process live;
  Process dead;
  dead.End();
  const std::string victim = File("victim");
  Put(victim, "keep\n");
  const std::string pts = MinicomLock();
  const struct {
    const char* what;
    bool planted;  // a symbolic link at the device's name, to victim
    int otherPid;  // a lock of this pid at minicom's name; 0 for none
    bool taken;
    int holder;
  } cases[] = {
      {"a planted link", true, 0, true, 0},
      {"a stale lock", false, dead.pid(), true, 0},
      {"a live lock", false, live.pid(), false, live.pid()},
  };
  for (const auto& c : cases) {
    if (c.planted) {
      ASSERT_EQ(symlink(victim.c_str(), DeviceLock().c_str()), 0);
    }
    if (c.otherPid != 0) Put(pts, LockText(c.otherPid));
    UucpLock lock;
    int holder = 0;
    EXPECT_EQ(lock.Take(folder_, pty_.slave(), holder), c.taken) << c.what;
    EXPECT_EQ(holder, c.holder) << c.what;
    EXPECT_EQ(Slurp(victim), "keep\n") << c.what;
    if (c.otherPid != 0) {
      EXPECT_EQ(Slurp(pts), LockText(c.otherPid)) << c.what;
    }
    // Taken: the device's own name is this process's unless a link sits
    // there; refused: nothing of this process stays.
    struct stat own {};
    const bool ownFile = lstat(DeviceLock().c_str(), &own) == 0 && S_ISREG(own.st_mode);
    EXPECT_EQ(ownFile, c.taken && !c.planted) << c.what;
    lock.Release();
    if (c.planted) {
      ASSERT_EQ(lstat(DeviceLock().c_str(), &own), 0) << "the planted link stays";
      EXPECT_TRUE(S_ISLNK(own.st_mode));
    }
    unlink(DeviceLock().c_str());
    unlink(pts.c_str());
  }
}

// The probe of "zavo ports" and Pelmo: a lock file's holder is named, and
// another program's TIOCEXCL holds the tty for root as well.
TEST_F(UucpLockTest, ProbeTellsALockedAndAnExclusiveTtyHeld) {
  ASSERT_EQ(setenv("ZAVO_LOCK_DIR", folder_.c_str(), 1), 0);
  Process live;
  Put(DeviceLock(), LockText(live.pid()));
  PortProbe probe = ProbePort(pty_.slave());
  EXPECT_EQ(probe.availability, PortAvailability::kHeld) << probe.reason;
  EXPECT_EQ(probe.pid, live.pid());
  EXPECT_EQ(probe.program, ProgramOf(getpid())) << "a fork runs the same program";
  live.End();
  probe = ProbePort(pty_.slave());
  EXPECT_EQ(probe.availability, PortAvailability::kFree) << "a stale lock holds nothing: " << probe.reason;
  EXPECT_EQ(Slurp(DeviceLock()), LockText(live.pid())) << "and the probe leaves it";

  const int exclusive = open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(exclusive, 0);
  ASSERT_EQ(ioctl(exclusive, TIOCEXCL), 0);
  probe = ProbePort(pty_.slave());
  EXPECT_EQ(probe.availability, PortAvailability::kHeld) << probe.reason;
  close(exclusive);
}

}  // namespace
}  // namespace zavo::posix
