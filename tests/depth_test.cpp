// Depth under a low descriptor limit, through the runner: a chain of folders 100,000 levels
// deep, and a chain of 10,000 levels with 30 chains of 1,000 beside 3,000 files removed by 15
// jobs, each with at most 64 open descriptors (ulimit -n 64) for the whole process; and a
// small tree within as few descriptors as a walk can do with.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/child_run.h"
#include "tests/posix_chain.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::MakeChain;
using testing::TempTree;

struct CliRun {
  int status = -1;
  std::string out, err;
};

// The runner on `list` beneath `base`, with RLIMIT_NOFILE at `limit` in its process.
CliRun RunCli(const TempTree& t, const std::vector<std::string>& args, rlim_t limit) {
  const std::string out = t.Text("cli.out"), err = t.Text("cli.err");
  testing::ChildGroup child = testing::StartChild([&] {
    const rlimit l{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return 120;
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::close(o);
    ::close(e);
    std::vector<char*> argv = {const_cast<char*>(FOLDERPURGE_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 121;
  });
  const int status = child.Wait();
  CliRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream o(out), e(err);
  std::stringstream so, se;
  so << o.rdbuf();
  se << e.rdbuf();
  r.out = so.str();
  r.err = se.str();
  return r;
}

TEST(Depth, a_chain_100000_levels_deep_goes_within_64_descriptors) {
  TempTree t;
  t.Make({"base/victim/", "list.txt"});
  MakeChain(t.Path("base/victim"), 100000);
  t.Make({"list.txt"}, "victim\n");
  for (const char* jobs : {"1", "4"}) {
    if (!t.Exists("base/victim")) {
      t.Make({"base/victim/"});
      MakeChain(t.Path("base/victim"), 100000);
    }
    const CliRun r =
        RunCli(t, {"--quiet", "--jobs", jobs, "--base", t.Text("base"), t.Text("list.txt")}, 64);
    EXPECT_EQ(r.status, 0) << jobs << " job(s): " << r.err;
    EXPECT_EQ(r.out, "removed\tvictim\n") << jobs << " job(s)";
    EXPECT_FALSE(t.Exists("base/victim")) << jobs << " job(s)";
  }
}

TEST(Depth, fifteen_jobs_share_64_descriptors_over_deep_chains_and_many_files) {
  TempTree t;
  std::vector<std::string> files = {"list.txt"};
  for (int i = 0; i < 3000; ++i)
    files.push_back("base/victim/files" + std::to_string(i % 10) + "/f" + std::to_string(i));
  t.Make(files);
  t.Make({"base/victim/deep/"});
  MakeChain(t.Path("base/victim/deep"), 10000);
  for (int c = 0; c < 30; ++c) {
    const std::string chain = "base/victim/chain" + std::to_string(c) + "/";
    t.Make({chain});
    MakeChain(t.Path(chain), 1000);
  }
  t.Make({"list.txt"}, "victim\n");
  const CliRun r =
      RunCli(t, {"--quiet", "--jobs", "15", "--base", t.Text("base"), t.Text("list.txt")}, 64);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed\tvictim\n");
  EXPECT_FALSE(t.Exists("base/victim"));
}

// As few descriptors as rm -rf needs: the standard streams, the base folder and the two a
// walk needs (ulimit -n 7) remove a tree of 30 folders, with one job and with four.
TEST(Depth, thirty_folders_go_within_7_descriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "UndefinedBehaviorSanitizer checks an object's type through a pipe of its "
                  "own, which a process out of descriptors cannot make: it reports a false fault";
#endif
  for (const char* jobs : {"1", "4"}) {
    TempTree t;
    std::vector<std::string> rels = {"list.txt"};
    for (int i = 0; i < 30; ++i) rels.push_back("base/victim/d" + std::to_string(i) + "/f");
    t.Make(rels);
    MakeChain(t.Path("base/victim/d0"), 10);
    t.Make({"list.txt"}, "victim\n");
    const CliRun r =
        RunCli(t, {"--quiet", "--jobs", jobs, "--base", t.Text("base"), t.Text("list.txt")}, 7);
    EXPECT_EQ(r.status, 0) << jobs << " job(s): " << r.err;
    EXPECT_EQ(r.out, "removed\tvictim\n") << jobs << " job(s)";
    EXPECT_FALSE(t.Exists("base/victim")) << jobs << " job(s)";
  }
}

}  // namespace
}  // namespace folderpurge
