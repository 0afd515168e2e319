// folderpurge-cli [--base DIR] [--dry-run] LISTFILE: removes the folders named in the list,
// beneath the program's own folder (or DIR), and prints one status line per list line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/platform.h"
#include "purge/fs.h"
#include "purge/name_list.h"
#include "purge/purge_run.h"

namespace folderpurge::cli {
namespace {

constexpr const char* kUsage =
    "usage: folderpurge-cli [--base DIR] [--dry-run] [--jobs N] LISTFILE\n"
    "\n"
    "Removes every folder named in LISTFILE (one per line, relative to the folder of this\n"
    "program, or to DIR) with everything inside it. Nothing outside that folder is touched:\n"
    "lines with '..', a drive letter, or a path through a link are rejected; links inside\n"
    "the trees are removed as links, never followed; read-only files stay, with the folders\n"
    "above them.\n"
    "\n"
    "Prints one line per non-blank list line: a status (removed, missing, left,\n"
    "not-a-folder, rejected; would-remove under --dry-run), a tab, the line, and for left\n"
    "and rejected a tab and the reason.\n"
    "\n"
    "  --base DIR  names are relative to DIR instead of the program's folder\n"
    "  --dry-run   delete nothing; say what would happen\n"
    "  --jobs N    threads removing big trees (default: the machine's cores; 1: one\n"
    "              thread); lines are still done one after the other\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 when every line was removed or missing, 1 when any was not,\n"
    "2 for a usage error or a list that cannot be read.\n";

int Usage(const char* message) {
  std::fprintf(stderr, "folderpurge-cli: %s\n\n%s", message, kUsage);
  return 2;
}

// A progress line on the terminal, redrawn at most ten times a second.
class ProgressLine {
 public:
  ProgressLine(std::size_t total, const std::atomic<std::size_t>& lines,
               const std::atomic<std::uint64_t>& entries)
      : total_(total), lines_(lines), entries_(entries), thread_([this] { Loop(); }) {}
  ~ProgressLine() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::fprintf(stderr, "\r\033[K");
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
      std::fprintf(stderr, "\r%zu/%zu lines, %llu entries removed", lines_.load(), total_,
                   static_cast<unsigned long long>(entries_.load()));
      std::fflush(stderr);
    }
  }

  const std::size_t total_;
  const std::atomic<std::size_t>& lines_;
  const std::atomic<std::uint64_t>& entries_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

int Main(int argc, char** argv) {
  std::string base;
  std::string list_path;
  bool dry_run = false;
  bool have_list = false;
  unsigned jobs = 0;
  auto parse_jobs = [&](const std::string& text) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || n > 1024) return false;
    jobs = static_cast<unsigned>(n);
    return true;
  };
  const std::vector<std::string> args = Arguments(argc, argv);
  const std::size_t count = args.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--base") {
      if (++i == count) return Usage("--base needs a folder");
      base = args[i];
    } else if (arg.rfind("--base=", 0) == 0) {
      base = arg.substr(7);
    } else if (arg == "--jobs" || arg == "-j") {
      if (++i == count || !parse_jobs(args[i])) return Usage("--jobs needs a number of threads");
    } else if (arg.rfind("--jobs=", 0) == 0) {
      if (!parse_jobs(arg.substr(7))) return Usage("--jobs needs a number of threads");
    } else if (arg == "--") {
      if (i + 2 != count || have_list) return Usage("expected one list file");
      list_path = args[++i];
      have_list = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else {
      if (have_list) return Usage("expected one list file");
      list_path = arg;
      have_list = true;
    }
  }
  if (!have_list) return Usage("no list file given");
  if (base.empty()) {
    std::error_code ec;
    base = fs::ExecutableFolder(ec);
    if (ec) {
      std::fprintf(stderr, "folderpurge-cli: cannot find the program's folder: %s\n",
                   ec.message().c_str());
      return 2;
    }
  } else {
    std::error_code ec;
    if (fs::Folder::OpenPath(base, ec); ec) {
      std::fprintf(stderr, "folderpurge-cli: cannot open the base folder %s: %s\n", base.c_str(),
                   ec.message().c_str());
      return 2;
    }
  }

  std::string bytes;
  if (std::error_code ec = fs::ReadWholeFile(list_path, bytes)) {
    std::fprintf(stderr, "folderpurge-cli: cannot read %s: %s\n", list_path.c_str(),
                 ec.message().c_str());
    return 2;
  }
  const NameList list = ParseNameList(bytes);

  std::atomic<std::size_t> lines_done{0};
  std::atomic<std::uint64_t> entries_removed{0};
  PurgeOptions options;
  options.dry_run = dry_run;
  options.jobs = jobs;
  options.remove.removed_counter = &entries_removed;
  options.on_line_done = [&](std::size_t done) { lines_done.store(done); };

  PurgeReport report;
  {
    std::unique_ptr<ProgressLine> progress;
    if (StderrIsTerminal()) {
      progress = std::make_unique<ProgressLine>(list.lines.size(), lines_done, entries_removed);
    }
    report = RunPurge(list.lines, list.encoding, base, nullptr, options);
  }

  for (const LineReport& line : report.lines) {
    const char* word =
        dry_run && line.status == LineStatus::removed ? "would-remove" : StatusWord(line.status);
    std::string out = std::string(word) + '\t' + line.trimmed;
    if (line.status == LineStatus::left || line.status == LineStatus::rejected)
      out += '\t' + DescribeReason(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);

  std::fprintf(stderr,
               "folderpurge-cli: %zu lines: %zu %s, %zu missing, %zu left, %zu not a folder, "
               "%zu rejected; %llu entries removed\n",
               report.lines.size(), report.Count(LineStatus::removed),
               dry_run ? "would be removed" : "removed", report.Count(LineStatus::missing),
               report.Count(LineStatus::left), report.Count(LineStatus::not_a_folder),
               report.Count(LineStatus::rejected),
               static_cast<unsigned long long>(entries_removed.load()));
  return report.AllDone() ? 0 : 1;
}

}  // namespace
}  // namespace folderpurge::cli

int main(int argc, char** argv) { return folderpurge::cli::Main(argc, argv); }
