// What the command-line runner needs of its platform: its arguments as path text, what its
// standard streams are (a live status line is only for a terminal), and the signals (or
// console events) that ask it to stop.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace folderpurge::cli {

// Run first of all: makes sure the standard streams (descriptors 0, 1 and 2 on POSIX) are
// open, on the null device where they are not, so that nothing the runner opens later is
// ever taken for one (a report written into its own signal pipe, say). False when one could
// not be opened: the runner then ends before it reads or deletes anything.
bool OpenStandardStreams();

// The arguments after the program's name: as given on POSIX; on Windows taken from the
// UTF-16 command line and turned into UTF-8, as the core expects.
std::vector<std::string> Arguments(int argc, char** argv);

// Writes UTF-8 text to standard output or standard error and flushes it: as it is to a file
// or a pipe; to a Windows console through WriteConsoleW, so that every name shows whatever the
// console's code page. False when the write failed, with errno set.
bool WriteOut(std::string_view utf8);
bool WriteErr(std::string_view utf8);

bool StdoutIsTerminal();
bool StderrIsTerminal();

// The width of the terminal on standard error, in columns (80 when it cannot be told).
std::size_t TerminalColumns();

// The status line on the terminal on standard error: UTF-8 text that fits its width, drawn
// over the last one; cleared to leave the line empty for what follows.
void DrawStatus(std::string_view text);
void ClearStatus();

// While it lives, the first interrupt (SIGINT; Ctrl+C or Ctrl+Break on Windows) or
// termination request (SIGTERM; the console closing) requests a stop on `source`, and
// restores the system's default action, so that a second one ends the process at once.
// A broken pipe on the report's way is a failed write, never the end of a run midway.
// One at a time per process.
class StopOnSignals {
 public:
  explicit StopOnSignals(std::stop_source source);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  // 130 after an interrupt, 143 after a termination request, 0 while none came.
  int ExitStatus() const;
};

}  // namespace folderpurge::cli
