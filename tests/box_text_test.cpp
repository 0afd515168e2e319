// The texts of the program's boxes: the closing warning of a purge run, the default error
// box's text and the application title.
#include <gtest/gtest.h>

#include "purge/errors.h"
#include "window/application_text.h"
#include "window/report_text.h"

namespace folderpurge::ui {
namespace {

PurgeReport Report(const std::vector<std::pair<std::string, LineStatus>>& lines) {
  PurgeReport r;
  for (const auto& [name, status] : lines) {
    LineReport l;
    l.trimmed = name;
    l.status = status;
    r.lines.push_back(l);
  }
  return r;
}

std::string Same(std::string_view s) { return std::string(s); }

TEST(BoxText, a_run_that_did_everything_needs_no_warning) {
  EXPECT_EQ(BuildReportText(Report({{"a", LineStatus::removed}, {"b", LineStatus::missing}}), Same),
            "");
}

TEST(BoxText, groups_what_stayed_by_kind_in_a_fixed_order) {
  const PurgeReport r = Report({{"x", LineStatus::rejected},
                                {"a", LineStatus::left},
                                {"ok", LineStatus::removed},
                                {"f", LineStatus::not_a_folder},
                                {"b", LineStatus::left}});
  EXPECT_EQ(BuildReportText(r, Same),
            "以下目录未能完全删除（可能含有只读或正在使用的文件）：\na\nb\n\n"
            "以下名称不是目录，未作删除：\nf\n\n"
            "以下路径超出程序所在目录或经过链接，已跳过：\nx");
}

TEST(BoxText, names_at_most_ten_per_group_then_the_count) {
  std::vector<std::pair<std::string, LineStatus>> lines;
  for (int i = 0; i < 12; ++i) lines.emplace_back("d" + std::to_string(i), LineStatus::left);
  const std::string text = BuildReportText(Report(lines), [](std::string_view s) {
    return "<" + std::string(s) + ">";  // lines pass through the window's display conversion
  });
  EXPECT_NE(text.find("\n<d9>\n……共 12 项"), std::string::npos) << text;
  EXPECT_EQ(text.find("<d10>"), std::string::npos) << text;
}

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
