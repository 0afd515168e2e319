// folderpurge-cli run as a real process: its lines, its summary and its exit status.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;
using Paths = std::vector<std::string>;

struct Result {
  int status;
  std::string out, err;
};

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Result RunCli(const TempTree& t, const std::string& args) {
  const std::string out = t.Text("cli.out"), err = t.Text("cli.err");
  const std::string cmd =
      std::string(FOLDERPURGE_CLI) + " " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(cmd.c_str());
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

TEST(Cli, prints_a_status_per_line_and_fails_when_any_line_is_not_done) {
  TempTree t;
  t.Make({"base/gone/f", "base/stuck/locked", "base/afile"});
  t.MakeReadOnly("base/stuck/locked");
  t.Make({"list.txt"}, "gone\r\n\r\n  missing \r\nstuck\r\nafile\r\n..\\x\r\n");
  const Result r = RunCli(t, "--base '" + t.Text("base") + "' '" + t.Text("list.txt") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "removed\tgone\n"
            "missing\tmissing\n"
            "left\tstuck\t2 entries left: read-only file (stuck/locked)\n"
            "not-a-folder\tafile\n"
            "rejected\t..\\x\tpath contains '..'\n");
  EXPECT_NE(r.err.find("5 lines: 1 removed, 1 missing, 1 left, 1 not a folder, 1 rejected"),
            std::string::npos)
      << r.err;
}

TEST(Cli, succeeds_when_every_line_is_removed_or_missing) {
  TempTree t;
  t.Make({"base/a/b/c", "base/keep/", "list.txt"});
  t.Make({"list.txt"}, "a\nnever\n");
  const Result r = RunCli(t, "--base=" + t.Text("base") + " " + t.Text("list.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed\ta\nmissing\tnever\n");
  EXPECT_EQ(t.List(), (Paths{"base", "base/keep", "list.txt"}));
}

TEST(Cli, dry_run_deletes_nothing) {
  TempTree t;
  t.Make({"base/a/f", "list.txt"});
  t.Make({"list.txt"}, "a\nnone\n");
  const Result r = RunCli(t, "--dry-run --base " + t.Text("base") + " " + t.Text("list.txt"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "would-remove\ta\nmissing\tnone\n");
  EXPECT_TRUE(t.Exists("base/a/f"));
}

TEST(Cli, names_are_relative_to_the_program_folder_by_default) {
  TempTree t;
  t.Make({"prog/victim/f", "prog/list.txt"});
  t.Make({"prog/list.txt"}, "victim\n");
  std::filesystem::copy_file(FOLDERPURGE_CLI, t.Path("prog/folderpurge-cli"));
  std::filesystem::permissions(t.Path("prog/folderpurge-cli"), std::filesystem::perms::owner_all);
  const std::string cmd =
      t.Text("prog/folderpurge-cli") + " " + t.Text("prog/list.txt") + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(t.Exists("prog/victim"));
}

TEST(Cli, usage_errors_and_unreadable_lists_exit_2_and_delete_nothing) {
  TempTree t;
  t.Make({"base/a/", "list.txt"});
  t.Make({"list.txt"}, "a\n");
  const std::string base = " --base " + t.Text("base");
  for (const std::string& args :
       {std::string(""), "--bogus " + t.Text("list.txt"), base + " " + t.Text("none.txt"),
        base + " " + t.Text("base"), std::string("--base"),
        t.Text("list.txt") + " " + t.Text("list.txt"),
        "--base " + t.Text("nobase") + " " + t.Text("list.txt")}) {
    const Result r = RunCli(t, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_FALSE(r.err.empty()) << args;
  }
  EXPECT_TRUE(t.Exists("base/a"));
  EXPECT_EQ(RunCli(t, "--help").status, 0);
}

// Only a regular file of at most 1 GiB is read as the list: a fifo with no writer, a device
// that never ends, or a folder is refused at once, without waiting or filling the memory.
TEST(Cli, refuses_lists_that_are_not_regular_files_or_too_large) {
  TempTree t;
  t.Make({"base/a/"});
  ASSERT_EQ(::mkfifo(t.Text("fifo").c_str(), 0600), 0);
  {
    std::ofstream big(t.Path("big.txt"), std::ios::binary);
    big.seekp(std::streamoff{1} << 30);  // sparse: 2^30 + 1 bytes on disk in no time
    big.put('\n');
  }
  const struct {
    std::string list, message;
  } cases[] = {
      {t.Text("fifo"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {t.Text("base"), "not a regular file"},
      {t.Text("big.txt"), "list file too large"},
  };
  for (const auto& c : cases) {
    const Result r = RunCli(t, "--base " + t.Text("base") + " " + c.list);
    EXPECT_EQ(r.status, 2) << c.list;
    EXPECT_EQ(r.out, "") << c.list;
    EXPECT_EQ(r.err, "folderpurge-cli: cannot read " + c.list + ": " + c.message + "\n");
  }
  EXPECT_TRUE(t.Exists("base/a"));
}

}  // namespace
}  // namespace folderpurge
