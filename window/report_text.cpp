// The closing box of a purge run (summary and details, one group per kind of outcome and per
// reason of a rejection), the run's label texts, and the cutting of text to a width.
#include "window/report_text.h"

#include <algorithm>
#include <cmath>

#include "purge/errors.h"
#include "window/controls.h"

namespace folderpurge::ui {
namespace {

constexpr const char* kLeftHeading = "以下目录未能完全删除（可能含有只读或正在使用的文件）：";
constexpr const char* kNotAFolderHeading = "以下名称不是目录，未作删除：";
constexpr const char* kStoppedHeading = "以下目录未处理（已停止）：";
constexpr const char* kEllipsis = "…";
constexpr std::size_t kMostNamesPerGroup = 3;  // in the summary
// After the two readings of a line that names an entry either way: neither was taken.
constexpr const char* kAmbiguousText = "（两种读法都有对应的项目，未作删除）";

// The heading of a rejected line, by its reason: lines that name the same kind of thing
// outside what may be removed share one.
std::string RejectedHeading(const std::error_code& reason) {
  if (reason == PurgeErrc::parent_is_link) return "以下路径经过链接，已跳过：";
  if (reason == PurgeErrc::dot_dot_component || reason == PurgeErrc::drive_letter)
    return "以下路径超出程序所在目录，已跳过：";
  if (reason == PurgeErrc::names_base_folder) return "以下行指的是程序所在目录本身，已跳过：";
  if (reason == PurgeErrc::name_too_long) return "以下名称过长，不可能存在，已跳过：";
  if (reason == PurgeErrc::not_valid_utf16) return "以下行不是有效的 UTF-16 文本，已跳过：";
  if (reason == PurgeErrc::invalid_name) return "以下名称是 Windows 不允许使用的名称，已跳过：";
  if (reason == PurgeErrc::ambiguous_line) return "以下行有两种读法，都指向已有的项目，已跳过：";
  // Any other reason (a new one, or the system's) gets a heading of its own, in its words.
  return "以下行已跳过（" + reason.message() + "）：";
}

struct Group {
  std::string heading;
  std::vector<const LineReport*> lines;
};

// The groups in the order the box shows them: left, not a folder, rejected (each reason in
// the order its first line comes), stopped. Empty groups are left out.
std::vector<Group> GroupLines(const std::vector<LineReport>& not_done) {
  Group left{kLeftHeading, {}};
  Group not_a_folder{kNotAFolderHeading, {}};
  Group stopped{kStoppedHeading, {}};
  std::vector<Group> rejected;
  for (const LineReport& line : not_done) {
    switch (line.status) {
      case LineStatus::removed:
      case LineStatus::missing:
        break;
      case LineStatus::left:
        left.lines.push_back(&line);
        break;
      case LineStatus::not_a_folder:
        not_a_folder.lines.push_back(&line);
        break;
      case LineStatus::stopped:
        stopped.lines.push_back(&line);
        break;
      case LineStatus::rejected: {
        std::string heading = RejectedHeading(line.reason);
        auto it = std::find_if(rejected.begin(), rejected.end(),
                               [&](const Group& g) { return g.heading == heading; });
        if (it == rejected.end()) {
          rejected.push_back({std::move(heading), {}});
          it = rejected.end() - 1;
        }
        it->lines.push_back(&line);
        break;
      }
    }
  }
  std::vector<Group> groups;
  if (!left.lines.empty()) groups.push_back(std::move(left));
  if (!not_a_folder.lines.empty()) groups.push_back(std::move(not_a_folder));
  for (Group& g : rejected) groups.push_back(std::move(g));
  if (!stopped.lines.empty()) groups.push_back(std::move(stopped));
  return groups;
}

std::string HeadingWithCount(const Group& g) {
  return g.heading + "共 " + FormatCount(g.lines.size()) + " 项";
}

// A line as the box names it: quoted as the report quotes it, so that no name can break a
// line of the box in two; a line rejected as ambiguous by both its readings, and why neither
// was taken.
std::string Name(const LineReport& line) {
  if (line.reason != PurgeErrc::ambiguous_line) return QuoteField(line.trimmed);
  std::string text;
  for (const std::string& reading : LineReadings(line))
    text += (text.empty() ? "" : " / ") + QuoteField(reading);
  return text + kAmbiguousText;
}

// Length of the UTF-8 sequence that starts with `lead`; 1 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The characters of UTF-8 text with their columns; a byte that is not UTF-8 is one column.
struct Char {
  std::size_t begin, end;
  std::size_t columns;
};

std::vector<Char> Chars(std::string_view s) {
  std::vector<Char> chars;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = SequenceLength(static_cast<unsigned char>(s[i]));
    bool valid = i + n <= s.size();
    for (std::size_t k = 1; valid && k < n; ++k)
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!valid) n = 1;
    char32_t c = static_cast<unsigned char>(s[i]);
    if (n > 1) {
      c &= 0x7F >> n;
      for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    const bool wide = n > 1 && ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                                (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                                (c >= 0x20000 && c <= 0x3FFFD));
    chars.push_back({i, i + n, wide ? 2u : 1u});
    i += n;
  }
  return chars;
}

}  // namespace

std::size_t TextColumns(std::string_view utf8) {
  std::size_t columns = 0;
  for (const Char& c : Chars(utf8)) columns += c.columns;
  return columns;
}

std::string CutInMiddle(std::string_view utf8, std::size_t columns) {
  const std::vector<Char> chars = Chars(utf8);
  std::size_t total = 0;
  for (const Char& c : chars) total += c.columns;
  if (total <= columns) return std::string(utf8);
  if (columns == 0) return {};
  // The ellipsis takes one column; the start gets the larger half of the rest.
  const std::size_t room = columns - 1;
  const std::size_t head_room = room - room / 2;
  std::size_t head = 0, used = 0;
  while (head < chars.size() && used + chars[head].columns <= head_room)
    used += chars[head++].columns;
  std::size_t tail = chars.size(), tail_used = 0;
  while (tail > head && used + tail_used + chars[tail - 1].columns <= room)
    tail_used += chars[--tail].columns;
  std::string out(utf8.substr(0, head < chars.size() ? chars[head].begin : utf8.size()));
  out += kEllipsis;
  if (tail < chars.size()) out += utf8.substr(chars[tail].begin);
  return out;
}

std::string FormatCount(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string BuildReportSummary(const RunOutcome& outcome) {
  const std::vector<Group> groups = GroupLines(outcome.not_done);
  const std::size_t width = static_cast<std::size_t>(kReportSummaryMaxColumns);
  const std::size_t budget = static_cast<std::size_t>(kReportSummaryMaxLines);

  std::vector<std::string> lines;
  lines.push_back(CutInMiddle(
      (outcome.stopped ? "已停止。共 " : "共 ") + FormatCount(outcome.lines) + " 行，已完成 " +
          FormatCount(outcome.done) + " 行，删除 " + FormatCount(outcome.entries_removed) +
          " 项，释放 " + SpaceText(outcome.freed) + "；未完成 " +
          FormatCount(outcome.lines - outcome.done) + " 行：",
      width));
  // What is left for the groups once the first line and the headings have their place, with
  // a blank line before each group while there is room for it.
  const std::size_t fixed = lines.size() + groups.size();
  const bool separated = fixed + groups.size() <= budget;
  const std::size_t room = budget - std::min(budget, fixed + (separated ? groups.size() : 0));
  // Names per group: as many of the first ones as fit (at most three), a "……" after them
  // when the group holds more.
  std::size_t per_group = kMostNamesPerGroup;
  auto cost = [&](std::size_t k) {
    std::size_t n = 0;
    for (const Group& g : groups)
      n += std::min(k, g.lines.size()) + (k > 0 && g.lines.size() > k ? 1 : 0);
    return n;
  };
  while (per_group > 0 && cost(per_group) > room) --per_group;

  std::size_t shown_groups = groups.size();
  if (fixed > budget) shown_groups = budget - lines.size() - 1;  // the last line says how many more
  for (std::size_t i = 0; i < shown_groups; ++i) {
    const Group& g = groups[i];
    if (separated) lines.emplace_back();
    lines.push_back(CutInMiddle(HeadingWithCount(g), width));
    for (std::size_t k = 0; k < per_group && k < g.lines.size(); ++k)
      lines.push_back(CutInMiddle("  " + Name(*g.lines[k]), width));
    if (per_group > 0 && g.lines.size() > per_group) lines.emplace_back("  ……");
  }
  if (shown_groups < groups.size())
    lines.push_back("……另有 " + FormatCount(groups.size() - shown_groups) + " 组，见下");

  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

std::string BuildReportDetails(const RunOutcome& outcome) {
  std::string text;
  for (const Group& g : GroupLines(outcome.not_done)) {
    if (!text.empty()) text += "\n\n";
    text += HeadingWithCount(g);
    for (const LineReport* line : g.lines) {
      text += '\n';
      text += Name(*line);
      const std::string reason = DescribeReason(*line);
      if (!reason.empty()) text += "：" + reason;
    }
  }
  return text;
}

std::string BuildReportText(const PurgeReport& report,
                            const std::function<std::string(std::string_view)>& display) {
  RunOutcome outcome;
  for (const LineReport& line : report.lines) {
    ++outcome.lines;
    outcome.entries_removed += line.removed;
    outcome.freed += line.freed;
    if (line.status == LineStatus::removed || line.status == LineStatus::missing) {
      ++outcome.done;
      continue;
    }
    outcome.stopped = outcome.stopped || StopCutShort(line);
    LineReport shown = line;
    if (line.reason != PurgeErrc::ambiguous_line) shown.trimmed = display(line.trimmed);
    outcome.not_done.push_back(std::move(shown));
  }
  if (outcome.not_done.empty()) return {};
  return BuildReportSummary(outcome);
}

std::string ProgressLabelText(std::uint64_t entries_removed, std::string_view line_in_progress) {
  std::string text = "已删除 " + FormatCount(entries_removed) + " 项";
  if (!line_in_progress.empty()) text += "：" + std::string(line_in_progress);
  return text;
}

std::string SavedText(std::string_view path) { return "报告已保存到：\n" + std::string(path); }

std::string SaveFailedText(std::string_view path, std::string_view reason) {
  return "无法保存报告“" + std::string(path) + "”：" + std::string(reason);
}

std::string TotalsLabelText(const RunOutcome& outcome) {
  return std::string(outcome.stopped ? "已停止：" : "") + "共删除 " +
         FormatCount(outcome.entries_removed) + " 项，释放 " + SpaceText(outcome.freed) +
         "，完成 " + FormatCount(outcome.done) + " / " + FormatCount(outcome.lines) + " 行";
}

std::string DeletedText(const RunOutcome& outcome) {
  return std::string(kDeletedText) + "\n已删除 " + FormatCount(outcome.entries_removed) +
         " 项，释放 " + SpaceText(outcome.freed);
}

RowMark MarkOf(LineStatus status) {
  switch (status) {
    case LineStatus::removed:
      return RowMark::removed;
    case LineStatus::missing:
      return RowMark::missing;
    case LineStatus::left:
      return RowMark::left;
    case LineStatus::not_a_folder:
      return RowMark::not_a_folder;
    case LineStatus::rejected:
      return RowMark::rejected;
    case LineStatus::stopped:
      return RowMark::stopped;
  }
  return RowMark::none;
}

void RowWords::Add(const LineReport& line) {
  switch (line.status) {
    case LineStatus::removed:
      counted_.push_back({line.index, line.removed, line.freed});
      break;
    case LineStatus::left:
    case LineStatus::rejected: {
      LineReport kept;
      kept.index = line.index;
      kept.status = line.status;
      kept.removed = line.removed;
      kept.entries_left = line.entries_left;
      kept.left_counted = line.left_counted;
      kept.reason = line.reason;
      kept.reason_path = line.reason_path;
      explained_.push_back(std::move(kept));
      break;
    }
    default:
      break;
  }
}

void RowWords::Append(RowWords&& later) {
  if (counted_.empty()) {
    counted_ = std::move(later.counted_);
  } else {
    counted_.insert(counted_.end(), later.counted_.begin(), later.counted_.end());
  }
  if (explained_.empty()) {
    explained_ = std::move(later.explained_);
  } else {
    explained_.insert(explained_.end(), std::make_move_iterator(later.explained_.begin()),
                      std::make_move_iterator(later.explained_.end()));
  }
  later.Clear();
}

void RowWords::Clear() {
  counted_.clear();
  counted_.shrink_to_fit();
  explained_.clear();
  explained_.shrink_to_fit();
}

std::string RowWords::Tip(std::size_t row, RowMark mark, bool dry_run) const {
  switch (mark) {
    case RowMark::none:
      return {};
    case RowMark::removed: {
      auto it = std::lower_bound(counted_.begin(), counted_.end(), row,
                                 [](const Counted& c, std::size_t r) { return c.row < r; });
      std::string text = dry_run ? "将删除" : "已删除";
      if (it != counted_.end() && it->row == row)
        text += "，共 " + FormatCount(it->entries) + " 项，" + (dry_run ? "可释放 " : "释放 ") +
                SpaceText(it->freed);
      return text;
    }
    case RowMark::missing:
      return "不存在，无需删除";
    case RowMark::not_a_folder:
      return dry_run ? "不是目录，不会删除" : "不是目录，未作删除";
    case RowMark::stopped:
      return "未处理（已停止）";
    case RowMark::left:
    case RowMark::rejected: {
      auto it = std::lower_bound(explained_.begin(), explained_.end(), row,
                                 [](const LineReport& l, std::size_t r) { return l.index < r; });
      std::string text = mark == RowMark::left ? (dry_run ? "不能完全删除" : "未能完全删除")
                                               : (dry_run ? "将跳过" : "已跳过");
      if (it != explained_.end() && it->index == row) {
        const std::string reason = DescribeReason(*it);
        if (!reason.empty()) text += "：" + reason;
      }
      return text;
    }
  }
  return {};
}

std::string PreviewLabelText(const PreviewTally& tally) {
  const auto& n = tally.by_status;
  std::string text = tally.done ? std::string("预览：")
                                : "预览中 " + FormatCount(tally.lines_done) + " / " +
                                      FormatCount(tally.lines_total) + " 行：";
  text += "将删除 " + FormatCount(n[static_cast<std::size_t>(LineStatus::removed)]) + " 行，共 " +
          FormatCount(tally.entries) + " 项，可释放 " + SpaceText(tally.freed);
  struct Kind {
    LineStatus status;
    const char* words;
  };
  static constexpr Kind kKinds[] = {
      {LineStatus::missing, "不存在"},        {LineStatus::left, "不能完全删除"},
      {LineStatus::not_a_folder, "不是目录"}, {LineStatus::rejected, "跳过"},
      {LineStatus::stopped, "未处理"},
  };
  std::size_t others = 0;
  for (const Kind& k : kKinds) others += n[static_cast<std::size_t>(k.status)];
  if (others == 0) return text;
  text += "；另有 " + FormatCount(others) + " 行：";
  bool first = true;
  for (const Kind& k : kKinds) {
    const std::size_t count = n[static_cast<std::size_t>(k.status)];
    if (count == 0) continue;
    text += std::string(first ? "" : "，") + k.words + " " + FormatCount(count);
    first = false;
  }
  return text;
}

std::string DurationText(double seconds) {
  // Whole seconds, rounded up: "0 秒" only when nothing is left.
  const std::uint64_t s =
      seconds <= 0 ? 0 : static_cast<std::uint64_t>(std::ceil(std::min(seconds, 1e12)));
  if (s < 60) return std::to_string(s) + " 秒";
  if (s < 3600) return std::to_string(s / 60) + " 分 " + std::to_string(s % 60) + " 秒";
  return FormatCount(s / 3600) + " 小时 " + std::to_string(s % 3600 / 60) + " 分";
}

std::string TimeLeftLabelText(std::uint64_t entries_removed, std::uint64_t entries_expected,
                              std::optional<double> seconds_left, std::uint64_t space_expected) {
  std::string text =
      "已删除 " + FormatCount(entries_removed) + " / " + FormatCount(entries_expected) + " 项";
  if (seconds_left) text += "，剩余约 " + DurationText(*seconds_left);
  return text + "（共 " + SpaceText(space_expected) + "）";
}

}  // namespace folderpurge::ui
