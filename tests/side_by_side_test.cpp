// Lines run side by side: the report of overlapping lines is that of a run done one line at a
// time, a stop among many small folders leaves every line's status true to the disk, and the
// scheduler never starts a line beside an earlier one it overlaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "purge/errors.h"
#include "purge/line_scheduler.h"
#include "purge/purge_run.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

// Lines of made-up paths run on a pool: each records what runs beside it. Whether two lines
// overlap is told here by the rule itself, written out (one path a prefix of the other).
class RecordingHooks final : public LineHooks {
 public:
  explicit RecordingHooks(std::vector<std::vector<std::vector<std::string>>> lines)
      : lines_(std::move(lines)), ended_(lines_.size(), false) {}

  static bool Overlap(const std::vector<std::vector<std::string>>& a,
                      const std::vector<std::vector<std::string>>& b) {
    for (const auto& pa : a)
      for (const auto& pb : b) {
        const auto& shorter = pa.size() < pb.size() ? pa : pb;
        const auto& longer = pa.size() < pb.size() ? pb : pa;
        if (std::equal(shorter.begin(), shorter.end(), longer.begin())) return true;
      }
    return false;
  }

  LineScheduler* scheduler = nullptr;
  std::vector<std::string> faults;
  std::vector<std::size_t> reported;

 private:
  std::unique_ptr<LineWork> NewWork() override { return std::make_unique<LineWork>(); }
  bool Take(std::size_t, LineWork&) noexcept override { return true; }
  void FindPaths(LineWork& w, bool, PathsScratch*) override { w.paths = lines_[w.Index()]; }
  bool Start(LineWork& w) noexcept override {
    const std::size_t i = w.Index();
    {
      std::lock_guard lock(mutex_);
      for (std::size_t e = 0; e < i; ++e)
        if (!ended_[e] && Overlap(lines_[e], lines_[i]))
          faults.push_back("line " + std::to_string(i) + " started before line " +
                           std::to_string(e) + " ended");
    }
    for (int k = 0; k < 50; ++k) std::this_thread::yield();  // time for others to start
    {
      std::lock_guard lock(mutex_);
      ended_[i] = true;
    }
    scheduler->Ended(w);
    return true;
  }
  void Report(std::size_t index, LineWork*, bool started) override {
    if (!started) faults.push_back("line " + std::to_string(index) + " not started");
    reported.push_back(index);
  }

  std::vector<std::vector<std::vector<std::string>>> lines_;
  std::mutex mutex_;
  std::vector<bool> ended_;
};

// Random lines over a few short names, so that many overlap (the same line, one inside
// another, either way round, through either of two readings) and many do not.
TEST(SideBySide, no_line_starts_beside_an_earlier_line_it_overlaps) {
  const unsigned seed = 20261226;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const char* names[] = {"a", "b", "c", "A"};
  const auto path = [&] {
    std::vector<std::string> p(1 + random() % 3);
    for (auto& c : p) c = names[random() % 4];
    return p;
  };
  std::vector<std::vector<std::vector<std::string>>> lines(600);
  for (auto& l : lines) {
    l.push_back(path());
    if (random() % 5 == 0) l.push_back(path());  // a line read two ways
  }
  RecordingHooks hooks(lines);
  WorkerPool pool(6, /*caller_helps=*/false);
  LineScheduler scheduler(hooks, lines.size(), &pool, 40, std::stop_token{});
  hooks.scheduler = &scheduler;
  scheduler.Run();
  EXPECT_EQ(hooks.faults, std::vector<std::string>{});
  ASSERT_EQ(hooks.reported.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(hooks.reported[i], i);
}

using testing::TempTree;

PurgeOptions Jobs(unsigned jobs) {
  PurgeOptions options;
  options.jobs = jobs;
  return options;
}

std::vector<LineStatus> Statuses(const PurgeReport& r) {
  std::vector<LineStatus> out;
  for (const LineReport& l : r.lines) out.push_back(l.status);
  return out;
}

// A line inside an earlier one finds it gone; an earlier line inside a later one goes first;
// the same line twice finds itself gone the second time. At every count of threads.
TEST(SideBySide, overlapping_lines_give_the_one_line_at_a_time_report) {
  using S = LineStatus;
  struct Case {
    std::vector<std::string> lines;
    std::vector<LineStatus> want;
  };
  const Case cases[] = {
      {{"a", "a/b"}, {S::removed, S::missing}},
      {{"a/b", "a"}, {S::removed, S::removed}},
      {{"a", "a"}, {S::removed, S::missing}},
      {{"a/b", "c", "a\\b/", "a"}, {S::removed, S::removed, S::missing, S::removed}},
  };
  for (const unsigned jobs : {1u, 4u, 64u}) {
    for (const Case& c : cases) {
      TempTree t;
      t.Make({"a/b/f", "a/b/g/h", "a/x", "c/f"});
      const PurgeReport r =
          RunPurge(c.lines, TextEncoding::ansi, t.Text() + "/", nullptr, Jobs(jobs));
      EXPECT_EQ(Statuses(r), c.want) << c.lines[0] << " … at " << jobs << " jobs";
      EXPECT_FALSE(t.Exists("a"));
    }
  }
}

// A stop in the middle of a list of many small folders at 64 jobs: each line is removed (its
// folder gone), left by the stop (its folder there), or stopped (its folder untouched), and
// the lines not started are the stopped ones. The list is far longer than the lines a run
// holds in flight, so the stop, asked for at the hundredth report, finds lines not started.
TEST(SideBySide, a_stop_among_many_small_folders_leaves_every_status_true) {
  TempTree t;
  constexpr int kFolders = 3000;
  std::vector<std::string> lines, files;
  for (int i = 0; i < kFolders; ++i) {
    const std::string name = "d" + std::to_string(i);
    lines.push_back(name);
    files.push_back("base/" + name + "/f1");
    files.push_back("base/" + name + "/f2");
  }
  t.Make(files);
  std::stop_source stop;
  // 16 jobs take lines at most 2,048 (128 a job) ahead of the oldest unreported one: when the
  // stop comes, at the 100th report, the last 850 or so cannot have been taken, however fast
  // the machine, and so some lines are never reached.
  PurgeOptions options = Jobs(16);
  options.stop = stop.get_token();
  std::size_t reports = 0;
  std::vector<std::size_t> order;
  options.on_report = [&](const LineReport& line) {
    order.push_back(line.index);
    if (++reports == 100) stop.request_stop();
  };
  const PurgeReport r = RunPurge(lines, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
  ASSERT_EQ(r.lines.size(), static_cast<std::size_t>(kFolders));
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
  for (const LineReport& line : r.lines) {
    const std::string folder = "base/" + line.trimmed;
    switch (line.status) {
      case LineStatus::removed:
        EXPECT_FALSE(t.Exists(folder)) << line.trimmed;
        break;
      case LineStatus::left:
        EXPECT_EQ(line.reason, make_error_code(PurgeErrc::stopped)) << line.trimmed;
        EXPECT_TRUE(t.Exists(folder)) << line.trimmed;
        break;
      case LineStatus::stopped:
        EXPECT_TRUE(t.Exists(folder + "/f1") && t.Exists(folder + "/f2")) << line.trimmed;
        break;
      default:
        ADD_FAILURE() << line.trimmed << ": " << StatusWord(line.status);
    }
  }
  EXPECT_GE(r.Count(LineStatus::removed), 100u);
  EXPECT_GT(r.Count(LineStatus::stopped), 0u);
  EXPECT_EQ(r.Count(LineStatus::removed) + r.Count(LineStatus::left) + r.Count(LineStatus::stopped),
            static_cast<std::size_t>(kFolders));
}

// Reports are handed on in batches, each as soon as it is made: at one job the first line's
// batch comes before the second line is touched; at 16, with a stop among lines never taken
// into the window, every report is in a batch, and none holds more than 64.
TEST(SideBySide, reports_are_handed_on_in_small_batches_before_the_run_goes_on) {
  {
    TempTree t;
    t.Make({"base/a/f", "base/b/f"});
    PurgeOptions options = Jobs(1);
    std::vector<std::vector<std::string>> batches(1);
    bool b_there_at_first_batch = false;
    options.on_report = [&](const LineReport& line) { batches.back().push_back(line.trimmed); };
    options.on_report_batch = [&] {
      if (batches.size() == 1) b_there_at_first_batch = t.Exists("base/b/f");
      batches.emplace_back();
    };
    RunPurge({"a", "b"}, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
    EXPECT_TRUE(b_there_at_first_batch);
    EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {}}));
  }
  {
    TempTree t;
    constexpr int kFolders = 3000;
    std::vector<std::string> lines, files;
    for (int i = 0; i < kFolders; ++i) {
      lines.push_back("d" + std::to_string(i));
      files.push_back("base/d" + std::to_string(i) + "/f");
    }
    t.Make(files);
    std::stop_source stop;
    // As above: 16 jobs hold at most 2,048 lines, so a stop at the 100th report finds lines
    // never taken, which are reported together.
    PurgeOptions options = Jobs(16);
    options.stop = stop.get_token();
    std::size_t reports = 0, in_batch = 0, largest = 0, stopped = 0;
    options.on_report = [&](const LineReport& line) {
      ++in_batch;
      stopped += line.status == LineStatus::stopped;
      if (++reports == 100) stop.request_stop();
    };
    options.on_report_batch = [&] {
      largest = std::max(largest, in_batch);
      in_batch = 0;
    };
    RunPurge(lines, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
    EXPECT_EQ(reports, static_cast<std::size_t>(kFolders));
    EXPECT_EQ(in_batch, 0u);
    EXPECT_LE(largest, 64u);
    EXPECT_GT(stopped, 64u);
  }
}

}  // namespace
}  // namespace folderpurge
