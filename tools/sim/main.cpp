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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "serial_device.h"
#include "simulator.h"
#include "zavo_version.h"

namespace {

int g_stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int /*signal*/) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_stopPipe[1], &byte, 1);
  errno = saved;
}

void Usage(std::FILE* to) {
  std::fputs(
      "usage: zavo-sim [--device PATH] [--link PATH] [--gap MS] [--line-rate | --no-line-rate]\n"
      "       zavo-sim --help | --version\n"
      "  plays the caller keypads and evaluators on the far end of the serial line\n"
      "  --device PATH   use this serial device (raw 9600 8N1) instead of a new pseudo-terminal\n"
      "  --link PATH     also make PATH a symbolic link to the line, e.g. for ZAVO_COM1=PATH\n"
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
      "  --version       show the version and exit\n"
      "  The first output line is the line's path or URL. Commands come from standard input:\n",
      to);
  std::fputs(zavo::sim::HelpText().c_str(), to);
}

// Where a symbolic link leads; empty when path is none.
std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
  if (n < 0) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Makes link lead to target. A link left by a simulator that has ended (its
// line is gone) is replaced; one that still leads to a live line belongs to
// another simulator, or to a port someone set up, and is left alone.
bool MakeLink(const std::string& target, const std::string& link) {
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      std::fprintf(stderr, "zavo-sim: %s exists and is not a symbolic link; not replacing it\n", link.c_str());
      return false;
    }
    struct stat line {};
    if (stat(link.c_str(), &line) == 0) {
      std::fprintf(stderr,
                   "zavo-sim: %s already leads to %s, a line in use (another simulator?); stop that one or choose "
                   "another --link\n",
                   link.c_str(), LinkTarget(link).c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "zavo-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only while it is still this simulator's own: another
// may have taken the name since.
void RemoveOwnLink(const std::string& target, const std::string& link) {
  if (LinkTarget(link) == target) unlink(link.c_str());
}

void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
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
    if (arg == "--version") {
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
  if (!linkPath.empty() && !MakeLink(device->path(), linkPath)) return 1;
  options.lineRate = lineRate.value_or(devicePath.empty());

  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "zavo-sim: %s\n", std::strerror(errno));
    return 1;
  }
  InstallSignals();

  auto print = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  print(device->path());
  zavo::sim::Simulator simulator(*device, print, options);
  const int result = simulator.Run(STDIN_FILENO, g_stopPipe[0]);

  if (!linkPath.empty()) RemoveOwnLink(device->path(), linkPath);
  return result;
}
