// Terminal detection on Windows: a console, not a pipe or a file.
#include <windows.h>

#include "cli/terminal.h"

namespace folderpurge::cli {
bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
}  // namespace folderpurge::cli
