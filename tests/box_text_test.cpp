// The texts of the program's boxes: the closing warning of a purge run, the default error
// box's text and the application title.
#include <gtest/gtest.h>

#include "purge/errors.h"
#include "window/application_text.h"
#include "window/controls.h"
#include "window/report_text.h"

namespace folderpurge::ui {
namespace {

// Builds a run's result by hand, so the tests below need no folder on disk. The named lines become
// not_done in the order given, and `done` adds finished lines as a bare count: five names with
// done = 1 make a run of 6 lines.
RunOutcome Outcome(const std::vector<std::pair<std::string, LineStatus>>& lines,
                   std::size_t done = 0) {
  RunOutcome r;
  r.lines = lines.size() + done;
  r.done = done;
  for (const auto& [name, status] : lines) {
    LineReport l;
    l.trimmed = name;
    l.status = status;
    // Gives a rejected line a default reason, which a test may overwrite. Lines of other kinds
    // keep an empty reason, and the details then show the bare name.
    if (status == LineStatus::rejected) l.reason = make_error_code(PurgeErrc::dot_dot_component);
    // The flag belongs to the whole run: one stopped line is enough for the texts to open with
    // 已停止.
    if (status == LineStatus::stopped) r.stopped = true;
    r.not_done.push_back(l);
  }
  return r;
}

// The kinds go in mixed up and must come out as left, not a folder, rejected, stopped. Within a
// kind the input order holds, so "a" stays before "b" though other lines stood between them.
TEST(BoxText, groups_what_stayed_by_kind_in_a_fixed_order) {
  RunOutcome r = Outcome({{"x", LineStatus::rejected},
                          {"a", LineStatus::left},
                          {"s", LineStatus::stopped},
                          {"f", LineStatus::not_a_folder},
                          {"b", LineStatus::left}},
                         1);
  // Entry 1 is "a". Its neighbour "b", also left, gets no reason, so one group shows both forms of
  // a details line.
  r.not_done[1].reason = make_error_code(PurgeErrc::read_only_file);
  r.not_done[1].entries_left = 2;
  r.not_done[1].reason_path = "a/r";
  r.entries_removed = 1234;
  // Just under 1.2 MB, since 1.2 × 1,048,576 is 1,258,291.2. The expected "1.2 MB" fails if the
  // size is cut off to 1.1.
  r.freed = 1258291;
  EXPECT_EQ(BuildReportSummary(r),
            "已停止。共 6 行，已完成 1 行，删除 1,234 项，释放 1.2 MB；未完成 5 行：\n\n"
            "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 2 项\n  a\n  b\n\n"
            "以下名称不是目录，未作删除：共 1 项\n  f\n\n"
            "以下路径超出程序所在目录，已跳过：共 1 项\n  x\n\n"
            "以下目录未处理（已停止）：共 1 项\n  s");
  // Unlike the summary, the details have no opening totals and no indent, and they put the reason
  // after the name.
  EXPECT_EQ(BuildReportDetails(r),
            "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 2 项\n"
            "a：2 entries left: read-only file (a/r)\nb\n\n"
            "以下名称不是目录，未作删除：共 1 项\nf\n\n"
            "以下路径超出程序所在目录，已跳过：共 1 项\nx：path contains '..'\n\n"
            "以下目录未处理（已停止）：共 1 项\ns");
}

// Each reason of a rejection under a heading of its own; the kinds of "outside the folder"
// share one; a reason the window has no words for is named in the core's.
TEST(BoxText, rejected_lines_sit_under_the_heading_of_their_reason) {
  RunOutcome r = Outcome({{"l", LineStatus::rejected},
                          {"d", LineStatus::rejected},
                          {"c", LineStatus::rejected},
                          {"n", LineStatus::rejected},
                          {"u", LineStatus::rejected},
                          {"w", LineStatus::rejected},
                          {"b", LineStatus::rejected},
                          {"i", LineStatus::rejected}});
  // Paired with the lines above by position. The loop below runs over not_done, so this array
  // needs at least as many entries as there are lines, or it is read past its end.
  const PurgeErrc reasons[] = {PurgeErrc::parent_is_link,    PurgeErrc::dot_dot_component,
                               PurgeErrc::drive_letter,      PurgeErrc::name_too_long,
                               PurgeErrc::not_valid_utf16,   PurgeErrc::invalid_name,
                               PurgeErrc::names_base_folder, PurgeErrc::internal_error};
  for (std::size_t i = 0; i < r.not_done.size(); ++i)
    r.not_done[i].reason = make_error_code(reasons[i]);
  // Eight lines give seven headings, because ".." and the drive letter both count as outside the
  // program's folder.
  EXPECT_EQ(BuildReportDetails(r),
            "以下路径经过链接，已跳过：共 1 项\nl：path passes through a link\n\n"
            "以下路径超出程序所在目录，已跳过：共 2 项\nd：path contains '..'\n"
            "c：path starts with a drive letter\n\n"
            "以下名称过长，不可能存在，已跳过：共 1 项\nn：name too long\n\n"
            "以下行不是有效的 UTF-16 文本，已跳过：共 1 项\nu：not valid UTF-16\n\n"
            "以下名称是 Windows 不允许使用的名称，已跳过：共 1 项\nw：name not allowed\n\n"
            "以下行指的是程序所在目录本身，已跳过：共 1 项\nb：names the program's own folder\n\n"
            "以下行已跳过（internal error）：共 1 项\ni：internal error");
}

// However many lines and groups, the summary keeps within its bounds and keeps every heading;
// the details keep every line whole.
TEST(BoxText, the_summary_stays_small_whatever_the_run) {
  std::vector<std::pair<std::string, LineStatus>> lines;
  for (int i = 0; i < 600; ++i) lines.emplace_back("d" + std::to_string(i), LineStatus::left);
  // 308 columns in 312 bytes: the four Chinese characters take two columns and three bytes apiece.
  const std::string wide = std::string(100, 'a') + "中文目录" + std::string(200, 'b');
  lines.emplace_back(wide, LineStatus::not_a_folder);
  lines.emplace_back("s", LineStatus::stopped);
  RunOutcome r = Outcome(lines);
  // Seven reasons with seven different headings. With the left, not-a-folder and stopped groups
  // that makes the ten headings looked for below.
  const PurgeErrc reasons[] = {PurgeErrc::parent_is_link,    PurgeErrc::name_too_long,
                               PurgeErrc::not_valid_utf16,   PurgeErrc::invalid_name,
                               PurgeErrc::names_base_folder, PurgeErrc::internal_error,
                               PurgeErrc::dot_dot_component};
  for (PurgeErrc e : reasons) {
    LineReport l;
    l.trimmed = "r";
    l.status = LineStatus::rejected;
    l.reason = make_error_code(e);
    r.not_done.push_back(l);
    // Keeps the total equal to the done and not-done lines together, as Outcome set it: 602
    // becomes 609.
    ++r.lines;
  }
  const std::string summary = BuildReportSummary(r);
  std::size_t lines_in_summary = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = summary.find('\n', start);
    // On the last line `end` is npos, so the length is huge and substr clamps it to the end of the
    // text. A final line without a line end is therefore measured and counted too.
    const std::string_view line = std::string_view(summary).substr(start, end - start);
    EXPECT_LE(TextColumns(line), static_cast<std::size_t>(kReportSummaryMaxColumns)) << line;
    ++lines_in_summary;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_LE(lines_in_summary, static_cast<std::size_t>(kReportSummaryMaxLines)) << summary;
  for (const char* heading :
       {"共 600 项", "以下名称不是目录", "以下目录未处理", "经过链接", "过长", "UTF-16", "Windows",
        "目录本身", "internal error", "超出程序所在目录"})
    EXPECT_NE(summary.find(heading), std::string::npos) << heading << "\n" << summary;
  const std::string details = BuildReportDetails(r);
  // The line ends on both sides show that the wide name stands alone and uncut on its line.
  EXPECT_NE(details.find("\n" + wide + "\n"), std::string::npos);
  EXPECT_NE(details.find("\nd599\n"), std::string::npos);
}

// The "…" takes one column and the front half gets the odd one: a limit of 6 leaves 5, so 3 go
// before it and 2 after. Where a wide character does not fit the front's share, the back takes the
// spare column: at 7 the front holds one character (2 columns) and the back two (4).
TEST(BoxText, a_long_line_is_cut_in_the_middle_at_character_boundaries) {
  EXPECT_EQ(CutInMiddle("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(CutInMiddle("abcdefghij", 7), "abc…hij");
  EXPECT_EQ(CutInMiddle("abcdefghij", 6), "abc…ij");
  // Wide characters take two columns and are never split.
  EXPECT_EQ(CutInMiddle("中文目录名称", 7), "中…名称");
  EXPECT_EQ(TextColumns("中文ab"), 6u);
  // The literal is split because a hex escape takes in all hex digits that follow, and "abcdef"
  // would become part of \xFE.
  EXPECT_EQ(CutInMiddle("\xFF\xFE"
                        "abcdef",
                        5),
            "\xFF\xFE…ef");  // bytes that are no UTF-8: one each
}

TEST(BoxText, counts_have_thousands_separators) {
  EXPECT_EQ(FormatCount(0), "0");
  EXPECT_EQ(FormatCount(999), "999");
  EXPECT_EQ(FormatCount(1000), "1,000");
  EXPECT_EQ(FormatCount(12345678), "12,345,678");
  EXPECT_EQ(ProgressLabelText(12345, "logs\\2025"), "已删除 12,345 项：logs\\2025");
  // With no path the colon goes as well.
  EXPECT_EQ(ProgressLabelText(0, ""), "已删除 0 项");
}

// After a run: the label's totals and the box of a run that did everything give the space
// beside the entries removed; that box keeps its first line as it was.
TEST(BoxText, the_totals_give_the_space_freed) {
  RunOutcome r = Outcome({}, 3);
  r.entries_removed = 12345;
  // Just under 3.4 GB, which must not be cut to 3.3.
  r.freed = 3650722201;
  EXPECT_EQ(TotalsLabelText(r), "共删除 12,345 项，释放 3.4 GB，完成 3 / 3 行");
  EXPECT_EQ(DeletedText(r), "已经删除指定的文件！\n已删除 12,345 项，释放 3.4 GB");
  r = Outcome({{"a", LineStatus::stopped}}, 1);
  r.entries_removed = 9;
  r.freed = 512;
  EXPECT_EQ(TotalsLabelText(r), "已停止：共删除 9 项，释放 512 B，完成 1 / 2 行");
}

// Rounding comes before the unit is chosen: 59.5 becomes 60 and so reads 1 分 0 秒, not 60 秒. From
// an hour on the seconds are dropped, and a negative time counts as 0.
TEST(BoxText, the_time_left_is_said_in_whole_seconds_rounded_up_then_minutes_then_hours) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 秒"},           {0.2, "1 秒"},         {59, "59 秒"},
      {59.5, "1 分 0 秒"},   {125, "2 分 5 秒"},    {3599, "59 分 59 秒"},
      {3600, "1 小时 0 分"}, {7500, "2 小时 5 分"}, {-3, "0 秒"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
  EXPECT_EQ(TimeLeftLabelText(1234, 56789, 12, 3 * 1024 * 1024),
            "已删除 1,234 / 56,789 项，剩余约 12 秒（共 3.0 MB）");
  // Without an estimate the clause about time is left out, while the counts and the space stay.
  EXPECT_EQ(TimeLeftLabelText(0, 56789, std::nullopt, 0), "已删除 0 / 56,789 项（共 0 B）");
}

TEST(BoxText, the_preview_label_gives_what_would_go_then_what_would_not_by_kind) {
  PreviewTally tally;
  tally.lines_total = 12000;
  tally.lines_done = 1234;
  // by_status is indexed by the numeric value of LineStatus.
  tally.by_status[static_cast<std::size_t>(LineStatus::removed)] = 1000;
  tally.entries = 34567;
  tally.freed = 2048;
  EXPECT_EQ(PreviewLabelText(tally),
            "预览中 1,234 / 12,000 行：将删除 1,000 行，共 34,567 项，可释放 2.0 KB");
  // The flag ends the progress form, not the counts: lines_done is still 1,234 of 12,000 here.
  tally.done = true;
  tally.by_status[static_cast<std::size_t>(LineStatus::rejected)] = 3;
  tally.by_status[static_cast<std::size_t>(LineStatus::missing)] = 12;
  // 15 is 12 missing plus 3 rejected; kinds with a count of zero are not named.
  EXPECT_EQ(PreviewLabelText(tally),
            "预览：将删除 1,000 行，共 34,567 项，可释放 2.0 KB；另有 15 行：不存在 12，跳过 3");
}

// The rows' words come in batches as the lines are reported; a row's tooltip finds its own
// whichever batch brought it, and a row whose line needs no words has none kept.
TEST(BoxText, a_rows_tooltip_finds_its_lines_words_whatever_batch_brought_them) {
  auto line = [](std::size_t index, LineStatus status, std::uint64_t removed = 0) {
    LineReport l;
    l.index = index;
    l.trimmed = "line";
    l.status = status;
    l.removed = removed;
    l.freed = removed * 4096;
    return l;
  };
  // Rows 1 and 4 are added to neither batch, so their tips must come from the mark alone.
  RowWords words, later;
  words.Add(line(0, LineStatus::removed, 12345));
  words.Add(line(2, LineStatus::missing));
  LineReport kept = line(3, LineStatus::left, 1);
  kept.entries_left = 3;
  kept.reason = make_error_code(PurgeErrc::read_only_file);
  kept.reason_path = "keep/sub/locked.txt";
  later.Add(kept);
  LineReport rejected = line(5, LineStatus::rejected);
  rejected.reason = make_error_code(PurgeErrc::dot_dot_component);
  later.Add(rejected);
  later.Add(line(6, LineStatus::removed, 7));
  words.Append(std::move(later));

  // 12,345 × 4,096 bytes is about 48.2 MB and is expected as 49, so sizes round up, here to a
  // whole unit. The last argument picks the wording of a preview or of a real run.
  EXPECT_EQ(words.Tip(0, RowMark::removed, true), "将删除，共 12,345 项，可释放 49 MB");
  EXPECT_EQ(words.Tip(0, RowMark::removed, false), "已删除，共 12,345 项，释放 49 MB");
  EXPECT_EQ(words.Tip(1, RowMark::none, true), "");  // a blank line
  EXPECT_EQ(words.Tip(2, RowMark::missing, true), "不存在，无需删除");
  EXPECT_EQ(words.Tip(3, RowMark::left, true),
            "不能完全删除：3 entries left: read-only file (keep/sub/locked.txt)");
  EXPECT_EQ(words.Tip(5, RowMark::rejected, false), "已跳过：path contains '..'");
  EXPECT_EQ(words.Tip(6, RowMark::removed, true), "将删除，共 7 项，可释放 28 KB");
  EXPECT_EQ(words.Tip(4, RowMark::stopped, false), "未处理（已停止）");
  words.Clear();
  // With the words cleared, the mark still gives the bare verb, without counts.
  EXPECT_EQ(words.Tip(0, RowMark::removed, true), "将删除");
}

// The last byte is compared with '.' (0x2E): ',' is 0x2C and '/' is 0x2F. The comparison has to be
// unsigned, since the last byte of "件" is 0xB6, which is negative as a signed char. Empty text has
// no last byte and stays empty.
TEST(BoxText, error_text_gets_a_full_stop_after_characters_above_it) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cannot open file \"a\". Not found", "Cannot open file \"a\". Not found."},
      {"ends with a stop.", "ends with a stop."},
      {"ends with a comma,", "ends with a comma,"},  // ',' lies below '.'
      {"ends with a slash/", "ends with a slash/."},
      {"找不到文件", "找不到文件."},  // bytes of multi-byte characters lie above '.'
      {"", ""},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(ExceptionBoxText(message), text);
}

// The platform's lower-casing is the window's (checked with each window); here a stand-in
// shows what it is handed: everything after the whole first character, up to the first ".".
std::string Marked(std::string_view text) { return "<" + std::string(text) + ">"; }

TEST(BoxText, title_is_the_file_name_cut_at_the_first_dot_lower_case_after_the_first) {
  // "x.exe" still calls the lower-casing, with empty text, hence "x<>". ".exe" has nothing before
  // its dot, so the title is empty and no call shows.
  const std::pair<const char*, const char*> cases[] = {
      {"folderpurge.exe", "f<olderpurge>"},
      {"FOLDER.PURGE.EXE", "F<OLDER>"},
      {"noext", "n<oext>"},
      {"\xC3\x84PFEL\xC3\x96L.exe", "\xC3\x84<PFEL\xC3\x96L>"},  // ÄPFELÖL: Ä stays whole
      {"中文.exe", "中<文>"},
      {"x.exe", "x<>"},
      {".exe", ""},
  };
  for (const auto& [file, title] : cases)
    EXPECT_EQ(TitleFromExecutableName(file, &Marked), title) << file;
}

}  // namespace
}  // namespace folderpurge::ui
