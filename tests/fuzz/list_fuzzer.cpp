// libFuzzer harness for the name list reader: any bytes give lines that hold no line end
// and no NUL (read as NUL-separated: names that hold no NUL); without a UTF-16 mark the lines are
// the file's own bytes, in order, with only the line ends taken out; from UTF-16 they are UTF-8,
// and only UTF-16 lines can be marked as not decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "purge/name_list.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Valid UTF-8, written here apart from the reader's own check: no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

// Read as NUL-separated: the same encoding when the text has no NUL; names hold no NUL and,
// without a UTF-16 mark, are the text's bytes in order with only the NULs taken out.
void CheckNulSeparated(std::string_view bytes) {
  const folderpurge::NameList list = folderpurge::ParseNameList(bytes, folderpurge::Separator::nul);
  std::string joined;
  for (const std::string& line : list.lines) {
    Check(line.find('\0') == std::string::npos);
    joined += line;
    joined += '\0';
  }
  using folderpurge::TextEncoding;
  if (list.encoding == TextEncoding::utf16le || list.encoding == TextEncoding::utf16be) return;
  std::string_view text = bytes;
  if (list.encoding == TextEncoding::utf8_bom) text.remove_prefix(3);
  if (!text.empty() && !text.ends_with('\0')) joined.pop_back();
  Check(joined == text);
  // Where a reading by line ends would stop with text left after it.
  if (const auto at = folderpurge::NulWithTextAfter(bytes)) {
    Check(*at < bytes.size() && bytes[*at] == '\0');
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckNulSeparated(bytes);
  const folderpurge::NameList list = folderpurge::ParseNameList(bytes);
  for (const std::string& line : list.lines)
    Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  for (std::size_t k = 0; k < list.undecodable.size(); ++k) {
    Check(list.undecodable[k] < list.lines.size());
    if (k > 0) Check(list.undecodable[k - 1] < list.undecodable[k]);
  }
  using folderpurge::TextEncoding;
  const bool utf16 =
      list.encoding == TextEncoding::utf16le || list.encoding == TextEncoding::utf16be;
  if (utf16) {
    for (const std::string& line : list.lines) Check(IsUtf8(line));
    return 0;
  }
  Check(list.undecodable.empty());
  // The text: after a UTF-8 mark, up to the first NUL.
  std::string_view text = bytes;
  if (list.encoding == TextEncoding::utf8_bom) {
    Check(text.starts_with("\xEF\xBB\xBF"));
    text.remove_prefix(3);
  }
  text = text.substr(0, text.find('\0'));
  if (list.encoding == TextEncoding::utf8) Check(IsUtf8(text));
  // Lines in order, each line end taken out: CR LF, a lone CR or a lone LF.
  std::size_t at = 0;
  for (std::size_t k = 0; k < list.lines.size(); ++k) {
    const std::string& line = list.lines[k];
    Check(text.substr(at, line.size()) == line);
    at += line.size();
    if (at == text.size()) {
      Check(k + 1 == list.lines.size());  // only the last line has no line end
      break;
    }
    Check(text[at] == '\r' || text[at] == '\n');
    at += text.substr(at, 2) == "\r\n" ? 2 : 1;
  }
  Check(at == text.size());
  return 0;
}
