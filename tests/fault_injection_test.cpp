// Failing system calls at the seam between the file-system layer and the kernel: this
// program is linked with --wrap for the calls the POSIX backend makes, so that the N-th call
// of one kind fails with a chosen error. Swept over every N, kind and error, with one job
// and four: the run ends, every line's status is true to the file system, and nothing
// outside the named folders changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "purge/worker_pool.h"
#include "tests/child_run.h"
#include "tests/pooled_options.h"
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

}  // namespace
}  // namespace folderpurge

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
  } const cases[] = {
      {"victim",
       [] { ::rename((g_base + "/victim").c_str(), (g_base + "/elsewhere").c_str()); },
       {"victim"},
       LineStatus::left,
       "folder moved away during the run (victim)",
       6,
       {"base", "base/elsewhere", "base/keep"}},
      // Moved into a folder a later line removes: nothing of it stays.
      {"victim",
       [] { ::rename((g_base + "/victim").c_str(), (g_base + "/holder/victim").c_str()); },
       {"victim", "holder"},
       LineStatus::left,
       "folder moved away during the run (victim)",
       6,
       {"base", "base/keep"}},
      {"victim",
       [] { ::rmdir((g_base + "/victim").c_str()); },
       {"victim"},
       LineStatus::removed,
       "",
       6,
       {"base", "base/keep"}},
      {"h",
       [] { ::unlink((g_base + "/victim/h").c_str()); },
       {"victim"},
       LineStatus::removed,
       "",
       6,
       {"base", "base/keep"}},
  };
  for (const Case& c : cases) {
    // A later line must come after the move: only one line at a time makes sure of that.
    if (c.lines.size() > 1 && jobs > 1) continue;
    TempTree t;
    t.Make({"base/victim/a/f", "base/victim/b/c/g", "base/victim/h", "base/keep/"});
    if (c.lines.size() > 1) t.Make({"base/holder/"});
    g_base = t.Text("base");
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
      return DescribeReason(r.lines[0]) == c.reason ? 0 : 2;
    });
    EXPECT_TRUE(!end.hung && !end.signal && end.code == 0)
        << c.name << " " << c.reason << ": " << end.Describe();
    EXPECT_EQ(t.List(), c.after) << c.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultInjection, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

}  // namespace
}  // namespace folderpurge
