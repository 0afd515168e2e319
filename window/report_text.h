// The texts the window shows of a purge run, shared by both windows: the closing box of a run
// that could not do everything (its short summary and its full details, one group per kind
// of outcome, rejected lines by their reason), the label that counts as the run goes and its
// totals after, and the notices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "purge/purge_run.h"
#include "window/controls.h"

namespace folderpurge::ui {

inline constexpr const char* kNoticeTitle = "提示";
inline constexpr const char* kDeletedText = "已经删除指定的文件！";
inline constexpr const char* kImportedText = "恭喜您，号码导入成功！";
// Button2's caption while a run is under way, and its own.
inline constexpr const char* kStopCaption = "停止";
inline constexpr const char* kDeleteCaption = "删除目录及文件";
// The closing box's buttons.
inline constexpr const char* kCopyCaption = "复制";
inline constexpr const char* kSaveCaption = "保存报告…";
inline constexpr const char* kReportFileName = "folderpurge-report.txt";
// The error box of a drop that is not one list file.
inline constexpr const char* kDropOneListText = "请只拖入一个名单文件（文本文件）。";

// What a run did, as the window keeps it from the run's reports: every line that did not go
// (neither removed nor missing), in list order, with its `trimmed` as display text (UTF-8),
// but for a line rejected as ambiguous, which keeps its bytes and is named by its readings.
struct RunOutcome {
  std::vector<LineReport> not_done;
  std::size_t lines = 0;  // non-blank lines reported
  std::size_t done = 0;   // of them, removed or missing
  std::uint64_t entries_removed = 0;
  std::uint64_t freed = 0;  // the space the run freed, in bytes (PurgeReport::freed)
  bool stopped = false;     // a stop ended the run early (StopCutShort of some line)
};

// The box of a run that did everything: kDeletedText, then its totals on a line of their own
// ("已删除 9 项，释放 1.2 MB").
std::string DeletedText(const RunOutcome& outcome);

// The closing box's short summary: the lines done and the entries removed with the space they
// freed ("共 3 行，已完成 1 行，删除 9 项，释放 1.2 MB；未完成 2 行："), then per group its
// heading with its count and its first lines, each cut in the middle with "…" so that no
// line is wider than kReportSummaryMaxColumns columns, and no more than
// kReportSummaryMaxLines lines in all, whatever the run (every group's heading is kept).
std::string BuildReportSummary(const RunOutcome& outcome);

// The closing box's details: every line that did not go, whole, one per line with its reason
// where it has one ("name：reason"), under the heading of its group, groups apart by a
// blank line.
std::string BuildReportDetails(const RunOutcome& outcome);

// The summary of a whole report's lines, each passed through `display` first (the Win32
// end-to-end test builds the warning it expects with it).
std::string BuildReportText(const PurgeReport& report,
                            const std::function<std::string(std::string_view)>& display);

// "12,345".
std::string FormatCount(std::uint64_t n);

// The label during a run: "已删除 12,345 项：logs\2025", or without the line when none is in
// progress.
std::string ProgressLabelText(std::uint64_t entries_removed, std::string_view line_in_progress);

// What the save of a report says: where it went, or why it could not.
std::string SavedText(std::string_view path);
std::string SaveFailedText(std::string_view path, std::string_view reason);

// The label after a run: its totals ("共删除 9 项，释放 1.2 MB，完成 3 / 3 行").
std::string TotalsLabelText(const RunOutcome& outcome);

// The mark a list row shows for its line's status.
RowMark MarkOf(LineStatus status);

// What the list's rows say of their lines once a preview or a run has reported them, kept
// for the rows' tooltips: the entries of each line that goes, and the reason of each that
// stays or was rejected (its report without its line). Nothing is kept for a line missing,
// not a folder or not reached, nor for blank lines, so a long list stays affordable.
class RowWords {
 public:
  // Takes a non-blank line's report; reports come in list order.
  void Add(const LineReport& line);
  // Takes the words of rows that all come after those held here.
  void Append(RowWords&& later);
  void Clear();
  // The tooltip of row `row`, whose mark is `mark`: what a preview (`dry_run`) found its
  // line would do ("将删除，共 12 项，可释放 48 KB"), or what a run did with it ("已删除，共 12
  // 项，释放 48 KB"); for a
  // line that stays or was rejected the reason in the runner's words. "" for no mark.
  std::string Tip(std::size_t row, RowMark mark, bool dry_run) const;

 private:
  struct Counted {
    std::size_t row;
    std::uint64_t entries;
    std::uint64_t freed;  // bytes
  };
  std::vector<Counted> counted_;       // removed lines, in row order
  std::vector<LineReport> explained_;  // left and rejected lines, in row order, no `trimmed`
};

// What a preview has found so far, for Label2.
struct PreviewTally {
  std::size_t lines_done = 0;              // list lines judged, blank ones included
  std::size_t lines_total = 0;             // the list's lines
  std::array<std::size_t, 6> by_status{};  // non-blank lines judged, by LineStatus
  std::uint64_t entries = 0;               // entries the run would remove
  std::uint64_t freed = 0;                 // the space they take, in bytes (lines judged)
  bool done = false;                       // every line judged
};

// The label while a preview goes ("预览中 1,234 / 5,000 行：将删除 …") and once it is done
// ("预览：将删除 1,000 行，共 34,567 项，可释放 1.2 GB；另有 3 行：不存在 1，跳过 2"): the lines
// that would go, their entries and space, then those that would not, by kind.
std::string PreviewLabelText(const PreviewTally& tally);

// The label during a run that follows a finished preview: "已删除 1,234 / 56,789 项，剩余约 12
// 秒（共 3.4 GB）", without the estimate while there is none yet; the space the preview found
// last.
std::string TimeLeftLabelText(std::uint64_t entries_removed, std::uint64_t entries_expected,
                              std::optional<double> seconds_left, std::uint64_t space_expected);

// A duration for the label: "12 秒", "3 分 5 秒", "2 小时 5 分".
std::string DurationText(double seconds);

// Columns `utf8` takes: two for a wide (East Asian) character, one for any other.
std::size_t TextColumns(std::string_view utf8);

// `utf8` whole when it takes at most `columns`; else its start and its end with "…" between,
// cut at character boundaries, within `columns`.
std::string CutInMiddle(std::string_view utf8, std::size_t columns);

}  // namespace folderpurge::ui
