// zavo-sim: plays the caller keypads and evaluators at the far end of the
// serial line, for technicians and for tests.
//
//   zavo-sim [--device PATH] [--link PATH] [--gap MS] [--line-rate | --no-line-rate]
//            | --help | --version
//   zavo-sim --listen [HOST:]PORT [--rfc2217] [--gap MS] [--line-rate | --no-line-rate]
//
// Without --device it creates a pseudo-terminal and prints the path of its
// slave end on the first line of output (with --device, that device's
// path); --link also makes a symbolic link to it, to put in ZAVO_COMn.
// On its pseudo-terminal it reads and writes at the real line's 960 bytes a
// second unless told --no-line-rate; a real device keeps that pace itself.
// With --listen it serves the line over TCP instead, one client at a time,
// and the first line is the URL for ZAVO_COMn; the line behind it keeps
// the 960 bytes a second too.
// Commands are read from standard input, one a line (see help).
// On Windows only --listen serves a line: there is no pseudo-terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "console.h"
#include "line_link.h"
#include "serial_device.h"
#include "simulator.h"
#include "zavo_version.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(zavo::sim::LocalLineSynopsis(), to);
  std::fputs(
      "       zavo-sim --help | --version\n"
      "  plays the caller keypads and evaluators on the far end of the serial line\n",
      to);
  std::fputs(zavo::sim::LocalLineOptions(), to);
  std::fputs(
      "  --gap MS        least time between two sent frames (default 200; the library needs\n"
      "                  more than 100 ms of silence to take them as separate deliveries)\n"
      "  --line-rate     read and write at the real line's 960 bytes a second (the default on\n"
      "                  the pseudo-terminal; a real device keeps that pace by itself)\n"
      "  --no-line-rate  read and write as fast as the pseudo-terminal goes\n"
      "  --listen [HOST:]PORT  serve the line over TCP to one client at a time, on the\n"
      "                  loopback address unless HOST is given (PORT 0: any free port);\n"
      "                  a host then sets ZAVO_COMn=tcp://HOST:PORT\n"
      "  --rfc2217       with --listen: speak Telnet with the COM-PORT-OPTION, as a device\n"
      "                  server does (ZAVO_COMn=rfc2217://HOST:PORT)\n"
      "  --help          show this help and exit\n"
      "  -V, --version   show the version and exit\n"
      "  The first output line is the line's path or URL. Commands come from standard input:\n",
      to);
  std::fputs(zavo::sim::HelpText().c_str(), to);
}

}  // namespace

int main(int argc, char** argv) {
  std::string devicePath;
  std::string linkPath;
  std::string listenAddress;
  bool telnet = false;
  zavo::sim::Simulator::Options options;
  // Unset: paced on a pseudo-terminal, which has no speed of its own.
  std::optional<bool> lineRate;
  // Wrong use ends with status 2 and names the argument that was wrong.
  const auto usageError = [](const std::string& what) {
    std::fprintf(stderr, "zavo-sim: %s (try zavo-sim --help)\n", what.c_str());
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::fputs("zavo-sim (Zavo) " ZAVO_VERSION_STRING "\n", stdout);
      return 0;
    }
    if (arg == "--rfc2217") {
      telnet = true;
      continue;
    }
    if (arg == "--line-rate" || arg == "--no-line-rate") {
      lineRate = arg == "--line-rate";
      continue;
    }
    const bool takesValue = arg == "--device" || arg == "--link" || arg == "--gap" || arg == "--listen";
    if (!takesValue) {
      const char* what = arg.starts_with('-') ? "unknown option" : "unexpected argument";
      return usageError(std::string(what) + " '" + std::string(arg) + "'");
    }
    if (i + 1 >= argc) return usageError("option '" + std::string(arg) + "' needs a value");
    const std::string value = argv[++i];
    if (arg == "--device") {
      devicePath = value;
    } else if (arg == "--link") {
      linkPath = value;
    } else if (arg == "--listen") {
      listenAddress = value;
    } else {
      char* end = nullptr;
      errno = 0;
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || ms < 0 || ms > 60000) {
        return usageError("option '--gap' takes milliseconds from 0 to 60000, not '" + value + "'");
      }
      options.gap = std::chrono::milliseconds(ms);
    }
  }

  if (telnet && listenAddress.empty()) return usageError("option '--rfc2217' goes with '--listen'");
  if (!listenAddress.empty() && (!devicePath.empty() || !linkPath.empty())) {
    return usageError("option '--listen' serves the line itself; it takes no '--device' or '--link'");
  }
  std::string error;
  auto device = !listenAddress.empty() ? zavo::sim::SerialDevice::Listen(listenAddress, telnet, error)
                : devicePath.empty()   ? zavo::sim::SerialDevice::CreatePty(error)
                                       : zavo::sim::SerialDevice::Open(devicePath, error);
  if (!device) {
    std::fprintf(stderr, "zavo-sim: %s\n", error.c_str());
    return 1;
  }
  if (!linkPath.empty() && !zavo::sim::MakeLink(device->path(), linkPath)) return 1;
  options.lineRate = lineRate.value_or(devicePath.empty());

  auto console = zavo::sim::Console::Standard(error);
  if (!console) {
    std::fprintf(stderr, "zavo-sim: %s\n", error.c_str());
    return 1;
  }

  auto print = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  print(device->path());
  zavo::sim::Simulator simulator(*device, print, options);
  const int result = simulator.Run(*console);

  if (!linkPath.empty()) zavo::sim::RemoveOwnLink(device->path(), linkPath);
  return result;
}
