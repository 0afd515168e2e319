// folderpurge-cli run as a real process: its lines, its summary and its exit status, its
// report as it goes, its stop on a signal, and its status line on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/status_line.h"
#include "tests/child_run.h"
#include "tests/posix_space.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;
using Paths = std::vector<std::string>;

struct Result {
  int status;
  std::string out, err;
};

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The space `rels` take as stat gives it, in the summary's words: what a run removing them
// frees.
std::string Space(const TempTree& t, const std::vector<std::string>& rels) {
  return SpaceText(testing::StatBlocks(t, rels));
}

Result RunCli(const TempTree& t, const std::string& args) {
  const std::string out = t.Text("cli.out"), err = t.Text("cli.err");
  const std::string cmd =
      std::string(FOLDERPURGE_CLI) + " " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(cmd.c_str());
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

TEST(Cli, prints_a_status_per_line_and_fails_when_any_line_is_not_done) {
  TempTree t;
  t.Make({"base/gone/f", "base/stuck/locked", "base/afile"});
  t.MakeReadOnly("base/stuck/locked");
  t.Make({"list.txt"}, "gone\r\n\r\n  missing \r\nstuck\r\nafile\r\n..\\x\r\n");
  const std::string freed = Space(t, {"base/gone", "base/gone/f"});
  const Result r = RunCli(t, "--base '" + t.Text("base") + "' '" + t.Text("list.txt") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "removed\tgone\n"
            "missing\tmissing\n"
            "left\tstuck\t2 entries left: read-only file (stuck/locked)\n"
            "not-a-folder\tafile\n"
            "rejected\t..\\x\tpath contains '..'\n");
  // With stderr not a terminal, it holds the summary and nothing else.
  EXPECT_EQ(r.err,
            "folderpurge-cli: 5 lines: 1 removed, 1 missing, 1 left, 1 not a folder, 1 rejected; "
            "2 entries removed, " +
                freed + " freed\n");
}

TEST(Cli, succeeds_when_every_line_is_removed_or_missing) {
  TempTree t;
  t.Make({"base/a/b/c", "base/keep/", "list.txt"});
  t.Make({"list.txt"}, "a\nnever\n");
  const Result r = RunCli(t, "--base=" + t.Text("base") + " " + t.Text("list.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed\ta\nmissing\tnever\n");
  EXPECT_EQ(t.List(), (Paths{"base", "base/keep", "list.txt"}));
}

TEST(Cli, names_are_relative_to_the_program_folder_by_default) {
  TempTree t;
  t.Make({"prog/victim/f", "prog/list.txt"});
  t.Make({"prog/list.txt"}, "victim\n");
  std::filesystem::copy_file(FOLDERPURGE_CLI, t.Path("prog/folderpurge-cli"));
  std::filesystem::permissions(t.Path("prog/folderpurge-cli"), std::filesystem::perms::owner_all);
  const std::string cmd =
      t.Text("prog/folderpurge-cli") + " " + t.Text("prog/list.txt") + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(t.Exists("prog/victim"));
}

TEST(Cli, usage_errors_and_unreadable_lists_exit_2_and_delete_nothing) {
  TempTree t;
  t.Make({"base/a/", "list.txt"});
  t.Make({"list.txt"}, "a\n");
  const std::string base = " --base " + t.Text("base");
  for (const std::string& args :
       {std::string(""), "--bogus " + t.Text("list.txt"), base + " " + t.Text("none.txt"),
        base + " " + t.Text("base"), std::string("--base"),
        t.Text("list.txt") + " " + t.Text("list.txt"),
        "--base " + t.Text("nobase") + " " + t.Text("list.txt")}) {
    const Result r = RunCli(t, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_FALSE(r.err.empty()) << args;
  }
  EXPECT_TRUE(t.Exists("base/a"));
  EXPECT_EQ(RunCli(t, "--help").status, 0);
}

// Only a regular file of at most 1 GiB is read as the list: a fifo with no writer, a device
// that never ends, or a folder is refused at once, without waiting or filling the memory.
TEST(Cli, refuses_lists_that_are_not_regular_files_or_too_large) {
  TempTree t;
  t.Make({"base/a/"});
  ASSERT_EQ(::mkfifo(t.Text("fifo").c_str(), 0600), 0);
  {
    std::ofstream big(t.Path("big.txt"), std::ios::binary);
    big.seekp(std::streamoff{1} << 30);  // sparse: 2^30 + 1 bytes on disk in no time
    big.put('\n');
  }
  const struct {
    std::string list, message;
  } cases[] = {
      {t.Text("fifo"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {t.Text("base"), "not a regular file"},
      {t.Text("big.txt"), "list file too large"},
  };
  for (const auto& c : cases) {
    const Result r = RunCli(t, "--base " + t.Text("base") + " " + c.list);
    EXPECT_EQ(r.status, 2) << c.list;
    EXPECT_EQ(r.out, "") << c.list;
    EXPECT_EQ(r.err, "folderpurge-cli: cannot read " + c.list + ": " + c.message + "\n");
  }
  EXPECT_TRUE(t.Exists("base/a"));
}

TEST(Cli, a_blank_base_is_a_usage_error_and_nothing_is_deleted) {
  TempTree t;
  // The program's own folder, which a blank base must never stand for.
  t.Make({"prog/victim/f", "prog/list.txt"});
  t.Make({"prog/list.txt"}, "victim\n");
  std::filesystem::copy_file(FOLDERPURGE_CLI, t.Path("prog/folderpurge-cli"));
  std::filesystem::permissions(t.Path("prog/folderpurge-cli"), std::filesystem::perms::owner_all);
  const std::string program = t.Text("prog/folderpurge-cli");
  for (const std::string base : {"--base ''", "--base=", "--base '  '", "--base=' \t'"}) {
    const std::string cmd = program + " " + base + " " + t.Text("prog/list.txt") + " >'" +
                            t.Text("out") + "' 2>/dev/null";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << base;
    EXPECT_EQ(Slurp(t.Path("out")), "") << base;
    EXPECT_TRUE(t.Exists("prog/victim/f")) << base;
  }
}

// Started with standard streams closed (as a scheduler may start it), the runner's own
// descriptors never stand in for them: no report goes into its signal pipe to be taken for a
// stop, and every folder goes.
TEST(Cli, runs_whole_with_its_standard_streams_closed) {
  for (const std::string redirect : {"<&- >&-", "<&- >&- 2>&-", "<&- 2>&- >'OUT'"}) {
    TempTree t;
    t.Make({"base/a/f", "base/b/f", "base/c/f", "list.txt"});
    t.Make({"list.txt"}, "a\nb\nc\n");
    std::string cmd = std::string(FOLDERPURGE_CLI) + " --base " + t.Text("base") + " " +
                      t.Text("list.txt") + " " + redirect;
    cmd = std::regex_replace(cmd, std::regex("OUT"), t.Text("out"));
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << redirect << ": " << raw;
    EXPECT_EQ(t.List(), redirect.ends_with("'OUT'") ? (Paths{"base", "list.txt", "out"})
                                                    : (Paths{"base", "list.txt"}))
        << redirect;
    if (redirect.ends_with("'OUT'")) {
      EXPECT_EQ(Slurp(t.Path("out")), "removed\ta\nremoved\tb\nremoved\tc\n");
    }
  }
}

// A report or summary that cannot be written is an error, said after the run it could not
// report on.
TEST(Cli, a_report_that_cannot_be_written_fails_after_the_run) {
  for (const std::string redirect : {">/dev/full 2>'ERR'", ">'OUT' 2>/dev/full"}) {
    TempTree t;
    t.Make({"base/a/f", "list.txt"});
    t.Make({"list.txt"}, "a\n");
    const std::string freed = Space(t, {"base/a", "base/a/f"});
    std::string cmd = std::string(FOLDERPURGE_CLI) + " --base " + t.Text("base") + " " +
                      t.Text("list.txt") + " " + redirect;
    cmd = std::regex_replace(cmd, std::regex("ERR"), t.Text("err"));
    cmd = std::regex_replace(cmd, std::regex("OUT"), t.Text("out"));
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << redirect;
    EXPECT_FALSE(t.Exists("base/a")) << redirect;
    if (redirect.starts_with(">/dev/full")) {
      EXPECT_EQ(Slurp(t.Path("err")),
                "folderpurge-cli: 1 lines: 1 removed, 0 missing, 0 left, 0 not a folder, "
                "0 rejected; 2 entries removed, " +
                    freed +
                    " freed\n"
                    "folderpurge-cli: the run has been done, but its report could not be written: "
                    "No space left on device\n");
    } else {
      EXPECT_EQ(Slurp(t.Path("out")), "removed\ta\n");
    }
  }
}

// A NUL-separated list (find -print0) is read with --null (or -0), names with line ends in
// them included; without it, a NUL with names after it is refused before anything is deleted,
// never the rest of the list dropped in silence. NULs only at the end drop nothing.
TEST(Cli, reads_a_nul_separated_list_with_null_and_refuses_it_without) {
  TempTree t;
  const std::string list = std::string("a\0b\nc\0c\0", 8);
  const std::string args = t.Text("base") + " " + t.Text("list.txt");
  for (const std::string option : {"", "--null", "-0"}) {
    t.Make({"base/a/f", "base/b\nc/f", "base/c/f"});
    t.Make({"list.txt"}, list);
    const Result r = RunCli(t, option + " --base " + args);
    if (option.empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "folderpurge-cli: the list holds a NUL byte at offset 1 (a NUL-separated list "
                "needs --null)\n");
      EXPECT_TRUE(t.Exists("base/a/f"));
      EXPECT_TRUE(t.Exists("base/c/f"));
    } else {
      EXPECT_EQ(r.status, 0) << option << r.err;
      EXPECT_EQ(r.out, "removed\ta\nremoved\t\"b\\nc\"\nremoved\tc\n") << option;
      EXPECT_EQ(t.List(), (Paths{"base", "list.txt"})) << option;
    }
  }
  t.Make({"base/a/f", "list.txt"});
  t.Make({"list.txt"}, std::string("a\n\0\0", 4));
  const Result padded = RunCli(t, "--base " + args);
  EXPECT_EQ(padded.status, 0) << padded.err;
  EXPECT_EQ(padded.out, "removed\ta\n");
}

// A kept file whose name holds a line end cannot forge a report line, nor a list line a
// terminal sequence (C0 or C1): such fields are quoted, all others left as they are.
TEST(Cli, quotes_report_fields_holding_control_characters) {
  TempTree t;
  t.Make({"base/k/x\nremoved\tother", "base/k/free", "list.txt"});
  t.MakeReadOnly("base/k/x\nremoved\tother");
  // An 8-bit terminal takes byte 0x9B for CSI: "x\x9B" "1A\x9B" "2K" would rewrite the line above.
  t.Make({"list.txt"},
         "k\nclear\x1B[2J\n\"q\nlogs\\2025\nx\x9B"
         "1A\x9B"
         "2K\xC2\x9B"
         "1Gremoved\n中文\n\xD6\xD0\xCE\xC4\n");
  const Result r = RunCli(t, "--base " + t.Text("base") + " " + t.Text("list.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "left\tk\t2 entries left: read-only file (\"k/x\\nremoved\\tother\")\n"
            "missing\t\"clear\\033[2J\"\n"
            "missing\t\"\\\"q\"\n"
            "missing\tlogs\\2025\n"
            "missing\t\"x\\2331A\\2332K\\302\\2331Gremoved\"\n"
            "missing\t中文\n"
            "missing\t\"\\326\\320\\316\\304\"\n");  // a GBK line's bytes, not UTF-8
}

// A dry run changes nothing and, for lines that do not overlap, reports what the real run
// then does: the same lines, reasons, counts and exit status.
TEST(Cli, dry_run_says_what_a_real_run_would_do_and_deletes_nothing) {
  TempTree t;
  t.Make({"base/a/f", "base/file", "base/stuck/locked", "base/stuck/free", "list.txt"});
  t.MakeReadOnly("base/stuck/locked");
  t.Make({"list.txt"}, "a\nfile\nnone\nstuck\n");
  const std::string args = "--base " + t.Text("base") + " " + t.Text("list.txt");
  const std::string freed = Space(t, {"base/a", "base/a/f", "base/stuck/free"});
  const Paths before = t.List();
  const Result dry = RunCli(t, "--dry-run " + args);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out,
            "would-remove\ta\n"
            "not-a-folder\tfile\n"
            "missing\tnone\n"
            "would-leave\tstuck\t2 entries left: read-only file (stuck/locked)\n");
  EXPECT_EQ(dry.err,
            "folderpurge-cli: 4 lines: 1 would be removed, 1 missing, 1 would be left, 1 not a "
            "folder, 0 rejected; 3 entries would be removed, " +
                freed + " would be freed\n");
  EXPECT_EQ(t.List(), before);

  const Result real = RunCli(t, args);
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(real.out,
            "removed\ta\n"
            "not-a-folder\tfile\n"
            "missing\tnone\n"
            "left\tstuck\t2 entries left: read-only file (stuck/locked)\n");
  EXPECT_EQ(real.err,
            "folderpurge-cli: 4 lines: 1 removed, 1 missing, 1 left, 1 not a folder, 0 rejected; "
            "3 entries removed, " +
                freed + " freed\n");
}

TEST(Cli, prints_its_version) {
  TempTree t;
  const Result r = RunCli(t, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "folderpurge-cli " FOLDERPURGE_VERSION "\n");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("folderpurge-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

// A running folderpurge-cli with its stdout on a pipe the test reads only when it chooses:
// while the test does not read, the runner blocks in the middle of its report, which holds
// the run at a known place without timing. It runs in a process group of its own, killed
// with it when the test stops before it has waited for the runner.
struct Running {
  pid_t pid = -1;
  int out = -1;  // read end of the runner's stdout
  testing::ChildGroup group;
};

Running Spawn(const std::vector<std::string>& args, int stderr_fd) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  std::vector<std::string> all{FOLDERPURGE_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Running r;
  const testing::OwnGroupAttributes own_group;
  EXPECT_EQ(::posix_spawn(&r.pid, FOLDERPURGE_CLI, &actions, &own_group.attr, argv.data(), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  r.group = testing::ChildGroup(r.pid);
  ::close(out[1]);
  r.out = out[0];
  return r;
}

// Whether the process catches `signal` now (its handler installed), from /proc.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
  }
  return false;
}

// Waits (a hang guard, not a timing) until the process does or no longer does catch `signal`.
void AwaitCatching(pid_t pid, int signal, bool catching) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Catches(pid, signal) != catching && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Catches(pid, signal), catching);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

// Reads the runner's stdout into `out` until it starts with `start`, a little at a time, so
// that nothing after it is waited for.
void ReadUntil(int fd, std::string_view start, std::string& out) {
  while (!out.starts_with(start)) {
    char buffer[16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << out;
    out.append(buffer, n);
  }
}

// A list that makes a report longer than a pipe holds: the first line a folder, then many
// missing names, then a last folder the run reaches only if it is not stopped.
void MakeLongList(const TempTree& t) {
  t.Make({"base/first/f", "base/last/f"});
  std::string list = "first\n";
  for (int i = 0; i < 20000; ++i) list += "m" + std::to_string(i) + "\n";
  list += "last\n";
  t.Make({"list.txt"}, list);
}

// A line's report is written as soon as the line is done, not gathered until the run ends:
// the first line's comes while the second, a tree that takes a while to remove, is still
// there. The tree is sized from what this machine does: files made until half a second has
// passed, far longer than a report takes to reach the test.
TEST(Cli, writes_a_lines_report_before_it_goes_on_to_the_next) {
  TempTree t;
  t.Make({"base/first/f", "base/big/0"});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1;
       i < 1000 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500); ++i)
    std::ofstream(t.Path("base/big/" + std::to_string(i)));
  t.Make({"list.txt"}, "first\nbig\n");
  const int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const Running run = Spawn({"--jobs", "1", "--base", t.Text("base"), t.Text("list.txt")}, err);
  ::close(err);
  std::string out;
  ASSERT_NO_FATAL_FAILURE(ReadUntil(run.out, "removed\tfirst\n", out));
  EXPECT_TRUE(t.Exists("base/big"));
  out += ReadAll(run.out);
  int raw = 0;
  ASSERT_EQ(::waitpid(run.pid, &raw, 0), run.pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_EQ(out, "removed\tfirst\nremoved\tbig\n");
  EXPECT_FALSE(t.Exists("base/big"));
}

TEST(Cli, a_stop_signal_ends_the_run_and_reports_every_line) {
  for (const auto& [signal, exit_status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    TempTree t;
    MakeLongList(t);
    const int err = ::open(t.Text("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const Running run = Spawn({"--jobs", "1", "--base", t.Text("base"), t.Text("list.txt")}, err);
    ::close(err);
    // The first line's report comes as soon as that line is done, long before the run ends.
    std::string out;
    ASSERT_NO_FATAL_FAILURE(ReadUntil(run.out, "removed\tfirst\n", out));
    ASSERT_NO_FATAL_FAILURE(AwaitCatching(run.pid, signal, true));
    ASSERT_EQ(::kill(run.pid, signal), 0);
    // Taken: the watching thread gives the signals back their default action only once it
    // has requested the stop, and the run, held by its full pipe, has thousands of lines to go.
    ASSERT_NO_FATAL_FAILURE(AwaitCatching(run.pid, signal, false));
    out += ReadAll(run.out);
    int raw = 0;
    ASSERT_EQ(::waitpid(run.pid, &raw, 0), run.pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == exit_status) << signal;

    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "removed\tfirst");
    std::size_t missing = 0, stopped = 0, count = 1;
    while (std::getline(lines, line)) {
      ++count;
      const bool is_missing = line.starts_with("missing\tm");
      EXPECT_TRUE(is_missing ? stopped == 0 : line.starts_with("stopped\t")) << line;
      (is_missing ? missing : stopped)++;
    }
    EXPECT_EQ(count, 20002u);
    EXPECT_GT(stopped, 1u);
    EXPECT_TRUE(out.ends_with("stopped\tlast\n"));
    EXPECT_TRUE(t.Exists("base/last/f"));
    EXPECT_NE(Slurp(t.Path("err")).find(", " + std::to_string(stopped) + " stopped;"),
              std::string::npos)
        << Slurp(t.Path("err"));
  }
}

TEST(Cli, a_second_interrupt_ends_the_process_at_once) {
  TempTree t;
  MakeLongList(t);
  const int err = ::open(t.Text("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const Running run = Spawn({"--base", t.Text("base"), t.Text("list.txt")}, err);
  ::close(err);
  ASSERT_NO_FATAL_FAILURE(AwaitCatching(run.pid, SIGINT, true));
  ASSERT_EQ(::kill(run.pid, SIGINT), 0);
  ASSERT_NO_FATAL_FAILURE(AwaitCatching(run.pid, SIGINT, false));
  ASSERT_EQ(::kill(run.pid, SIGINT), 0);  // while the first stop waits on the full pipe
  int raw = 0;
  ASSERT_EQ(::waitpid(run.pid, &raw, 0), run.pid);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT);
  ::close(run.out);
  EXPECT_EQ(Slurp(t.Path("err")), "");  // no summary: nothing more was printed
  EXPECT_TRUE(t.Exists("base/last/f"));
}

// On a terminal the status line names the line in progress, quoted as the report quotes
// it, and fits the terminal's width by display columns; --quiet draws none.
TEST(Cli, status_line_on_a_terminal_fits_its_width_and_sends_no_controls) {
  for (const bool quiet : {false, true}) {
    TempTree t;
    t.Make({"base/"});
    std::string list;
    for (int i = 0; i < 20000; ++i)
      list += "中文\x1B]0;x\a目录名称很长的名字" + std::to_string(i) + "\n";
    t.Make({"list.txt"}, list);
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_col = 64;
    size.ws_row = 24;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::vector<std::string> args{"--base", t.Text("base"), t.Text("list.txt")};
    if (quiet) args.insert(args.begin(), "--quiet");
    const Running run = Spawn(args, slave);
    ::close(slave);
    // Held by its full stdout pipe, the runner redraws its status every 100 ms: read two
    // draws (or, quiet, wait as long for nothing).
    std::string terminal;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(quiet ? 1 : 20);
    while (std::chrono::steady_clock::now() < limit) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        terminal.append(buffer, n);
      }
      std::size_t draws = 0;
      for (std::size_t at = 0; (at = terminal.find("\033[K", at)) != std::string::npos; ++at)
        ++draws;
      if (draws >= 2) break;
    }
    ::kill(run.pid, SIGTERM);
    ReadAll(run.out);
    int raw = 0;
    ASSERT_EQ(::waitpid(run.pid, &raw, 0), run.pid);
    ::close(master);
    if (quiet) {
      EXPECT_EQ(terminal, "");
      continue;
    }
    const std::string draw = terminal.substr(0, terminal.find("\033[K"));
    ASSERT_TRUE(draw.starts_with("\r")) << draw;
    const std::string text = draw.substr(1);
    EXPECT_TRUE(std::regex_search(text, std::regex("^[0-9]+/20000 lines, 0 entries removed, "
                                                   "0/s: \"中文\\\\033\\]0;x\\\\007目")))
        << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(cli::FitColumns(text, 1000), text);  // whole characters only
    EXPECT_LE(cli::DisplayColumns(text), 63u);
    EXPECT_GE(cli::DisplayColumns(text), 62u);  // a wide character may leave one column
  }
}

}  // namespace
}  // namespace folderpurge
