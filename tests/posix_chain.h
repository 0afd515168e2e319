// Deep chains of folders for the POSIX tests, built through descriptors: their paths are far
// longer than any path call accepts.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace folderpurge::testing {

// A chain of `depth` folders named "d" below `top`, with a file "f" every 1,000 levels.
inline void MakeChain(const std::filesystem::path& top, int depth) {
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

}  // namespace folderpurge::testing
