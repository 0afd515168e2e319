// What the command-line runner needs of its platform: its arguments as path text, and
// whether standard error is a terminal (so that a live progress line is worth drawing).
#pragma once

#include <string>
#include <vector>

namespace folderpurge::cli {

// The arguments after the program's name: as given on POSIX; on Windows taken from the
// UTF-16 command line and turned into UTF-8, as the core expects.
std::vector<std::string> Arguments(int argc, char** argv);

bool StderrIsTerminal();

}  // namespace folderpurge::cli
