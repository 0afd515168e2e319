// folderpurge-cli [--base DIR] [--dry-run] [--jobs N] [--null] [--quiet] LISTFILE: removes the
// folders named in the list, beneath the program's own folder (or DIR), printing one status line
// per list line as soon as that line is done, and a summary at the end.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "cli/platform.h"
#include "cli/status_line.h"
#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/name_list.h"
#include "purge/purge_run.h"
#include "purge/text.h"
#include "purge/worker_pool.h"

namespace folderpurge::cli {
namespace {

constexpr const char* kUsage =
    "usage: folderpurge-cli [--base DIR] [--dry-run] [--jobs N] [--null] [--quiet] LISTFILE\n"
    "\n"
    "Removes every folder named in LISTFILE (one per line, relative to the folder of this\n"
    "program, or to DIR) with everything inside it. Nothing outside that folder is touched:\n"
    "lines with '..', a drive letter, or a path through a link are rejected; links inside\n"
    "the trees are removed as links, never followed; read-only files stay, with the folders\n"
    "above them.\n"
    "\n"
    "Prints one line per non-blank list line as soon as it is done: a status (removed,\n"
    "missing, left, not-a-folder, rejected, stopped; would-remove and would-leave under\n"
    "--dry-run), a tab, the line, and for left and rejected a tab and the reason. A field\n"
    "holding a control character or bytes that are not UTF-8, or beginning with '\"', is\n"
    "quoted as git quotes paths.\n"
    "\n"
    "  --base DIR  names are relative to DIR instead of the program's folder\n"
    "  --dry-run   delete nothing; say what a run would do to the tree as it stands\n"
    "  --jobs N    threads removing trees, 1 to 64 (default: one per core on a tmpfs,\n"
    "              more on a disk or a network share); lines run side by side, but\n"
    "              are reported in list order, and a line inside (or holding) an\n"
    "              earlier one waits for it\n"
    "  --null, -0  names in LISTFILE end at NUL bytes, not at line ends (find -print0);\n"
    "              without it a list holding a NUL with text after it is refused\n"
    "  --quiet     no status line on the terminal\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Ctrl+C (or SIGTERM) stops the run after the entry in progress; the lines not reached are\n"
    "reported as stopped. A second Ctrl+C ends the program at once.\n"
    "\n"
    "Exit status: 0 when every line was removed or missing, 1 when any was not,\n"
    "2 for a usage error, a list that cannot be read or a report that cannot be written,\n"
    "130 after Ctrl+C (SIGINT), 143 after SIGTERM.\n";

struct Options {
  std::string base;  // empty: the program's folder
  std::string list_path;
  bool dry_run = false;
  bool null_separated = false;
  bool quiet = false;
  unsigned jobs = 0;
};

int Usage(const std::string& message) {
  WriteErr("folderpurge-cli: " + message + "\n\n" + kUsage);
  return 2;
}

bool ParseJobs(const std::string& text, unsigned& jobs) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > WorkerPool::kMaxJobs) return false;
  jobs = static_cast<unsigned>(n);
  return true;
}

// The options, or the exit status when there is nothing to run (help, version, a usage
// error). A blank base is an error, never the program's folder: a script with an unset
// variable must not clean the wrong place.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o) {
  bool have_list = false;
  const std::size_t count = args.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    } else if (arg == "--version") {
      std::fputs("folderpurge-cli " FOLDERPURGE_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    } else if (arg == "--dry-run") {
      o.dry_run = true;
    } else if (arg == "--null" || arg == "-0") {
      o.null_separated = true;
    } else if (arg == "--quiet" || arg == "-q") {
      o.quiet = true;
    } else if (arg == "--base" || arg.starts_with("--base=")) {
      if (arg == "--base" && ++i == count) return Usage("--base needs a folder");
      o.base = arg == "--base" ? args[i] : arg.substr(7);
      if (Trim(o.base).empty()) return Usage("--base needs a folder, not an empty name");
    } else if (arg == "--jobs" || arg == "-j") {
      if (++i == count || !ParseJobs(args[i], o.jobs))
        return Usage("--jobs needs a number of threads from 1 to 64");
    } else if (arg.starts_with("--jobs=")) {
      if (!ParseJobs(arg.substr(7), o.jobs))
        return Usage("--jobs needs a number of threads from 1 to 64");
    } else if (arg == "--") {
      if (i + 2 != count || have_list) return Usage("expected one list file");
      o.list_path = args[++i];
      have_list = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + QuoteField(arg));
    } else {
      if (have_list) return Usage("expected one list file");
      o.list_path = arg;
      have_list = true;
    }
  }
  if (!have_list) return Usage("no list file given");
  return std::nullopt;
}

std::optional<int> ReadList(const Options& o, NameList& list);

// The base folder and the list, or the exit status 2 with the reason on stderr.
std::optional<int> Prepare(Options& o, NameList& list) {
  std::error_code ec;
  if (o.base.empty()) {
    o.base = fs::RunningExecutable(ec).folder;
    if (ec) {
      WriteErr("folderpurge-cli: cannot find the program's folder: " + ErrorText(ec) + "\n");
      return 2;
    }
  } else if (fs::Folder::OpenPath(o.base, ec, fs::Access::search); ec) {
    WriteErr("folderpurge-cli: cannot open the base folder " + QuoteField(o.base) + ": " +
             ErrorText(ec) + "\n");
    return 2;
  }
  // A list the process cannot hold is refused before anything is deleted.
  try {
    return ReadList(o, list);
  } catch (const std::bad_alloc&) {
    list = NameList{};
    WriteErr("folderpurge-cli: not enough memory for the list\n");
    return 2;
  }
}

// The list, or the exit status 2 with the reason on stderr.
std::optional<int> ReadList(const Options& o, NameList& list) {
  std::error_code ec;
  std::string bytes;
  if ((ec = fs::ReadWholeFile(o.list_path, bytes))) {
    WriteErr("folderpurge-cli: cannot read " + QuoteField(o.list_path) + ": " + ErrorText(ec) +
             "\n");
    return 2;
  }
  // A list read by line ends ends at its first NUL: never with names after it unread.
  if (const auto nul = NulWithTextAfter(bytes); nul && !o.null_separated) {
    WriteErr("folderpurge-cli: the list holds a NUL byte at offset " + std::to_string(*nul) +
             " (a NUL-separated list needs --null)\n");
    return 2;
  }
  list = ParseNameList(bytes, o.null_separated ? Separator::nul : Separator::line_end);
  return std::nullopt;
}

// The report on stdout as the run makes it, a batch of lines a write. A failed write is
// remembered (its errno) and the run goes on: what it removes is removed whether or not it is
// told.
class ReportOutput {
 public:
  ReportOutput(bool dry_run, std::mutex& terminal)
      : dry_run_(dry_run), terminal_(terminal), to_terminal_(StdoutIsTerminal()) {}

  void SetStatusLine(StatusLine* status) { status_ = status; }

  // Lines are gathered and written a batch at a time (Flush, after each batch the run
  // reports): a write for every line of a long list of small folders took a good share of
  // the run's thread, which the takers wait on for places to take lines into.
  void Write(const LineReport& line) {
    pending_ += ReportLine(line, dry_run_);
    if (pending_.size() >= kMostPending) Flush();
  }

  void Flush() {
    if (pending_.empty()) return;
    // Only a report on the status line's own terminal takes its place; a report on a pipe
    // or file never holds the status line up, however long a write waits.
    std::unique_lock<std::mutex> lock;
    if (status_ && to_terminal_) {
      lock = std::unique_lock(terminal_);
      status_->ClearLocked();
    }
    if (!WriteOut(pending_) && !error_) error_ = errno ? errno : EIO;
    pending_.clear();
  }

  int Error() const { return error_; }

 private:
  static constexpr std::size_t kMostPending = 64 * 1024;  // bytes gathered before a write
  const bool dry_run_;
  std::string pending_;
  std::mutex& terminal_;
  const bool to_terminal_;
  StatusLine* status_ = nullptr;
  int error_ = 0;
};

struct RunResult {
  PurgeReport report;
  std::uint64_t entries_removed = 0;
  int report_error = 0;   // errno of a failed report write
  int signal_status = 0;  // 130 or 143 when a signal stopped the run
};

RunResult Run(const Options& o, const NameList& list) {
  std::atomic<std::size_t> lines_done{0};
  std::atomic<std::uint64_t> entries_removed{0};
  std::mutex terminal;
  ReportOutput output(o.dry_run, terminal);
  std::stop_source stop;
  StopOnSignals signals(stop);

  PurgeOptions options;
  options.dry_run = o.dry_run;
  options.jobs = o.jobs;
  options.stop = stop.get_token();
  options.remove.removed_counter = &entries_removed;
  options.on_line_done = [&](std::size_t done) { lines_done.store(done); };
  options.on_report = [&](const LineReport& line) { output.Write(line); };
  options.on_report_batch = [&] { output.Flush(); };
  options.keep = KeptLines::none;  // each line is written as it comes; the summary counts

  RunResult result;
  {
    std::unique_ptr<StatusLine> status;
    if (!o.quiet && StderrIsTerminal()) {
      status = std::make_unique<StatusLine>(list.lines, list.encoding, o.dry_run, lines_done,
                                            entries_removed, terminal);
      output.SetStatusLine(status.get());
    }
    result.report = RunPurge(list, o.base, nullptr, options);
    output.Flush();
    output.SetStatusLine(nullptr);
  }
  result.entries_removed = entries_removed.load();
  result.report_error = output.Error();
  result.signal_status = signals.ExitStatus();
  return result;
}

// The summary on stderr and the exit status. A report or summary that could not be written
// is an error of its own, after a run that has been done all the same.
int Finish(const Options& o, const RunResult& r) {
  const PurgeReport& report = r.report;
  std::string summary = "folderpurge-cli: " + std::to_string(report.Lines()) +
                        " lines: " + std::to_string(report.Count(LineStatus::removed)) +
                        (o.dry_run ? " would be removed, " : " removed, ") +
                        std::to_string(report.Count(LineStatus::missing)) + " missing, " +
                        std::to_string(report.Count(LineStatus::left)) +
                        (o.dry_run ? " would be left, " : " left, ") +
                        std::to_string(report.Count(LineStatus::not_a_folder)) + " not a folder, " +
                        std::to_string(report.Count(LineStatus::rejected)) + " rejected";
  if (const std::size_t stopped = report.Count(LineStatus::stopped))
    summary += ", " + std::to_string(stopped) + " stopped";
  summary += "; " + std::to_string(r.entries_removed) +
             (o.dry_run ? " entries would be removed, " : " entries removed, ") +
             SpaceText(report.freed) + (o.dry_run ? " would be freed\n" : " freed\n");
  const bool summary_written = WriteErr(summary);
  const int summary_error = errno ? errno : EIO;
  if (r.report_error || !summary_written) {
    const std::error_code ec(r.report_error ? r.report_error : summary_error,
                             std::generic_category());
    WriteErr(std::string("folderpurge-cli: the run has been done, but its ") +
             (r.report_error ? "report" : "summary") + " could not be written: " + ErrorText(ec) +
             "\n");
    return 2;
  }
  if (r.signal_status) return r.signal_status;
  return report.AllDone() ? 0 : 1;
}

int Main(int argc, char** argv) {
  if (!OpenStandardStreams()) return 2;
  Options options;
  if (const auto status = ParseOptions(Arguments(argc, argv), options)) return *status;
  NameList list;
  if (const auto status = Prepare(options, list)) return *status;
  return Finish(options, Run(options, list));
}

}  // namespace
}  // namespace folderpurge::cli

int main(int argc, char** argv) { return folderpurge::cli::Main(argc, argv); }
