// Test fixture: a fresh temporary folder on the real file system, with helpers to build
// trees in it, removed (as far as it can be) when the test ends.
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

class TempTree {
 public:
  TempTree();
  ~TempTree();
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

 private:
  stdfs::path root_;
};

}  // namespace folderpurge::testing
