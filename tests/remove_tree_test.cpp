// RemoveFolderTree on real trees: what goes, what stays, and what it says about it.
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

#include "purge/errors.h"
#include "purge/remove_tree.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;
using Paths = std::vector<std::string>;

TEST(RemoveFolderTree, removes_a_nested_tree_and_counts_it) {
  TempTree t;
  t.Make(
      {"victim/a/b/c/", "victim/a/f1", "victim/a/b/f2", "victim/x/", "victim/.hidden", "keep/f"});
  const TreeResult r = RemoveFolderTree(t.Text("victim"), testing::TestRemoveOptions());
  EXPECT_EQ(r.outcome, TreeOutcome::gone);
  EXPECT_EQ(r.removed, 8u);  // 3 files, 5 folders
  EXPECT_EQ(r.left, 0u);
  EXPECT_EQ(t.List(), (Paths{"keep", "keep/f"}));
}

TEST(RemoveFolderTree, accepts_a_trailing_separator) {
  TempTree t;
  t.Make({"victim/f"});
  EXPECT_EQ(RemoveFolderTree(t.Text("victim/"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::gone);
  EXPECT_FALSE(t.Exists("victim"));
}

TEST(RemoveFolderTree, leaves_missing_folders_and_files_alone) {
  TempTree t;
  t.Make({"afile"});
  EXPECT_EQ(RemoveFolderTree(t.Text("nothing"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::not_there);
  EXPECT_EQ(RemoveFolderTree(t.Text("afile"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::not_a_folder);
  EXPECT_EQ(RemoveFolderTree(t.Text("afile/"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::not_a_folder);
  EXPECT_TRUE(t.Exists("afile"));
}

TEST(RemoveFolderTree, keeps_read_only_file_with_its_folders_while_siblings_go) {
  TempTree t;
  t.Make({"victim/top", "victim/sub/deep/locked", "victim/sub/deep/open", "victim/sub/other/f",
          "victim/sub/side"});
  t.MakeReadOnly("victim/sub/deep/locked");
  const TreeResult r = RemoveFolderTree(t.Text("victim"), testing::TestRemoveOptions());
  EXPECT_EQ(r.outcome, TreeOutcome::left);
  EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::read_only_file));
  EXPECT_EQ(r.first_error_path, "victim/sub/deep/locked");
  EXPECT_EQ(r.left, 4u);  // the file and the three folders above it
  EXPECT_EQ(t.List(), (Paths{"victim", "victim/sub", "victim/sub/deep", "victim/sub/deep/locked"}));
}

TEST(RemoveFolderTree, walks_a_wide_folder_in_one_pass) {
  TempTree t;
  std::vector<std::string> files;
  for (int i = 0; i < 3000; ++i)
    files.push_back("victim/d" + std::to_string(i % 7) + "/f" + std::to_string(i));
  t.Make(files);
  std::atomic<std::uint64_t> counter{0};
  RemoveOptions options = testing::TestRemoveOptions();
  options.removed_counter = &counter;
  const TreeResult r = RemoveFolderTree(t.Text("victim"), options);
  EXPECT_EQ(r.outcome, TreeOutcome::gone);
  EXPECT_EQ(r.removed, 3008u);
  EXPECT_EQ(counter.load(), 3008u);
}

TEST(RemoveFolderTree, names_the_refusal_whose_path_sorts_first) {
  // Made in an order unlike the sorted one, so that neither the listing order nor the first
  // thread to get there decides.
  TempTree t;
  t.Make({"victim/ro", "victim/m/ro", "victim/a/ro", "victim/B/ro", "victim/a/free", "victim/c/f"});
  for (const char* ro : {"victim/ro", "victim/m/ro", "victim/a/ro", "victim/B/ro"})
    t.MakeReadOnly(ro);
  for (bool dry_run : {true, false}) {
    RemoveOptions options = testing::TestRemoveOptions();
    options.dry_run = dry_run;
    const TreeResult r = RemoveFolderTree(t.Text("victim"), options);
    EXPECT_EQ(r.outcome, TreeOutcome::left) << dry_run;
    EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::read_only_file)) << dry_run;
    EXPECT_EQ(r.first_error_path, "victim/B/ro") << dry_run;
    EXPECT_EQ(r.left, 8u) << dry_run;     // four files, their three folders, the named one
    EXPECT_EQ(r.removed, 3u) << dry_run;  // a/free, c/f, c
  }
  EXPECT_EQ(t.List(), (Paths{"victim", "victim/B", "victim/B/ro", "victim/a", "victim/a/ro",
                             "victim/m", "victim/m/ro", "victim/ro"}));
}

// A stop requested before the walk: nothing goes, and the line says what stays only with a
// true count ("stopped; N entries left" with N all that stays, or "stopped" alone), never a
// count smaller than what stays. A stop during the walk is tried with the walk held at a
// known point, in fault_injection_test.cpp.
TEST(RemoveFolderTree, a_stop_before_the_walk_removes_nothing_and_never_counts_less_than_stays) {
  TempTree t;
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i)
    files.push_back("base/victim/d" + std::to_string(i % 8) + "/e" + std::to_string(i % 3) + "/f" +
                    std::to_string(i));
  t.Make(files);
  const std::vector<std::string> before = t.List();
  std::stop_source stop;
  stop.request_stop();
  std::atomic<std::uint64_t> counter{0};
  RemoveOptions options = testing::TestRemoveOptions();
  options.removed_counter = &counter;
  options.stop = stop.get_token();
  const TreeResult r = RemoveFolderTree(t.Text("base/victim"), options);
  ASSERT_EQ(r.outcome, TreeOutcome::left);
  EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::stopped));
  EXPECT_EQ(r.removed, 0u);
  EXPECT_EQ(counter.load(), 0u);
  EXPECT_EQ(t.List(), before);
  const std::string text = testing::LeftReason(r);
  if (r.left_counted) {
    EXPECT_EQ(r.left, 433u);  // 400 files, 24 folders and 8 above them, the named folder
    EXPECT_EQ(text, "stopped; 433 entries left");
  } else {
    EXPECT_EQ(text, "stopped");
  }
}

}  // namespace
}  // namespace folderpurge
