// POSIX-only removal cases: symbolic links, names Windows cannot hold, a mount point inside
// the tree, and a tree far deeper than any path may be long, under a low descriptor limit.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "purge/remove_tree.h"
#include "purge/worker_pool.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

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
      pool.emplace(jobs, 0);
      options.pool = &*pool;
    }
  }
  std::optional<WorkerPool> pool;
  RemoveOptions options;
};

// Runs `body` in a child process and returns its exit status (or 128 + signal).
template <class F>
int InChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Builds a chain of `depth` folders named "d" below `top`, through descriptors, since its
// path is far longer than any path call accepts.
void MakeChain(const stdfs::path& top, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    if (i % 1000 == 0) ::close(::openat(fd, "f", O_CREAT | O_WRONLY, 0644));
    const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0);
    ::close(fd);
    fd = child;
  }
  ::close(fd);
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

TEST(PosixTree, sixteen_jobs_stay_within_256_descriptors_on_wide_and_deep_trees) {
  TempTree t;
  std::vector<std::string> files;
  for (int i = 0; i < 4000; ++i)
    files.push_back("victim/w" + std::to_string(i % 40) + "/x" + std::to_string(i % 7) + "/f" +
                    std::to_string(i));
  t.Make(files);
  for (int i = 0; i < 40; ++i) MakeChain(t.Path("victim/w" + std::to_string(i)), 300);
  const int status = InChild([&] {
    const rlimit limit{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    ChildOptions child(16);
    const TreeResult r = RemoveFolderTree(t.Text("victim"), child.options);
    if (r.outcome != TreeOutcome::gone) {
      std::fprintf(stderr, "left %llu: %s at %s\n", (unsigned long long)r.left,
                   r.first_error.message().c_str(), r.first_error_path.c_str());
      return 1;
    }
    // 4,000 files; 40 chains of 300 folders and a file; 280 + 40 folders and the named one.
    return r.removed == 4000 + 40 * (300 + 1) + 40 * 7 + 40 + 1 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(t.Exists("victim"));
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

TEST(PosixTree, a_tree_moved_during_its_removal_takes_nothing_outside_with_it) {
  TempTree t;
  t.Make({"victim/d/", "keep/precious"});
  MakeChain(t.Path("victim/d"), 10000);
  // While the walk is deep in the chain (levels far above it closed), part of the tree is
  // moved into another folder: going back up through "..", the walk would land there.
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::rename(t.Path("victim/d/d").c_str(), t.Path("keep/moved").c_str());
  });
  RemoveOptions options = testing::TestRemoveOptions();
  options.max_open_folders = 4;
  const TreeResult r = RemoveFolderTree(t.Text("victim"), options);
  mover.join();
  EXPECT_TRUE(t.Exists("keep/precious"));
  if (r.outcome == TreeOutcome::left) {
    EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::moved_during_removal));
  }
}

TEST(PosixTree, does_not_enter_a_mount_point_inside_the_tree) {
  TempTree t;
  t.Make({"victim/f", "victim/mnt/"});
  // A private mount namespace (as root, or through a user namespace) keeps the mount
  // invisible to the rest of the machine.
  const int status = InChild([&] {
    if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0) return 77;
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    const std::string mnt = t.Text("victim/mnt");
    if (::mount("fp-test", mnt.c_str(), "tmpfs", 0, nullptr) != 0) return 77;
    ::close(::open((mnt + "/inside").c_str(), O_CREAT | O_WRONLY, 0644));
    ChildOptions child;
    const TreeResult r = RemoveFolderTree(t.Text("victim"), child.options);
    const bool inside_kept = ::access((mnt + "/inside").c_str(), F_OK) == 0;
    ::umount(mnt.c_str());
    if (r.outcome != TreeOutcome::left || !inside_kept) return 1;
    return r.first_error == make_error_code(PurgeErrc::other_file_system) ? 0 : 2;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.List(), (Paths{"victim", "victim/mnt"}));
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

}  // namespace
}  // namespace folderpurge
