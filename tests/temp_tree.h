// Test fixture: a fresh temporary folder on the real file system, with helpers to build
// trees in it, removed (as far as it can be) when the test ends. The tree sits one level
// below a folder of its own, beside a canary file, so that a line that wrongly leaves the
// tree reaches only the test's own folder, and the test fails saying so.
#pragma once

#include <filesystem>

#include <string>
#include <vector>
#include "purge/purge_run.h"

namespace folderpurge::testing {

namespace stdfs = std::filesystem;

// Path text (what the core takes) for a std::filesystem path, and back.
std::string ToText(const stdfs::path& p);
stdfs::path FromText(const std::string& text);

// The removal options of the test run: the plain walk, or, when FOLDERPURGE_TEST_JOBS
// names more than one job, a worker pool whose threads take sub-folders from the first one on.
RemoveOptions TestRemoveOptions();
unsigned TestJobs();
PurgeOptions TestPurgeOptions();

// The reason a run gives for a line whose tree walk ended as `r` (left) did: DescribeReason of
// the line's report, with the count, its being all that stays and the first error from `r`.
std::string LeftReason(const TreeResult& r);

// $TMPDIR/fp-test-N/ holds `canary` and `tree/`; Root() is `tree/`. A base folder given to a
// run is Root() or a folder below it, never $TMPDIR: a line ".." (or "a/../..") that a
// regression let through then names the test's own folder, whose canary the destructor checks.
class TempTree {
 public:
  TempTree();
  ~TempTree();  // a test failure when the canary beside the root is gone or changed
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const stdfs::path& Root() const { return root_; }
  stdfs::path Path(const std::string& rel) const { return root_ / FromText(rel); }
  std::string Text(const std::string& rel = "") const;  // path text, "/" separated

  // Creates folders and files: a name ending in "/" is a folder; files get `content`.
  void Make(const std::vector<std::string>& rels, const std::string& content = "x") const;
  void MakeReadOnly(const std::string& rel) const;  // a file that nobody may write
  bool Exists(const std::string& rel) const;
  // Every path below the root, relative, "/" separated, sorted.
  std::vector<std::string> List() const;
  // The file beside the root, and whether it is still there as it was made.
  stdfs::path Canary() const { return own_ / "canary"; }
  bool CanaryIntact() const;

 private:
  stdfs::path own_;   // the folder of this test alone, in $TMPDIR
  stdfs::path root_;  // own_/tree
};

}  // namespace folderpurge::testing
