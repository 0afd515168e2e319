// The purge run: each non-blank line resolved beneath the base folder (line_way.h), removed,
// reported in list order; the report and its lines.
#include "purge/purge_run.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/line_scheduler.h"
#include "purge/line_way.h"
#include "purge/progress.h"
#include "purge/text.h"
#include "purge/worker_pool.h"

namespace folderpurge {
namespace {

// A refusal's path from the base folder, as the line names its way there: the tree gives it
// from the named folder's parent, and for a line of several parts that parent is the line
// less its last part. Its parts are spelled as the run opened them (after the platform's
// name rules) and joined by "/", as the tree joins its own.
std::string PathFromBase(std::string_view trimmed, TextEncoding reading,
                         const std::string& tree_path) {
  const LineTarget target = ConfineLine(fs::UserPathText(fs::LineToPathText(trimmed, reading)));
  std::string path;
  for (std::size_t i = 0; i + 1 < target.parts.size(); ++i) {
    path += target.parts[i];
    path += '/';
  }
  return path + tree_path;
}

// The report of a line whose tree walk ended.
void FillFromTree(LineReport& line, const TreeResult& t) noexcept {
  line.removed = t.removed;
  line.freed = t.freed;
  switch (t.outcome) {
    case TreeOutcome::gone:
      line.status = LineStatus::removed;
      break;
    case TreeOutcome::not_there:
      line.status = LineStatus::missing;
      break;
    case TreeOutcome::not_a_folder:
      line.status = LineStatus::not_a_folder;
      break;
    case TreeOutcome::left:
      line.status =
          t.first_error == PurgeErrc::invalid_name ? LineStatus::rejected : LineStatus::left;
      line.entries_left = t.left;
      line.left_counted = t.left_counted;
      line.reason = t.first_error;
      try {
        if (!t.first_error_path.empty())
          line.reason_path = PathFromBase(line.trimmed, line.reading, t.first_error_path);
      } catch (...) {
        line.reason_path.clear();  // the reason without its place
      }
      break;
  }
}

// The report of a line that was not done: the run was stopped before it, it does not decode,
// the base folder could not be opened, or its removal ended in an exception (out of memory,
// say). Its name is kept whole if there is memory for it, else its start.
LineReport NotDoneLine(std::size_t index, std::string_view trimmed, TextEncoding encoding,
                       const std::error_code& reason,
                       LineStatus status = LineStatus::left) noexcept {
  LineReport line;
  line.index = index;
  line.reading = encoding;
  line.status = status;
  line.reason = reason;
  try {
    line.trimmed.assign(trimmed);
  } catch (...) {
    constexpr std::size_t kShort = 15;  // within the string's own small buffer
    line.trimmed.assign(trimmed.substr(0, kShort));
  }
  return line;
}

}  // namespace

const char* StatusWord(LineStatus s) {
  switch (s) {
    case LineStatus::removed:
      return "removed";
    case LineStatus::missing:
      return "missing";
    case LineStatus::left:
      return "left";
    case LineStatus::not_a_folder:
      return "not-a-folder";
    case LineStatus::rejected:
      return "rejected";
    case LineStatus::stopped:
      return "stopped";
  }
  return "?";
}

unsigned DefaultJobs(fs::Storage storage) {
  // The CPUs this process may run on (its affinity, a container's quota), not the machine's.
  unsigned cores = fs::UsableCpus();
  if (cores == 0) cores = std::thread::hardware_concurrency();
  cores = std::max(1u, cores);
  // Removals from memory cost CPU only; removals from a device wait for it, and more of them
  // in flight finish sooner, up to a point: past about 32 on a disk the extra threads wait in
  // the block layer's write-back throttle (twice the context switches) and the run is slower.
  if (storage == fs::Storage::remote) return WorkerPool::kMaxJobs;
  if (storage == fs::Storage::device) return std::min(64u, std::max(32u, 2 * cores));
  return std::min(cores, WorkerPool::kMaxJobs);
}

bool StopCutShort(const LineReport& line) {
  return line.status == LineStatus::stopped ||
         (line.status == LineStatus::left && line.reason == PurgeErrc::stopped);
}

std::size_t PurgeReport::Lines() const {
  std::size_t n = lines.size();
  for (const std::size_t k : not_kept) n += k;
  return n;
}

bool PurgeReport::AllDone() const {
  return Count(LineStatus::removed) + Count(LineStatus::missing) == Lines();
}

std::size_t PurgeReport::Count(LineStatus s) const {
  std::size_t n = not_kept[static_cast<std::size_t>(s)];
  for (const auto& l : lines) n += l.status == s;
  return n;
}

namespace {

// The run's side of the line scheduler: what a line is, how it runs, how it is reported.
class RunHooks final : public LineHooks {
 public:
  RunHooks(const std::vector<std::string>& lines, TextEncoding encoding,
           const std::vector<std::size_t>& undecodable, const std::string& base_folder,
           const fs::Folder& base, const std::error_code& base_error, const RemoveOptions& remove,
           const std::function<void(int)>& set_position, const PurgeOptions& options,
           PurgeReport& report)
      : lines_(lines),
        encoding_(encoding),
        undecodable_(undecodable),
        base_folder_(base_folder),
        base_(base),
        base_error_(base_error),
        remove_(remove),
        set_position_(set_position),
        options_(options),
        report_(report),
        run_thread_(std::this_thread::get_id()) {}

  void SetScheduler(LineScheduler& scheduler) { scheduler_ = &scheduler; }

 private:
  struct Work final : LineWork, TreeCompletion, PoolTask {
    explicit Work(RunHooks& run) : run(run) {}
    void TreeDone(const TreeResult& t) noexcept override {
      FillFromTree(line, t);
      run.End(*this);
    }
    // A folder the run's own thread found, walked on the pool.
    void Run() noexcept override {
      StartFolderTree(*walk_from, resolved.last, run.remove_, *this, /*seen_folder=*/true);
    }
    RunHooks& run;
    std::string_view trimmed;
    bool decodes = true;
    Resolved resolved;
    fs::Folder own_base;  // when the run's base folder could not be opened
    // Every reading's way, opened when the line was taken beside others, ended at a missing
    // folder (FindPaths).
    bool way_missing = false;
    bool way_folder = false;                // and it ended at a folder
    const fs::Folder* walk_from = nullptr;  // the folder that holds the line's own
    LineReport line;
  };

  std::unique_ptr<LineWork> NewWork() override { return std::make_unique<Work>(*this); }

  bool Take(std::size_t index, LineWork& lw) noexcept override {
    Work& w = static_cast<Work&>(lw);
    w.trimmed = Trim(lines_[index]);
    if (w.trimmed.empty()) return false;
    w.decodes = !std::binary_search(undecodable_.begin(), undecodable_.end(), index);
    w.way_missing = w.way_folder = false;
    return true;
  }

  void FindPaths(LineWork& lw, bool before_start, PathsScratch* scratch) override {
    Work& w = static_cast<Work&>(lw);
    if (!w.decodes) return;  // rejected before anything is opened: it touches nothing
    // Without the run's base folder open, the folders' identities cannot be asked.
    if (base_error_) w.conflicts_with_all = true;
    // Every reading the run may choose for the line, as the run confines it, by name and by
    // the folders on its way.
    bool all_missing = true;
    const auto add = [&](TextEncoding e) {
      LineTarget t = ConfineLine(fs::UserPathText(fs::LineToPathText(w.trimmed, e)));
      if (t.rejected) {
        all_missing = false;
        return;
      }
      if (!base_error_) {
        bool missing = false;
        bool folder = false;
        w.ways.push_back(OpenWay(base_, t.parts, static_cast<WayCache*>(scratch), missing, folder));
        all_missing = all_missing && missing;
        if (before_start) w.way_folder = folder;
      }
      for (std::string& part : t.parts) fs::FoldName(part);
      w.paths.push_back(std::move(t.parts));
    };
    if (encoding_ == TextEncoding::utf8_or_ansi) {
      add(TextEncoding::utf8);
      add(TextEncoding::ansi);
      if (before_start) w.way_folder = false;  // the run chooses the reading at the start
    } else {
      add(encoding_);
    }
    // Nothing was there when the way was looked at: the line is missing, and is reported so
    // without another look. The way is what tells the other lines that it touches nothing;
    // a folder made there afterwards by another program is not this line's to remove, where
    // a line taken after it might already be walking it.
    if (before_start && !base_error_) w.way_missing = all_missing;
  }

  std::unique_ptr<PathsScratch> NewScratch() override { return std::make_unique<WayCache>(); }

  bool Start(LineWork& lw) noexcept override {
    Work& w = static_cast<Work&>(lw);
    const std::size_t index = w.Index();
    if (!w.decodes) {
      w.line = NotDoneLine(index, w.trimmed, encoding_, make_error_code(PurgeErrc::not_valid_utf16),
                           LineStatus::rejected);
      End(w);
      return false;
    }
    // An error escaping the line's resolution (memory, say) is contained: it is tried once
    // more, then reported as not done rather than dropped, and the run goes on. The removal
    // itself contains its errors. A base folder that could not be opened is tried again for
    // every line.
    for (int attempt = 0;; ++attempt) {
      try {
        const fs::Folder* base = &base_;
        if (base_error_) {
          std::error_code ec;
          w.own_base = fs::Folder::OpenPath(base_folder_, ec, fs::Access::search);
          if (ec) {
            w.line = NotDoneLine(index, w.trimmed, encoding_, ec);
            break;
          }
          base = &w.own_base;
        }
        bool walked = false;
        if (StartLine(*base, w, walked)) return walked;
        break;
      } catch (...) {
        if (attempt == 0) continue;
        w.line =
            NotDoneLine(index, w.trimmed, encoding_, make_error_code(PurgeErrc::internal_error));
        break;
      }
    }
    End(w);
    return false;
  }

  // Resolves the line and starts its tree: true when the tree tells the line's end, `walked`
  // true when it found a folder to walk.
  bool StartLine(const fs::Folder& base, Work& w, bool& walked) {
    w.line = LineReport{};
    w.line.index = w.Index();
    w.line.trimmed.assign(w.trimmed);
    w.line.reading = encoding_ == TextEncoding::utf8_or_ansi ? TextEncoding::utf8 : encoding_;
    if (w.way_missing) {
      w.line.status = LineStatus::missing;
      return false;
    }
    // A line of a list valid in two encodings is read the way that names an existing entry,
    // decided now, against the tree as it is when the line's turn comes: UTF-8 when neither
    // does, and never a guess when both do.
    w.resolved = ResolveLine(base, w.trimmed, w.line.reading);
    if (encoding_ == TextEncoding::utf8_or_ansi && !SameReadings(w.trimmed)) {
      Resolved ansi = ResolveLine(base, w.trimmed, TextEncoding::ansi);
      if (NamesEntry(base, ansi)) {
        if (NamesEntry(base, w.resolved)) {
          w.line.status = LineStatus::rejected;
          w.line.reason = make_error_code(PurgeErrc::ambiguous_line);
          w.line.reading = TextEncoding::utf8_or_ansi;
          return false;
        }
        w.resolved = std::move(ansi);
        w.line.reading = TextEncoding::ansi;
      }
    }
    const Resolved& r = w.resolved;
    if (!r.found) {
      w.line.status = r.status;
      w.line.reason = r.reason;
      if (w.line.status == LineStatus::left) w.line.entries_left = 1;
      return false;
    }
    const fs::Folder& from = r.parent.IsOpen() ? r.parent : base;
    bool seen_folder = w.way_folder && w.line.reading == encoding_;
    if (remove_.pool && std::this_thread::get_id() == run_thread_) {
      // The run's own thread reports the lines and moves the bar as they end: a folder is
      // handed to the pool rather than walked here, where it would hold up both. What is not
      // a folder ends here at once, as it always did: a missing one after the same one look
      // the walk would make, so that a list of missing names costs no more, and its lines do
      // not go to the takers one by one.
      if (!seen_folder) {
        std::error_code ec;
        seen_folder = from.KindOf(r.last, ec) == fs::Kind::directory && !ec;
        if (ec && IsNotFound(ec)) {
          w.line.status = LineStatus::missing;
          return false;
        }
      }
      if (seen_folder) {
        w.walk_from = &from;
        walked = true;
        remove_.pool->Submit(w);
        return true;
      }
    }
    walked = StartFolderTree(from, r.last, remove_, w, seen_folder);
    return true;
  }

  // The line's end: what it held open is closed, and the scheduler told.
  void End(Work& w) noexcept {
    w.resolved = Resolved{};
    w.own_base.Close();
    scheduler_->Ended(w);
  }

  void Report(std::size_t index, LineWork* lw, bool started) override {
    Work* w = static_cast<Work*>(lw);
    const std::string_view trimmed = w ? w->trimmed : Trim(lines_[index]);
    if (!trimmed.empty()) {
      LineReport stopped;
      if (!started) stopped = NotDoneLine(index, trimmed, encoding_, {}, LineStatus::stopped);
      LineReport& line = started ? w->line : stopped;
      if (options_.on_report) options_.on_report(line);
      Keep(std::move(line));
    }
    if (options_.on_line_done) options_.on_line_done(index + 1);
  }

  void ReportBatchDone() override {
    if (options_.on_report_batch) options_.on_report_batch();
  }

  // The bar takes, once k lines have ended in whatever order, the position the k-th
  // non-blank line of the list gives: a cursor over the list, which only moves on, finds it,
  // and looks on to the next line whose position differs, so that the run's thread is called
  // again only then. A line a stop kept from being reached never ends: it takes none.
  std::size_t Progress(std::size_t ended) override {
    if (!set_position_) return SIZE_MAX;
    for (;;) {
      if (next_position_ != shown_ && counted_ <= ended) {
        shown_ = next_position_;
        set_position_(shown_);
      }
      while (cursor_ < lines_.size() && Trim(lines_[cursor_]).empty()) ++cursor_;
      if (cursor_ == lines_.size()) return SIZE_MAX;
      next_position_ = ProgressPosition(cursor_++, lines_.size());
      ++counted_;
      if (next_position_ != shown_ && counted_ > ended) return counted_;
    }
  }

  void Keep(LineReport&& line) {
    const bool gone = line.status == LineStatus::removed || line.status == LineStatus::missing;
    report_.freed += line.freed;
    if (options_.keep == KeptLines::all || (options_.keep == KeptLines::not_gone && !gone)) {
      report_.lines.push_back(std::move(line));
    } else {
      ++report_.not_kept[static_cast<std::size_t>(line.status)];
    }
  }

  const std::vector<std::string>& lines_;
  const TextEncoding encoding_;
  const std::vector<std::size_t>& undecodable_;
  const std::string& base_folder_;
  const fs::Folder& base_;
  const std::error_code base_error_;
  const RemoveOptions& remove_;
  const std::function<void(int)>& set_position_;
  const PurgeOptions& options_;
  PurgeReport& report_;
  LineScheduler* scheduler_ = nullptr;
  const std::thread::id run_thread_;
  // The bar: the position last shown (0, before the first line), the next list line the
  // cursor looks at, the non-blank lines it has passed and the position of the last of them.
  int shown_ = 0;
  std::size_t cursor_ = 0;
  std::size_t counted_ = 0;
  int next_position_ = 0;
};

// Lines ahead of the oldest one not yet reported, for a pool of `jobs` threads: enough that
// a long line at the front leaves every thread lines to take, and that a thread the system
// sets aside for a time slice, holding the oldest line, stalls no other. (On a tmpfs, 32 per
// thread left threads idle for want of lines; 128 keeps them busy.)
std::size_t WindowFor(unsigned jobs) { return 128 * static_cast<std::size_t>(jobs); }

PurgeReport RunLines(const std::vector<std::string>& lines, TextEncoding encoding,
                     const std::vector<std::size_t>& undecodable, const std::string& base_folder,
                     const std::function<void(int)>& set_position, const PurgeOptions& options) {
  PurgeReport report;
  if (options.keep == KeptLines::all) {
    // Room for every line's report up front: a line that fails for want of memory must
    // still find a place in it.
    std::size_t non_blank = 0;
    for (const auto& l : lines) non_blank += !Trim(l).empty();
    report.lines.reserve(non_blank);
  }
  if (set_position) set_position(0);
  std::error_code base_error;
  const fs::Folder base = fs::Folder::OpenPath(base_folder, base_error, fs::Access::search);
  // One pool and one handle budget for the whole run, its lines and their trees.
  RemoveOptions remove = options.remove;
  if (!remove.stop.stop_possible()) remove.stop = options.stop;
  remove.dry_run = remove.dry_run || options.dry_run;
  std::unique_ptr<WorkerPool> pool;
  const unsigned jobs = options.jobs
                            ? options.jobs
                            : DefaultJobs(base_error ? fs::Storage::unknown : base.StorageKind());
  if (!remove.pool && jobs > 1) {
    // The caller's thread reports lines as they end; the pool's own threads do the work.
    pool = std::make_unique<WorkerPool>(jobs, /*caller_helps=*/false);
    remove.pool = pool.get();
  }
  // Without a thread of its own (none could be started) the pool is no use: every line and
  // tree runs on the caller's thread.
  if (remove.pool && (remove.pool->Jobs() < 2 || remove.pool->Start() == 0)) remove.pool = nullptr;
  report.jobs = remove.pool ? remove.pool->Start() : 1;
  std::optional<FolderBudget> budget;
  if (!remove.budget) {
    budget.emplace(remove.OwnBudget());
    remove.budget = &*budget;
  }
  RunHooks hooks(lines, encoding, undecodable, base_folder, base, base_error, remove, set_position,
                 options, report);
  LineScheduler scheduler(hooks, lines.size(), remove.pool,
                          WindowFor(remove.pool ? remove.pool->Jobs() : 1), options.stop);
  hooks.SetScheduler(scheduler);
  scheduler.Run();
  return report;
}

}  // namespace

PurgeReport RunPurge(const NameList& list, const std::string& base_folder,
                     const std::function<void(int)>& set_position, const PurgeOptions& options) {
  return RunLines(list.lines, list.encoding, list.undecodable, base_folder, set_position, options);
}

PurgeReport RunPurge(const std::vector<std::string>& lines, TextEncoding encoding,
                     const std::string& base_folder, const std::function<void(int)>& set_position,
                     const PurgeOptions& options) {
  return RunLines(lines, encoding, {}, base_folder, set_position, options);
}

std::vector<std::string> LineReadings(const LineReport& line) {
  if (line.reading != TextEncoding::utf8_or_ansi || line.reason != PurgeErrc::ambiguous_line)
    return {fs::LineToPathText(line.trimmed, line.reading)};
  return {fs::LineToPathText(line.trimmed, TextEncoding::utf8),
          fs::LineToPathText(line.trimmed, TextEncoding::ansi)};
}

std::string DescribeReason(const LineReport& line) {
  if (!line.reason) return {};
  std::string text;
  if (line.status == LineStatus::left && line.reason == PurgeErrc::stopped) {
    // A stop: what stays is said only when all of it was counted.
    text = ErrorText(line.reason);
    if (line.left_counted && line.entries_left > 0)
      text += "; " + std::to_string(line.entries_left) +
              (line.entries_left == 1 ? " entry left" : " entries left");
    return text;
  }
  // A count is given only when it is all that stays (a folder moved away, a listing cut
  // short: the walk cannot know).
  if (line.status == LineStatus::left && line.entries_left > 0 && line.left_counted) {
    text = std::to_string(line.entries_left) +
           (line.entries_left == 1 ? " entry left: " : " entries left: ");
  }
  text += ErrorText(line.reason);
  if (!line.reason_path.empty()) text += " (" + QuoteField(line.reason_path) + ")";
  return text;
}

std::string SpaceText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {" B", " KB", " MB", " GB", " TB", " PB", " EB"};
  constexpr std::size_t kLast = std::size(kUnits) - 1;
  // The largest unit the amount holds at least once (at least 1,024 of a smaller one), in
  // whole numbers throughout: no rounding of its own before du's.
  std::size_t unit = 0;
  std::uint64_t size = 1;
  while (unit < kLast && bytes / size >= 1024) {
    size *= 1024;
    ++unit;
  }
  const std::uint64_t whole = bytes / size;
  const std::uint64_t rest = bytes % size;  // below size <= 2^60: rest * 10 cannot overflow
  if (unit == 0) return std::to_string(bytes) + kUnits[0];
  if (whole < 10) {
    const std::uint64_t tenths = (rest * 10 + size - 1) / size;  // rounded up
    if (tenths < 10) return std::to_string(whole) + '.' + char('0' + tenths) + kUnits[unit];
    if (whole + 1 < 10) return std::to_string(whole + 1) + ".0" + kUnits[unit];
    return "10" + std::string(kUnits[unit]);
  }
  const std::uint64_t up = whole + (rest != 0);
  if (up == 1024 && unit < kLast) return "1.0" + std::string(kUnits[unit + 1]);
  return std::to_string(up) + kUnits[unit];
}

std::string ReportLine(const LineReport& line, bool dry_run) {
  const char* word = StatusWord(line.status);
  if (dry_run && line.status == LineStatus::removed) word = "would-remove";
  if (dry_run && line.status == LineStatus::left) word = "would-leave";
  std::string out =
      std::string(word) + '\t' + QuoteField(fs::LineToPathText(line.trimmed, line.reading));
  if (line.status == LineStatus::left || line.status == LineStatus::rejected)
    out += '\t' + DescribeReason(line);
  out += '\n';
  return out;
}

}  // namespace folderpurge
