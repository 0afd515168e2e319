// The space entries take on a POSIX file system as stat gives it to the test itself
// (st_blocks x 512): what a run removing them should say it freed.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/temp_tree.h"

namespace folderpurge::testing {

inline std::uint64_t StatBlocks(const TempTree& t, const std::vector<std::string>& rels) {
  std::uint64_t total = 0;
  for (const std::string& rel : rels) {
    struct stat st;
    EXPECT_EQ(::lstat(t.Path(rel).c_str(), &st), 0) << rel;
    total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

}  // namespace folderpurge::testing
