// The temporary-tree fixture shared by the suites.
#include "tests/temp_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "purge/worker_pool.h"

namespace folderpurge::testing {

// Gives 1 when the variable is unset, has no leading number or is below 2, since atoi returns 0
// for text it can't read; "4" gives 4.
unsigned TestJobs() {
  const char* jobs = std::getenv("FOLDERPURGE_TEST_JOBS");
  const int n = jobs ? std::atoi(jobs) : 1;
  return n > 1 ? static_cast<unsigned>(n) : 1;
}

// The pool is made on the first call and shared by every later one, so changing the variable
// afterwards doesn't alter it. With one job the pool pointer stays null.
RemoveOptions TestRemoveOptions() {
  // Lives as long as the test program.
  static WorkerPool* const pool = TestJobs() > 1 ? new WorkerPool(TestJobs()) : nullptr;
  RemoveOptions options;
  options.pool = pool;
  return options;
}

PurgeOptions TestPurgeOptions() {
  PurgeOptions options;
  options.remove = TestRemoveOptions();
  options.jobs = 1;  // the pool above, if any, is the one used
  return options;
}

std::string LeftReason(const TreeResult& r) {
  LineReport line;
  line.status = LineStatus::left;
  line.entries_left = r.left;
  line.left_counted = r.left_counted;
  line.reason = r.first_error;
  return DescribeReason(line);
}

// In C++20 u8string() yields char8_t, so the bytes are copied one by one; the text stays UTF-8
// whatever the platform's narrow encoding.
std::string ToText(const stdfs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

stdfs::path FromText(const std::string& text) {
  return stdfs::path(std::u8string(text.begin(), text.end()));
}

namespace {

constexpr char kCanaryText[] = "a test's base folder must never reach this file\n";

}  // namespace

TempTree::TempTree() {
  // Only a unique name: the tree's contents never depend on it.
  static std::atomic<unsigned> serial{0};
  // The serial sets apart trees made within the same clock tick of one process.
  std::mt19937_64 rng(std::chrono::steady_clock::now().time_since_epoch().count() + serial++);
  for (;;) {
    own_ = stdfs::temp_directory_path() / ("fp-test-" + std::to_string(rng() % 1000000000));
    std::error_code ec;
    // False with no error means the folder already exists, perhaps another process's, so it is
    // never shared; the loop draws again.
    if (stdfs::create_directory(own_, ec)) break;
    // Taken: try another name; any other failure (no such $TMPDIR) is the test's end.
    if (ec) throw stdfs::filesystem_error("cannot make the test's folder", own_, ec);
  }
  root_ = own_ / "tree";
  stdfs::create_directory(root_);
  std::ofstream(Canary(), std::ios::binary) << kCanaryText;
}

bool TempTree::CanaryIntact() const {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link put in the canary's place counts as changed.
  if (!stdfs::is_regular_file(stdfs::symlink_status(Canary(), ec))) return false;
  std::ifstream in(Canary(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {}) == kCanaryText;
}

TempTree::~TempTree() {
  // Checked before the clean-up below, which deletes the canary too. EXPECT lets the destructor
  // carry on after a failure.
  EXPECT_TRUE(CanaryIntact()) << Canary().string()
                              << " is gone or changed: something left the test's tree";
  // Read-only files would stop a plain removal on Windows: make everything writable first.
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(own_, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // Setting permissions follows links and could alter a target outside the tree. A failure here
    // doesn't end the loop, because increment resets ec before it is tested.
    if (!it->is_symlink(ec))
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  }
  stdfs::remove_all(own_, ec);
}

// An empty rel gives the root without a trailing separator; one in rel is kept, as in "victim/".
std::string TempTree::Text(const std::string& rel) const {
  std::string t = ToText(root_);
  if (!rel.empty()) t += "/" + rel;
  return t;
}

void TempTree::Make(const std::vector<std::string>& rels, const std::string& content) const {
  for (const auto& rel : rels) {
    const stdfs::path p = Path(rel);
    if (!rel.empty() && rel.back() == '/') {
      stdfs::create_directories(p);
    } else {
      stdfs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << content;
    }
  }
}

void TempTree::MakeReadOnly(const std::string& rel) const {
  stdfs::permissions(
      Path(rel), stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
      stdfs::perm_options::remove);
}

bool TempTree::Exists(const std::string& rel) const {
  std::error_code ec;
  // A dangling link counts as existing, as the link itself is examined.
  return stdfs::exists(stdfs::symlink_status(Path(rel), ec));
}

std::vector<std::string> TempTree::List() const {
  std::vector<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root_);
       it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = ToText(it->path().lexically_relative(root_));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(rel);
  }
  // Directory order is unspecified, so tests rely on this byte order: "victim/B" comes before
  // "victim/a".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace folderpurge::testing
