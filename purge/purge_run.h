// The purge run: walks the name list in order, resolves every non-blank trimmed line to a
// folder beneath the base folder (never outside it, never through a link: line_way.h), removes
// it, moves the progress position, and gives one status per non-blank line.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "purge/fs.h"
#include "purge/line_status.h"
#include "purge/line_way.h"
#include "purge/name_list.h"
#include "purge/remove_tree.h"
#include "purge/text.h"

namespace folderpurge {

// "removed", "missing", "left", "not-a-folder", "rejected", "stopped".
const char* StatusWord(LineStatus s);

struct LineReport {
  std::size_t index = 0;  // index in the name list
  std::string trimmed;    // the trimmed line, as in the list
  // How `trimmed` was read: the list's encoding, or for a list valid in two (utf8_or_ansi)
  // the reading the run took (utf8 or ansi; utf8_or_ansi itself when it took none).
  TextEncoding reading = TextEncoding::utf8;
  LineStatus status = LineStatus::missing;
  std::uint64_t removed = 0;       // entries removed
  std::uint64_t freed = 0;         // the space they took, in bytes (TreeResult::freed)
  std::uint64_t entries_left = 0;  // entries that stayed (status left)
  bool left_counted = true;        // entries_left is all that stays (TreeResult::left_counted)
  std::error_code reason;          // status left or rejected
  // Where the first refusal happened, if known: its path from the base folder, the line's own
  // parts first, joined by "/" ("logs/2025/sub/locked.txt" for the line logs\2025).
  std::string reason_path;
};

// True when a stop kept the line from being done: the run never reached it (stopped), or its
// walk was cut short (left, reason PurgeErrc::stopped). A run one of whose lines says so was
// ended by a stop, even when every line had started.
bool StopCutShort(const LineReport& line);

struct PurgeReport {
  // The reports kept (PurgeOptions::keep: by default one per non-blank line), in list order.
  std::vector<LineReport> lines;
  // The lines reported but not kept in `lines`, by status.
  std::array<std::size_t, 6> not_kept{};
  // The threads that removed trees: the pool's, or 1 when every line ran on the caller's.
  unsigned jobs = 0;
  // The space freed by every line, kept or not, in bytes (LineReport::freed).
  std::uint64_t freed = 0;
  std::size_t Lines() const;  // every non-blank line, kept or not
  bool AllDone() const;       // every line removed or missing
  std::size_t Count(LineStatus s) const;
};

// Which reports a run keeps in its PurgeReport; the others are only counted. A caller that
// takes each line from on_report keeps none; a closing box needs only the lines that did not
// go. So the run's memory does not grow with the list.
enum class KeptLines { all, not_gone, none };

struct PurgeOptions {
  // Walks every tree read-only and changes nothing: each line's report is what a real run
  // would give on the tree as it stands ("removed" then means "would be removed"); earlier
  // lines are not taken as done.
  bool dry_run = false;
  // Threads removing trees: 0 for DefaultJobs() of the base folder's storage, 1 for the plain
  // walk on the caller's thread, one line after the other. With more, up to a window of lines
  // ahead of the oldest one not yet reported run side by side on the pool's threads (the
  // caller's thread reports and moves the bar: it does a line itself only when no other is in
  // flight, and hands its tree to the pool), but never a line beside an earlier one whose
  // folder is its own, or lies inside or holds it (by the folders' identities, whatever names
  // the file system gives them): such a line waits until the earlier one has ended, so the
  // report is that of a run done one line at a time.
  unsigned jobs = 0;
  KeptLines keep = KeptLines::all;
  RemoveOptions remove;
  // The callbacks below are called on the caller's thread, in list order: a line that ended
  // early waits until every line before it is reported. (`set_position` is called on the same
  // thread, but as lines end: see RunPurge.)
  // Called after each line with the number of lines done (blank ones included).
  std::function<void(std::size_t lines_done)> on_line_done;
  // Called with each non-blank line's report as soon as it and every line before it ended.
  std::function<void(const LineReport&)> on_report;
  // Called after each batch of on_report calls (lines that ended close together, 64 at
  // most), before the caller's thread waits or turns to other work: a caller that gathers
  // the reports to write many at once writes them out here, and each is out as soon as it
  // would have been.
  std::function<void()> on_report_batch;
  // A stop request ends the run early: the lines in progress stop before their next entry
  // (their reports say what stayed), and every line not started is reported as stopped.
  std::stop_token stop;
};

// The default number of jobs for a base folder on `storage`, by the cores the process may run
// on (fs::UsableCpus, not the machine's): one per core in memory (and where the storage is not
// known); on a device min(64, max(32, 2 x cores)), as removals there wait for the device and
// more in flight finish sooner, up to a point; on a remote or user-space file system 64, as
// each call there waits for the far side.
unsigned DefaultJobs(fs::Storage storage);

// The whole run over a list as read. `set_position`, on the caller's thread, receives 0
// first, then, once k non-blank lines have ended in whatever order, the position after the
// k-th non-blank line of the list (ProgressPosition of its index), each new position once:
// the positions of a run done one line at a time, in the same order, each as soon as that
// many lines are done, however many run side by side. A line a stop kept from being reached
// never ends and takes none. A line the reader could not decode is rejected ("not valid
// UTF-16").
PurgeReport RunPurge(const NameList& list, const std::string& base_folder,
                     const std::function<void(int)>& set_position,
                     const PurgeOptions& options = {});

// The same over lines that all decoded (or are bytes).
PurgeReport RunPurge(const std::vector<std::string>& lines, TextEncoding encoding,
                     const std::string& base_folder, const std::function<void(int)>& set_position,
                     const PurgeOptions& options = {});

// A report's line as UTF-8 path text (fs::LineToPathText), one text per reading: the one the
// run took, or for a line rejected as ambiguous both, the UTF-8 reading first and then the
// ANSI code page's. For a window's closing box.
std::vector<std::string> LineReadings(const LineReport& line);

// A short human-readable reason for a report line ("3 entries left: read-only file (a/x)";
// after a stop "stopped; 3 entries left", or "stopped" alone when what stays was not counted),
// its path quoted as QuoteField quotes it.
std::string DescribeReason(const LineReport& line);

// A space in bytes as `du -h` gives it, in binary units (1 KB = 1,024 bytes), rounded up:
// one decimal below 10, none from 10 on ("0 B", "512 B", "1.0 KB", "1.2 MB", "12 MB").
std::string SpaceText(std::uint64_t bytes);

// One report line, line end included: the status word ("would-remove" for removed and
// "would-leave" for left under a dry run), a tab, the line as path text (fs::LineToPathText
// of its reading: UTF-8 on Windows, the list's bytes on POSIX), quoted, and for left and
// rejected lines a tab and the reason.
std::string ReportLine(const LineReport& line, bool dry_run);

}  // namespace folderpurge
