// The file-system layer's contract, run against the backend of the build target.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>

#include "purge/errors.h"
#include "purge/fs.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;

// The file name this test program is built under.
#ifdef _WIN32
constexpr char kTestProgramName[] = "purge_tests.exe";
#else
constexpr char kTestProgramName[] = "purge_tests";
#endif

// An empty `rel` is meant for the tree's root. A failed open is recorded without ending the test,
// so the caller still gets the folder back and its next checks run on it.
fs::Folder Open(const TempTree& t, const std::string& rel = "") {
  std::error_code ec;
  fs::Folder f = fs::Folder::OpenPath(t.Text(rel), ec);
  EXPECT_FALSE(ec) << ec.message();
  return f;
}

TEST(FsContract, lists_every_entry_but_dot_and_dot_dot_with_its_kind) {
  TempTree t;
  t.Make({"sub/", ".hidden", "file"});
  fs::Folder f = Open(t);
  std::vector<std::pair<std::string, fs::Kind>> seen;
  fs::DirEntry e;
  std::error_code ec;
  // A false return ends the loop, whether the listing is done or a read failed; the check of `ec`
  // after the loop tells the two apart.
  while (f.ReadEntry(e, ec)) {
    fs::Kind kind = e.kind;
    // A file system may list a name without its type, so an unknown kind is settled by asking for
    // that one name.
    if (kind == fs::Kind::unknown) kind = f.KindOf(e.name, ec);
    seen.emplace_back(e.name, kind);
  }
  EXPECT_FALSE(ec);
  // Folders are listed in no fixed order. Sorting by name first puts ".hidden" ahead of "file", as
  // '.' comes before the letters.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, fs::Kind>> want = {
      {".hidden", fs::Kind::file}, {"file", fs::Kind::file}, {"sub", fs::Kind::directory}};
  EXPECT_EQ(seen, want);
}

TEST(FsContract, reports_missing_entries_as_not_found) {
  TempTree t;
  fs::Folder f = Open(t);
  std::error_code ec;
  // Only `ec` counts here; the kind returned beside an error is ignored.
  f.KindOf("nothing", ec);
  EXPECT_TRUE(IsNotFound(ec)) << ec.message();
  f.OpenChild("nothing", ec);
  EXPECT_TRUE(IsNotFound(ec)) << ec.message();
  // Removals return their error code instead of filling one in. An empty code converts to false,
  // so EXPECT_FALSE on such a call elsewhere means that it succeeded.
  EXPECT_TRUE(IsNotFound(f.RemoveEntry("nothing", fs::Kind::file)));
  EXPECT_TRUE(IsNotFound(f.RemoveFolder("nothing")));
  fs::Folder::OpenPath(t.Text("nothing"), ec);
  EXPECT_TRUE(IsNotFound(ec)) << ec.message();
}

// A folder opened for search only, by path or as a child, serves everything but a listing:
// what is named in it is looked at, opened, checked and removed, and its identity known.
TEST(FsContract, a_folder_opened_for_search_reaches_and_removes_what_is_named_in_it) {
  TempTree t;
  t.Make({"way/inner/f", "way/file", "way/empty/", "way/locked"});
  t.MakeReadOnly("way/locked");
  std::error_code ec;
  const fs::Folder top = fs::Folder::OpenPath(t.Text(), ec, fs::Access::search);
  ASSERT_FALSE(ec) << ec.message();
  const fs::Folder way = top.OpenChild("way", ec, fs::Access::search);
  ASSERT_FALSE(ec) << ec.message();
  const fs::FolderId id = way.Id(ec);
  EXPECT_FALSE(ec) << ec.message();
  // The same folder opened the default way must give an equal identity, so the identity can't
  // depend on the access asked for.
  EXPECT_EQ(id, Open(t, "way").Id(ec));
  EXPECT_EQ(way.KindOf("inner", ec), fs::Kind::directory);
  EXPECT_EQ(way.KindOf("file", ec), fs::Kind::file);
  fs::Folder inner = way.OpenChild("inner", ec);  // listed: opened for that
  ASSERT_FALSE(ec) << ec.message();
  fs::DirEntry e;
  EXPECT_TRUE(inner.ReadEntry(e, ec));
  EXPECT_EQ(e.name, "f");
  // Empties "inner", which RemoveFolder below could not remove otherwise.
  EXPECT_FALSE(inner.RemoveEntry("f", fs::Kind::file));
  inner.Close();
  // The check must leave "file" in place, or its real removal three lines down would fail.
  EXPECT_FALSE(way.CheckRemove("file", fs::Kind::file));
  EXPECT_EQ(way.CheckRemove("locked", fs::Kind::file), make_error_code(PurgeErrc::read_only_file));
  EXPECT_EQ(way.RemoveEntry("locked", fs::Kind::file), make_error_code(PurgeErrc::read_only_file));
  EXPECT_FALSE(way.RemoveEntry("file", fs::Kind::file));
  EXPECT_FALSE(way.RemoveFolder("inner"));
  EXPECT_FALSE(way.RemoveFolder("empty"));
  // "way" stays because the refused "locked" is still in it.
  EXPECT_EQ(t.List(), (std::vector<std::string>{"way", "way/locked"}));
}

// A folder removed through its parent while held open goes; one whose name is gone because
// it was moved away is said to be moved away, and stays where it went.
TEST(FsContract, removing_a_held_folder_tells_a_folder_moved_away_from_one_gone) {
  TempTree t;
  t.Make({"gone/", "moved/"});
  fs::Folder top = Open(t);
  std::error_code ec;
  fs::Folder gone = top.OpenChild("gone", ec);
  ASSERT_FALSE(ec) << ec.message();
  // The held folder is closed by the call, on success here and also when it reports a move below;
  // `gone` and `moved` can't be used afterwards.
  EXPECT_FALSE(top.RemoveHeldFolder("gone", gone));
  EXPECT_FALSE(gone.IsOpen());
  EXPECT_FALSE(t.Exists("gone"));
  fs::Folder moved = top.OpenChild("moved", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(moved.Unlinked());
  // The handle follows the folder and not its name: "moved" no longer resolves, yet the folder
  // still exists as "elsewhere". A plain not-found would wrongly suggest it was gone.
  testing::stdfs::rename(t.Path("moved"), t.Path("elsewhere"));
  EXPECT_EQ(top.RemoveHeldFolder("moved", moved), make_error_code(PurgeErrc::moved_away));
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(t.List(), (std::vector<std::string>{"elsewhere"}));
}

TEST(FsContract, refuses_to_delete_a_read_only_file) {
  TempTree t;
  t.Make({"locked", "open"});
  t.MakeReadOnly("locked");
  fs::Folder f = Open(t);
  // POSIX lets a file be unlinked whatever its own mode, since only the folder's permissions
  // count, so this refusal has to come from the layer itself.
  EXPECT_EQ(f.RemoveEntry("locked", fs::Kind::file), make_error_code(PurgeErrc::read_only_file));
  EXPECT_TRUE(t.Exists("locked"));
  EXPECT_FALSE(f.RemoveEntry("open", fs::Kind::file));
  EXPECT_FALSE(t.Exists("open"));
}

TEST(FsContract, checks_a_removal_without_making_it) {
  TempTree t;
  t.Make({"locked", "open", "sub/f"});
  t.MakeReadOnly("locked");
  fs::Folder f = Open(t);
  EXPECT_EQ(f.CheckRemove("locked", fs::Kind::file), make_error_code(PurgeErrc::read_only_file));
  EXPECT_FALSE(f.CheckRemove("open", fs::Kind::file));
  // "sub" still holds "f", yet the check passes: it does not foretell that a folder is too full to
  // remove.
  EXPECT_FALSE(f.CheckRemove("sub", fs::Kind::directory));
  EXPECT_TRUE(IsNotFound(f.CheckRemove("nothing", fs::Kind::file)));
  EXPECT_EQ(t.List(), (std::vector<std::string>{"locked", "open", "sub", "sub/f"}));
}

TEST(FsContract, removes_only_empty_folders) {
  TempTree t;
  t.Make({"full/x", "empty/"});
  fs::Folder f = Open(t);
  // Any error will do, as POSIX allows either ENOTEMPTY or EEXIST for a folder with entries.
  EXPECT_TRUE(f.RemoveFolder("full"));
  EXPECT_TRUE(t.Exists("full/x"));
  EXPECT_FALSE(f.RemoveFolder("empty"));
  EXPECT_FALSE(t.Exists("empty"));
}

TEST(FsContract, opens_children_and_parents_by_handle) {
  TempTree t;
  t.Make({"a/b/", "a/file"});
  fs::Folder root = Open(t);
  std::error_code ec;
  fs::Folder a = root.OpenChild("a", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::Folder b = a.OpenChild("b", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::Folder up = b.OpenParent(ec);
  ASSERT_FALSE(ec) << ec.message();
  // `up` and `a` are separate handles, so only their identities can show that they are one folder.
  EXPECT_EQ(up.Id(ec), a.Id(ec));
  EXPECT_FALSE(up.Id(ec) == b.Id(ec));
  EXPECT_FALSE(a.Id(ec).mount_root);
  a.OpenChild("file", ec);
  // Comparing with std::errc goes through the portable condition, so each backend may return its
  // own system code.
  EXPECT_EQ(ec, std::errc::not_a_directory) << ec.message();
}

TEST(FsContract, cuts_the_executable_path_after_its_last_separator) {
  std::error_code ec;
  const fs::ExecutablePath exe = fs::RunningExecutable(ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(exe.folder.empty());
  // The folder keeps its trailing separator, so a file name can be appended to it directly.
  EXPECT_TRUE(fs::IsSeparator(exe.folder.back())) << exe.folder;
  // Renaming the test program in the build breaks this check until kTestProgramName follows.
  EXPECT_EQ(exe.file_name, kTestProgramName);
  fs::Folder folder = fs::Folder::OpenPath(exe.folder, ec);
  ASSERT_FALSE(ec) << exe.folder;
  EXPECT_EQ(folder.KindOf(exe.file_name, ec), fs::Kind::file) << ec.message();
}

TEST(FsContract, reads_whole_files) {
  TempTree t;
  std::string big(300000, 'q');
  // A zero byte in the middle catches a reader that treats the content as a C string and would
  // stop at 123,456 of the 300,000 bytes.
  big[123456] = '\0';
  t.Make({"list.txt"}, big);
  std::string got;
  EXPECT_FALSE(fs::ReadWholeFile(t.Text("list.txt"), got));
  EXPECT_EQ(got, big);
  EXPECT_TRUE(IsNotFound(fs::ReadWholeFile(t.Text("none.txt"), got)));
}

TEST(FsContract, reads_only_regular_files_up_to_a_gibibyte) {
  TempTree t;
  t.Make({"folder/"});
  {
    std::ofstream big(t.Path("big.txt"), std::ios::binary);
    big.seekp(std::streamoff{1} << 30);  // sparse: 2^30 + 1 bytes, written in no time
    big.put('\n');
  }
  // Starts non-empty so that the last check proves a refused read leaves no old content behind for
  // a caller to take as the list.
  std::string got = "left over";
  // Refused as not a regular file on POSIX; Windows does not open a folder as a file.
  EXPECT_TRUE(fs::ReadWholeFile(t.Text("folder"), got));
  EXPECT_EQ(fs::ReadWholeFile(t.Text("big.txt"), got), make_error_code(PurgeErrc::list_too_large));
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace folderpurge
