// zavo-sim: plays the caller keypads and evaluators at the far end of the
// serial line, for technicians and for tests.
//
//   zavo-sim [--device PATH] [--link PATH] [--gap MS] [--line-rate | --no-line-rate]
//            [--echo[=MS]] | --help | --version
//   zavo-sim --listen [HOST:]PORT [--rfc2217] [--gap MS] [--line-rate | --no-line-rate]
//            [--echo[=MS]]
//   zavo-sim --replay CAPTURE.pcapng [--speed X] [--from S] [--to S] [--tolerance MS]
//            [--strict] [--compare] [--json] [--device PATH | --link PATH | --listen [HOST:]PORT]
//
// Without --device it creates a pseudo-terminal and prints the path of its
// slave end on the first line of output (with --device, that device's
// path); --link also makes a symbolic link to it, to put in ZAVO_COMn.
// On its pseudo-terminal it reads and writes at the real line's 960 bytes a
// second unless told --no-line-rate; a real device keeps that pace itself.
// With --listen it serves the line over TCP instead, one client at a time,
// and the first line is the URL for ZAVO_COMn; the line behind it keeps
// the 960 bytes a second too.
// --echo plays a two-wire adapter that hears its own transmitter: what the
// library writes goes back to it MS milliseconds later (default 0).
// Commands are read from standard input, one a line (see help).
// On Windows only --listen serves a line: there is no pseudo-terminal.
// With --replay it plays the devices' frames of a capture instead of
// commands and says how the host's answers differ from the captured ones
// (exit 0 the same, 1 different, 2 a capture that cannot be used).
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
#include "line_rules.h"
#include "replay.h"
#include "replay_line.h"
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
      "  --echo[=MS]     play a two-wire adapter that hears its own transmitter: every byte\n"
      "                  from the library goes back to it MS ms after it arrived (default 0,\n"
      "                  as a UART; 16 as a USB adapter's latency timer), at the line's pace\n"
      "  --listen [HOST:]PORT  serve the line over TCP to one client at a time, on the\n"
      "                  loopback address unless HOST is given (PORT 0: any free port);\n"
      "                  a host then sets ZAVO_COMn=tcp://HOST:PORT\n"
      "  --rfc2217       with --listen: speak Telnet with the COM-PORT-OPTION, as a device\n"
      "                  server does (ZAVO_COMn=rfc2217://HOST:PORT)\n"
      "  --replay CAPTURE.pcapng  play the devices' frames of a capture (zavo monitor --pcap,\n"
      "                  zavo sniff --pcap, Pelmo) at their captured times instead of commands, and\n"
      "                  compare the host's answers with the captured ones: exit 0 the same,\n"
      "                  1 different, 2 a capture that cannot be used. It begins once the host\n"
      "                  connects (--listen), writes its first bytes, or Enter is pressed\n"
      "  --speed X       with --replay: X times as fast as captured (default 1)\n"
      "  --from S, --to S  with --replay: only the frames S seconds or more (at most) after the\n"
      "                  capture's first\n"
      "  --tolerance MS  with --replay: how much later than captured an answer may come\n"
      "                  (default 150)\n"
      "  --strict        with --replay: the host's own frames (displays, prompts) count too\n"
      "  --compare       with --replay: say each frame's findings as soon as they are in\n"
      "  --json          with --replay: the report as one JSON object\n"
      "  --help          show this help and exit\n"
      "  -V, --version   show the version and exit\n"
      "  The first output line is the line's path or URL. Commands come from standard input:\n",
      to);
  std::fputs(zavo::sim::HelpText().c_str(), to);
}

// What the command line asked for.
struct SimArgs {
  std::string devicePath;
  std::string linkPath;
  std::string listenAddress;
  bool telnet = false;
  std::string replayPath;
  zavo::sim::ReplaySettings replaySettings;
  bool gapGiven = false;
  bool replayOnly = false;  // an option that goes with --replay was given
  zavo::sim::Simulator::Options options;
  // Unset: paced on a pseudo-terminal, which has no speed of its own.
  std::optional<bool> lineRate;
};

// Wrong use ends with status 2 and names the argument that was wrong.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "zavo-sim: %s (try zavo-sim --help)\n", what.c_str());
  return 2;
}

// Milliseconds from 0 to 60000, nothing else around them.
bool Milliseconds(const std::string& value, long& ms) {
  char* end = nullptr;
  errno = 0;
  ms = std::strtol(value.c_str(), &end, 10);
  return !value.empty() && *end == '\0' && errno == 0 && ms >= 0 && ms <= 60000;
}

std::string MillisecondsError(std::string_view option, const std::string& value) {
  return "option '" + std::string(option) + "' takes milliseconds from 0 to 60000, not '" + value + "'";
}

// The options that take no separate value. False when arg is none of them;
// error says what was wrong with one that is.
bool TakeFlag(std::string_view arg, SimArgs& args, std::string& error) {
  if (arg == "--rfc2217") {
    args.telnet = true;
    return true;
  }
  if (arg == "--echo" || arg.starts_with("--echo=")) {
    const std::string value(arg.substr(arg == "--echo" ? arg.size() : std::string_view("--echo=").size()));
    long ms = 0;
    if (arg != "--echo" && !Milliseconds(value, ms)) {
      error = MillisecondsError("--echo", value);
      return true;
    }
    args.options.echo = std::chrono::milliseconds(ms);
    return true;
  }
  if (arg == "--strict" || arg == "--compare" || arg == "--json") {
    args.replayOnly = true;
    if (arg == "--strict") args.replaySettings.options.strict = true;
    if (arg == "--compare") args.replaySettings.live = true;
    if (arg == "--json") args.replaySettings.json = true;
    return true;
  }
  if (arg == "--line-rate" || arg == "--no-line-rate") {
    args.lineRate = arg == "--line-rate";
    return true;
  }
  return false;
}

bool TakesValue(std::string_view arg) {
  return arg == "--device" || arg == "--link" || arg == "--gap" || arg == "--listen" || arg == "--replay" ||
         arg == "--speed" || arg == "--from" || arg == "--to" || arg == "--tolerance";
}

// --speed, --from and --to.
bool TakeReplayFactor(std::string_view arg, const std::string& value, SimArgs& args, std::string& error) {
  args.replayOnly = true;
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(value.c_str(), &end);
  const bool speed = arg == "--speed";
  const double low = speed ? 0.01 : 0.0;
  const double high = speed ? 1000.0 : 1e7;
  if (value.empty() || *end != '\0' || errno != 0 || !(number >= low && number <= high)) {
    error = "option '" + std::string(arg) + "' takes " +
            (speed ? "a factor from 0.01 to 1000" : "seconds from 0 to 10000000") + ", not '" + value + "'";
    return false;
  }
  const auto ns = static_cast<std::int64_t>(number * 1e9);
  if (speed) {
    args.replaySettings.options.speed = number;
  } else if (arg == "--from") {
    args.replaySettings.options.fromNs = ns;
  } else {
    args.replaySettings.options.toNs = ns;
  }
  return true;
}

// An option that takes value; false with error when the value will not do.
bool TakeValue(std::string_view arg, const std::string& value, SimArgs& args, std::string& error) {
  if (arg == "--device") {
    args.devicePath = value;
  } else if (arg == "--link") {
    args.linkPath = value;
  } else if (arg == "--listen") {
    args.listenAddress = value;
  } else if (arg == "--replay") {
    args.replayPath = value;
  } else if (arg == "--speed" || arg == "--from" || arg == "--to") {
    return TakeReplayFactor(arg, value, args, error);
  } else if (arg == "--tolerance") {
    args.replayOnly = true;
    long ms = 0;
    if (!Milliseconds(value, ms)) {
      error = MillisecondsError(arg, value);
      return false;
    }
    args.replaySettings.options.toleranceNs = static_cast<std::int64_t>(ms) * 1'000'000;
  } else {
    args.gapGiven = true;
    long ms = 0;
    if (!Milliseconds(value, ms)) {
      error = MillisecondsError("--gap", value);
      return false;
    }
    args.options.gap = std::chrono::milliseconds(ms);
  }
  return true;
}

// Reads the command line into args; an exit status when the program ends
// here (the help, the version, a wrong use).
std::optional<int> ReadArgs(int argc, char** argv, SimArgs& args) {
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
    std::string error;
    if (TakeFlag(arg, args, error)) {
      if (!error.empty()) return UsageError(error);
      continue;
    }
    if (!TakesValue(arg)) {
      const char* what = arg.starts_with('-') ? "unknown option" : "unexpected argument";
      return UsageError(std::string(what) + " '" + std::string(arg) + "'");
    }
    if (i + 1 >= argc) return UsageError("option '" + std::string(arg) + "' needs a value");
    if (!TakeValue(arg, argv[++i], args, error)) return UsageError(error);
  }
  return std::nullopt;
}

// Options that do not go together; the status of the wrong use, if any.
std::optional<int> CheckArgs(const SimArgs& args) {
  if (args.telnet && args.listenAddress.empty()) return UsageError("option '--rfc2217' goes with '--listen'");
  if (args.replayOnly && args.replayPath.empty()) {
    return UsageError(
        "options '--speed', '--from', '--to', '--tolerance', '--strict', '--compare' and '--json' go "
        "with '--replay'");
  }
  if (!args.replayPath.empty() && args.gapGiven) {
    return UsageError("option '--gap' paces commands; a replay keeps the capture's own times");
  }
  const zavo::replay::Options& replay = args.replaySettings.options;
  if (replay.fromNs && replay.toNs && *replay.toNs < *replay.fromNs) {
    return UsageError("option '--to' must not come before '--from'");
  }
  return std::nullopt;
}

// The capture is read before the line is set up: one that cannot be
// played ends with status 2, as a wrong use does.
bool LoadPlan(SimArgs& args, zavo::replay::Plan& plan) {
  // A real device keeps the line's pace: each frame takes its bytes' time.
  if (!args.devicePath.empty()) args.replaySettings.options.byteNs = zavo::kLineByteNs;
  std::string why;
  if (!zavo::replay::LoadPlan(args.replayPath, args.replaySettings.options, plan, why)) {
    std::fprintf(stderr, "zavo-sim: cannot replay %s: %s\n", args.replayPath.c_str(), why.c_str());
    return false;
  }
  for (const std::string& warning : plan.warnings) std::fprintf(stderr, "zavo-sim: warning: %s\n", warning.c_str());
  return true;
}

// Sets up the line and plays it: commands, or the capture's plan.
int PlayLine(SimArgs& args, const zavo::replay::Plan& plan) {
  std::string error;
  auto device = !args.listenAddress.empty() ? zavo::sim::SerialDevice::Listen(args.listenAddress, args.telnet, error)
                : args.devicePath.empty()   ? zavo::sim::SerialDevice::CreatePty(error)
                                            : zavo::sim::SerialDevice::Open(args.devicePath, error);
  if (!device) {
    std::fprintf(stderr, "zavo-sim: %s\n", error.c_str());
    return 1;
  }
  if (!args.linkPath.empty() && !zavo::sim::MakeLink(device->path(), args.linkPath)) return 1;
  args.options.lineRate = args.lineRate.value_or(args.devicePath.empty());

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
  int result = 0;
  if (!args.replayPath.empty()) {
    result = zavo::sim::RunReplay(*device, *console, plan, args.replaySettings, print);
  } else {
    zavo::sim::Simulator simulator(*device, print, args.options);
    result = simulator.Run(*console);
  }

  if (!args.linkPath.empty()) zavo::sim::RemoveOwnLink(device->path(), args.linkPath);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  SimArgs args;
  if (const std::optional<int> status = ReadArgs(argc, argv, args)) return *status;
  if (const std::optional<int> status = CheckArgs(args)) return *status;
  zavo::replay::Plan plan;
  if (!args.replayPath.empty() && !LoadPlan(args, plan)) return 2;
  if (!args.listenAddress.empty() && (!args.devicePath.empty() || !args.linkPath.empty())) {
    return UsageError("option '--listen' serves the line itself; it takes no '--device' or '--link'");
  }
  return PlayLine(args, plan);
}
