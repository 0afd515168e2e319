// The run's default threads on Linux: they follow the CPUs the process may run on (its
// affinity mask), not the machine's, with the rule by file system on top.
#include <sched.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "purge/fs.h"
#include "purge/purge_run.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;

// Pins the calling thread (and the threads it starts) to two of the CPUs it may run on, and
// gives it back its own mask at the end.
class TwoCpus {
 public:
  TwoCpus() {
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0 || CPU_COUNT(&before_) < 2) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      CPU_SET(cpu, &two);
      ++taken;
    }
    pinned_ = ::sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~TwoCpus() {
    if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  TwoCpus(const TwoCpus&) = delete;
  TwoCpus& operator=(const TwoCpus&) = delete;
  bool Pinned() const { return pinned_; }

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

TEST(DefaultJobs, follow_the_cpus_the_process_may_run_on) {
  const TwoCpus pin;
  if (!pin.Pinned()) GTEST_SKIP() << "fewer than two CPUs to run on";
  EXPECT_EQ(DefaultJobs(fs::Storage::memory), 2u);
  EXPECT_EQ(DefaultJobs(fs::Storage::unknown), 2u);
  EXPECT_EQ(DefaultJobs(fs::Storage::device), 32u);  // two a core, 32 at least
  EXPECT_EQ(DefaultJobs(fs::Storage::remote), 64u);

  // What a run with the default jobs says it used, on a tmpfs (one thread a CPU there).
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string own_tmpdir = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  std::optional<TempTree> made;
  try {
    made.emplace();
  } catch (...) {
  }
  if (tmpdir) {
    ::setenv("TMPDIR", own_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  if (!made) GTEST_SKIP() << "no folder can be made in /dev/shm";
  const TempTree& t = *made;
  t.Make({"a/f", "b/g"});
  std::error_code ec;
  const fs::Storage storage = fs::Folder::OpenPath(t.Text(), ec, fs::Access::search).StorageKind();
  ASSERT_FALSE(ec) << ec.message();
  if (storage != fs::Storage::memory) GTEST_SKIP() << "/dev/shm is no tmpfs";
  const PurgeReport r = RunPurge({"a", "b"}, TextEncoding::utf8, t.Text() + "/", {});
  EXPECT_EQ(r.jobs, 2u);
  EXPECT_TRUE(r.AllDone());
  PurgeOptions one;
  one.jobs = 1;
  EXPECT_EQ(RunPurge({"a"}, TextEncoding::utf8, t.Text() + "/", {}, one).jobs, 1u);
}

}  // namespace
}  // namespace folderpurge
