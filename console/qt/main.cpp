// Pelmo: the technician's console for the caller keypads and evaluators.
#include <QApplication>

#include "console_texts.h"
#include "form1.h"
#include "zavo_library.h"

int main(int argc, char* argv[]) {
  // The console takes no arguments: the toolkit is shown only the program's
  // name, so nothing typed after it changes the window.
  static int toolkitArgc = argc > 0 ? 1 : 0;
  static char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication app(toolkitArgc, toolkitArgv);
  pelmo::ZavoLibrary library;
  pelmo::Form1 form(library, pelmo::ProgramTitle(QCoreApplication::applicationFilePath().toStdString()));
  form.show();
  // Closing the window ends the program; the port is left to the library.
  return QApplication::exec();
}
