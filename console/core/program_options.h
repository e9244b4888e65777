// The console's command line, the same on both platforms. Pelmo is a window
// program: it takes no options of its own beyond asking for help or its
// version, and those must answer without a display, before any window
// toolkit starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zavo_version.h"

namespace pelmo {

struct ProgramOptions {
  enum class Action { kRunWindow, kPrint, kUsageError };
  Action action = Action::kRunWindow;
  std::string text;  // what to show for kPrint and kUsageError
  int exitCode = 0;  // 0 after help or version, 2 after a usage error
};

inline std::string ProgramHelpText() {
  return "usage: Pelmo [--help | --version]\n"
         "  the technician's console for the caller keypads and evaluators (呼叫器调试程序)\n"
         "  Without options it opens the console window: pick a port, open it, send\n"
         "  display data and evaluator prompts, and watch the calls the keypads report.\n"
         "  端口设置… (beside the port list, and in the window's menu) chooses the device\n"
         "  behind each comn and saves it in the user's port map; the environment\n"
         "  variable ZAVO_COMn (for example ZAVO_COM1=/dev/ttyUSB0) comes before it;\n"
         "  without either comn is /dev/ttyS<n-1> on Linux.\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n";
}

inline std::string ProgramVersionText() {
  return "Pelmo (Zavo) " ZAVO_VERSION_STRING "\n";
}

// args holds the arguments after the program's name.
inline ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions result;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      return {ProgramOptions::Action::kPrint, ProgramHelpText(), 0};
    }
    if (arg == "--version" || arg == "-V") {
      return {ProgramOptions::Action::kPrint, ProgramVersionText(), 0};
    }
    // The first wrong argument is the one reported, but keep looking: a
    // --help later on the line still wins.
    if (result.action == ProgramOptions::Action::kUsageError) continue;
    const std::string_view what = !arg.empty() && arg[0] == '-' ? "unknown option" : "unexpected argument";
    result = {ProgramOptions::Action::kUsageError,
              "Pelmo: " + std::string(what) + " '" + arg + "' (try Pelmo --help)\n", 2};
  }
  return result;
}

}  // namespace pelmo
