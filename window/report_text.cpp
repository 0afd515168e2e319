// The closing warning of a purge run: lines left, lines not a folder, lines rejected.
#include "window/report_text.h"

#include <vector>

#include "purge/errors.h"

namespace folderpurge::ui {
namespace {

constexpr std::size_t kMaxNamesPerGroup = 10;
// After the two readings of a line that names an entry either way: neither was taken.
constexpr const char* kAmbiguousText = "（两种读法都有对应的项目，未作删除）";

struct Group {
  LineStatus status;
  const char* heading;
};

constexpr Group kGroups[] = {
    {LineStatus::left, "以下目录未能完全删除（可能含有只读或正在使用的文件）："},
    {LineStatus::not_a_folder, "以下名称不是目录，未作删除："},
    {LineStatus::rejected, "以下路径超出程序所在目录或经过链接，已跳过："},
};

}  // namespace

std::string BuildReportText(const PurgeReport& report,
                            const std::function<std::string(std::string_view)>& display) {
  std::string text;
  for (const Group& g : kGroups) {
    std::vector<const LineReport*> lines;
    for (const auto& l : report.lines)
      if (l.status == g.status) lines.push_back(&l);
    if (lines.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += g.heading;
    for (std::size_t i = 0; i < lines.size() && i < kMaxNamesPerGroup; ++i) {
      text += '\n';
      const LineReport& l = *lines[i];
      if (l.reason == PurgeErrc::ambiguous_line) {
        // Both readings, and why neither was taken.
        const std::vector<std::string> readings = LineReadings(l);
        for (std::size_t k = 0; k < readings.size(); ++k) text += (k ? " / " : "") + readings[k];
        text += kAmbiguousText;
      } else {
        text += display(l.trimmed);
      }
    }
    if (lines.size() > kMaxNamesPerGroup) {
      text += "\n……共 " + std::to_string(lines.size()) + " 项";
    }
  }
  return text;
}

}  // namespace folderpurge::ui
