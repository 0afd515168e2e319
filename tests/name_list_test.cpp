// The name list reader: line ends, the NUL end, byte-order marks and encodings.
#include <gtest/gtest.h>

#include <optional>

#include "purge/name_list.h"

namespace folderpurge {
namespace {

using Lines = std::vector<std::string>;

// A row of the two tables that use it. Rows that leave out the encoding expect ansi, which is the
// answer for an empty file and plain ASCII too, not only for bytes such as GBK.
struct Case {
  const char* what;
  std::string bytes;
  Lines lines;
  TextEncoding encoding = TextEncoding::ansi;
};

// std::string from a literal that may hold NUL bytes.
template <std::size_t N>
std::string B(const char (&s)[N]) {
  // N counts the literal's own closing NUL, so N - 1 leaves just the bytes written: B("a\0b\0")
  // has N = 5 and gives 4 bytes. Building from the pointer alone would stop at the first NUL and
  // give "a".
  return std::string(s, N - 1);
}

TEST(NameList, splits_lines_as_the_file_format_says) {
  // Some literals are split in two because a hex escape takes in every hex digit after it: in
  // "\xBFdir" the d would join the escape. In the UTF-16 LE row "-N" is the byte pair 2D 4E, low
  // byte first, so U+4E2D, which is E4 B8 AD in UTF-8. The pair D83D DE00 in the last row joins to
  // U+1F600, four bytes in UTF-8.
  const Case cases[] = {
      {"empty file", "", {}},
      {"first byte NUL", B("\0a\nb"), {}},
      {"CR LF with final line end", "a\r\nb\r\n", {"a", "b"}},
      {"lone LF", "a\nb", {"a", "b"}},
      {"lone CR", "a\rb", {"a", "b"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"empty line between names", "a\r\n\r\nb", {"a", "", "b"}},
      {"last line without line end", "a\r\nb", {"a", "b"}},
      {"one final line end adds nothing", "a\n", {"a"}},
      {"a lone line end is one empty line", "\r\n", {""}},
      {"two line ends at the end", "a\n\n", {"a", ""}},
      {"text ends at NUL", B("a\nb\0c\nd"), {"a", "b"}},
      {"blanks kept as they stand", " a \t\n", {" a \t"}},
      {"GBK bytes kept unconverted", "\xD6\xD0\xCE\xC4\r\n", {"\xD6\xD0\xCE\xC4"}},
      {"UTF-8 without a mark is recognised",
       "\xE4\xB8\xAD\n",
       {"\xE4\xB8\xAD"},
       TextEncoding::utf8},
      {"UTF-8 mark dropped",
       "\xEF\xBB\xBF"
       "dir\r\n",
       {"dir"},
       TextEncoding::utf8_bom},
      {"UTF-16 LE decoded",
       B("\xFF\xFE"
         "a\0\r\0\n\0"
         "-N\n\0"),
       {"a", "\xE4\xB8\xAD"},
       TextEncoding::utf16le},
      {"UTF-16 BE decoded", B("\xFE\xFF\0a\0\n\0b"), {"a", "b"}, TextEncoding::utf16be},
      {"UTF-16 ends at U+0000",
       B("\xFF\xFE"
         "a\0\0\0b\0"),
       {"a"},
       TextEncoding::utf16le},
      {"UTF-16 surrogate pair",
       B("\xFF\xFE\x3D\xD8\x00\xDE"),
       {"\xF0\x9F\x98\x80"},
       TextEncoding::utf16le},
  };
  for (const Case& c : cases) {
    const NameList list = ParseNameList(c.bytes);
    EXPECT_EQ(list.lines, c.lines) << c.what;
    EXPECT_EQ(list.encoding, c.encoding) << c.what;
    // None of these rows may be marked, the GBK one included: bytes that are not UTF-8 are kept as
    // they are, not reported as failing to decode.
    EXPECT_EQ(list.undecodable, std::vector<std::size_t>{}) << c.what;
  }
}

// A NUL-separated list (find -print0): names end at NULs only, line ends are part of them;
// and what a reading by line ends would drop after a NUL is found, at its byte offset.
TEST(NameList, reads_a_nul_separated_list_and_finds_a_nul_with_text_after_it) {
  // A NUL closes a name and does not open another, so the first two rows give the same names with
  // and without the final NUL.
  const Case cases[] = {
      {"names end at NULs", B("a\0b\0"), {"a", "b"}},
      {"a last name without its NUL", B("a\0b"), {"a", "b"}},
      {"line ends are part of a name", B("a\nb\r\nc\0d\0"), {"a\nb\r\nc", "d"}},
      {"two NULs give an empty name", B("a\0\0b\0"), {"a", "", "b"}},
      {"no NUL: one name", "a\nb\n", {"a\nb\n"}},
      {"UTF-8 names",
       B("\xE4\xB8\xAD\0\xE6\x96\x87\0"),
       {"\xE4\xB8\xAD", "\xE6\x96\x87"},
       TextEncoding::utf8},
      {"UTF-16 names end at U+0000",
       B("\xFF\xFE"
         "a\0\0\0b\0\n\0c\0\0\0"),
       {"a", "b\nc"},
       TextEncoding::utf16le},
  };
  for (const Case& c : cases) {
    const NameList list = ParseNameList(c.bytes, Separator::nul);
    EXPECT_EQ(list.lines, c.lines) << c.what;
    EXPECT_EQ(list.encoding, c.encoding) << c.what;
  }

  const struct {
    std::string bytes;
    // Byte offset of the NUL, or nullopt when nothing would be lost. Offset 0 is a real answer, as
    // in the "\0x" row, so the whole optional is compared. In UTF-16 the search must go by code
    // units: in the last row the first zero byte is at 2, half of "a", and the zero unit starts at
    // 4.
    std::optional<std::size_t> at;
  } nuls[] = {
      {"a\nb\n", std::nullopt},
      {B("a\nb\n\0\0\0"), std::nullopt},  // only NULs after it: nothing is dropped
      {B("a\0b\0"), 1},
      {B("\0x"), 0},
      {B("\xEF\xBB\xBF"
         "ab\0\n"),
       5},  // offsets count the mark's bytes
      {B("\xFF\xFE"
         "a\0\0\0b\0"),
       4},  // a zero code unit
      {B("\xFF\xFE"
         "\0a\0\0\0\0"),
       std::nullopt},  // "\0a" is U+6100; then zeros only
      {B("\xFE\xFF"
         "\0a\0\0\0b"),
       4},
  };
  for (const auto& n : nuls) EXPECT_EQ(NulWithTextAfter(n.bytes), n.at) << n.bytes;
}

// What does not decode is shown as U+FFFD and its line marked, never dropped or passed off as
// a name; the lines around it are read as usual.
TEST(NameList, marks_utf16_lines_that_do_not_decode) {
  const struct {
    const char* what;
    std::string bytes;
    Lines lines;
    std::vector<std::size_t> undecodable;
  } cases[] = {
      {"lone high surrogate",
       B("\xFF\xFE"
         "v\0\x00\xD8i\0\n\0o\0k\0"),
       {"v\xEF\xBF\xBDi", "ok"},
       {0}},
      {"lone low surrogate, big endian",
       B("\xFE\xFF\0a\0\n\xDC\x00\0b"),
       {"a",
        "\xEF\xBF\xBD"
        "b"},
       {1}},
      {"high surrogate before a line end",
       B("\xFF\xFE\x3D\xD8\r\0\n\0x\0"),
       {"\xEF\xBF\xBD", "x"},
       {0}},
      {"high surrogate as the last unit",
       B("\xFF\xFE"
         "a\0\x3D\xD8"),
       {"a\xEF\xBF\xBD"},
       {0}},
      {"odd last byte",
       B("\xFF\xFE"
         "a\0b\0c"),
       {"ab\xEF\xBF\xBD"},
       {0}},
      {"odd last byte on a line of its own",
       B("\xFF\xFE"
         "a\0\n\0c"),
       {"a", "\xEF\xBF\xBD"},
       {1}},
      {"two bad places in one line, one in another",
       B("\xFF\xFE\x00\xDC\x00\xDC\n\0\n\0\x00\xD8"),
       {"\xEF\xBF\xBD\xEF\xBF\xBD", "", "\xEF\xBF\xBD"},
       {0, 2}},
      {"odd byte after U+0000 is past the end",
       B("\xFF\xFE"
         "a\0\0\0c"),
       {"a"},
       {}},
  };
  for (const auto& c : cases) {
    const NameList list = ParseNameList(c.bytes);
    EXPECT_EQ(list.lines, c.lines) << c.what;
    EXPECT_EQ(list.undecodable, c.undecodable) << c.what;
  }
}

TEST(NameList, invalid_or_overlong_utf8_stays_ansi) {
  // In order: an overlong two-byte "/", a three-byte sequence cut short, the surrogate U+D800, and
  // a GBK pair before valid UTF-8. The last shows that one bad sequence makes the whole list ansi.
  for (const char* bytes : {"\xC0\xAF", "\xE4\xB8", "\xED\xA0\x80", "\xD6\xD0 \xE4\xB8\xAD"}) {
    EXPECT_EQ(ParseNameList(bytes).encoding, TextEncoding::ansi) << bytes;
  }
}

TEST(NameList, reads_a_large_list_in_one_pass) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "folder" + std::to_string(i) + "\r\n";
  const NameList list = ParseNameList(bytes);
  // ASSERT, not EXPECT: back() on an empty vector is undefined, so the test must stop here if the
  // count is wrong.
  ASSERT_EQ(list.lines.size(), 200000u);
  EXPECT_EQ(list.lines.back(), "folder199999");
}

}  // namespace
}  // namespace folderpurge
