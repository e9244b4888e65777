// Pelmo: the technician's console for the caller keypads and evaluators.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "console_texts.h"
#include "form1.h"
#include "program_options.h"
#include "zavo_library.h"

int main(int argc, char* argv[]) {
  // --help and --version answer before the toolkit starts, so they work on a
  // machine without a display.
  const pelmo::ProgramOptions options =
      pelmo::ParseProgramOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (options.action != pelmo::ProgramOptions::Action::kRunWindow) {
    std::fputs(options.text.c_str(), options.exitCode == 0 ? stdout : stderr);
    return options.exitCode;
  }

  // The console takes no other arguments: the toolkit is shown only the
  // program's name, so nothing typed after it changes the window.
  static int toolkitArgc = argc > 0 ? 1 : 0;
  static char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication app(toolkitArgc, toolkitArgv);
  pelmo::ZavoLibrary library;
  pelmo::Form1 form(library, pelmo::ProgramTitle(QCoreApplication::applicationFilePath().toStdString()));
  form.show();
  // Closing the window ends the program; the port is left to the library.
  return QApplication::exec();
}
