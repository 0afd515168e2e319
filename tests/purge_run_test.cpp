// The purge run: trimming, blank lines, confinement beneath the base folder, the per-line
// report and the progress positions.
#include <gtest/gtest.h>

#include "purge/errors.h"
#include "purge/purge_run.h"
#include "tests/temp_tree.h"

namespace folderpurge {
namespace {

using testing::TempTree;
using Paths = std::vector<std::string>;

// std::string from a literal that may hold NUL bytes.
template <std::size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

struct RunResult {
  PurgeReport report;
  std::vector<int> positions;
};

RunResult Purge(const TempTree& t, const std::vector<std::string>& lines,
                const PurgeOptions& options = testing::TestPurgeOptions()) {
  RunResult run;
  run.report = RunPurge(
      lines, TextEncoding::ansi, t.Text() + "/", [&](int p) { run.positions.push_back(p); },
      options);
  return run;
}

TEST(PurgeRun, empty_and_blank_lists_delete_nothing_and_keep_the_bar_at_zero) {
  TempTree t;
  t.Make({"a/"});
  for (const auto& lines : {std::vector<std::string>{}, {"", " \t", "\r"}}) {
    const RunResult run = Purge(t, lines);
    EXPECT_TRUE(run.report.lines.empty());
    EXPECT_TRUE(run.report.AllDone());
    EXPECT_EQ(run.positions, std::vector<int>{0});
  }
  EXPECT_TRUE(t.Exists("a"));
}

TEST(PurgeRun, moves_the_bar_only_for_non_blank_lines) {
  TempTree t;
  t.Make({"a/", "b/"});
  EXPECT_EQ(Purge(t, {"a", "", "b", ""}).positions, (std::vector<int>{0, 1, 67}));
  EXPECT_EQ(Purge(t, {"a", ""}).positions, (std::vector<int>{0, 1}));
  EXPECT_EQ(Purge(t, {"gone"}).positions, (std::vector<int>{0, 101}));
  EXPECT_EQ(Purge(t, {"x", "y"}).positions, (std::vector<int>{0, 1, 101}));
}

TEST(PurgeRun, trims_blanks_and_control_bytes_around_names) {
  TempTree t;
  t.Make({"a/f", "b/f", "keep/"});
  const RunResult run = Purge(t, {"  a\t",
                                  "\x01"
                                  "b\x1f "});
  ASSERT_EQ(run.report.lines.size(), 2u);
  EXPECT_EQ(run.report.lines[0].trimmed, "a");
  EXPECT_EQ(run.report.lines[1].trimmed, "b");
  EXPECT_TRUE(run.report.AllDone());
  EXPECT_EQ(t.List(), Paths{"keep"});
}

TEST(PurgeRun, sub_paths_remove_only_the_inner_folder) {
  TempTree t;
  t.Make({"outer/inner/f", "outer/other/", "lead/x/", "fwd/y/"});
  const RunResult run = Purge(t, {"outer\\inner", "\\lead\\x", "./fwd//y/"});
  EXPECT_TRUE(run.report.AllDone());
  EXPECT_EQ(t.List(), (Paths{"fwd", "lead", "outer", "outer/other"}));
}

TEST(PurgeRun, rejects_lines_that_leave_the_base_folder) {
  TempTree t;
  t.Make({"base/a/f", "base/C/", "outside/keep"});
  const std::string base = t.Text("base") + "/";
  struct Case {
    std::string line;
    PurgeErrc why;
  } const cases[] = {
      {"..", PurgeErrc::dot_dot_component},
      {"../outside", PurgeErrc::dot_dot_component},
      {"a/../../outside", PurgeErrc::dot_dot_component},
      {"a\\..", PurgeErrc::dot_dot_component},
      {".", PurgeErrc::names_base_folder},
      {"\\", PurgeErrc::names_base_folder},
      {"./", PurgeErrc::names_base_folder},
      {"/.//./", PurgeErrc::names_base_folder},
      {"C:", PurgeErrc::drive_letter},
      {"D:\\x", PurgeErrc::drive_letter},
      {"E:name", PurgeErrc::drive_letter},
      {"c:/a", PurgeErrc::drive_letter},
  };
  for (const Case& c : cases) {
    const PurgeReport r =
        RunPurge({c.line}, TextEncoding::ansi, base, nullptr, testing::TestPurgeOptions());
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].status, LineStatus::rejected) << c.line;
    EXPECT_EQ(r.lines[0].reason, make_error_code(c.why)) << c.line;
  }
  // An absolute path, that of the folder beside the base, names something beneath the base
  // (or, with a drive letter, is rejected): never the folder it names elsewhere.
  const PurgeReport absolute =
      RunPurge({t.Text("outside")}, TextEncoding::ansi, base, nullptr, testing::TestPurgeOptions());
  ASSERT_EQ(absolute.lines.size(), 1u);
  EXPECT_NE(absolute.lines[0].status, LineStatus::removed);
  EXPECT_EQ(t.List(), (Paths{"base", "base/C", "base/a", "base/a/f", "outside", "outside/keep"}));
}

TEST(PurgeRun, rejects_a_component_longer_than_a_name_may_be) {
  TempTree t;
  const std::string longest(255, 'n');  // the most a name may hold, on every platform
  t.Make({longest + "/f", "outer/" + longest + "/"});
  const std::string too_long(256, 'n');
  const RunResult run =
      Purge(t, {too_long, "outer/" + too_long, too_long + "/x", "outer/" + longest, longest});
  const PurgeReport& r = run.report;
  ASSERT_EQ(r.lines.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.lines[i].status, LineStatus::rejected) << i;
    EXPECT_EQ(DescribeReason(r.lines[i]), "name too long") << i;
  }
  EXPECT_EQ(r.lines[3].status, LineStatus::removed);
  EXPECT_EQ(r.lines[4].status, LineStatus::removed);
  EXPECT_EQ(t.List(), Paths{"outer"});
}

TEST(PurgeRun, rejects_utf16_lines_that_do_not_decode_and_runs_the_others) {
  TempTree t;
  // What a substitution or a dropped byte would name, and a good line beside them.
  t.Make({"vict\xEF\xBF\xBDim/f", "ab/", "ab\xEF\xBF\xBD/", "good/f"});
  const NameList list =
      ParseNameList(B("\xFF\xFE"
                      "g\0o\0o\0d\0\n\0"
                      "v\0i\0c\0t\0\x00\xD8i\0m\0\n\0"
                      "a\0b\0c"));
  const PurgeReport r = RunPurge(list, t.Text() + "/", nullptr, testing::TestPurgeOptions());
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].status, LineStatus::removed);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(r.lines[i].status, LineStatus::rejected) << i;
    EXPECT_EQ(DescribeReason(r.lines[i]), "not valid UTF-16") << i;
  }
  EXPECT_EQ(t.List(),
            (Paths{"ab", "ab\xEF\xBF\xBD", "vict\xEF\xBF\xBDim", "vict\xEF\xBF\xBDim/f"}));
}

// Report fields are quoted as git quotes paths: only a field that holds a control (C0, DEL,
// C1) or bytes that are not UTF-8, or begins with a double quote, changes, so one list line is
// always one report line and no name reaches a terminal as a control.
TEST(PurgeReport, quotes_fields_that_could_forge_or_split_report_lines) {
  const struct {
    std::string field, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"logs\\2025", "logs\\2025"},
      {"with \"inner\" quotes", "with \"inner\" quotes"},
      {"中文 名", "中文 名"},
      {"\xD6\xD0\xFF", "\"\\326\\320\\377\""},  // GBK bytes kept as they are: not UTF-8
      {"x\x9B"
       "1A",
       "\"x\\2331A\""},  // a C1 control byte alone
      {"x\xC2\x9B"
       "2K",
       "\"x\\302\\2332K\""},                    // U+009B (CSI) in UTF-8
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},         // U+00A0, the first after the C1 block
      {"cut\xE4\xB8", "\"cut\\344\\270\""},     // a truncated sequence
      {"over\xC0\xAF", "\"over\\300\\257\""},   // an overlong "/"
      {"\xED\xA0\x80", "\"\\355\\240\\200\""},  // a lone surrogate's three bytes
      {"名\t字", "\"名\\t字\""},                // text beside a control stays text
      {"q\"\x9B", "\"q\\\"\\233\""},
      {"", ""},
      {"\"lead", "\"\\\"lead\""},
      {"x\nremoved\tother", "\"x\\nremoved\\tother\""},
      {"cr\rend", "\"cr\\rend\""},
      {"back\\slash\x01", "\"back\\\\slash\\001\""},
      {"\x1B[31mred", "\"\\033[31mred\""},
      {"del\x7F", "\"del\\177\""},
      {"bell\a and \"q\"", "\"bell\\007 and \\\"q\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteField(c.field), c.quoted) << c.field;
}

// A system's message as the error's category gives it, line end and all (as Windows' message
// table has them), for the one place that turns errors into words.
class MessageCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "messages"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1:
        return "Access is denied.\r\n";
      case 2:
        return "共享冲突。\r\n";
      case 3:
        return "two\r\nlines.  \n";
      case 4:
        return " \r\n";
    }
    return "plain";
  }
};

// A reason is one line: trailing line ends, blanks and a final full stop ('.', '。') go; a line end
// inside is quoted as a report field is; a message with no words left says its number.
TEST(PurgeReport, says_an_error_in_one_line_of_the_systems_words) {
  static const MessageCategory category;
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {1, "Access is denied"}, {2, "共享冲突"}, {3, "\"two\\r\\nlines\""},
      {4, "error 4"},          {5, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText({c.code, category}), c.text) << c.code;
  EXPECT_EQ(ErrorText(make_error_code(PurgeErrc::read_only_file)), "read-only file");
  LineReport left;
  left.status = LineStatus::left;
  left.entries_left = 1;
  left.reason = {3, category};
  left.reason_path = "a/b";
  EXPECT_EQ(DescribeReason(left), "1 entry left: \"two\\r\\nlines\" (a/b)");
}

// As `du -h` (and `numfmt --to=iec --round=up`, which gave these) prints a size: binary units,
// rounded up, one decimal below 10 and none from 10 on, a unit up where the rounding reaches
// 1,024.
TEST(PurgeReport, says_a_space_as_du_does) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1025, "1.1 KB"},
      {1536, "1.5 KB"},
      {2047, "2.0 KB"},
      {9217, "9.1 KB"},
      {10137, "9.9 KB"},
      {10188, "10 KB"},
      {10240, "10 KB"},
      {10241, "11 KB"},
      {104857, "103 KB"},
      {1047552, "1023 KB"},
      {1047553, "1.0 MB"},
      {1048576, "1.0 MB"},
      {1258291, "1.2 MB"},
      {12582912, "12 MB"},
      {1073741823, "1.0 GB"},
      {3650722201, "3.4 GB"},
      {10736344498, "10 GB"},
      {1099511627776, "1.0 TB"},
      {18446744073709551615u, "16 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpaceText(c.bytes), c.text) << c.bytes;
}

TEST(PurgeReport, writes_one_line_per_report_with_dry_run_words) {
  LineReport left;
  left.trimmed = "k\nremoved";
  left.status = LineStatus::left;
  left.entries_left = 2;
  left.reason = make_error_code(PurgeErrc::read_only_file);
  left.reason_path = "k/x\nremoved\tother";
  EXPECT_EQ(ReportLine(left, false),
            "left\t\"k\\nremoved\"\t2 entries left: read-only file (\"k/x\\nremoved\\tother\")\n");
  EXPECT_EQ(ReportLine(left, true),
            "would-leave\t\"k\\nremoved\"\t2 entries left: read-only file "
            "(\"k/x\\nremoved\\tother\")\n");
  LineReport gone;
  gone.trimmed = "a b";
  gone.status = LineStatus::removed;
  EXPECT_EQ(ReportLine(gone, false), "removed\ta b\n");
  EXPECT_EQ(ReportLine(gone, true), "would-remove\ta b\n");
  LineReport stopped;
  stopped.trimmed = "later";
  stopped.status = LineStatus::stopped;
  EXPECT_EQ(ReportLine(stopped, true), "stopped\tlater\n");
}

TEST(PurgeRun, reports_every_line_honestly) {
  TempTree t;
  t.Make({"gone/f", "stuck/sub/locked", "stuck/sub/free", "afile", "deep/afile2"});
  t.MakeReadOnly("stuck/sub/locked");
  const RunResult run =
      Purge(t, {"gone", "never", "stuck", "afile", "..", "deep/afile2/x", "gone"});
  const PurgeReport& r = run.report;
  ASSERT_EQ(r.lines.size(), 7u);
  const LineStatus want[] = {LineStatus::removed,      LineStatus::missing,  LineStatus::left,
                             LineStatus::not_a_folder, LineStatus::rejected, LineStatus::missing,
                             LineStatus::missing};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.lines[i].status, want[i]) << i;
  EXPECT_EQ(r.lines[2].entries_left, 3u);
  EXPECT_EQ(r.lines[2].reason, make_error_code(PurgeErrc::read_only_file));
  EXPECT_EQ(DescribeReason(r.lines[2]), "3 entries left: read-only file (stuck/sub/locked)");
  EXPECT_FALSE(r.AllDone());
  EXPECT_EQ(t.List(),
            (Paths{"afile", "deep", "deep/afile2", "stuck", "stuck/sub", "stuck/sub/locked"}));
}

// A reason's path starts at the base folder, with the line's own parts, however the line
// spells its separators: the user finds the file from it. Of two read-only files, the one
// whose path sorts first is named, whichever the walk met first.
TEST(PurgeRun, a_sub_path_lines_reason_names_the_path_from_the_base_folder) {
  TempTree t;
  t.Make({"logs/2025/sub/locked.txt", "logs/2025/sub/free", "logs/2025/z/ro", "a/b/c/d/ro",
          "a/b/c/e", "a/keep"});
  t.MakeReadOnly("logs/2025/sub/locked.txt");
  t.MakeReadOnly("logs/2025/z/ro");
  t.MakeReadOnly("a/b/c/d/ro");
  const PurgeReport r = Purge(t, {"logs/2025", "./a\\b//c"}).report;
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(ReportLine(r.lines[0], false),
            "left\tlogs/2025\t5 entries left: read-only file (logs/2025/sub/locked.txt)\n");
  EXPECT_EQ(ReportLine(r.lines[1], false),
            "left\t./a\\b//c\t3 entries left: read-only file (a/b/c/d/ro)\n");
  EXPECT_EQ(t.List(),
            (Paths{"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/ro", "a/keep", "logs", "logs/2025",
                   "logs/2025/sub", "logs/2025/sub/locked.txt", "logs/2025/z", "logs/2025/z/ro"}));
}

TEST(PurgeRun, dry_run_changes_nothing_and_predicts_the_real_report) {
  TempTree t;
  t.Make({"a/f", "a/sub/g", "afile", "stuck/sub/locked", "stuck/sub/free", "stuck/b/locked2",
          "stuck/z/x", "outer/inner/ro", "outer/keep"});
  t.MakeReadOnly("stuck/sub/locked");
  t.MakeReadOnly("stuck/b/locked2");
  t.MakeReadOnly("outer/inner/ro");
  const std::vector<std::string> lines = {"a", "afile", "none", "..", "stuck", "outer/inner"};
  const Paths before = t.List();
  PurgeOptions options = testing::TestPurgeOptions();
  options.dry_run = true;
  const PurgeReport dry = Purge(t, lines, options).report;
  EXPECT_EQ(t.List(), before);
  const PurgeReport real = Purge(t, lines).report;
  ASSERT_EQ(dry.lines.size(), 6u);
  ASSERT_EQ(real.lines.size(), 6u);
  const LineStatus want[] = {LineStatus::removed,  LineStatus::not_a_folder, LineStatus::missing,
                             LineStatus::rejected, LineStatus::left,         LineStatus::left};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(real.lines[i].status, want[i]) << i;
    EXPECT_EQ(dry.lines[i].status, real.lines[i].status) << i;
    EXPECT_EQ(dry.lines[i].removed, real.lines[i].removed) << i;
    EXPECT_EQ(dry.lines[i].freed, real.lines[i].freed) << i;
    EXPECT_EQ(DescribeReason(dry.lines[i]), DescribeReason(real.lines[i])) << i;
  }
  EXPECT_EQ(real.lines[0].removed, 4u);
  EXPECT_EQ(DescribeReason(real.lines[4]), "5 entries left: read-only file (stuck/b/locked2)");
  EXPECT_EQ(DescribeReason(real.lines[5]), "2 entries left: read-only file (outer/inner/ro)");
  EXPECT_EQ(t.List(),
            (Paths{"afile", "outer", "outer/inner", "outer/inner/ro", "outer/keep", "stuck",
                   "stuck/b", "stuck/b/locked2", "stuck/sub", "stuck/sub/locked"}));
}

TEST(PurgeRun, a_base_folder_that_cannot_be_opened_is_reported_for_each_line) {
  TempTree t;
  const PurgeReport r = RunPurge({"a", "", "b"}, TextEncoding::ansi, t.Text("none") + "/", nullptr);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].status, LineStatus::left);
  EXPECT_FALSE(r.AllDone());
}

}  // namespace
}  // namespace folderpurge
