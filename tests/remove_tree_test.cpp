// RemoveFolderTree on real trees: what goes, what stays, and what it says about it.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace folderpurge
