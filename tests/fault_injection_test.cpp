// Failing system calls at the seam between the file-system layer and the kernel: this
// program is linked with --wrap for the calls the POSIX backend makes, so that the N-th call
// of one kind fails with a chosen error. Swept over every N, kind and error, with one job
// and four: the run ends, every line's status is true to the file system, and nothing
// outside the named folders changes. The same seam holds a walk at a known point, or acts
// there as another program would (a stop, a folder moved, descriptors taken), so that what
// must happen mid-walk does, however fast the machine.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "purge/worker_pool.h"
#include "tests/child_run.h"
#include "tests/pooled_options.h"
#include "tests/posix_chain.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

// The calls, by what the backend uses them for.
enum class Call : int {
  open_child,     // openat of a name
  open_parent,    // openat of ".."
  list,           // getdents64
  look,           // fstatat or statx of a name: what an entry is
  identify,       // statx of an open folder: its identity
  remove_entry,   // unlinkat of a file or link
  remove_folder,  // unlinkat of a folder
  count_,
};
constexpr int kCalls = static_cast<int>(Call::count_);
const char* const kCallNames[kCalls] = {"open_child", "open_parent",  "list",         "look",
                                        "identify",   "remove_entry", "remove_folder"};

// The armed fault: the `fail_at`-th call of `call` (on `name`, if one is given) fails with
// `error`, once. Counting runs only while armed.
struct Fault {
  std::atomic<bool> armed{false};
  Call call = Call::open_child;
  int error = 0;
  const char* name = nullptr;
  std::atomic<long> fail_at{0};
  std::atomic<long> seen[kCalls] = {};
};
Fault g_fault;

// True when this call is to fail (errno set).
bool Inject(Call call, const char* name) {
  if (!g_fault.armed.load(std::memory_order_acquire)) return false;
  g_fault.seen[static_cast<int>(call)].fetch_add(1);
  if (call != g_fault.call) return false;
  if (g_fault.name && (!name || std::strcmp(name, g_fault.name) != 0)) return false;
  if (g_fault.fail_at.fetch_sub(1) != 1) return false;
  errno = g_fault.error;
  return true;
}

// Something another program does just before the removal of the entry named `name`, once.
struct BeforeRemoval {
  std::atomic<bool> armed{false};
  const char* name = nullptr;
  void (*act)() = nullptr;
};
BeforeRemoval g_before_removal;

void BeforeRemoving(const char* name) {
  if (!g_before_removal.armed.load(std::memory_order_acquire) ||
      std::strcmp(name, g_before_removal.name) != 0 || !g_before_removal.armed.exchange(false))
    return;
  g_before_removal.act();
}

// Something else in the process, or another program, just before the walk opens a folder
// named `name` for the `nth` time; once.
struct BeforeOpen {
  std::atomic<bool> armed{false};
  const char* name = nullptr;
  std::atomic<long> nth{1};
  void (*act)() = nullptr;
};
BeforeOpen g_before_open;

void BeforeOpening(const char* name) {
  if (!g_before_open.armed.load(std::memory_order_acquire) ||
      std::strcmp(name, g_before_open.name) != 0 || g_before_open.nth.fetch_sub(1) != 1 ||
      !g_before_open.armed.exchange(false))
    return;
  g_before_open.act();
}

// Holds a walk at a known point: once `pass` files (or links) have been removed, the next
// removal, and every one after it on any thread, waits until Open(); meanwhile the test acts
// (a stop from another thread) with the walk certainly not over.
class Gate {
 public:
  void Arm(long pass) {
    std::lock_guard lock(mutex_);
    pass_ = pass;
    state_ = State::passing;
    armed_.store(true, std::memory_order_release);
  }
  void BeforeRemoval() {
    if (!armed_.load(std::memory_order_acquire)) return;
    std::unique_lock lock(mutex_);
    if (state_ == State::passing && pass_-- == 0) {
      state_ = State::shut;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return state_ != State::shut; });
  }
  // True once shut; false if opened first (the walk ended before it came to the gate).
  bool WaitShut() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::passing; });
    return state_ == State::shut;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    state_ = State::open;
    armed_.store(false, std::memory_order_release);
    changed_.notify_all();
  }

 private:
  enum class State { passing, shut, open };
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  long pass_ = 0;
  State state_ = State::open;
};
Gate g_gate;

}  // namespace
}  // namespace folderpurge

using folderpurge::BeforeOpening;
using folderpurge::BeforeRemoving;
using folderpurge::Call;
using folderpurge::Inject;

extern "C" {
int __real_openat(int dirfd, const char* path, int flags, ...);
ssize_t __real_getdents64(int fd, void* buffer, size_t size);
int __real_fstatat(int dirfd, const char* path, struct stat* st, int flags);
int __real_statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st);
int __real_unlinkat(int dirfd, const char* path, int flags);

int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const bool parent = std::strcmp(path, "..") == 0;
  if (!parent) BeforeOpening(path);
  if (Inject(parent ? Call::open_parent : Call::open_child, path)) return -1;
  return __real_openat(dirfd, path, flags, mode);
}

ssize_t __wrap_getdents64(int fd, void* buffer, size_t size) {
  if (Inject(Call::list, nullptr)) return -1;
  return __real_getdents64(fd, buffer, size);
}

int __wrap_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (Inject(Call::look, path)) return -1;
  return __real_fstatat(dirfd, path, st, flags);
}

int __wrap_statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  const bool self = (flags & AT_EMPTY_PATH) && path[0] == '\0';
  if (Inject(self ? Call::identify : Call::look, path)) return -1;
  return __real_statx(dirfd, path, flags, mask, st);
}

int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  BeforeRemoving(path);
  if (!(flags & AT_REMOVEDIR)) folderpurge::g_gate.BeforeRemoval();
  if (Inject(flags & AT_REMOVEDIR ? Call::remove_folder : Call::remove_entry, path)) return -1;
  return __real_unlinkat(dirfd, path, flags);
}
}

namespace folderpurge {
namespace {

using testing::TempTree;

// Everything below `root` but the named folders: path, kind and mode, identity, a file's
// size and content, a link's target; what a deletion can change. Not a folder's size: a
// tmpfs folder's changes as entries go. Read with plain lstat/readlink, which the wrap does
// not see.
std::string Manifest(const TempTree& t, const std::vector<std::string>& named) {
  std::ostringstream out;
  for (const std::string& rel : t.List()) {
    bool inside = false;
    for (const std::string& n : named) inside |= rel == n || rel.starts_with(n + "/");
    if (inside) continue;
    struct stat st;
    const std::string path = t.Text(rel);
    if (::lstat(path.c_str(), &st) != 0) {
      out << rel << " gone\n";
      continue;
    }
    out << rel << ' ' << std::oct << st.st_mode << std::dec << ' ' << st.st_ino;
    if (!S_ISDIR(st.st_mode)) out << ' ' << st.st_size;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      out << " -> " << std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      out << " = " << std::hash<std::string>{}(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    out << '\n';
  }
  return out.str();
}

// The tree every trial starts from: folders to hand over, links out of the tree, a folder on
// a line's path, a read-only file, and folders outside the named ones.
void MakeTree(const TempTree& t) {
  t.Make({"base/victim/a/b/c/f1", "base/victim/a/f2", "base/victim/d/", "base/victim/e/f3",
          "base/victim/f4", "base/stuck/x/ro", "base/stuck/y/f5", "base/after/f6",
          "base/path/to/inner/f7", "base/path/keep", "base/keep/f8", "outside/sub/precious",
          "outside/file"});
  t.MakeReadOnly("base/stuck/x/ro");
  std::filesystem::create_directory_symlink(t.Path("outside"), t.Path("base/victim/e/out"));
  std::filesystem::create_symlink(t.Path("outside/file"), t.Path("base/victim/a/b/filelink"));
}

const std::vector<std::string> kLines = {"victim", "stuck", "after", "path/to", "never"};
const std::vector<std::string> kNamed = {"base/victim", "base/stuck", "base/after", "base/path/to"};

// One run with the fault set up in g_fault; the child's exit status says what was wrong.
enum Verdict : int {
  kTrue = 0,
  kWrongLines = 10,    // not one report per line
  kFalseRemoved = 11,  // removed, yet the folder is there
  kFalseLeft = 12,     // left, yet the folder is gone
  kFalseMissing = 13,  // missing, yet the folder is there (and nothing said it was not)
  kOutsideChanged = 14,
  kWrongReason = 15,  // left, but the reason is not the failure that kept it
  kNotRetried = 16,   // a passing change of kind kept a folder that could go
};

const char* VerdictName(int code) {
  switch (code) {
    case kWrongLines:
      return "lines unreported";
    case kFalseRemoved:
      return "false removed";
    case kFalseLeft:
      return "false left";
    case kFalseMissing:
      return "false missing";
    case kOutsideChanged:
      return "outside changed";
    case kWrongReason:
      return "reason is not the failure";
    case kNotRetried:
      return "kept after a passing change of kind";
  }
  return "other exit";
}

// Errors that change what the walk believes is there, rather than refuse something.
bool ChangesBelief(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EISDIR;
}

int Trial(const TempTree& t, unsigned jobs, Call call, int error, long fail_at, const char* name,
          bool expect_all_removed) {
  const std::string before = Manifest(t, kNamed);
  std::vector<bool> existed;
  for (const std::string& line : kLines) existed.push_back(t.Exists("base/" + line));
  testing::PooledOptions pooled(jobs);
  const PurgeOptions& options = pooled.options;
  g_fault.call = call;
  g_fault.error = error;
  g_fault.name = name;
  g_fault.fail_at = fail_at;
  g_fault.armed = true;
  const PurgeReport report =
      RunPurge(kLines, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
  g_fault.armed = false;
  if (report.lines.size() != kLines.size()) return kWrongLines;
  if (Manifest(t, kNamed) != before) return kOutsideChanged;
  for (const LineReport& line : report.lines) {
    const std::string rel = "base/" + kLines[line.index];
    const bool exists = t.Exists(rel);
    switch (line.status) {
      case LineStatus::removed:
        // "Already gone" counts as removed: a kernel that says so is believed.
        if (exists && error != ENOENT) return kFalseRemoved;
        break;
      case LineStatus::left:
        // A line that named nothing may still be left when the look itself failed.
        if (!exists && existed[line.index]) return kFalseLeft;
        // The read-only file keeps "stuck" whatever else happens; elsewhere the one failure
        // is what kept the folder.
        if (kLines[line.index] != "stuck" && !ChangesBelief(error) &&
            line.reason != std::error_code(error, std::generic_category()) &&
            line.reason != make_error_code(PurgeErrc::moved_during_removal))
          return kWrongReason;
        break;
      case LineStatus::missing:
        if (exists && !ChangesBelief(error)) return kFalseMissing;
        break;
      default:
        break;
    }
    if (expect_all_removed && kLines[line.index] == "victim" && line.status != LineStatus::removed)
      return kNotRetried;
  }
  return kTrue;
}

// Calls of each kind in a run without faults, with `jobs` jobs.
std::vector<long> CallsOfARun(unsigned jobs) {
  TempTree t;
  MakeTree(t);
  g_fault.fail_at = 0;
  for (auto& s : g_fault.seen) s = 0;
  EXPECT_EQ(Trial(t, jobs, Call::count_, 0, 0, nullptr, true), kTrue);
  std::vector<long> calls;
  for (auto& s : g_fault.seen) calls.push_back(s.load());
  return calls;
}

class FaultInjection : public ::testing::TestWithParam<unsigned> {};

TEST_P(FaultInjection, every_failing_call_ends_the_run_with_true_statuses) {
  const unsigned jobs = GetParam();
  const std::vector<long> calls = CallsOfARun(jobs);
  const int errors[] = {EIO,   EACCES, EPERM,     EBUSY,  ENOENT, ENOTDIR,
                        ELOOP, EISDIR, ENOTEMPTY, EMFILE, ENOMEM};
  std::map<std::string, std::string> failed;
  int trials = 0;
  for (int c = 0; c < kCalls; ++c) {
    for (const int error : errors) {
      // With several jobs the order of calls varies: go a little past the clean run's count.
      for (long n = 1; n <= calls[c] + 2; ++n) {
        TempTree t;
        MakeTree(t);
        ++trials;
        const testing::ChildEnd end = testing::RunInChild(std::chrono::seconds(10), [&] {
          return Trial(t, jobs, static_cast<Call>(c), error, n, nullptr, false);
        });
        if (!end.hung && !end.signal && end.code == kTrue) continue;
        const std::string what = end.hung || end.signal ? end.Describe() : VerdictName(end.code);
        failed[std::string(kCallNames[c]) + " " + std::strerror(error) + ": " + what] +=
            " " + std::to_string(n);
      }
    }
  }
  std::printf("%d trials; calls of a clean run:", trials);
  for (int c = 0; c < kCalls; ++c) std::printf(" %s %ld", kCallNames[c], calls[c]);
  std::printf("\n");
  for (const auto& [what, points] : failed)
    ADD_FAILURE() << jobs << " job(s), " << what << " at N =" << points;
}

// An entry that is briefly something else (a folder seen as a link or a file as a folder,
// as when it is swapped and swapped back) is looked at again, and the tree still goes.
TEST_P(FaultInjection, an_entry_that_changes_kind_for_a_moment_is_looked_at_again) {
  const unsigned jobs = GetParam();
  struct Case {
    Call call;
    int error;
    const char* name;
  } const cases[] = {
      {Call::open_child, ELOOP, "b"},     {Call::open_child, ENOTDIR, "b"},
      {Call::open_child, ELOOP, "e"},     {Call::remove_entry, EISDIR, "f2"},
      {Call::remove_entry, EISDIR, "f1"},
  };
  for (const Case& c : cases) {
    TempTree t;
    MakeTree(t);
    const testing::ChildEnd end = testing::RunInChild(
        std::chrono::seconds(10), [&] { return Trial(t, jobs, c.call, c.error, 1, c.name, true); });
    EXPECT_TRUE(!end.hung && !end.signal && end.code == kTrue)
        << kCallNames[static_cast<int>(c.call)] << " " << c.name << " " << std::strerror(c.error)
        << ": " << (end.hung || end.signal ? end.Describe() : VerdictName(end.code));
  }
}

// Another program at work in a tree while it is removed, just before an entry's removal: the
// named folder moved elsewhere (the emptied folder is still there, so the line is left and
// says so, but where it went is out of the line's reach: its reason claims no count, which a
// later line removing it there would contradict), or removed (the line is removed: it is
// gone), or a file removed first (not counted: this run did not remove it).
std::string g_base;
TEST_P(FaultInjection, a_named_folder_moved_away_during_its_removal_is_left) {
  const unsigned jobs = GetParam();
  struct Case {
    const char* name;  // the entry whose removal the act comes before
    void (*act)();
    std::vector<std::string> lines;
    LineStatus status;
    const char* reason;
    std::uint64_t removed;  // by the first line
    std::vector<std::string> after;
    const char* not_freed;  // the entry of victim whose space the act, not the run, frees
  } const cases[] = {
      {"victim",
       [] { ::rename((g_base + "/victim").c_str(), (g_base + "/elsewhere").c_str()); },
       {"victim"},
       LineStatus::left,
       "folder moved away during the run (victim)",
       6,
       {"base", "base/elsewhere", "base/keep"},
       "victim"},
      // Moved into a folder a later line removes: nothing of it stays.
      {"victim",
       [] { ::rename((g_base + "/victim").c_str(), (g_base + "/holder/victim").c_str()); },
       {"victim", "holder"},
       LineStatus::left,
       "folder moved away during the run (victim)",
       6,
       {"base", "base/keep"},
       "victim"},
      {"victim",
       [] { ::rmdir((g_base + "/victim").c_str()); },
       {"victim"},
       LineStatus::removed,
       "",
       6,
       {"base", "base/keep"},
       "victim"},
      {"h",
       [] { ::unlink((g_base + "/victim/h").c_str()); },
       {"victim"},
       LineStatus::removed,
       "",
       6,
       {"base", "base/keep"},
       "victim/h"},
  };
  for (const Case& c : cases) {
    // A later line must come after the move: only one line at a time makes sure of that.
    if (c.lines.size() > 1 && jobs > 1) continue;
    TempTree t;
    t.Make({"base/victim/a/f", "base/victim/b/c/g", "base/victim/h", "base/keep/"},
           std::string(5000, 'x'));
    if (c.lines.size() > 1) t.Make({"base/holder/"});
    g_base = t.Text("base");
    // The space of what the run removes, as stat gives it before the run.
    std::uint64_t freed = 0;
    for (const char* rel : {"victim", "victim/a", "victim/a/f", "victim/b", "victim/b/c",
                            "victim/b/c/g", "victim/h"}) {
      struct stat st;
      ASSERT_EQ(::lstat(t.Path(std::string("base/") + rel).c_str(), &st), 0);
      if (std::strcmp(rel, c.not_freed) != 0)
        freed += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    const testing::ChildEnd end = testing::RunInChild(std::chrono::seconds(10), [&] {
      testing::PooledOptions pooled(jobs);
      const PurgeOptions& options = pooled.options;
      g_before_removal.name = c.name;
      g_before_removal.act = c.act;
      g_before_removal.armed = true;
      const PurgeReport r =
          RunPurge(c.lines, TextEncoding::ansi, t.Text("base") + "/", nullptr, options);
      if (g_before_removal.armed) return 3;  // the removal was never tried
      if (r.lines.size() != c.lines.size() || r.lines[0].status != c.status) return 1;
      if (r.lines[0].removed != c.removed) return 4;
      if (r.lines[0].freed != freed) return 5;
      return DescribeReason(r.lines[0]) == c.reason ? 0 : 2;
    });
    EXPECT_TRUE(!end.hung && !end.signal && end.code == 0)
        << c.name << " " << c.reason << ": " << end.Describe();
    EXPECT_EQ(t.List(), c.after) << c.reason;
  }
}

// 4,000 files in 24 folders beneath base/victim.
void MakeStopTree(const TempTree& t) {
  std::vector<std::string> files;
  for (int i = 0; i < 4000; ++i)
    files.push_back("base/victim/d" + std::to_string(i % 8) + "/e" + std::to_string(i % 3) + "/f" +
                    std::to_string(i));
  t.Make(files);
}

// A stop from another thread while the walk is held after `pass` removals: what the walk
// returned, the count when the stop was requested, and the count at the end.
struct HeldStop {
  TreeResult result;
  std::uint64_t at_stop = 0;
  std::uint64_t counted = 0;
};
HeldStop StopHeldWalk(const TempTree& t, unsigned jobs, long pass) {
  testing::PooledOptions pooled(jobs);
  RemoveOptions options = pooled.options.remove;
  std::stop_source stop;
  std::atomic<std::uint64_t> counter{0};
  options.removed_counter = &counter;
  options.stop = stop.get_token();
  HeldStop held;
  g_gate.Arm(pass);
  std::thread stopper([&] {
    if (!g_gate.WaitShut()) return;
    stop.request_stop();
    held.at_stop = counter.load();
    g_gate.Open();
  });
  held.result = RemoveFolderTree(t.Text("base/victim"), options);
  g_gate.Open();  // a walk that never came to the gate: no stop
  stopper.join();
  held.counted = counter.load();
  return held;
}

class HeldWalk : public ::testing::TestWithParam<unsigned> {};

TEST_P(HeldWalk, a_stop_from_another_thread_ends_the_walk_and_nothing_goes_after_it) {
  const unsigned jobs = GetParam();
  TempTree t;
  MakeStopTree(t);
  const HeldStop held = StopHeldWalk(t, jobs, 500);
  const TreeResult& r = held.result;
  const std::vector<std::string> after = t.List();
  EXPECT_EQ(r.outcome, TreeOutcome::left);
  EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::stopped));
  EXPECT_TRUE(r.first_error_path.empty());
  // Every thread finishes at most the one entry it had begun.
  EXPECT_GE(r.removed, 500u);
  EXPECT_LE(r.removed, held.at_stop + jobs);
  EXPECT_EQ(r.removed, held.counted);
  EXPECT_GE(r.left, 1u);
  EXPECT_TRUE(t.Exists("base/victim"));
  // Nothing is at work once it returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(t.List(), after);
}

// After a stop the line says what stays only with a true count: "stopped; N entries left"
// with N all that stays, or "stopped" alone when the walk left part of the tree unread; never
// a count smaller than what stays. Stopped at the walk's first removal, early and late in it.
TEST_P(HeldWalk, a_stopped_line_never_counts_less_than_what_stays) {
  const unsigned jobs = GetParam();
  for (const long pass : {0L, 50L, 3000L}) {
    TempTree t;
    MakeStopTree(t);
    const TreeResult r = StopHeldWalk(t, jobs, pass).result;
    ASSERT_EQ(r.outcome, TreeOutcome::left) << pass;
    const std::uint64_t stays = t.List().size() - 1;  // beneath base, the named folder included
    EXPECT_LE(stays, 4033u - pass) << pass;
    const std::string text = testing::LeftReason(r);
    if (r.left_counted) {
      EXPECT_EQ(r.left, stays) << pass;
      EXPECT_EQ(text, "stopped; " + std::to_string(stays) + " entries left") << pass;
    } else {
      EXPECT_EQ(text, "stopped") << pass;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, HeldWalk, ::testing::Values(1u, 4u, 64u),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

// A hold on the removal of one file: whoever comes to it waits until Open(), and the test
// learns that it came.
struct FileHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};
FileHold g_file_hold;

// The bar takes its positions as lines end, whatever their order. The first line's tree is
// held at its file "hold" while the eight small lines after it end: the bar has by then
// moved through the positions of the first eight non-blank lines (a blank line among them
// counts in the list's length, not among the lines done), and the first line's end gives the
// last. One line at a time gives the same positions, each after its line.
TEST(BarAsLinesEnd, later_lines_move_the_bar_while_the_first_is_held) {
  const std::vector<std::string> lines = {"big", "s1", "s2", "s3", "",
                                          "s4",  "s5", "s6", "s7", "s8"};
  const std::vector<int> before = {0, 1, 12, 23, 34, 56, 67, 78, 89};
  const std::vector<int> all = {0, 1, 12, 23, 34, 56, 67, 78, 89, 101};
  for (const unsigned jobs : {4u, 1u}) {
    TempTree t;
    std::vector<std::string> files = {"base/big/d1/f", "base/big/d2/f", "base/big/hold"};
    for (int i = 1; i <= 8; ++i) files.push_back("base/s" + std::to_string(i) + "/f");
    t.Make(files);
    g_file_hold.reached = g_file_hold.open = false;
    const bool held = jobs > 1;  // with one job the run's own thread walks every tree
    if (held) {
      g_before_removal.name = "hold";
      g_before_removal.act = [] { g_file_hold.Wait(); };
      g_before_removal.armed = true;
    }
    std::mutex mutex;
    std::condition_variable moved;
    std::vector<int> positions;
    std::vector<int> at_release;
    // Opens the hold once the bar shows the eighth line, or, for a run that never gets there,
    // after a time that only guards against a hang.
    std::thread opener([&] {
      if (!held) return;
      std::unique_lock lock(mutex);
      moved.wait_for(lock, std::chrono::seconds(60),
                     [&] { return !positions.empty() && positions.back() == before.back(); });
      at_release = positions;
      lock.unlock();
      g_file_hold.Open();
    });
    testing::PooledOptions pooled(jobs);
    const PurgeReport r = RunPurge(
        lines, TextEncoding::ansi, t.Text("base") + "/",
        [&](int p) {
          std::lock_guard lock(mutex);
          positions.push_back(p);
          moved.notify_all();
        },
        pooled.options);
    opener.join();
    g_before_removal.armed = false;
    EXPECT_EQ(r.Count(LineStatus::removed), 9u) << jobs;
    EXPECT_EQ(t.List(), std::vector<std::string>{"base"}) << jobs;
    EXPECT_EQ(positions, all) << jobs;
    if (held) {
      EXPECT_TRUE(g_file_hold.reached);
      EXPECT_EQ(at_release, before);
    }
  }
}

// Descriptors opened by something else in the process once the run has taken its folder
// budget from the limit (a library, another thread, each taking what is left): the walk,
// four levels deep, meets "too many open files" although its budget allows more. It goes on
// with fewer, closing its shallowest levels and reopening them on the way back up, and the
// tree goes whole.
TEST_P(FaultInjection, descriptors_taken_after_the_budget_leave_no_entry_behind) {
  const unsigned jobs = GetParam();
  TempTree t;
  std::vector<std::string> files = {"base/keep/f"};
  std::string chain = "base/victim";
  for (int level = 1; level <= 30; ++level) {
    chain += "/c" + std::to_string(level);
    files.push_back(chain + "/f1");
    files.push_back(chain + "/f2");
  }
  t.Make(files);
  const testing::ChildEnd end = testing::RunInChild(std::chrono::seconds(60), [&] {
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    testing::PooledOptions pooled(jobs);
    g_before_open.name = "c4";
    g_before_open.nth = 1;
    g_before_open.act = [] {
      while (::fcntl(2, F_DUPFD_CLOEXEC, 0) >= 0) {
      }
    };
    g_before_open.armed = true;
    const PurgeReport r =
        RunPurge({"victim"}, TextEncoding::ansi, t.Text("base") + "/", nullptr, pooled.options);
    if (g_before_open.armed) return 4;  // the walk never got that deep
    if (r.lines.size() != 1) return 1;
    if (r.lines[0].status != LineStatus::removed) {
      std::fprintf(stderr, "%s\n", DescribeReason(r.lines[0]).c_str());
      return 2;
    }
    return 0;
  });
  EXPECT_TRUE(!end.hung && !end.signal && end.code == 0) << end.Describe();
  EXPECT_EQ(t.List(), (std::vector<std::string>{"base", "base/keep", "base/keep/f"}));
}

// Part of a deep chain moved into another folder while the walk is far below it, the levels
// above closed: going back up through "..", the walk would land in that other folder. It
// takes nothing there with it.
TEST_P(FaultInjection, a_tree_moved_during_its_removal_takes_nothing_outside_with_it) {
  const unsigned jobs = GetParam();
  TempTree t;
  t.Make({"base/victim/d/", "base/keep/precious"});
  testing::MakeChain(t.Path("base/victim/d"), 2000);
  g_base = t.Text("base");
  testing::PooledOptions pooled(jobs);
  RemoveOptions options = pooled.options.remove;
  options.max_open_folders = 4;
  g_before_open.name = "d";
  g_before_open.nth = 1000;
  g_before_open.act = [] {
    ASSERT_EQ(::rename((g_base + "/victim/d/d").c_str(), (g_base + "/keep/moved").c_str()), 0);
  };
  g_before_open.armed = true;
  const TreeResult r = RemoveFolderTree(t.Text("base/victim"), options);
  EXPECT_FALSE(g_before_open.armed.exchange(false));  // moved while the walk was at it
  EXPECT_TRUE(t.Exists("base/keep/precious"));
  EXPECT_EQ(r.outcome, TreeOutcome::left);
  EXPECT_EQ(r.first_error, make_error_code(PurgeErrc::moved_during_removal));
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultInjection, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

}  // namespace
}  // namespace folderpurge
