// What the system tells about a port: the words a person reads when an open
// fails, and the probe the console and the terminal tool show.
#include "port_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "pty.h"

namespace zavo {
namespace {

TEST(OpenFailureDetail, NamesPortDeviceReasonAndRemedy) {
  unsetenv("ZAVO_COM3");
  const struct {
    const char* name;
    const char* device;
    PortAvailability cause;
    int error;
    const char* text;
  } cases[] = {
      {"COM3", "/nonexistent/ttyUSB0", PortAvailability::kDenied, EACCES,
       "COM3 (/nonexistent/ttyUSB0): Permission denied. Add the user to the dialout group and log in again."},
      {"COM3", "/dev/ttyS2", PortAvailability::kMissing, ENODEV,
       "COM3 (/dev/ttyS2): No such device. Set ZAVO_COM3 to the adapter's device, e.g. /dev/ttyUSB0."},
      {"COM3", "/nonexistent/ttyUSB0", PortAvailability::kHeld, EWOULDBLOCK,
       "COM3 (/nonexistent/ttyUSB0): held by another program."},
      {"COM3", "/etc/hostname", PortAvailability::kNotSerial, ENOTTY,
       "COM3 (/etc/hostname): not a serial device. Set ZAVO_COM3 to the adapter's device, e.g. /dev/ttyUSB0."},
      {"/dev/ttyX9", "/dev/ttyX9", PortAvailability::kMissing, ENOENT,
       "/dev/ttyX9 (/dev/ttyX9): No such file or directory."},
      {"COM3", "/dev/ttyS2", PortAvailability::kFailed, EINVAL, "COM3 (/dev/ttyS2): Invalid argument."},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenFailureDetail(c.name, c.device, c.cause, c.error), c.text) << c.text;

  // With the port mapped already, telling the user to map it is no help.
  ASSERT_EQ(setenv("ZAVO_COM3", "/dev/serial/by-id/usb-adapter", 1), 0);
  EXPECT_EQ(OpenFailureDetail("COM3", "/dev/serial/by-id/usb-adapter", PortAvailability::kMissing, ENOENT),
            "COM3 (/dev/serial/by-id/usb-adapter): No such file or directory. Check that the adapter is plugged "
            "in and that ZAVO_COM3 names it.");
  unsetenv("ZAVO_COM3");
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
  EXPECT_EQ(
      OpenFailureDetail("COM3", pty.slave(), PortAvailability::kHeld, EWOULDBLOCK),
      "COM3 (" + pty.slave() + "): held by another program (pid " + std::to_string(getpid()) + ", " + program + ").");
  close(held);
  EXPECT_EQ(ProbePort(pty.slave()).availability, PortAvailability::kFree) << "the probe kept nothing";
}

}  // namespace
}  // namespace zavo
