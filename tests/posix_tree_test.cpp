// POSIX-only removal cases: symbolic links, names Windows cannot hold, a mount point inside
// the tree, and a tree far deeper than any path may be long, under a low descriptor limit.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "purge/remove_tree.h"
#include "purge/worker_pool.h"
#include "tests/child_run.h"
#include "tests/posix_chain.h"
#include "tests/posix_space.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::MakeChain;
using testing::StatBlocks;
using testing::TempTree;
using Paths = std::vector<std::string>;
namespace stdfs = std::filesystem;

TEST(PosixTree, keeps_link_targets_and_removes_the_links) {
  TempTree t;
  t.Make({"target/keep", "target/sub/keep2", "targetfile", "victim/f"});
  stdfs::create_directory_symlink(t.Path("target"), t.Path("victim/dirlink"));
  stdfs::create_symlink(t.Path("targetfile"), t.Path("victim/filelink"));
  stdfs::create_symlink(t.Path("nowhere"), t.Path("victim/dangling"));
  EXPECT_EQ(RemoveFolderTree(t.Text("victim"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::gone);
  EXPECT_EQ(t.List(),
            (Paths{"target", "target/keep", "target/sub", "target/sub/keep2", "targetfile"}));
}

TEST(PosixTree, named_folder_that_is_a_link_is_removed_as_a_link) {
  TempTree t;
  t.Make({"target/keep"});
  stdfs::create_directory_symlink(t.Path("target"), t.Path("victim"));
  for (const char* arg : {"victim", "victim/"}) {
    if (!t.Exists("victim")) stdfs::create_directory_symlink(t.Path("target"), t.Path("victim"));
    const TreeResult r = RemoveFolderTree(t.Text(arg), testing::TestRemoveOptions());
    EXPECT_EQ(r.outcome, TreeOutcome::gone) << arg;
    EXPECT_EQ(t.List(), (Paths{"target", "target/keep"})) << arg;
  }
}

TEST(PosixTree, purge_rejects_paths_through_links_and_removes_a_final_link_only) {
  TempTree t;
  t.Make({"base/real/", "outside/inner/keep"});
  stdfs::create_directory_symlink(t.Path("outside"), t.Path("base/through"));
  stdfs::create_directory_symlink(t.Path("outside/inner"), t.Path("base/real/last"));
  const PurgeReport r =
      RunPurge({"through/inner", "through\\inner", "real/last"}, TextEncoding::ansi,
               t.Text("base") + "/", nullptr, testing::TestPurgeOptions());
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].status, LineStatus::rejected);
  EXPECT_EQ(r.lines[0].reason, make_error_code(PurgeErrc::parent_is_link));
  EXPECT_EQ(r.lines[1].status, LineStatus::rejected);
  EXPECT_EQ(r.lines[2].status, LineStatus::removed);
  EXPECT_EQ(t.List(), (Paths{"base", "base/real", "base/through", "outside", "outside/inner",
                             "outside/inner/keep"}));
}

TEST(PosixTree, opening_a_link_as_a_folder_fails) {
  TempTree t;
  t.Make({"target/"});
  stdfs::create_directory_symlink(t.Path("target"), t.Path("link"));
  std::error_code ec;
  fs::Folder root = fs::Folder::OpenPath(t.Text(), ec);
  EXPECT_EQ(root.KindOf("link", ec), fs::Kind::link);
  root.OpenChild("link", ec);
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels) << ec.message();
}

TEST(PosixTree, deletes_names_that_only_look_like_dot_entries) {
  TempTree t;
  t.Make({"victim/ .", "victim/. ", "victim/...", "victim/.. x/", "victim/ ../f"});
  EXPECT_EQ(RemoveFolderTree(t.Text("victim"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::gone);
  EXPECT_FALSE(t.Exists("victim"));
}

TEST(PosixTree, fifos_and_sockets_inside_go_like_files) {
  TempTree t;
  t.Make({"victim/"});
  ASSERT_EQ(::mkfifo(t.Path("victim/fifo").c_str(), 0600), 0);
  EXPECT_EQ(RemoveFolderTree(t.Text("victim"), testing::TestRemoveOptions()).outcome,
            TreeOutcome::gone);
}

// Removal options for a child process: threads do not survive fork, so a child that is to
// walk in parallel makes its own pool.
struct ChildOptions {
  explicit ChildOptions(unsigned jobs = testing::TestJobs()) {
    if (jobs > 1) {
      pool.emplace(jobs);
      options.pool = &*pool;
    }
  }
  std::optional<WorkerPool> pool;
  RemoveOptions options;
};

// The reports of a dry run of `lines` in `base` and then of the real run, one line at a time:
// the preview must say what the run then does.
struct DryAndReal {
  PurgeReport dry;
  PurgeReport real;
};
DryAndReal RunDryThenReal(const std::vector<std::string>& lines, const std::string& base) {
  ChildOptions child;
  PurgeOptions options;
  options.jobs = 1;
  options.remove = child.options;
  options.dry_run = true;
  DryAndReal r;
  r.dry = RunPurge(lines, TextEncoding::ansi, base, nullptr, options);
  options.dry_run = false;
  r.real = RunPurge(lines, TextEncoding::ansi, base, nullptr, options);
  return r;
}

// Runs `body` in a child process and returns its exit status (or 128 + signal).
template <class F>
int InChild(F body) {
  const int status = testing::StartChild(body).Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The space a run frees is what the entries it removes take on the file system, as stat
// gives it: a sparse file its few blocks, not its length; a file with a second link outside
// the tree nothing (its data stays); links and folders what they take. The dry run says the
// same beforehand, and the run's total holds every line, also those it did not keep.
TEST(PosixTree, counts_the_space_it_frees_as_allocated_and_a_file_linked_elsewhere_not) {
  TempTree t;
  t.Make({"base/space/sub/deeper/"});
  auto write = [&](const std::string& rel, std::size_t size) {
    t.Make({rel}, std::string(size, 'x'));
  };
  write("base/space/one", 1);
  write("base/space/sub/five_thousand", 5000);
  write("base/space/sub/deeper/hundred_thousand", 100000);
  write("base/space/linked", 3000);
  write("base/other/f", 20000);
  // 8 MiB long, one byte written in its middle.
  {
    const int fd = ::open(t.Path("base/space/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, 4 << 20), 1);
    ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  ASSERT_EQ(::link(t.Path("base/space/linked").c_str(), t.Path("base/keep_link").c_str()), 0);
  stdfs::create_symlink("short", t.Path("base/space/short_link"));
  stdfs::create_symlink(std::string(200, 'y'), t.Path("base/space/sub/long_link"));
  // Everything the run removes but `linked`, whose data its other name keeps.
  const std::uint64_t space =
      StatBlocks(t, {"base/space", "base/space/one", "base/space/sparse", "base/space/short_link",
                     "base/space/sub", "base/space/sub/five_thousand", "base/space/sub/long_link",
                     "base/space/sub/deeper", "base/space/sub/deeper/hundred_thousand"});
  const std::uint64_t other = StatBlocks(t, {"base/other", "base/other/f"});
  ASSERT_GE(space, 105001u);
  ASSERT_LT(space, 8u << 20) << "the sparse file is not sparse here";
  ASSERT_GT(StatBlocks(t, {"base/space/linked"}), 0u);

  const std::vector<std::string> lines = {"space", "none", "other"};
  const auto [dry, real] = RunDryThenReal(lines, t.Text("base") + "/");
  ASSERT_EQ(real.lines.size(), 3u);
  ASSERT_EQ(dry.lines.size(), 3u);
  EXPECT_EQ(real.lines[0].status, LineStatus::removed);
  EXPECT_EQ(real.lines[0].removed, 10u);
  EXPECT_EQ(dry.lines[0].freed, space);
  EXPECT_EQ(real.lines[0].freed, space);
  EXPECT_EQ(real.lines[1].freed, 0u);
  EXPECT_EQ(dry.lines[2].freed, other);
  EXPECT_EQ(real.lines[2].freed, other);
  EXPECT_EQ(dry.freed, space + other);
  EXPECT_EQ(real.freed, space + other);
  EXPECT_EQ(t.List(), (Paths{"base", "base/keep_link"}));

  // The lines a run does not keep count as well, on every thread.
  t.Make({"base/space/a/b/f", "base/other/f"}, std::string(9000, 'z'));
  const std::uint64_t again = StatBlocks(t, {"base/space", "base/space/a", "base/space/a/b",
                                             "base/space/a/b/f", "base/other", "base/other/f"});
  PurgeOptions options = testing::TestPurgeOptions();
  options.keep = KeptLines::none;
  const PurgeReport unkept =
      RunPurge(lines, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
  EXPECT_TRUE(unkept.lines.empty());
  EXPECT_EQ(unkept.freed, again);
}

TEST(PosixTree, removes_a_tree_ten_thousand_levels_deep_within_64_descriptors) {
  TempTree t;
  t.Make({"victim/"});
  MakeChain(t.Path("victim"), 10000);
  const int status = InChild([&] {
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    const TreeResult r = RemoveFolderTree(t.Text("victim"));  // the plain walk
    if (r.outcome != TreeOutcome::gone) return 1;
    return r.removed == 10001 + 10 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(t.Exists("victim"));
}

// The run's handle budget, not the number of threads, bounds the open folders: deep chains
// beside many files, walked by 15 and by 64 threads, within 64 descriptors in all.
TEST(PosixTree, many_jobs_remove_deep_chains_and_files_within_64_descriptors) {
  if (testing::TestJobs() > 1) GTEST_SKIP() << "makes its own pools; runs in the plain pass";
  for (const unsigned jobs : {15u, 64u}) {
    TempTree t;
    std::vector<std::string> files;
    for (int i = 0; i < 3000; ++i)
      files.push_back("victim/w" + std::to_string(i % 30) + "/f" + std::to_string(i));
    t.Make(files);
    for (int i = 0; i < 30; ++i) MakeChain(t.Path("victim/w" + std::to_string(i)), 1000);
    const int status = InChild([&] {
      const rlimit limit{64, 64};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
      ChildOptions child(jobs);
      const TreeResult r = RemoveFolderTree(t.Text("victim"), child.options);
      if (r.outcome != TreeOutcome::gone) {
        std::fprintf(stderr, "left %llu: %s at %s\n", (unsigned long long)r.left,
                     r.first_error.message().c_str(), r.first_error_path.c_str());
        return 1;
      }
      // 3,000 files; 30 chains of 1,000 folders and a file; 30 folders and the named one.
      return r.removed == 3000 + 30 * (1000 + 1) + 30 + 1 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << jobs << " jobs";
    EXPECT_FALSE(t.Exists("victim")) << jobs << " jobs";
  }
}

TEST(PosixTree, a_deep_tree_with_a_read_only_file_at_the_bottom_keeps_the_chain) {
  TempTree t;
  t.Make({"victim/"});
  MakeChain(t.Path("victim"), 300);
  stdfs::path bottom = t.Path("victim");
  for (int i = 0; i < 300; ++i) bottom /= "d";
  {
    const int fd = ::open(bottom.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ::close(::openat(fd, "locked", O_CREAT | O_WRONLY, 0444));
    ::close(fd);
  }
  RemoveOptions options = testing::TestRemoveOptions();
  options.max_open_folders = 4;  // closes and reopens levels all along the way
  const TreeResult r = RemoveFolderTree(t.Text("victim"), options);
  EXPECT_EQ(r.outcome, TreeOutcome::left);
  EXPECT_EQ(r.left, 302u);  // the file, 300 folders, the named folder
  EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::read_only_file));
  EXPECT_TRUE(stdfs::exists(bottom / "locked"));
}

// A mount root is never entered: inside a named folder, as the named folder itself, and on a
// line's path; a bind mount of the same file system as well as a tmpfs.
TEST(PosixTree, never_enters_a_mount_root_wherever_it_is) {
  struct Case {
    const char* mount_at;  // beneath base/
    const char* line;
    const char* reason_path;
  } const cases[] = {
      {"victim/mnt", "victim", "victim/mnt"},
      {"victim", "victim", "victim"},
      {"p", "p/victim", ""},
  };
  for (const bool bind : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(bind ? "bind " : "tmpfs ") + c.mount_at;
      TempTree t;
      t.Make({"base/victim/f", "base/victim/mnt/", "base/p/victim/", "outside/keep"});
      // A private mount namespace keeps the mount invisible to the rest of the machine.
      const int status = InChild([&] {
        if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0) return 77;
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        const std::string mnt = t.Text("base/") + c.mount_at;
        const int m =
            bind ? ::mount(t.Text("outside").c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr)
                 : ::mount("fp-test", mnt.c_str(), "tmpfs", 0, nullptr);
        if (m != 0) return 77;
        // A tmpfs is storage in memory: the run's default jobs follow from it.
        std::error_code ec;
        if (!bind && fs::Folder::OpenPath(mnt, ec).StorageKind() != fs::Storage::memory) return 6;
        // What is mounted holds a file, and a folder for the line on the path.
        ::mkdir((mnt + "/victim").c_str(), 0755);
        ::close(::open((mnt + "/inside").c_str(), O_CREAT | O_WRONLY, 0644));
        const auto [dry, r] = RunDryThenReal({c.line}, t.Text("base") + "/");
        // The preview says the same.
        if (r.lines.size() != 1 || dry.lines.size() != 1 ||
            DescribeReason(dry.lines[0]) != DescribeReason(r.lines[0]))
          return 5;
        const bool inside_kept = ::access((mnt + "/inside").c_str(), F_OK) == 0 &&
                                 ::access((mnt + "/victim").c_str(), F_OK) == 0;
        ::umount(mnt.c_str());
        if (r.lines.size() != 1 || !inside_kept) return 1;
        const LineReport& line = r.lines[0];
        if (line.status != LineStatus::left) return 2;
        if (line.reason != make_error_code(PurgeErrc::other_file_system)) return 3;
        return line.reason_path == c.reason_path ? 0 : 4;
      });
      if (status == 77) GTEST_SKIP() << "no private mount namespace here: cannot mount";
      EXPECT_EQ(status, 0) << what;
      // The tmpfs took its files with it; the bind mount's are those of "outside".
      if (bind) {
        EXPECT_TRUE(t.Exists("outside/keep")) << what;
        EXPECT_TRUE(t.Exists("outside/inside")) << what;
      }
      // Beside a mount inside the tree the rest goes; a mounted named folder is untouched.
      EXPECT_EQ(t.Exists("base/victim/f"), std::string(c.mount_at) != "victim/mnt") << what;
      EXPECT_TRUE(t.Exists("base/victim/mnt")) << what;
    }
  }
}

TEST(PosixTree, a_line_that_runs_out_of_memory_is_reported_and_the_run_goes_on) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves, and "
                  "ends the process on a failed allocation instead of throwing";
#endif
  TempTree t;
  t.Make({"base/after/f"});
  const std::string base = t.Text("base") + "/";
  const int status = InChild([&] {
    constexpr std::size_t kLine = std::size_t{256} << 20;
    const std::vector<std::string> lines = {std::string(kLine, 'a'), "after"};
    // Room for the list and a little more, not for the copies the line's removal makes.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages == 0) return 77;
    const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + kLine / 2;
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 77;
    PurgeOptions options;
    options.jobs = 1;
    const PurgeReport r = RunPurge(lines, TextEncoding::ansi, base, nullptr, options);
    if (r.lines.size() != 2) return 1;
    if (r.lines[0].status != LineStatus::left ||
        r.lines[0].reason != make_error_code(PurgeErrc::internal_error))
      return 2;
    return r.lines[1].status == LineStatus::removed ? 0 : 3;
  });
  if (status == 77) GTEST_SKIP() << "cannot limit the address space here";
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(t.Exists("base/after"));
}

TEST(PosixTree, an_unreadable_folder_stays_and_is_reported) {
  TempTree t;
  t.Make({"victim/closed/f", "victim/g"});
  ::chmod(t.Path("victim").c_str(), 0777);
  ::chmod(t.Path("victim/closed").c_str(), 0);
  // Root reads every folder: drop privileges in a child to meet a real refusal.
  const int status = InChild([&] {
    if (::geteuid() == 0) {
      ::chown(t.Path("victim").c_str(), 65534, 65534);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 77;
    }
    ChildOptions child;
    const TreeResult r = RemoveFolderTree(t.Text("victim"), child.options);
    if (r.outcome != TreeOutcome::left) return 1;
    return r.first_error == std::errc::permission_denied ? 0 : 2;
  });
  ::chmod(t.Path("victim/closed").c_str(), 0755);
  if (status == 77) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.List(), (Paths{"victim", "victim/closed", "victim/closed/f"}));
}

// As a user who may not list or change some folders, a dry run says what a real run then does.
TEST(PosixTree, a_dry_run_as_a_user_predicts_the_real_report) {
  TempTree t;
  t.Make({"base/closed/f", "base/fixed/f", "base/mixed/ok/f", "base/mixed/ro", "base/fine/a/b/",
          "base/sticky/theirs", "base/sticky/mine", "base/sticky/in/f"});
  t.MakeReadOnly("base/mixed/ro");
  for (const char* rel :
       {"base", "base/mixed", "base/mixed/ok", "base/mixed/ok/f", "base/mixed/ro", "base/fine",
        "base/fine/a", "base/fine/a/b", "base/sticky/mine", "base/sticky/in", "base/sticky/in/f"})
    ::chown(t.Path(rel).c_str(), 65534, 65534);
  ::chmod(t.Path("base/closed").c_str(), 0);
  ::chmod(t.Path("base/fixed").c_str(), 0555);
  // Another owner's sticky folder, open to all (the /tmp layout): only our own entries go.
  ::chmod(t.Path("base/sticky").c_str(), 01777);
  const std::vector<std::string> lines = {"closed", "fixed", "mixed", "fine", "sticky"};
  const int status = InChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 77;
    if (::geteuid() == 0) return 77;
    const auto [dry, real] = RunDryThenReal(lines, t.Text("base") + "/");
    if (dry.lines.size() != 5 || real.lines.size() != 5) return 1;
    const char* const want[] = {"1 entry left: Permission denied (closed)",
                                "2 entries left: Permission denied (fixed/f)",
                                "2 entries left: read-only file (mixed/ro)", "",
                                "2 entries left: Operation not permitted (sticky/theirs)"};
    for (std::size_t i = 0; i < 5; ++i) {
      if (DescribeReason(real.lines[i]) != want[i]) return 10 + static_cast<int>(i);
      if (dry.lines[i].status != real.lines[i].status ||
          DescribeReason(dry.lines[i]) != DescribeReason(real.lines[i]) ||
          dry.lines[i].removed != real.lines[i].removed ||
          dry.lines[i].freed != real.lines[i].freed)
        return 20 + static_cast<int>(i);
    }
    return real.lines[3].status == LineStatus::removed ? 0 : 2;
  });
  ::chmod(t.Path("base/closed").c_str(), 0755);
  if (status == 77) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.List(), (Paths{"base", "base/closed", "base/closed/f", "base/fixed", "base/fixed/f",
                             "base/mixed", "base/mixed/ro", "base/sticky", "base/sticky/theirs"}));
}

// Few descriptors: a process left with just the two a walk needs (the folder at hand and the
// one it opens, beside the base folder) removes a tree of 30 folders and a chain, closing
// levels and reopening them through ".."; with one, it cannot, and says so at once: with no
// other thread's handles to wait for, a refused open is no reason to wait.
TEST(PosixTree, a_walk_short_of_descriptors_works_with_two_and_never_waits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "UndefinedBehaviorSanitizer checks an object's type through a pipe of its "
                  "own, which a process out of descriptors cannot make: it reports a false fault";
#endif
  for (const int spare : {2, 1}) {
    TempTree t;
    std::vector<std::string> rels;
    for (int i = 0; i < 30; ++i) rels.push_back("base/victim/d" + std::to_string(i) + "/f");
    t.Make(rels);
    MakeChain(t.Path("base/victim/d0"), 20);
    const testing::ChildEnd end = testing::RunInChild(std::chrono::seconds(60), [&] {
      // The lowest free descriptor, then room for the base folder and `spare` more.
      const int probe = ::open("/", O_RDONLY | O_CLOEXEC);
      if (probe < 0) return 3;
      ::close(probe);
      for (int fd = probe + 1; fd < 1024; ++fd) ::close(fd);
      const rlim_t room = static_cast<rlim_t>(probe + 1 + spare);
      const rlimit limit{room, room};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
      ChildOptions child;
      PurgeOptions options;
      options.jobs = 1;
      options.remove = child.options;
      const PurgeReport r =
          RunPurge({"victim"}, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
      if (r.lines.size() != 1) return 1;
      if (spare == 2) return r.lines[0].status == LineStatus::removed ? 0 : 2;
      return r.lines[0].status == LineStatus::left &&
                     r.lines[0].reason == std::errc::too_many_files_open
                 ? 0
                 : 4;
    });
    EXPECT_TRUE(!end.hung && !end.signal && end.code == 0) << spare << ": " << end.Describe();
    EXPECT_EQ(t.Exists("base/victim"), spare < 2) << spare;
  }
}

// Sets inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL) on paths for as long as it lives, so the
// tree can be removed afterwards. Ok() is false where the file system does not keep them.
class InodeFlags {
 public:
  InodeFlags() = default;
  InodeFlags(const InodeFlags&) = delete;
  InodeFlags& operator=(const InodeFlags&) = delete;
  ~InodeFlags() {
    for (const auto& [path, flag] : set_) Change(path, flag, false);
  }
  bool Set(const std::string& path, int flag) {
    if (!Change(path, flag, true)) return false;
    set_.emplace_back(path, flag);
    return true;
  }

 private:
  static bool Change(const std::string& path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::vector<std::pair<std::string, int>> set_;
};

// The dry run against the real run where the kernel refuses what the modes allow: immutable
// and append-only files and folders, and a file with another bind-mounted over it. The dry
// run says, line for line, what the real run then says.
TEST(PosixTree, a_dry_run_predicts_the_kernels_refusals_of_flags_and_mounts) {
  TempTree t;
  t.Make({"base/i/sub/f", "base/i/ok", "base/a/f", "base/ad/f", "base/id/", "base/m/f", "base/m/ok",
          "outside/file"});
  InodeFlags flags;
  if (!flags.Set(t.Text("base/i/sub/f"), FS_IMMUTABLE_FL) ||
      !flags.Set(t.Text("base/a/f"), FS_APPEND_FL) || !flags.Set(t.Text("base/ad"), FS_APPEND_FL) ||
      !flags.Set(t.Text("base/id"), FS_IMMUTABLE_FL))
    GTEST_SKIP() << "the file system under " << t.Text()
                 << " keeps no immutable or append-only flag (or we may not set them): "
                    "set TMPDIR to an ext4 or a recent tmpfs";
  const std::vector<std::string> lines = {"i", "a", "ad", "id", "m"};
  // In a private mount namespace, for the bind mount of a file over base/m/f.
  const int status = InChild([&] {
    bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(t.Text("outside/file").c_str(), t.Text("base/m/f").c_str(), nullptr,
                           MS_BIND, nullptr) == 0;
    const auto [dry, real] = RunDryThenReal(lines, t.Text("base") + "/");
    if (mounted) ::umount(t.Text("base/m/f").c_str());
    if (dry.lines.size() != lines.size() || real.lines.size() != lines.size()) return 1;
    const char* const want[] = {"3 entries left: Operation not permitted (i/sub/f)",
                                "2 entries left: Operation not permitted (a/f)",
                                "2 entries left: Operation not permitted (ad/f)",
                                "1 entry left: Operation not permitted (id)",
                                "2 entries left: Device or resource busy (m/f)"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 4 && !mounted) continue;
      const std::string got = DescribeReason(real.lines[i]);
      if (got != want[i]) {
        std::fprintf(stderr, "real %s: %s\n", lines[i].c_str(), got.c_str());
        return 10 + static_cast<int>(i);
      }
      if (dry.lines[i].status != real.lines[i].status || DescribeReason(dry.lines[i]) != got ||
          dry.lines[i].removed != real.lines[i].removed ||
          dry.lines[i].freed != real.lines[i].freed) {
        std::fprintf(stderr, "dry %s: %s\n", lines[i].c_str(),
                     DescribeReason(dry.lines[i]).c_str());
        return 20 + static_cast<int>(i);
      }
    }
    return mounted ? 0 : 77;
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace here: the bind mount untried";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.List(),
            (Paths{"base", "base/a", "base/a/f", "base/ad", "base/ad/f", "base/i", "base/i/sub",
                   "base/i/sub/f", "base/id", "base/m", "base/m/f", "outside", "outside/file"}));
}

}  // namespace
}  // namespace folderpurge
