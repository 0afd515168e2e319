// The texts of the program's boxes, shared by both windows: the box that ends a purge run
// which could not do everything (one group per kind of failure), and the notices.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "purge/purge_run.h"

namespace folderpurge::ui {

inline constexpr const char* kNoticeTitle = "提示";
inline constexpr const char* kDeletedText = "已经删除指定的文件！";
inline constexpr const char* kImportedText = "恭喜您，号码导入成功！";

// Empty when every line was removed or missing. `display` turns a list line into UTF-8.
std::string BuildReportText(const PurgeReport& report,
                            const std::function<std::string(std::string_view)>& display);

}  // namespace folderpurge::ui
