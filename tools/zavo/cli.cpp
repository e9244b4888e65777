/*
 * Turns the command line into an Invocation or one error message, and holds the help text. Parse
 * looks for help and version first, finds the command's row in kVerbs, lets TakeOptions split the
 * rest into options and operands, checks the operand count, and only then has TakePort and
 * TakeNumbers read operands by position. Options are driven by kOptions, whose setters write into
 * the same Invocation. The first failure ends parsing with a result built anew by Fail. metrics
 * leaves this path early, as it takes a variable number of ports.
 */
#include "cli.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zavo::cli {
namespace {

struct VerbRule {
  std::string_view name;
  Verb verb;
  // An exact count, compared in Parse; the metrics row's 1 is not compared, since MetricsPorts
  // does its own check.
  std::size_t operands;  // after the verb, options not counted
  std::string_view synopsis;
};

// Verb::kVersion has no row: it is reached through --version or -V, and a plain "version" is an
// unknown command.
constexpr VerbRule kVerbs[] = {
    {"ports", Verb::kPorts, 0, "zavo ports [--json]"},
    {"help", Verb::kHelp, 0, "zavo help"},
    {"map", Verb::kMap, 2, "zavo map COMn DEVICE"},
    {"unmap", Verb::kUnmap, 1, "zavo unmap COMn"},
    {"monitor", Verb::kMonitor, 1, "zavo monitor [--attach] COMn [--log FILE] [--json] [--pcap FILE] [--stats]"},
    {"display", Verb::kDisplay, 4, "zavo display COMn CALLER WAITING NUMBER [--sound]"},
    {"clear", Verb::kClear, 3, "zavo clear COMn CALLER WAITING"},
    {"sound", Verb::kSound, 2, "zavo sound COMn CALLER"},
    {"prompt", Verb::kPrompt, 3, "zavo prompt COMn rate|welcome|line EVALUATOR"},
    {"sniff", Verb::kSniff, 1, "zavo sniff DEVICE [--log FILE] [--json] [--pcap FILE]"},
    // One port or more.
    {"metrics", Verb::kMetrics, 1,
     "zavo metrics COMn... [--listen [HOST:]PORT] [--textfile FILE] [--interval SECONDS]"},
    {"replay", Verb::kReplay, 2,
     "zavo replay CAPTURE.pcapng COMn [--speed X] [--from S] [--to S] [--tolerance MS] [--strict] [--compare] "
     "[--json]"},
};

constexpr std::int32_t kLongestInterval = 3600;

// A keypad's device address is the low byte of its caller number + 100, and
// keypads sit at 100 to 255: a caller outside 0 to 155 would land on another
// keypad's address or on an evaluator's.
constexpr std::int32_t kLastCaller = 155;
constexpr std::int32_t kLastEvaluator = 255;

// The label does double duty: it opens the message, and the exact text "CALLER" also adds the
// address hint, so a caller label spelled otherwise would lose it. For 156 the message reads
// "CALLER must be 0 to 155, not 156".
bool InRange(std::int32_t value, std::int32_t last, std::string_view what, std::string& error) {
  if (value >= 0 && value <= last) return true;
  error = std::string(what) + " must be 0 to " + std::to_string(last) + ", not " + std::to_string(value);
  if (what == "CALLER") error += " (a keypad's address is its caller number + 100, 100 to 255)";
  return false;
}

// Starts from an empty result instead of the one being filled, so options already stored do not
// travel with the error.
ParseResult Fail(std::string error) {
  ParseResult result;
  result.error = std::move(error);
  return result;
}

// For values with no range of their own: whatever fits 32 signed bits passes, negatives included.
bool Number(const std::string& text, std::string_view what, std::int32_t& out, std::string& error) {
  if (ParseInt32(text, out)) return true;
  error = std::string(what) + " must be a whole number from -2147483648 to 2147483647, not '" + text + "'";
  return false;
}

// A number with a range of its own: a text that is no number, or too large
// for one, is told the same range as any other value outside it.
bool Within(const std::string& text, std::string_view what, std::int32_t last, std::int32_t& out, std::string& error) {
  // "abc" and "99999999999" both stop here; "200" parses and is turned down by InRange. In that
  // second case out already holds 200, so a caller must go by the return value and not by out.
  if (!ParseInt32(text, out)) {
    error = std::string(what) + " must be a whole number from 0 to " + std::to_string(last) + ", not '" + text + "'";
    if (what == "CALLER") error += " (a keypad's address is its caller number + 100, 100 to 255)";
    return false;
  }
  return InRange(out, last, what, error);
}

// [HOST:]PORT, HOST an address the server binds to. Only what an IPv4 or
// bracketed IPv6 address is made of gets through: the HTTP server takes a
// list of endpoints, and a comma here would open one more.
bool ListenAddress(const std::string& text, std::string& address, std::string& error) {
  // The last colon splits, so "[::1]:9523" gives "[::1]" and "9523". Without a colon the whole
  // text is the port and the host is kMetricsHost. An unbracketed "::1" splits into ":" and "1",
  // and the character check below refuses that host.
  const std::size_t colon = text.rfind(':');
  const std::string host = colon == std::string::npos ? std::string(kMetricsHost) : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  std::int32_t number = 0;
  // ParseInt32 takes a sign, so "+9523" has to be refused by its first character. An empty port
  // fails in ParseInt32 already, which keeps port[0] from being looked at.
  if (!ParseInt32(port, number) || number < 1 || number > 65535 || port[0] == '+' || port[0] == '-') {
    error = "--listen takes [HOST:]PORT with PORT 1 to 65535, not '" + text + "'";
    return false;
  }
  // "[]" is too short to count as bracketed; its brackets then fail as characters of a plain host.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string inner = bracketed ? host.substr(1, host.size() - 2) : host;
  // An empty host, as in ":9523", is an error and does not fall back to the default; the loop
  // below would not catch it, having nothing to look at.
  bool ok = !inner.empty();
  for (const char c : inner) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Colons and hex letters pass only inside brackets. A host name such as "localhost" stops at
    // its first letter, so no name is ever looked up from here.
    ok = ok && (bracketed ? hex || c == ':' || c == '.' : (c >= '0' && c <= '9') || c == '.');
  }
  if (!ok) {
    error = "--listen takes an IP address as HOST (127.0.0.1, 0.0.0.0, [::1]), not '" + host + "'";
    return false;
  }
  // Built from the parsed number, not the typed text, so "09523" comes out as 9523.
  address = host + ":" + std::to_string(number);
  return true;
}

// A decimal number within [low, high], nothing else around it.
bool Decimal(const std::string& text, double low, double high, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success; a value left by an
  // earlier call would make a good number fail.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" ends short of the text and fails.
  // It also reads "nan" and "inf", and a NaN would slip through both range comparisons, hence
  // isfinite.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(parsed) || parsed < low || parsed > high) {
    return false;
  }
  value = parsed;
  return true;
}

// zavo metrics watches any number of the ports, each once.
ParseResult MetricsPorts(const std::vector<std::string>& operands, std::string_view synopsis, ParseResult& result) {
  Invocation& inv = result.invocation;
  if (operands.empty()) return Fail("metrics takes one port or more; usage: " + std::string(synopsis));
  for (const std::string& operand : operands) {
    const std::int32_t port = ParsePort(operand);
    if (port == 0) return Fail("port must be COM1 to COM10, not '" + operand + "'");
    for (const std::int32_t seen : inv.ports) {
      // Compared as numbers, so "COM3" and "3" are the same port named twice.
      if (seen == port) return Fail("COM" + std::to_string(port) + " is named twice");
    }
    inv.ports.push_back(port);
  }
  // The default address is for a command line that names no output at all. With --textfile alone,
  // listen stays empty. This has to come after the options are read, as Parse does it.
  if (inv.listen.empty() && inv.textfile.empty()) {
    inv.listen = std::string(kMetricsHost) + ":" + std::to_string(kMetricsPort);
  }
  return result;
}

// The commands an option goes with, one bit a command.
using Verbs = std::uint32_t;
template <typename... V>
constexpr Verbs VerbsOf(V... verbs) {
  // Each command's enumerator value is its bit position, so the values must stay below 32. The
  // masks here are constexpr, so a larger one used in them fails to compile instead of wrapping
  // round.
  return ((Verbs{1} << static_cast<unsigned>(verbs)) | ...);
}
constexpr bool Accepts(Verbs verbs, Verb verb) {
  return (verbs & (Verbs{1} << static_cast<unsigned>(verb))) != 0;
}

// What an option sets: from its value, when it takes one (a flag is handed
// none). False when the value will not do; the error is then the option's
// own words, or the row's "needs" text when the setter left it empty.
using Setter = bool (*)(std::string_view option, const std::string& value, Invocation& inv, std::string& error);

// One row of kOptions. For a flag, needs is empty, as its setter cannot fail and no value can be
// missing.
struct OptionRule {
  std::string_view name;
  bool takesValue;
  Verbs verbs;
  std::string_view needs;  // what a missing or unusable value is told: "option --x needs ..."
  Setter set;
};

// The member to set is a template argument, so each use is an ordinary function with Setter's
// signature and fits a constexpr table; a capturing lambda would not convert to the pointer.
template <bool Invocation::*flag>
bool Flag(std::string_view, const std::string&, Invocation& inv, std::string&) {
  inv.*flag = true;
  return true;
}

template <std::string Invocation::*file>
bool FileName(std::string_view, const std::string& value, Invocation& inv, std::string&) {
  // Stored before it is checked; an empty name given as "" still returns false, and Parse then
  // drops the whole Invocation.
  inv.*file = value;
  return !value.empty();
}

bool ListenOn(std::string_view, const std::string& value, Invocation& inv, std::string& error) {
  // ListenAddress words its own errors, so the row's needs text is seen only when --listen is the
  // last argument and has no value.
  return ListenAddress(value, inv.listen, error);
}

bool Interval(std::string_view, const std::string& value, Invocation& inv, std::string&) {
  // No error text is set, so "0" or "abc" is told the row's needs text, which has to state the
  // same bounds as this test.
  return ParseInt32(value, inv.intervalSeconds) && inv.intervalSeconds >= 1 && inv.intervalSeconds <= kLongestInterval;
}

// --speed, --from and --to.
bool ReplayFactor(std::string_view option, const std::string& value, Invocation& inv, std::string&) {
  const bool speed = option == "--speed";
  double number = 0;
  // The lower bound keeps zero and negative speeds out. The upper bound of 1e7 seconds becomes
  // 1e16 ns below, well within 64 bits; a higher limit must keep that product under about 9.2e18.
  if (!Decimal(value, speed ? 0.01 : 0.0, speed ? 1000.0 : 1e7, number)) return false;
  if (speed) {
    inv.speed = number;
  } else {
    (option == "--from" ? inv.fromNs : inv.toNs) = static_cast<std::int64_t>(number * 1e9);
  }
  return true;
}

bool Tolerance(std::string_view, const std::string& value, Invocation& inv, std::string&) {
  // These bounds are repeated as words in the --tolerance row; change both together.
  return ParseInt32(value, inv.toleranceMs) && inv.toleranceMs >= 0 && inv.toleranceMs <= 60000;
}

// These masks decide which command lines are accepted; a new command that should take --log or
// --json must be added here, not just to its synopsis.
constexpr Verbs kLogVerbs =
    VerbsOf(Verb::kMonitor, Verb::kDisplay, Verb::kClear, Verb::kSound, Verb::kPrompt, Verb::kSniff);
constexpr Verbs kJsonVerbs = VerbsOf(Verb::kPorts, Verb::kMonitor, Verb::kDisplay, Verb::kClear, Verb::kSound,
                                     Verb::kPrompt, Verb::kSniff, Verb::kReplay);

// Every option, one row each: its name, whether the next argument is its
// value, the commands that take it, and what it sets. A known option given
// to a command without it is told as not known to that command.
constexpr OptionRule kOptions[] = {
    {"--json", false, kJsonVerbs, "", Flag<&Invocation::json>},
    {"--log", true, kLogVerbs, "a file name", FileName<&Invocation::logFile>},
    {"--pcap", true, VerbsOf(Verb::kMonitor, Verb::kSniff), "a file name", FileName<&Invocation::pcapFile>},
    {"--attach", false, VerbsOf(Verb::kMonitor), "", Flag<&Invocation::attach>},
    {"--stats", false, VerbsOf(Verb::kMonitor), "", Flag<&Invocation::stats>},
    {"--listen", true, VerbsOf(Verb::kMetrics), "[HOST:]PORT", ListenOn},
    {"--textfile", true, VerbsOf(Verb::kMetrics), "a file name", FileName<&Invocation::textfile>},
    {"--interval", true, VerbsOf(Verb::kMetrics), "a number of seconds, 1 to 3600", Interval},
    {"--speed", true, VerbsOf(Verb::kReplay), "a factor from 0.01 to 1000", ReplayFactor},
    {"--from", true, VerbsOf(Verb::kReplay), "seconds, 0 or more", ReplayFactor},
    {"--to", true, VerbsOf(Verb::kReplay), "seconds, 0 or more", ReplayFactor},
    {"--tolerance", true, VerbsOf(Verb::kReplay), "milliseconds, 0 to 60000", Tolerance},
    {"--strict", false, VerbsOf(Verb::kReplay), "", Flag<&Invocation::strict>},
    {"--compare", false, VerbsOf(Verb::kReplay), "", Flag<&Invocation::compare>},
    {"--sound", false, VerbsOf(Verb::kDisplay), "", Flag<&Invocation::sound>},
};
// The --interval row's words name the bound.
static_assert(kLongestInterval == 3600);

const OptionRule* FindOption(std::string_view arg, Verb verb) {
  for (const OptionRule& option : kOptions) {
    // Name and command must both match. A known option of another command therefore yields null,
    // and TakeOptions reports it by the same route as a misspelt one.
    if (option.name == arg && Accepts(option.verbs, verb)) return &option;
  }
  return nullptr;
}

// --help and --version anywhere win over everything else on the line.
std::optional<Verb> HelpOrVersion(const std::vector<std::string>& args) {
  // Looks at every argument before any is given a meaning: "zavo bogus --help" shows help, and so
  // does "--log -h", although -h stands where a file name would. With both kinds present, the
  // leftmost wins.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return Verb::kHelp;
    if (arg == "--version" || arg == "-V") return Verb::kVersion;
  }
  return std::nullopt;
}

const VerbRule* FindVerb(const std::string& name) {
  const VerbRule* rule = nullptr;
  // Runs through the whole table, so a name entered twice would resolve to its later row; keep the
  // names unique.
  for (const VerbRule& candidate : kVerbs) {
    if (candidate.name == name) rule = &candidate;
  }
  return rule;
}

// Sorts what follows the command into its options, which set inv, and its
// operands; false with the error at the first argument that is wrong.
bool TakeOptions(const std::vector<std::string>& args, const VerbRule& rule, Invocation& inv,
                 std::vector<std::string>& operands, std::string& error) {
  // Starts at 1 because args[0] is the command. Options cannot come before it: "--json ports" is
  // an unknown command '--json'. After it, options and operands may mix freely, and operands keep
  // their order.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (const OptionRule* option = FindOption(arg, inv.verb)) {
      // False when an option that takes a value is the last argument; this is what keeps args[++i]
      // inside the vector.
      const bool given = !option->takesValue || i + 1 < args.size();
      // The next argument is the value whatever it looks like, so "--log --json" logs to a file
      // named "--json". The increment keeps the loop from reading it again as an option or
      // operand.
      const std::string value = option->takesValue && given ? args[++i] : std::string();
      // With no value given the setter is not called, and the error is still empty, so the needs
      // text fills it.
      if (!given || !option->set(arg, value, inv, error)) {
        if (error.empty()) error = "option " + arg + " needs " + std::string(option->needs);
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9')) {
      // A dash followed by a digit does not come here, so "-5" can be a WAITING or NUMBER operand,
      // and neither does a lone "-". An option name that began with a digit would be taken for an
      // operand unless it had a row.
      error =
          "option '" + arg + "' is not known to " + std::string(rule.name) + "; usage: " + std::string(rule.synopsis);
      return false;
    } else {
      operands.push_back(arg);
    }
  }
  return true;
}

// The port operand, and what else names no number: the device, the capture.
bool TakePort(const std::vector<std::string>& operands, Invocation& inv, std::string& error) {
  // The operands are indexed without a check, which relies on Parse having matched their count to
  // the verb's row. The verbs with no operands return before the first index; metrics does not
  // reach this switch.
  switch (inv.verb) {
    case Verb::kPorts:
    case Verb::kHelp:
    case Verb::kVersion:
      return true;
    case Verb::kSniff:
      inv.device = operands[0];
      return true;
    case Verb::kReplay:
      inv.captureFile = operands[0];
      inv.port = ParsePort(operands[1]);
      if (inv.port == 0) {
        error = "port must be COM1 to COM10, not '" + operands[1] + "'";
        return false;
      }
      // Checked here and not in the setter, because --from and --to may come in either order and
      // either may be absent. Equal values are allowed.
      if (inv.fromNs && inv.toNs && *inv.toNs < *inv.fromNs) {
        error = "option --to must not come before --from";
        return false;
      }
      return true;
    case Verb::kMap:
      // map is "COMn DEVICE": the device is the second operand, and the fall through reads the
      // first as the port like the remaining commands.
      inv.device = operands[1];
      [[fallthrough]];
    default:
      inv.port = ParsePort(operands[0]);
      if (inv.port != 0) return true;
      error = "port must be COM1 to COM10, not '" + operands[0] + "'";
      return false;
  }
}

// The numbers after the port: the keypad's caller and its display, or the
// prompt and its evaluator.
bool TakeNumbers(const std::vector<std::string>& operands, Invocation& inv, std::string& error) {
  // In each case && stops at the first bad operand, so the error names the leftmost one and is not
  // overwritten by a later one.
  switch (inv.verb) {
    case Verb::kDisplay:
      return Within(operands[1], "CALLER", kLastCaller, inv.number, error) &&
             Number(operands[2], "WAITING", inv.twoDigit, error) && Number(operands[3], "NUMBER", inv.fourDigit, error);
    case Verb::kClear:
      // clear has no NUMBER operand, so inv.fourDigit keeps its initial value.
      return Within(operands[1], "CALLER", kLastCaller, inv.number, error) &&
             Number(operands[2], "WAITING", inv.twoDigit, error);
    case Verb::kSound:
      return Within(operands[1], "CALLER", kLastCaller, inv.number, error);
    case Verb::kPrompt:
      if (operands[1] == "rate") {
        inv.prompt = Prompt::kRate;
      } else if (operands[1] == "welcome") {
        inv.prompt = Prompt::kWelcome;
      } else if (operands[1] == "line") {
        inv.prompt = Prompt::kLine;
      } else {
        error = "prompt must be rate, welcome or line, not '" + operands[1] + "'";
        return false;
      }
      // An evaluator's number shares inv.number with a keypad's caller number; inv.verb tells
      // which of them it is.
      return Within(operands[2], "EVALUATOR", kLastEvaluator, inv.number, error);
    default:
      return true;
  }
}

}  // namespace

// The whole text must be the number, and value is left alone on failure, so setters that pass an
// Invocation field directly keep its default when the text does not parse.
bool ParseInt32(std::string_view text, std::int32_t& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars takes '-' but not '+'
  // With the '+' skipped, "+-5" would otherwise read as -5. A lone "+" leaves nothing, and testing
  // for that first keeps *first from reading past the end.
  if (text.front() == '+' && (first == last || *first == '-')) return false;
  std::int32_t parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed);
  // ec catches an empty match and overflow, such as 2147483648; end catches trailing text, as in
  // "12x".
  if (ec != std::errc() || end != last) return false;
  value = parsed;
  return true;
}

// Returns 1 to 10, or 0 for any text that is no port, so callers test for 0. "7", "COM7" and
// "com7" all give 7.
std::int32_t ParsePort(std::string_view text) {
  // A bare "COM" is not longer than three characters, so it keeps its letters and fails the digit
  // test below.
  if (text.size() > 3) {
    const std::string_view head = text.substr(0, 3);
    const bool com =
        (head[0] == 'C' || head[0] == 'c') && (head[1] == 'O' || head[1] == 'o') && (head[2] == 'M' || head[2] == 'm');
    if (com) text.remove_prefix(3);
  }
  // The first character must be 1 to 9, which shuts out signs and leading zeros: "COM01" is no
  // port. Two characters are enough for 10.
  if (text.empty() || text.size() > 2 || text[0] < '1' || text[0] > '9') return 0;
  std::int32_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // Two digits can still reach 99, so "COM11" ends here as 0.
  return number >= 1 && number <= 10 ? number : 0;
}

ParseResult Parse(const std::vector<std::string>& args) {
  ParseResult result;
  result.ok = true;
  if (args.empty()) {
    result.invocation.verb = Verb::kHelp;
    // Tells an empty command line apart from help that was asked for; both carry Verb::kHelp.
    result.bare = true;
    return result;
  }
  // Comes before the command is looked up, so a wrong command or a missing operand does not stand
  // in the way of help.
  if (const std::optional<Verb> verb = HelpOrVersion(args)) {
    result.invocation.verb = *verb;
    return result;
  }
  const VerbRule* rule = FindVerb(args[0]);
  if (rule == nullptr) return Fail("unknown command '" + args[0] + "' (try zavo --help)");

  Invocation& inv = result.invocation;
  inv.verb = rule->verb;
  std::vector<std::string> operands;
  std::string error;
  if (!TakeOptions(args, *rule, inv, operands, error)) return Fail(error);
  // Has to come before the count check, which would refuse a second port.
  if (inv.verb == Verb::kMetrics) return MetricsPorts(operands, rule->synopsis, result);
  if (operands.size() != rule->operands) {
    return Fail(std::string(rule->name) + " takes " + std::to_string(rule->operands) + " argument" +
                (rule->operands == 1 ? "" : "s") + ", got " + std::to_string(operands.size()) +
                "; usage: " + std::string(rule->synopsis));
  }
  // The port is judged before the numbers, so when both are wrong the message is about the port.
  if (!TakePort(operands, inv, error) || !TakeNumbers(operands, inv, error)) return Fail(error);
  return result;
}

// Plain text, not built from the tables above: a changed synopsis in kVerbs, a new row in
// kOptions, or another value for kLastCaller or kLastEvaluator has to be repeated here by hand.
std::string HelpText() {
  std::string text =
      "Usage: zavo COMMAND [ARGUMENTS] [OPTIONS]\n"
      "Watch and drive the serial line of the caller keypads and evaluators.\n"
      "\n"
      "Commands:\n"
      "  zavo ports [--json]                  COM1 to COM10, the device each maps to, where\n"
      "                                       that was set and whether it can be opened;\n"
      "                                       the serial devices\n"
      "  zavo map COMn DEVICE                 make COMn name DEVICE (a device path, or\n"
      "                                       tcp://HOST:PORT, rfc2217://HOST:PORT) in the\n"
      "                                       user's port map\n"
      "  zavo unmap COMn                      remove COMn's line from the user's port map\n"
      "  zavo monitor COMn [--log FILE] [--json] [--pcap FILE] [--stats]\n"
      "                                       open the port and show every frame and call\n"
      "                                       until Ctrl-C\n"
      "  zavo monitor --attach COMn [...]     show the line of a running host that holds\n"
      "                                       COMn (started with ZAVO_TAP=1), read only,\n"
      "                                       without opening the port\n"
      "  zavo display COMn CALLER WAITING NUMBER [--sound]\n"
      "                                       show WAITING and NUMBER on keypad CALLER\n"
      "  zavo clear COMn CALLER WAITING       show WAITING with a cleared number\n"
      "  zavo sound COMn CALLER               make keypad CALLER sound\n"
      "  zavo prompt COMn rate|welcome|line EVALUATOR\n"
      "                                       send an evaluator prompt\n"
      "  zavo sniff DEVICE [--log FILE] [--json] [--pcap FILE]\n"
      "                                       read a second adapter on the same bus, never\n"
      "                                       writing, and decode both directions\n"
      "  zavo metrics COMn... [--listen [HOST:]PORT] [--textfile FILE]\n"
      "                                       attach to the hosts holding the ports (as\n"
      "                                       monitor --attach does, again whenever they\n"
      "                                       come back) and serve their numbers to\n"
      "                                       Prometheus at http://127.0.0.1:9523/metrics,\n"
      "                                       or write them into FILE for a textfile\n"
      "                                       collector\n"
      "  zavo replay CAPTURE.pcapng COMn [--speed X] [--from S] [--to S]\n"
      "              [--tolerance MS] [--strict] [--compare] [--json]\n"
      "                                       play the devices' frames of a capture on\n"
      "                                       COMn, cabled to a host's port, at their\n"
      "                                       captured times, and say what the host now\n"
      "                                       answers differently (exit 0 the same,\n"
      "                                       1 different, 2 no usable capture)\n"
      "\n"
      "Options:\n"
      "  --log FILE   also write every line to FILE (appended)\n"
      "  --json       one JSON object per line instead of text\n"
      "  --pcap FILE  also write every frame to FILE, a pcapng capture (replaced)\n"
      "  --stats      on exit, each device's frames, calls and faults (monitor)\n"
      "  --listen [HOST:]PORT  metrics: serve HTTP there (HOST an IP address)\n"
      "  --textfile FILE       metrics: write FILE, replaced in one step\n"
      "  --interval SECONDS    metrics: how often FILE is written (5)\n"
      "  --speed X             replay: X times as fast as captured (1)\n"
      "  --from S, --to S      replay: only the frames S seconds or more (at most)\n"
      "                        after the capture's first\n"
      "  --tolerance MS        replay: how much later an answer may come (150)\n"
      "  --strict              replay: the host's own displays and prompts count too\n"
      "  --compare             replay: each frame's findings as soon as they are in\n"
      "  --help, zavo help   this text\n"
      "  --version, -V       the version\n"
      "\n"
      "CALLER is a keypad's caller number, 0 to 155 (its address is CALLER + 100);\n"
      "EVALUATOR is an evaluator's number, 0 to 255.\n"
      "COMn is COM1 to COM10 (or just the number). COMn is the device in ZAVO_COMn,\n"
      "else the user's port map line (zavo map), else on Linux the machine's\n"
      "/etc/zavo/ports.conf, else /dev/ttyS<n-1>; zavo ports shows the mapping.\n"
      "\n"
      "Exit status: 0 done, 1 the library or the line failed (the reason is\n"
      "printed), 2 the command line was wrong.\n";
  return text;
}

}  // namespace zavo::cli
