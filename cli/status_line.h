// The runner's live status line on a terminal: lines done, entries removed, the rate, and
// the line in progress (as path text, UTF-8), cut to the terminal's width by display columns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "purge/name_list.h"

namespace folderpurge::cli {

// Columns a terminal gives UTF-8 text: two for wide (East Asian) characters, none for
// combining marks, one for the rest. A byte that is not UTF-8 and a C1 control count one
// each (FitColumns shows them as '?').
std::size_t DisplayColumns(std::string_view utf8);

// The longest start of `utf8` that takes at most `columns`, cut at a character boundary;
// a byte that is not UTF-8 and a C1 control are written as '?', so that nothing in it can
// be taken by the terminal for a control sequence.
std::string FitColumns(std::string_view utf8, std::size_t columns);

// Redrawn at most ten times a second on standard error by its own thread while it lives;
// cleared when it goes. Whoever else writes to the terminal holds `terminal` and calls
// ClearLocked first.
class StatusLine {
 public:
  // Under a dry run the entries counted are those the run would remove.
  StatusLine(const std::vector<std::string>& lines, TextEncoding encoding, bool dry_run,
             const std::atomic<std::size_t>& lines_done,
             const std::atomic<std::uint64_t>& entries_removed, std::mutex& terminal);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void ClearLocked();  // with `terminal` held

 private:
  void Loop();
  std::string Text();

  const std::vector<std::string>& lines_;
  const TextEncoding encoding_;
  const bool dry_run_;
  const std::atomic<std::size_t>& lines_done_;
  const std::atomic<std::uint64_t>& entries_removed_;
  std::mutex& terminal_;
  bool shown_ = false;  // guarded by terminal_
  std::chrono::steady_clock::time_point rate_since_;
  std::uint64_t rate_entries_ = 0;
  std::uint64_t rate_ = 0;   // entries per second over the last second or so
  bool rate_known_ = false;  // a whole second measured
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace folderpurge::cli
