// The runner's platform needs on POSIX.
#include <unistd.h>

#include "cli/platform.h"

namespace folderpurge::cli {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace folderpurge::cli
