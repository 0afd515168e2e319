// Terminal detection on POSIX.
#include <unistd.h>

#include "cli/terminal.h"

namespace folderpurge::cli {
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
}  // namespace folderpurge::cli
