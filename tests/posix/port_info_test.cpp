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
#include <fstream>
#include <string>

#include "pty.h"

namespace zavo {
namespace {

TEST(OpenFailureDetail, NamesPortDeviceReasonRemedyAndCode) {
  unsetenv("ZAVO_COM3");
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
      {"/dev/ttyX9", "/dev/ttyX9", PortAvailability::kMissing, ENOENT,
       "/dev/ttyX9: No such file or directory.", ZAVO_ERROR_NOT_FOUND},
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
  const gid_t dialoutGid = dialout->gr_gid;
  char path[] = "/tmp/zavo-node-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string owner = getpwuid(getuid()) != nullptr ? getpwuid(getuid())->pw_name : std::to_string(getuid());
  const std::string head = std::string("COM3 (") + path + "): Permission denied. " + path + " belongs to " + owner;
  const std::string join = "Add the user to the dialout group and log in again.";
  const std::string udev =
      "Add a udev rule that gives the device to a group of the user, or run as a user who may "
      "open it.";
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
    if (chown(path, getuid(), c.group) != 0) {
      unlink(path);
      GTEST_SKIP() << "this user cannot give the file to group " << c.group;
    }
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
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const PortProbe probe = ProbePort(pty.slave());
  EXPECT_EQ(probe.availability, PortAvailability::kHeld);
  EXPECT_EQ(probe.pid, getpid());
  std::string program;
  std::getline(std::ifstream("/proc/self/comm"), program);
  EXPECT_EQ(probe.program, program);
  EXPECT_EQ(OpenFailureDetail("COM3", pty.slave(), PortAvailability::kHeld, EWOULDBLOCK).detail,
            "COM3 (" + pty.slave() + "): held by another program (pid " + std::to_string(getpid()) + ", " + program +
                "). Close that program, then open the port again.");
  close(held);
  EXPECT_EQ(ProbePort(pty.slave()).availability, PortAvailability::kFree) << "the probe kept nothing";
}

}  // namespace
}  // namespace zavo
