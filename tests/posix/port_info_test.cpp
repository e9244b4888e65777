// What the system tells about a port: the words a person reads when an open
// fails, and the probe the console and the terminal tool show.
#include "port_info.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "port_map_file.h"
#include "pty.h"

namespace zavo {
namespace {

TEST(OpenFailureDetail, NamesPortDeviceReasonRemedyAndCode) {
  // A mapped port gets a different remedy, so a variable from the caller's environment would
  // change the texts below.
  unsetenv("ZAVO_COM3");
  // Each row runs from a cause and errno to the full sentence and the public error code. A name
  // equal to its device is printed once and gets no advice about a variable. Errno 0 has no system
  // text, so a fixed phrase stands in. Control bytes in a device name come out as visible escapes,
  // such as \x1b, instead of reaching the terminal.
  const struct {
    const char* name;
    const char* device;
    PortAvailability cause;
    int error;
    const char* text;
    std::int32_t code;
  } cases[] = {
      {"COM3", "/nonexistent/ttyUSB0", PortAvailability::kDenied, EACCES,
       "COM3 (/nonexistent/ttyUSB0): Permission denied. Give the user read and write access to the device (its "
       "group, or a udev rule), or run as a user who may open it.",
       ZAVO_ERROR_PERMISSION},
      {"COM3", "/dev/ttyS2", PortAvailability::kMissing, ENODEV,
       "COM3 (/dev/ttyS2): No such device. Set ZAVO_COM3 to the adapter's device, e.g. /dev/ttyUSB0.",
       ZAVO_ERROR_NOT_FOUND},
      {"COM3", "/nonexistent/ttyUSB0", PortAvailability::kHeld, EWOULDBLOCK,
       "COM3 (/nonexistent/ttyUSB0): held by another program. Close the program that uses it, then open the port "
       "again.",
       ZAVO_ERROR_BUSY},
      {"COM3", "/etc/hostname", PortAvailability::kNotSerial, ENOTTY,
       "COM3 (/etc/hostname): not a serial device. Set ZAVO_COM3 to the adapter's device, e.g. /dev/ttyUSB0.",
       ZAVO_ERROR_NOT_SERIAL},
      {"/dev/ttyX9", "/dev/ttyX9", PortAvailability::kMissing, ENOENT, "/dev/ttyX9: No such file or directory.",
       ZAVO_ERROR_NOT_FOUND},
      {"COM3", "/dev/ttyS2", PortAvailability::kFailed, EINVAL, "COM3 (/dev/ttyS2): Invalid argument.",
       ZAVO_ERROR_SYSTEM},
      {"", "", PortAvailability::kMissing, 0, ": no device for this port name.", ZAVO_ERROR_NOT_FOUND},
      {"COM3", "/dev/x\x1b[2J\r\n", PortAvailability::kFailed, EINVAL,
       "COM3 (/dev/x\\x1b[2J\\x0d\\x0a): Invalid argument.", ZAVO_ERROR_SYSTEM},
  };
  for (const auto& c : cases) {
    const PortFailure failure = OpenFailureDetail(c.name, c.device, c.cause, c.error);
    EXPECT_EQ(failure.detail, c.text);
    EXPECT_EQ(failure.code, c.code) << c.text;
  }

  // With the port mapped already, telling the user to map it is no help.
  ASSERT_EQ(setenv("ZAVO_COM3", "/dev/serial/by-id/usb-adapter", 1), 0);
  // Same kind of failure as the missing device in the table, but the advice changes from setting
  // the variable to checking the adapter and the variable's value.
  EXPECT_EQ(OpenFailureDetail("COM3", "/dev/serial/by-id/usb-adapter", PortAvailability::kMissing, ENOENT).detail,
            "COM3 (/dev/serial/by-id/usb-adapter): No such file or directory. Check that the adapter is plugged "
            "in and that ZAVO_COM3 names it.");
  unsetenv("ZAVO_COM3");
}

// Joining the device's group is the remedy only where that group may read
// and write it, and never for root's group; otherwise a udev rule or
// another user.
TEST(OpenFailureDetail, PermissionRemedyFitsTheDevice) {
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  // Copied at once, because getgrnam returns static storage that a later group lookup may
  // overwrite.
  const gid_t dialoutGid = dialout->gr_gid;
  char path[] = "/tmp/zavo-node-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // A user without a passwd entry, as in some containers, is named by the number.
  const std::string owner = getpwuid(getuid()) != nullptr ? getpwuid(getuid())->pw_name : std::to_string(getuid());
  const std::string head = std::string("COM3 (") + path + "): Permission denied. " + path + " belongs to " + owner;
  const std::string join = "Add the user to the dialout group and log in again.";
  const std::string udev =
      "Add a udev rule that gives the device to a group of the user, or run as a user who may "
      "open it.";
  // Joining the group helps only if its digit has both read and write: 6 in 0660 does, while 2 in
  // 0620 and 0 in 0600 do not. The rows with group 0 get the udev advice even at 0660.
  const struct {
    gid_t group;
    mode_t mode;
    std::string text;
  } cases[] = {
      {dialoutGid, 0660, head + ", group dialout, mode 0660. " + join},
      {dialoutGid, 0620, head + ", group dialout, mode 0620. " + udev},  // the group may only write
      {dialoutGid, 0600, head + ", group dialout, mode 0600. " + udev},
      {0, 0660, head + ", group root, mode 0660. " + udev},
      {0, 0600, head + ", group root, mode 0600. " + udev},
  };
  for (const auto& c : cases) {
    // Giving a file to a group one does not belong to needs privilege, so this skips instead of
    // failing. The skip returns from the test, hence the unlink before it.
    if (chown(path, getuid(), c.group) != 0) {
      unlink(path);
      GTEST_SKIP() << "this user cannot give the file to group " << c.group;
    }
    // chmod is not subject to the umask, so the mode in the expected text is exactly the row's.
    ASSERT_EQ(chmod(path, c.mode), 0);
    EXPECT_EQ(OpenFailureDetail("COM3", path, PortAvailability::kDenied, EACCES).detail, c.text);
  }
  unlink(path);
}

TEST(ProbePort, TellsMissingNotSerialFreeAndHeld) {
  zavo::testing::Pty pty;
  ASSERT_TRUE(pty.ok());
  char file[] = "/tmp/zavo-probe-XXXXXX";
  const int fileFd = mkstemp(file);
  ASSERT_GE(fileFd, 0);
  // Only the name is needed from here on; the empty regular file stays behind as something that
  // opens but is no terminal.
  close(fileFd);

  const struct {
    std::string name;
    PortAvailability availability;
  } cases[] = {
      {"/nonexistent/ttyUSB7", PortAvailability::kMissing},
      {file, PortAvailability::kNotSerial},
      {"/dev/null", PortAvailability::kNotSerial},
      {pty.slave(), PortAvailability::kFree},
      {"", PortAvailability::kMissing},
  };
  // The probe gives back the name as asked in every row, including the empty one, and owes a
  // reason whenever the port is not free.
  for (const auto& c : cases) {
    const PortProbe probe = ProbePort(c.name);
    EXPECT_EQ(probe.availability, c.availability) << c.name << ": " << probe.reason;
    EXPECT_EQ(probe.name, c.name);
    if (c.availability != PortAvailability::kFree) {
      EXPECT_FALSE(probe.reason.empty()) << c.name;
    }
  }
  unlink(file);

  // Held the way the serial component holds it: the probe names this process.
  const int held = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, not to the process. The probe's own open of
  // the device therefore conflicts with it even though both happen in this process.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const PortProbe probe = ProbePort(pty.slave());
  EXPECT_EQ(probe.availability, PortAvailability::kHeld);
  EXPECT_EQ(probe.pid, getpid());
  // The whole program name, though the kernel's comm cuts it at 15.
  const std::string program = "zavo_posix_tests";
  EXPECT_EQ(probe.program, program);
  EXPECT_EQ(OpenFailureDetail("COM3", pty.slave(), PortAvailability::kHeld, EWOULDBLOCK).detail,
            "COM3 (" + pty.slave() + "): held by another program (pid " + std::to_string(getpid()) + ", " + program +
                "). Close that program, then open the port again.");
  // Closing the only descriptor of this open releases the lock. The next probe then finds the port
  // free only if the earlier probe left no lock of its own behind.
  close(held);
  EXPECT_EQ(ProbePort(pty.slave()).availability, PortAvailability::kFree) << "the probe kept nothing";
}

// The user's port map under a configuration folder of the test's own: what
// a saved line makes of a port, where it says it came from, and that the
// environment still comes first.
class UserPortMap : public ::testing::Test {
 protected:
  // Points the configuration folder at an empty one and clears the port variables, so neither the
  // real map nor the environment of whoever runs the tests can decide a result.
  void SetUp() override {
    char dir[] = "/tmp/zavo-map-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", home_.c_str(), 1), 0);
    unsetenv("ZAVO_COM3");
    unsetenv("ZAVO_COM4");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("ZAVO_COM3");
    // The path needs no escaping inside the quotes: it is a fixed prefix plus the letters and
    // digits mkdtemp fills in.
    const std::string command = "rm -rf '" + home_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string MapPath() const { return home_ + "/zavo/ports.conf"; }
  std::string home_;
};

TEST_F(UserPortMap, SavedLineNamesTheDeviceAndItsSource) {
  EXPECT_EQ(UserPortMapPath(), MapPath());
  // The default counts from zero: COM3 is ttyS2 and COM4 is ttyS3.
  EXPECT_EQ(DevicePathForPort("COM3"), "/dev/ttyS2") << "no file: the default";
  std::string path;
  std::string error;
  // Saved in lower case and looked up as COM3 below, so the case of the port name does not matter.
  // The configuration folder has no zavo folder yet; saving has to create it.
  ASSERT_TRUE(SaveUserPortLine("com3", "/dev/serial/by-id/usb-adapter", path, error)) << error;
  ASSERT_TRUE(SaveUserPortLine("COM4", "tcp://127.0.0.1:4001", path, error)) << error;
  EXPECT_EQ(path, MapPath());
  struct stat info {};
  ASSERT_EQ(stat((home_ + "/zavo").c_str(), &info), 0);
  // The folder made by the save is open to its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  const PortChoice choice = ResolvePort("COM3");
  EXPECT_EQ(choice.target, "/dev/serial/by-id/usb-adapter");
  EXPECT_EQ(choice.source, PortSource::kUserFile);
  EXPECT_EQ(choice.where, MapPath() + " line 1");
  EXPECT_EQ(DevicePathForPort("COM4"), "tcp://127.0.0.1:4001");
  const PortProbe probe = ProbePort("COM3");
  EXPECT_EQ(probe.device, "/dev/serial/by-id/usb-adapter");
  EXPECT_EQ(probe.source, PortSource::kUserFile);
  // A failed open points at the map's line, not at a variable nobody set.
  EXPECT_EQ(OpenFailureDetail("COM3", choice.target, PortAvailability::kMissing, ENOENT).detail,
            "COM3 (/dev/serial/by-id/usb-adapter): No such file or directory. Check that the adapter is plugged in "
            "and that COM3's line in " +
                MapPath() + " names it.");

  // The file still maps COM3 at this point, so the result shows which source wins, and clearing
  // the variable brings the file's line back into force.
  ASSERT_EQ(setenv("ZAVO_COM3", "/dev/pts/9", 1), 0);
  EXPECT_EQ(ResolvePort("COM3").source, PortSource::kEnvironment);
  EXPECT_EQ(DevicePathForPort("COM3"), "/dev/pts/9");
  unsetenv("ZAVO_COM3");

  // An empty device removes the port's line instead of storing an empty mapping; the line for COM4
  // must come through unchanged.
  ASSERT_TRUE(SaveUserPortLine("COM3", "", path, error)) << error;
  EXPECT_EQ(DevicePathForPort("COM3"), "/dev/ttyS2") << "removed: the default again";
  std::ifstream saved(MapPath());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(saved, line)) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"COM4 = tcp://127.0.0.1:4001"});

  // Refused before anything is written.
  EXPECT_FALSE(SaveUserPortLine("LPT1", "/dev/ttyUSB0", path, error));
  // The port name is checked here with a valid device, and the device below with a valid port
  // name, so each message can come only from its own check.
  EXPECT_EQ(error, "'LPT1' is not a port name (COM1, COM2, ...)");
  EXPECT_FALSE(SaveUserPortLine("COM3", "ttyUSB0", path, error));
  EXPECT_EQ(error,
            "'ttyUSB0' cannot be mapped: not an absolute device path (such as /dev/ttyUSB0) nor tcp://HOST:PORT");
}

TEST_F(UserPortMap, LinksAreNotFollowedWhenSaving) {
  std::string path;
  std::string error;
  // The file a link points at stays as it was.
  ASSERT_EQ(mkdir((home_ + "/zavo").c_str(), 0700), 0);
  const std::string victim = home_ + "/victim";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // link is made.
  std::ofstream(victim) << "keep\n";
  ASSERT_EQ(symlink(victim.c_str(), MapPath().c_str()), 0);
  EXPECT_FALSE(SaveUserPortLine("COM3", "/dev/ttyUSB0", path, error));
  EXPECT_EQ(error, MapPath() + " is a symbolic link; the map is not written");
  std::string kept;
  std::getline(std::ifstream(victim), kept);
  EXPECT_EQ(kept, "keep");
  // Nor a folder that is a link.
  ASSERT_EQ(unlink(MapPath().c_str()), 0);
  // rmdir works only on an empty folder, so this also shows that the refused save left no
  // temporary file next to the link.
  ASSERT_EQ(rmdir((home_ + "/zavo").c_str()), 0);
  ASSERT_EQ(mkdir((home_ + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home_ + "/elsewhere").c_str(), (home_ + "/zavo").c_str()), 0);
  EXPECT_FALSE(SaveUserPortLine("COM3", "/dev/ttyUSB0", path, error));
  EXPECT_EQ(error, home_ + "/zavo is a symbolic link or no folder; the map is not written");
  // The target folder must stay empty: a save that followed the folder link would have made
  // ports.conf there.
  EXPECT_NE(access((home_ + "/elsewhere/ports.conf").c_str(), F_OK), 0);
}

TEST_F(UserPortMap, IgnoredLinesFollowTheDetailOfAFailedOpen) {
  ASSERT_EQ(mkdir((home_ + "/zavo").c_str(), 0700), 0);
  std::ofstream(MapPath()) << "COM3 /dev/ttyUSB0\nCOM4 = /dev/ttyUSB1\n";
  // The line without '=' is ignored: COM3 keeps its default.
  EXPECT_EQ(DevicePathForPort("COM3"), "/dev/ttyS2");
  // The note begins with a blank because it is appended to the failure detail. It repeats the
  // ignored line in its corrected form.
  EXPECT_EQ(PortMapNotes("COM3"),
            " " + MapPath() + " line 1 ignored: no '=' between the port and its device (COM3 = /dev/ttyUSB0).");
  // Notes are per port: COM4 has a good line, so the bad line for COM3 is not mentioned to someone
  // opening COM4.
  EXPECT_EQ(PortMapNotes("COM4"), "");
  // A FIFO in the file's place is no map and stops nobody.
  ASSERT_EQ(unlink(MapPath().c_str()), 0);
  // A blocking open of a FIFO for reading would wait for a writer, so the lookup must get past it
  // without hanging. COM4 was mapped to ttyUSB1 a moment ago; getting the default now also shows
  // that the map is read afresh and not remembered.
  ASSERT_EQ(mkfifo(MapPath().c_str(), 0600), 0);
  EXPECT_EQ(DevicePathForPort("COM4"), "/dev/ttyS3");
}

}  // namespace
}  // namespace zavo
