// A link swapped in during the removal of a big tree: another process keeps exchanging a
// folder (one inside the tree, the named folder, or a folder on the line's path) with a link
// to a folder outside the base, and back, with renameat2(RENAME_EXCHANGE), while the run
// removes the tree with one job and with four. Whatever the timing, the outside folder
// never changes.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "purge/purge_run.h"
#include "tests/child_run.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;

// Everything in `folder` as "path mode identity size content" lines, read without following
// links: what a deletion can change. No folder's size: a tmpfs folder's changes as it is used.
std::string Manifest(const std::filesystem::path& folder) {
  std::ostringstream out;
  std::vector<std::string> rows;
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    std::string row =
        it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
    if (!S_ISDIR(st.st_mode)) row += " " + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      row += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  for (const auto& r : rows) out << r << '\n';
  return out.str();
}

// Swaps `a` and `b` until killed; exits at once if they cannot be swapped at all.
testing::ChildGroup StartSwapper(const std::string& a, const std::string& b) {
  return testing::StartChild([&] {
    for (;;) {
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0 &&
          errno == EINVAL)
        return 3;
    }
  });
}

struct SwapCase {
  const char* name;
  const char* line;     // the list line
  const char* swapped;  // the folder exchanged with the link, below base/
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class LinkSwap : public ::testing::TestWithParam<std::tuple<SwapCase, unsigned>> {};

TEST_P(LinkSwap, the_outside_folder_never_changes) {
  const auto& [swap, jobs] = GetParam();
  // Runs per case: six cases make the two hundred runs of a test pass.
  const int runs =
      std::getenv("FOLDERPURGE_RACE_RUNS") ? std::atoi(std::getenv("FOLDERPURGE_RACE_RUNS")) : 34;
  int removed = 0, left = 0, other = 0;
  for (int run = 0; run < runs; ++run) {
    TempTree t;
    std::vector<std::string> paths = {"outside/keep", "outside/sub/deeper/keep2", "outside/sub/f"};
    for (int d = 0; d < 12; ++d)
      for (int f = 0; f < 100; ++f)
        paths.push_back("base/path/victim/d" + std::to_string(d) + "/f" + std::to_string(f));
    paths.push_back("base/path/victim/d5/inner/deep/f");
    t.Make(paths);
    std::filesystem::create_directory_symlink(t.Path("outside"), t.Path("base/link"));
    const std::string before = Manifest(t.Path("outside"));
    // Killed with its group however the run ends, an exception included.
    testing::ChildGroup swapper =
        StartSwapper(t.Text(std::string("base/") + swap.swapped), t.Text("base/link"));
    PurgeOptions options;
    options.jobs = jobs;
    const PurgeReport report =
        RunPurge({swap.line}, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
    const int status = swapper.Kill();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the swapper could not swap";
    ASSERT_EQ(report.lines.size(), 1u);
    removed += report.lines[0].status == LineStatus::removed;
    left += report.lines[0].status == LineStatus::left;
    other +=
        report.lines[0].status != LineStatus::removed && report.lines[0].status != LineStatus::left;
    ASSERT_EQ(Manifest(t.Path("outside")), before)
        << swap.name << ", " << jobs << " job(s), run " << run << ": "
        << StatusWord(report.lines[0].status) << " " << DescribeReason(report.lines[0]);
  }
  std::printf("%d runs: %d removed, %d left, %d otherwise\n", runs, removed, left, other);
}

const SwapCase kCases[] = {
    {"inside", "path/victim", "path/victim/d5"},
    {"named", "path/victim", "path/victim"},
    {"on_the_path", "path/victim", "path"},
};

INSTANTIATE_TEST_SUITE_P(Swaps, LinkSwap,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(1u, 4u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_jobs" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace folderpurge
