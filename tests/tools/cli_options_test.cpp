// The command line's options: each command takes exactly the options its
// usage line names (and the one-shot commands --log and --json besides, as
// the help's option list has them), so an option's row that lists one
// command too many or too few shows here.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli.h"

namespace zavo::cli {
namespace {

TEST(ToolCommandLine, EachCommandTakesTheOptionsItsUsageNames) {
  const std::vector<std::string> commands = {"ports", "help",  "map",    "unmap", "monitor", "display",
                                             "clear", "sound", "prompt", "sniff", "metrics", "replay"};
  // A command's usage comes with the error for an option it does not know.
  const std::regex optionName("--[a-z0-9]+");
  std::map<std::string, std::set<std::string>> named;
  std::set<std::string> options;
  for (const std::string& command : commands) {
    const ParseResult r = Parse({command, "--no-such-option"});
    ASSERT_FALSE(r.ok) << command;
    const std::size_t usage = r.error.find("; usage: ");
    ASSERT_NE(usage, std::string::npos) << r.error;
    const std::string text = r.error.substr(usage);
    for (std::sregex_iterator it(text.begin(), text.end(), optionName), end; it != end; ++it) {
      named[command].insert(it->str());
      options.insert(it->str());
    }
  }
  ASSERT_EQ(options.size(), 15U);
  for (const char* command : {"display", "clear", "sound", "prompt"}) named[command].insert({"--log", "--json"});
  for (const std::string& command : commands) {
    for (const std::string& option : options) {
      // Given last: an option that takes a value then says it needs one,
      // a flag leaves the operands short or is taken; neither is refused.
      const ParseResult r = Parse({command, option});
      const bool refused = r.error.find("option '" + option + "' is not known to " + command) != std::string::npos;
      EXPECT_EQ(refused, named[command].count(option) == 0) << command << " " << option << ": " << r.error;
    }
  }
}

}  // namespace
}  // namespace zavo::cli
