// The port map's texts: which line a port takes, which lines are ignored
// and why, and how saving one port's line leaves the rest of the file.
#include "port_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zavo {
namespace {

// The kind of target is a parameter of the parser, so the rules for both systems are tested on
// either one.
constexpr auto kPosix = MapTargets::kDevicesAndNetwork;
constexpr auto kWindows = MapTargets::kNetworkOnly;

// An empty optional as the text stands for a file that is not there, as opposed to a file with
// nothing in it.
PortMapFile File(PortSource source, const char* path, std::optional<std::string> text) {
  PortMapFile file;
  file.source = source;
  file.path = path;
  file.text = std::move(text);
  return file;
}

TEST(ChoosePort, AsksEnvironmentThenUserThenMachineThenDefault) {
  const PortMapFile user = File(PortSource::kUserFile, "/u/ports.conf", "COM3 = /dev/ttyUSB0\n");
  const PortMapFile machine = File(PortSource::kMachineFile, "/etc/zavo/ports.conf",
                                   "# counter 2\ncom3 = /dev/ttyUSB9\nCOM4=tcp://10.1.2.3:4001\n");
  const PortMapFile missingUser = File(PortSource::kUserFile, "/u/ports.conf", std::nullopt);
  const struct {
    const char* name;
    // The value found in the environment, handed in by the caller; empty means unset, and the
    // files are asked next.
    const char* environment;
    std::vector<PortMapFile> files;
    const char* target;
    PortSource source;
    // What a user would look for to change the choice: the variable's name, or the file's path
    // with the line number. It is empty for the default, which has no place of its own.
    const char* where;
  } cases[] = {
      {"COM3", "/dev/pts/7", {user, machine}, "/dev/pts/7", PortSource::kEnvironment, "ZAVO_COM3"},
      {"COM3", "", {user, machine}, "/dev/ttyUSB0", PortSource::kUserFile, "/u/ports.conf line 1"},
      {"COM3", "", {missingUser, machine}, "/dev/ttyUSB9", PortSource::kMachineFile, "/etc/zavo/ports.conf line 2"},
      {"COM4", "", {user, machine}, "tcp://10.1.2.3:4001", PortSource::kMachineFile, "/etc/zavo/ports.conf line 3"},
      {"COM5", "", {user, machine}, "/dev/ttyS4", PortSource::kDefault, ""},
      // No file at all: exactly the default.
      {"COM5", "", {missingUser}, "/dev/ttyS4", PortSource::kDefault, ""},
      {"COM5", "", {}, "/dev/ttyS4", PortSource::kDefault, ""},
      // Only COMn names are mapped; a path is itself.
      {"/dev/ttyS4", "", {user, machine}, "/dev/ttyS4", PortSource::kDefault, ""},
  };
  for (const auto& c : cases) {
    // The last argument is the default target, returned when neither the environment nor a file
    // names the port.
    const PortChoice choice = ChoosePort(c.name, c.environment, c.files, kPosix, "/dev/ttyS4");
    EXPECT_EQ(choice.target, c.target) << c.name << " " << c.where;
    EXPECT_EQ(choice.source, c.source) << c.name << " " << c.where;
    EXPECT_EQ(choice.where, c.where) << c.name;
  }
}

TEST(ChoosePort, LastLineForAPortCountsAndIgnoredLinesBecomeNotes) {
  const PortMapFile user = File(PortSource::kUserFile, "/u/ports.conf",
                                "COM3 = /dev/ttyUSB0\n"
                                "COM3 /dev/ttyUSB1\n"        // no '=': ignored, COM3 keeps line 1
                                "COM6 = ttyUSB2\n"           // not about COM3: no note for it
                                "port7 = /dev/ttyUSB3\n"     // about no port: noted for every port
                                "COM3 = tcp://10.1.2.3\n");  // a broken address
  const PortChoice choice = ChoosePort("COM3", "", {user}, kPosix, "/dev/ttyS2");
  EXPECT_EQ(choice.target, "/dev/ttyUSB0");
  EXPECT_EQ(choice.where, "/u/ports.conf line 1");
  EXPECT_EQ(choice.notes, (std::vector<std::string>{
                              "/u/ports.conf line 2 ignored: no '=' between the port and its device (COM3 = "
                              "/dev/ttyUSB0).",
                              "/u/ports.conf line 4 ignored: 'port7' is not a port name (COM1, COM2, ...).",
                              "/u/ports.conf line 5 ignored: not a valid address: no port number (HOST:PORT).",
                          }));
  // With two valid lines for the same port the later one counts.
  const PortMapFile twice = File(PortSource::kUserFile, "/u/ports.conf", "COM3 = /dev/ttyUSB0\nCOM3 = /dev/ttyUSB1\n");
  EXPECT_EQ(ChoosePort("COM3", "", {twice}, kPosix, "").target, "/dev/ttyUSB1");
}

TEST(ParsePortMap, ReadsGoodLinesAndSaysWhyOthersAreIgnored) {
  const struct {
    const char* line;
    MapTargets targets;
    // Port names come back in capitals, so "com10" gives COM10. An empty name marks a note that
    // belongs to no single port, as for "COM0" or a line that starts with '='.
    const char* name;    // the entry's or the note's port
    // Null also picks the branch below: one note and no entry, instead of one entry and no note.
    const char* target;  // the entry's; null when the line is ignored
    const char* why;     // the note's
  } cases[] = {
      {"COM3 = /dev/serial/by-id/usb-FTDI_A10K-if00", kPosix, "COM3", "/dev/serial/by-id/usb-FTDI_A10K-if00", ""},
      {"  com10\t=\t/dev/ttyACM0  \r", kPosix, "COM10", "/dev/ttyACM0", ""},
      {"COM4 = rfc2217://[::1]:4002", kWindows, "COM4", "rfc2217://[::1]:4002", ""},
      {"COM4 = tcp://10.1.2.3:4001", kWindows, "COM4", "tcp://10.1.2.3:4001", ""},
      // On Windows a COMn name stays its own device: device lines do not apply.
      {"COM3 = COM7", kWindows, "COM3", nullptr,
       "a COM port is its own device here; only tcp://HOST:PORT and rfc2217://HOST:PORT lines apply"},
      {"COM3 = \\\\.\\COM7", kWindows, "COM3", nullptr,
       "a COM port is its own device here; only tcp://HOST:PORT and rfc2217://HOST:PORT lines apply"},
      {"COM3 = ttyUSB0", kPosix, "COM3", nullptr,
       "not an absolute device path (such as /dev/ttyUSB0) nor tcp://HOST:PORT"},
      {"COM3 =", kPosix, "COM3", nullptr, "nothing after '='"},
      {"COM3 = /dev/tty\x1b[2J", kPosix, "COM3", nullptr, "a control character in the device"},
      {"COM3 = ftp://10.1.2.3:21", kPosix, "COM3", nullptr,
       "not a valid address: unknown scheme (use tcp:// or rfc2217://)"},
      {"COM0 = /dev/ttyUSB0", kPosix, "", nullptr, "'COM0' is not a port name (COM1, COM2, ...)"},
      {"= /dev/ttyUSB0", kPosix, "", nullptr, "no port name before '='"},
      {"COM3", kPosix, "COM3", nullptr, "no '=' between the port and its device (COM3 = /dev/ttyUSB0)"},
  };
  for (const auto& c : cases) {
    const PortMapText map = ParsePortMap(std::string("# a comment\n\n") + c.line + "\n", c.targets);
    if (c.target != nullptr) {
      // Stops the test here when the list is empty, since the next lines read its first element.
      ASSERT_EQ(map.entries.size(), 1U) << c.line;
      EXPECT_EQ(map.entries[0].name, c.name);
      EXPECT_EQ(map.entries[0].target, c.target);
      EXPECT_EQ(map.entries[0].line, 3);
      EXPECT_TRUE(map.notes.empty()) << c.line;
    } else {
      EXPECT_TRUE(map.entries.empty()) << c.line;
      ASSERT_EQ(map.notes.size(), 1U) << c.line;
      EXPECT_EQ(map.notes[0].name, c.name) << c.line;
      EXPECT_EQ(map.notes[0].line, 3) << c.line;
      EXPECT_EQ(map.notes[0].why, c.why) << c.line;
    }
  }
  // An editor on Windows starts the file with a byte order mark.
  const PortMapText marked = ParsePortMap(
      "\xEF\xBB\xBF"
      "COM4 = tcp://10.1.2.3:4001\r\n",
      kWindows);
  ASSERT_EQ(marked.entries.size(), 1U);
  // The mark's three bytes must not become part of the name, or the line would not be recognised
  // as COM4's.
  EXPECT_EQ(marked.entries[0].name, "COM4");
}

TEST(WithPortLine, ReplacesThePortsLineAndKeepsTheRest) {
  // Mixed on purpose: one CRLF ending, COM3 twice and in both cases, and no newline after the last
  // line.
  const std::string text = "# counter 2\r\ncom3 = /dev/ttyUSB0\nCOM4 = tcp://10.1.2.3:4001\nCOM3 = /dev/ttyUSB1";
  const struct {
    const char* name;
    const char* target;
    const char* result;
  } cases[] = {
      {"COM3", "/dev/ttyACM0", "# counter 2\nCOM3 = /dev/ttyACM0\nCOM4 = tcp://10.1.2.3:4001\n"},
      {"com4", "", "# counter 2\ncom3 = /dev/ttyUSB0\nCOM3 = /dev/ttyUSB1\n"},
      {"COM3", "", "# counter 2\nCOM4 = tcp://10.1.2.3:4001\n"},
      {"COM7", "/dev/ttyS0",
       "# counter 2\ncom3 = /dev/ttyUSB0\nCOM4 = tcp://10.1.2.3:4001\nCOM3 = /dev/ttyUSB1\n"
       "COM7 = /dev/ttyS0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithPortLine(text, c.name, c.target), c.result) << c.name;
  // An empty file gains just the one line, with no blank line before it.
  EXPECT_EQ(WithPortLine("", "COM1", "/dev/ttyUSB0"), "COM1 = /dev/ttyUSB0\n");
  // What was written reads back as written.
  const PortMapText back = ParsePortMap(WithPortLine(text, "COM3", "/dev/ttyACM0"), kPosix);
  // Two entries, not three: the second COM3 line is gone, so it cannot override the one just
  // written.
  ASSERT_EQ(back.entries.size(), 2U);
  EXPECT_EQ(back.entries[0].target, "/dev/ttyACM0");
  EXPECT_TRUE(back.notes.empty());
}

}  // namespace
}  // namespace zavo
