// The runner's platform needs on Windows: the C runtime's argv is in the ANSI code page,
// which cannot hold every name, so the arguments come from the UTF-16 command line.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "cli/platform.h"
#include "purge/win32/text.h"

namespace folderpurge::cli {

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf16::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace folderpurge::cli
