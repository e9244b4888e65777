// The command line: what is accepted, and that every mistake is caught
// before a port is touched, with the wrong argument named.
#include "cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavo::cli {
namespace {

using ::testing::HasSubstr;

// These tests hand Parse the words that follow the program name and read back a ParseResult: ok,
// the error text, and the invocation with the fields the command fills. No port, file or device is
// opened, so names such as COM3 or f.pcapng need not exist. Accepted lines are checked field by
// field, while rejected ones go through a table that looks for a telling piece of the error.
// ParseInt32 is also tested directly at the ends of its range. The tests share no state and can
// run in any order.
TEST(ToolCommandLine, AcceptsEachCommand) {
  {
    // An ASSERT that fails leaves the whole test, not just its block, so the blocks below it would
    // not run.
    const ParseResult r = Parse({"display", "COM3", "1", "5", "123", "--sound"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.verb, Verb::kDisplay);
    EXPECT_EQ(r.invocation.port, 3);
    EXPECT_EQ(r.invocation.number, 1);
    EXPECT_EQ(r.invocation.twoDigit, 5);
    EXPECT_EQ(r.invocation.fourDigit, 123);
    EXPECT_TRUE(r.invocation.sound);
  }
  {
    // Values the library clamps itself pass through untouched, negative ones
    // too; the caller only within the keypads' addresses.
    const ParseResult r = Parse({"clear", "com10", "155", "-1001"});
    ASSERT_TRUE(r.ok) << r.error;
    // The prefix is read in either case. 10 is the highest port accepted here; COM11 is among the
    // mistakes in the next test.
    EXPECT_EQ(r.invocation.port, 10);
    EXPECT_EQ(r.invocation.number, 155);
    EXPECT_EQ(r.invocation.twoDigit, -1001);
  }
  {
    // A bare number names the port as well: "2" stands for COM2.
    const ParseResult r = Parse({"prompt", "2", "line", "7"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.verb, Verb::kPrompt);
    EXPECT_EQ(r.invocation.prompt, Prompt::kLine);
    EXPECT_EQ(r.invocation.number, 7);
  }
  {
    // Options may stand between the command and its arguments. --json takes no value, so COM1
    // after it is still read as the port, while --log takes the word that follows it.
    const ParseResult r = Parse({"monitor", "--json", "COM1", "--log", "line.log"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.invocation.json);
    EXPECT_EQ(r.invocation.logFile, "line.log");
  }
  {
    const ParseResult r = Parse({"monitor", "--attach", "COM3", "--pcap", "f.pcapng", "--stats"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.invocation.attach);
    EXPECT_EQ(r.invocation.port, 3);
    EXPECT_EQ(r.invocation.pcapFile, "f.pcapng");
    EXPECT_TRUE(r.invocation.stats);
  }
  {
    const ParseResult r = Parse({"sniff", "/dev/ttyUSB1", "--pcap", "bus.pcapng"});
    ASSERT_TRUE(r.ok) << r.error;
    // sniff takes a device path where monitor takes a COM port, so the path lands in device
    // exactly as typed.
    EXPECT_EQ(r.invocation.device, "/dev/ttyUSB1");
    EXPECT_EQ(r.invocation.pcapFile, "bus.pcapng");
  }
  {
    // Only the capture and the port are positional. The options' values must not be counted as
    // arguments, or replay would see more than the two it takes.
    const ParseResult r = Parse({"replay", "branch.pcapng", "COM4", "--speed", "2.5", "--from", "1.5", "--to", "30",
                                 "--tolerance", "80", "--strict", "--compare", "--json"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.verb, Verb::kReplay);
    EXPECT_EQ(r.invocation.captureFile, "branch.pcapng");
    EXPECT_EQ(r.invocation.port, 4);
    EXPECT_DOUBLE_EQ(r.invocation.speed, 2.5);
    // Seconds with a fraction become whole nanoseconds: 1.5 times 1,000,000,000 is 1,500,000,000.
    // The 30 seconds of --to give 30,000,000,000, which no longer fits 32 bits, so these fields
    // have to be wider than the port or the tolerance.
    EXPECT_EQ(r.invocation.fromNs, 1'500'000'000);
    EXPECT_EQ(r.invocation.toNs, 30'000'000'000);
    EXPECT_EQ(r.invocation.toleranceMs, 80);
    EXPECT_TRUE(r.invocation.strict && r.invocation.compare && r.invocation.json);
  }
  // An empty command line and the word help give the same verb; only bare tells them apart, so
  // that the caller can choose a different exit status.
  EXPECT_EQ(Parse({}).invocation.verb, Verb::kHelp);
  EXPECT_TRUE(Parse({}).bare) << "bare zavo: the help, with the usage status";
  EXPECT_FALSE(Parse({"help"}).bare);
  {
    const ParseResult r = Parse({"map", "com3", "/dev/serial/by-id/usb-adapter"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.verb, Verb::kMap);
    EXPECT_EQ(r.invocation.port, 3);
    EXPECT_EQ(r.invocation.device, "/dev/serial/by-id/usb-adapter");
  }
  // --help wins over the argument count: sound lacks its caller here and is still answered with
  // the help, not with an error.
  EXPECT_EQ(Parse({"sound", "COM3", "--help"}).invocation.verb, Verb::kHelp);
  EXPECT_EQ(Parse({"--version"}).invocation.verb, Verb::kVersion);
  EXPECT_EQ(Parse({"-V"}).invocation.verb, Verb::kVersion);
  EXPECT_EQ(Parse({"help"}).invocation.verb, Verb::kHelp);
  EXPECT_TRUE(Parse({"ports", "--json"}).invocation.json);
  // 255 is the last value accepted for a rating prompt and 0 on the next line the first for a
  // caller. Their neighbours 256 and -1 are refused in the table below, which pins both limits
  // from either side.
  EXPECT_TRUE(Parse({"prompt", "COM3", "rate", "255"}).ok);
  EXPECT_TRUE(Parse({"sound", "COM3", "0"}).ok);
}

TEST(ToolCommandLine, NamesWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // A piece of the error text, not the whole of it, so the wording around it can change without
    // breaking the test.
    std::string named;
  };
  // Several rows sit just past a limit: COM0 and COM11 around the ports, 2147483648 one above the
  // largest int32, 156 one above the last caller. A number that reads but lies outside its range
  // is told "must be 0 to 155, not 300", while text that is no int32 is told "must be a whole
  // number from 0 to 155". COM3 and 3 count as the same port, so naming both is a duplicate.
  const std::vector<Case> cases = {
      {{"beep"}, "unknown command 'beep'"},
      {{"display", "COM11", "1", "5", "123"}, "'COM11'"},
      {{"display", "COM0", "1", "5", "123"}, "'COM0'"},
      {{"display", "LPT1", "1", "5", "123"}, "'LPT1'"},
      {{"display", "COM3", "1", "5"}, "takes 4 arguments, got 3"},
      {{"display", "COM3", "1", "5", "123", "9"}, "takes 4 arguments, got 5"},
      {{"display", "COM3", "x", "5", "123"}, "CALLER"},
      {{"display", "COM3", "1", "5 ", "123"}, "WAITING"},
      {{"display", "COM3", "1", "5", "2147483648"}, "NUMBER"},
      {{"display", "COM3", "1", "5", "0x10"}, "NUMBER"},
      {{"clear", "COM3", "1", "+"}, "WAITING"},
      {{"sound", "COM3", "--sound", "1"}, "option '--sound'"},
      {{"prompt", "COM3", "thanks", "2"}, "'thanks'"},
      {{"prompt", "COM3", "rate", ""}, "EVALUATOR"},
      {{"monitor", "COM3", "--log"}, "--log needs a file name"},
      {{"monitor", "COM3", "--verbose"}, "option '--verbose'"},
      {{"monitor", "COM3", "--pcap"}, "--pcap needs a file name"},
      {{"monitor", "--attach"}, "takes 1 argument, got 0"},
      {{"display", "COM3", "1", "5", "123", "--attach"}, "option '--attach'"},
      {{"sniff", "/dev/ttyUSB1", "--stats"}, "option '--stats'"},
      {{"ports", "--log", "x"}, "option '--log'"},
      {{"display", "COM3", "300", "5", "123"}, "CALLER must be 0 to 155, not 300"},
      {{"display", "COM3", "-1", "5", "123"}, "CALLER must be 0 to 155, not -1"},
      {{"clear", "COM3", "156", "0"}, "CALLER must be 0 to 155"},
      {{"sound", "COM3", "-100"}, "CALLER must be 0 to 155"},
      // Too large for an int32, still told the caller's own range.
      {{"sound", "COM3", "99999999999"}, "CALLER must be a whole number from 0 to 155, not '99999999999'"},
      {{"display", "COM3", "x", "5", "123"}, "CALLER must be a whole number from 0 to 155"},
      {{"prompt", "COM3", "rate", "4294967296"}, "EVALUATOR must be a whole number from 0 to 255"},
      {{"map", "COM3"}, "takes 2 arguments, got 1"},
      {{"map", "COM11", "/dev/ttyUSB0"}, "'COM11'"},
      {{"unmap", "COM3", "--json"}, "option '--json'"},
      {{"prompt", "COM3", "rate", "256"}, "EVALUATOR must be 0 to 255, not 256"},
      {{"prompt", "COM3", "rate", "-1"}, "EVALUATOR must be 0 to 255"},
      {{"help", "me"}, "takes 0 arguments"},
      {{"sniff"}, "takes 1 argument, got 0"},
      {{"metrics"}, "one port or more"},
      {{"metrics", "COM3", "3"}, "COM3 is named twice"},
      {{"metrics", "COM11"}, "'COM11'"},
      {{"metrics", "COM3", "--listen"}, "--listen needs"},
      {{"metrics", "COM3", "--listen", "127.0.0.1:0"}, "PORT 1 to 65535"},
      {{"metrics", "COM3", "--listen", "localhost:9523"}, "an IP address as HOST"},
      {{"metrics", "COM3", "--listen", "127.0.0.1:80,0.0.0.0:81"}, "an IP address as HOST"},
      {{"metrics", "COM3", "--listen", "0.0.0.0,[::]:81"}, "an IP address as HOST"},
      {{"metrics", "COM3", "--textfile", ""}, "--textfile needs a file name"},
      {{"metrics", "COM3", "--interval", "0"}, "1 to 3600"},
      {{"metrics", "COM3", "--json"}, "option '--json'"},
      {{"replay", "COM3"}, "takes 2 arguments, got 1"},
      {{"replay", "f.pcapng", "COM11"}, "'COM11'"},
      {{"replay", "f.pcapng", "COM3", "--speed", "0"}, "--speed needs a factor from 0.01 to 1000"},
      {{"replay", "f.pcapng", "COM3", "--speed", "fast"}, "--speed needs"},
      {{"replay", "f.pcapng", "COM3", "--from", "-1"}, "--from needs seconds"},
      {{"replay", "f.pcapng", "COM3", "--to"}, "--to needs seconds"},
      {{"replay", "f.pcapng", "COM3", "--from", "5", "--to", "2"}, "--to must not come before --from"},
      {{"replay", "f.pcapng", "COM3", "--tolerance", "-5"}, "--tolerance needs milliseconds"},
      {{"replay", "f.pcapng", "COM3", "--log", "x"}, "option '--log'"},
      {{"monitor", "COM3", "--strict"}, "option '--strict'"},
  };
  for (const Case& c : cases) {
    const ParseResult r = Parse(c.args);
    // EXPECT lets the remaining rows run after a failure, and the printed arguments tell which row
    // it was.
    EXPECT_FALSE(r.ok) << testing::PrintToString(c.args);
    EXPECT_THAT(r.error, HasSubstr(c.named)) << testing::PrintToString(c.args);
  }
}

TEST(ToolCommandLine, MetricsPortsAndWhereTheyGo) {
  struct Case {
    std::vector<std::string> args;
    // In the order typed, since the vectors are compared element by element.
    std::vector<std::int32_t> ports;
    std::string listen;
    std::string textfile;
  };
  const std::vector<Case> cases = {
      {{"metrics", "COM3"}, {3}, "127.0.0.1:9523", ""},
      {{"metrics", "com1", "2", "COM10", "--listen", "9100"}, {1, 2, 10}, "127.0.0.1:9100", ""},
      {{"metrics", "COM3", "--listen", "0.0.0.0:9523"}, {3}, "0.0.0.0:9523", ""},
      {{"metrics", "COM3", "--listen", "[::1]:9523"}, {3}, "[::1]:9523", ""},
      // A file alone serves no HTTP.
      {{"metrics", "COM3", "--textfile", "/x/zavo.prom"}, {3}, "", "/x/zavo.prom"},
  };
  for (const Case& c : cases) {
    const ParseResult r = Parse(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.invocation.verb, Verb::kMetrics);
    EXPECT_EQ(r.invocation.ports, c.ports);
    EXPECT_EQ(r.invocation.listen, c.listen);
    EXPECT_EQ(r.invocation.textfile, c.textfile);
  }
}

TEST(ToolCommandLine, Int32Bounds) {
  // The calls below all write to this one variable, so each bound is compared right after the call
  // that sets it. What it holds after a refused text is not checked.
  std::int32_t value = 0;
  EXPECT_TRUE(ParseInt32("-2147483648", value));
  EXPECT_EQ(value, INT32_MIN);
  EXPECT_TRUE(ParseInt32("+2147483647", value));
  EXPECT_EQ(value, INT32_MAX);
  // One below the smallest int32: it must be refused rather than wrapped round or clamped.
  EXPECT_FALSE(ParseInt32("-2147483649", value));
  // One leading sign is allowed, as in +2147483647 above, but not two.
  EXPECT_FALSE(ParseInt32("+-1", value));
  EXPECT_FALSE(ParseInt32("", value));
}

}  // namespace
}  // namespace zavo::cli
