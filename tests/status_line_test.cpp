// The runner's status line text: display columns of UTF-8, and the cut to a terminal's width
// at a character boundary with nothing a terminal could take for a control.
#include <gtest/gtest.h>

#include "cli/status_line.h"

namespace folderpurge::cli {
namespace {

TEST(StatusLine, counts_display_columns_wide_characters_as_two) {
  const struct {
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文", 4},                      // two wide characters
      {"ｶﾅ全角Ａ", 1 + 1 + 2 + 2 + 2},  // halfwidth katakana, CJK, fullwidth A
      {"한글", 4},
      {"e\xCC\x81", 1},         // e and a combining acute accent
      {"\xF0\x9F\x98\x80", 2},  // an emoji
      {"\xFF\xC3", 2},          // bytes that are not UTF-8: one each
      {"\xC2\x9B", 1},          // a C1 control (CSI): one, shown as '?'
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayColumns(c.text), c.columns) << c.text;
}

TEST(StatusLine, cuts_to_the_width_at_a_character_boundary) {
  const struct {
    std::string text;
    std::size_t columns;
    std::string fitted;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 10, "abc"},
      {"ab中文", 3, "ab"},  // the wide character would take columns 3 and 4
      {"ab中文", 4, "ab中"},
      {"中文", 1, ""},
      {"x\xE4\xB8", 5, "x??"},  // a cut-off sequence: its bytes as '?'
      {"a\xC2\x9B"
       "2J",
       5, "a?2J"},  // a C1 control never reaches the terminal
      {"e\xCC\x81x", 1, "e\xCC\x81"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitColumns(c.text, c.columns), c.fitted) << c.text << " in " << c.columns;
  }
}

}  // namespace
}  // namespace folderpurge::cli
