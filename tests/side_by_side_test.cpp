// Lines run side by side: the report of overlapping lines is that of a run done one line at a
// time, and a stop among many small folders leaves every line's status true to the disk.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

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
  PurgeOptions options = Jobs(64);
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

}  // namespace
}  // namespace folderpurge
