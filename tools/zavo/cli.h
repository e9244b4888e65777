// The command line of the terminal tool: what a technician typed, checked
// before anything touches a port, so a typo never opens the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::cli {

// Exit codes: what scripts at the counter test for.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the library or the device said no
inline constexpr int kExitUsage = 2;   // the command line was wrong

enum class Verb {
  kHelp,
  kVersion,
  kPorts,
  kMonitor,
  kDisplay,
  kClear,
  kSound,
  kPrompt,
  kSniff,
  kMetrics,
  kReplay,
  kMap,
  kUnmap
};

enum class Prompt { kRate, kWelcome, kLine };

struct Invocation {
  Verb verb = Verb::kHelp;
  std::int32_t port = 0;    // 1 to 10, for the commands that open COMn
  std::string device;       // sniff: the second adapter's device; map: what COMn is to name
  std::int32_t number = 0;  // caller number, or evaluator number for prompt
  std::int32_t twoDigit = 0;
  std::int32_t fourDigit = 0;
  bool sound = false;  // display --sound
  Prompt prompt = Prompt::kRate;
  bool json = false;
  std::string logFile;
  bool attach = false;   // monitor: watch a running host's tap instead of opening the port
  std::string pcapFile;  // monitor and sniff: also write a capture file
  bool stats = false;    // monitor: the per-device table on exit
  // metrics: the ports watched, where the numbers go, and how often the
  // file is rewritten.
  std::vector<std::int32_t> ports;
  std::string listen;  // "HOST:PORT"; empty: no HTTP
  std::string textfile;
  std::int32_t intervalSeconds = 5;
  // replay: the capture played on the port as the devices, and how.
  std::string captureFile;
  double speed = 1.0;
  std::optional<std::int64_t> fromNs;  // from the capture's first packet
  std::optional<std::int64_t> toNs;
  std::int32_t toleranceMs = 150;
  bool strict = false;   // the host's own frames count in the verdict
  bool compare = false;  // each frame's findings as they are in
};

// Where zavo metrics serves HTTP when neither --listen nor --textfile is
// given: this machine only, on a port of the tool's own.
inline constexpr std::string_view kMetricsHost = "127.0.0.1";
inline constexpr std::int32_t kMetricsPort = 9523;

struct ParseResult {
  bool ok = false;
  bool bare = false;  // no arguments at all: the help, and the usage status
  Invocation invocation;
  std::string error;  // names the argument or option that was wrong
};

// args excludes the program name.
ParseResult Parse(const std::vector<std::string>& args);

// "COM3", "com3" or "3" for the ports the library maps (1 to 10); 0 otherwise.
std::int32_t ParsePort(std::string_view text);

// A decimal int32 with an optional sign, nothing else around it.
bool ParseInt32(std::string_view text, std::int32_t& value);

// The --help text, lines ending in '\n'.
std::string HelpText();

}  // namespace zavo::cli
