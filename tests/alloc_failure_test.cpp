// Memory exhaustion inside a purge run: the N-th allocation made after the run starts fails,
// for every N, with one thread and with four. Whatever fails, the run ends, never crashes,
// and never says "removed" for a folder that is still there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "purge/worker_pool.h"
#include "tests/child_run.h"
#include "tests/pooled_options.h"
#include "tests/temp_tree.h"

namespace {

// Allocations to go before the one that fails; 0: none fails. Counted on every thread.
std::atomic<long> g_fail_in{0};
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size, std::size_t align = 0) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_fail_in.load(std::memory_order_relaxed) > 0 && g_fail_in.fetch_sub(1) == 1)
    throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p =
      align ? std::aligned_alloc(align, (size + align - 1) / align * align) : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(std::size_t size, std::size_t align = 0) noexcept {
  try {
    return Allocate(size, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace folderpurge {
namespace {

using testing::TempTree;

// What a trial's child process says with its exit status.
enum Verdict : int {
  kTrue = 0,           // every line's status is true to the tree
  kFalseRemoved = 10,  // "removed" for a folder that is still there
  kFalseLeft = 11,     // "left" for a folder that is gone
  kWrongReason = 13,   // "left" for another reason than the failed allocation
  kWrongLines = 12,    // not one report per line, or the run escaped after removing
};

const char* VerdictName(const testing::ChildEnd& end) {
  if (end.hung) return "hang";
  if (end.signal) return "crash";
  switch (end.code) {
    case kFalseRemoved:
      return "false removed";
    case kWrongReason:
      return "left, but not for want of memory";
    case kFalseLeft:
      return "false left";
    case kWrongLines:
      return "lines unreported";
    default:
      return "other exit";
  }
}

// A small tree that still has sub-folders to hand over, names too long for a string's own
// buffer, a read-only file, and lines after it.
void MakeTree(const TempTree& t) {
  std::vector<std::string> paths = {
      "base/victim/a/b/c/f1", "base/victim/a/b/f2", "base/victim/d/e/f4", "base/victim/g/",
      "base/stuck/x/ro",      "base/stuck/y/f7",    "base/after/i/f8"};
  for (int i = 0; i < 12; ++i) {
    const std::string sub = "base/victim/sub-folder-number-" + std::to_string(i);
    paths.push_back(sub + "/a-file-with-a-long-name-" + std::to_string(i));
    paths.push_back(sub + "/inner/f");
  }
  t.Make(paths);
  t.MakeReadOnly("base/stuck/x/ro");
}

const std::vector<std::string> kLines = {"victim", "stuck", "after", "never"};

// One run with the N-th allocation failing (0: none); the verdict as exit status.
int Trial(const TempTree& t, unsigned jobs, long fail_at, long* allocations = nullptr) {
  const std::vector<std::string> before = t.List();
  testing::PooledOptions pooled(jobs);
  const PurgeOptions& options = pooled.options;
  const std::string base = t.Text("base") + "/";
  g_allocations = 0;
  g_fail_in = fail_at;
  PurgeReport report;
  bool escaped = false;
  try {
    report = RunPurge(kLines, TextEncoding::ansi, base, nullptr, options);
  } catch (...) {
    escaped = true;
  }
  g_fail_in = 0;
  if (allocations) *allocations = g_allocations;
  // Out of memory before the run began is a fair answer if nothing was touched yet; after
  // that, lines done but not reported are not.
  if (escaped) return t.List() == before ? kTrue : kWrongLines;
  if (report.lines.size() != kLines.size()) return kWrongLines;
  for (const LineReport& line : report.lines) {
    const bool exists = t.Exists("base/" + kLines[line.index]);
    if (line.status == LineStatus::removed && exists) return kFalseRemoved;
    if (line.status == LineStatus::left && !exists) return kFalseLeft;
    // Only "stuck" holds a refusal of its own: another line that stays, stays for want of
    // memory, and says so.
    if (line.status == LineStatus::left && kLines[line.index] != "stuck" &&
        line.reason != make_error_code(PurgeErrc::internal_error) &&
        line.reason != std::errc::not_enough_memory)
      return kWrongReason;
  }
  return kTrue;
}

class AllocFailure : public ::testing::TestWithParam<unsigned> {};

TEST_P(AllocFailure, every_failing_allocation_ends_the_run_with_true_statuses) {
  const unsigned jobs = GetParam();
  long total = 0;
  {
    TempTree t;
    MakeTree(t);
    ASSERT_EQ(Trial(t, jobs, 0, &total), kTrue);
    ASSERT_FALSE(t.Exists("base/victim"));
  }
  std::printf("a run without failures makes %ld allocations\n", total);
  const long last = std::max(300L, total + 20);
  std::map<std::string, std::vector<long>> failed;
  for (long n = 1; n <= last; ++n) {
    TempTree t;
    MakeTree(t);
    const testing::ChildEnd end =
        testing::RunInChild(std::chrono::seconds(10), [&] { return Trial(t, jobs, n); });
    if (!end.hung && end.signal == 0 && end.code == kTrue) continue;
    failed[VerdictName(end)].push_back(n);
  }
  for (const auto& [what, points] : failed) {
    std::string list;
    for (long n : points) list += " " + std::to_string(n);
    ADD_FAILURE() << jobs << " job(s), " << what << " when allocation N fails, N =" << list;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, AllocFailure, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

}  // namespace
}  // namespace folderpurge
