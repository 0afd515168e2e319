// Lines that name one folder by several names, on a file system that looks names up without
// regard to case (tests/casefs.c, a FUSE passthrough of our own, standing in for a CIFS share,
// a FAT drive or a case-folded ext4 folder): whatever the jobs, the run reports what one line
// at a time reports, and counts each entry the trees held once.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "purge/purge_run.h"
#include "tests/child_run.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;

constexpr long kFuseMagic = 0x65735546;

// casefs serving `backing` at `mount`, for as long as this lives.
class CaseFs {
 public:
  CaseFs(const std::string& backing, const std::string& mount) : mount_(mount) {
    server_ = testing::StartChild([&] {
      ::execl(FOLDERPURGE_CASEFS, "casefs", backing.c_str(), mount.c_str(), nullptr);
      return 127;
    });
    for (int i = 0; i < 1000 && !server_.Ended(); ++i) {
      struct statfs st;
      if (::statfs(mount.c_str(), &st) == 0 && st.f_type == kFuseMagic) {
        mounted_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~CaseFs() {
    if (mounted_ && std::system(("fusermount3 -u '" + mount_ + "' 2>/dev/null").c_str()) != 0)
      ::umount2(mount_.c_str(), MNT_DETACH);
  }
  CaseFs(const CaseFs&) = delete;
  CaseFs& operator=(const CaseFs&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  std::string mount_;
  testing::ChildGroup server_;
  bool mounted_ = false;
};

// Two trees of 126 and 55 entries (themselves included), made in the backing folder.
void MakeTrees(const TempTree& t) {
  std::vector<std::string> rels;
  for (int i = 0; i < 20; ++i) rels.push_back("backing/Tree/sub/f" + std::to_string(i));
  for (int i = 0; i < 10; ++i) rels.push_back("backing/Tree/sub/deep/g" + std::to_string(i));
  for (int d = 1; d <= 3; ++d)
    for (int i = 0; i < 30; ++i)
      rels.push_back("backing/Tree/d" + std::to_string(d) + "/f" + std::to_string(i));
  for (int i = 0; i < 20; ++i) rels.push_back("backing/Two/d1/x/f" + std::to_string(i));
  for (int i = 0; i < 30; ++i) rels.push_back("backing/Two/d2/f" + std::to_string(i));
  rels.push_back("backing/Two/d3/");
  t.Make(rels);
}
constexpr std::uint64_t kEntries = 126 + 55;

struct Line {
  std::string text;
  LineStatus status;  // with one line at a time
};

TEST(CaseFolding, lines_naming_one_folder_two_ways_report_as_one_line_at_a_time_does) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no /dev/fuse here: the case-insensitive file system cannot be mounted";
  const std::vector<std::vector<Line>> lists = {
      // Other cases after the folder, and inside it.
      {{"Tree", LineStatus::removed},
       {"tree", LineStatus::missing},
       {"TREE/sub", LineStatus::missing},
       {"tree/d3", LineStatus::missing},
       {"Two", LineStatus::removed},
       {"two", LineStatus::missing},
       {"TWO", LineStatus::missing}},
      // Folders inside before the folders holding them, each named in another case.
      {{"TREE/SUB/deep", LineStatus::removed},
       {"tree/sub", LineStatus::removed},
       {"Two/D2", LineStatus::removed},
       {"tree", LineStatus::removed},
       {"TWO/d1/X", LineStatus::removed},
       {"two", LineStatus::removed},
       {"Tree", LineStatus::missing},
       {"tWo/D3", LineStatus::missing}},
  };
  for (const auto& list : lists) {
    std::vector<std::string> lines;
    for (const Line& l : list) lines.push_back(l.text);
    std::vector<LineReport> one_at_a_time;
    for (const unsigned jobs : {1u, 4u, 64u}) {
      TempTree t;
      MakeTrees(t);
      t.Make({"mnt/"});
      const CaseFs fs(t.Text("backing"), t.Text("mnt"));
      if (!fs.Mounted()) GTEST_SKIP() << "casefs could not be mounted here (FUSE refused)";
      PurgeOptions options;
      options.jobs = jobs;
      const PurgeReport r =
          RunPurge(lines, TextEncoding::utf8, t.Text("mnt") + "/", nullptr, options);
      ASSERT_EQ(r.lines.size(), list.size());
      std::uint64_t removed = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_STREQ(StatusWord(r.lines[i].status), StatusWord(list[i].status))
            << jobs << " jobs, line " << list[i].text << ": " << ReportLine(r.lines[i], false);
        removed += r.lines[i].removed;
      }
      EXPECT_EQ(removed, kEntries) << jobs << " jobs, list starting " << lines[0];
      EXPECT_EQ(t.List(), (std::vector<std::string>{"backing", "mnt"}));
      if (jobs == 1) {
        one_at_a_time = r.lines;
        continue;
      }
      for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(r.lines[i].removed, one_at_a_time[i].removed)
            << jobs << " jobs, line " << list[i].text;
        EXPECT_EQ(ReportLine(r.lines[i], false), ReportLine(one_at_a_time[i], false));
      }
    }
  }
}

}  // namespace
}  // namespace folderpurge
