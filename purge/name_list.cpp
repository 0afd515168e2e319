// Reads the name list file: byte-order marks, UTF-16 decoding, and the line-end rules.
#include "purge/name_list.h"

#include <cstdint>

#include "purge/fs.h"

namespace folderpurge {
namespace {

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-16 to UTF-8, ending at the first U+0000. What does not decode (a lone surrogate, an odd
// last byte) is shown as U+FFFD, and its place in the text noted in `bad`.
std::string DecodeUtf16(std::string_view bytes, bool big_endian, std::vector<std::size_t>& bad) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = unit(i);
    if (u == 0) return out;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      bad.push_back(out.size());
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  if (i < bytes.size()) {  // half a code unit at the end
    bad.push_back(out.size());
    AppendUtf8(out, kReplacement);
  }
  return out;
}

// Valid UTF-8 (up to the first NUL) holding at least one multi-byte sequence: a list saved
// as UTF-8 without a byte-order mark, as current editors do.
bool LooksLikeUtf8(std::string_view text) {
  bool multi = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    multi = true;
    i += len;
  }
  return multi;
}

// Splits as SplitLines does and gives, for each line, whether one of the `bad` places (offsets
// into `text`, ascending) lies in it.
std::vector<std::string> SplitMarking(std::string_view text, const std::vector<std::size_t>& bad,
                                      std::vector<std::size_t>& bad_lines) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  auto next_bad = bad.begin();
  auto add = [&](std::size_t start, std::size_t end) {
    lines.emplace_back(text.substr(start, end - start));
    if (next_bad != bad.end() && *next_bad < end) {
      bad_lines.push_back(lines.size() - 1);
      while (next_bad != bad.end() && *next_bad < end) ++next_bad;
    }
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    add(start, i);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) add(start, text.size());
  return lines;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::size_t> none;
  return SplitMarking(text, {}, none);
}

NameList ParseNameList(std::string_view bytes) {
  NameList list;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    list.encoding = TextEncoding::utf8_bom;
    list.lines = SplitLines(bytes.substr(3));
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool big_endian = bytes[0] == '\xFE';
    list.encoding = big_endian ? TextEncoding::utf16be : TextEncoding::utf16le;
    std::vector<std::size_t> bad;
    const std::string text = DecodeUtf16(bytes.substr(2), big_endian, bad);
    list.lines = SplitMarking(text, bad, list.undecodable);
  } else {
    // Valid UTF-8 may still be a list in the ANSI code page: 682 of the 3,755 common GB2312
    // characters are valid UTF-8 as well.
    if (!LooksLikeUtf8(bytes)) {
      list.encoding = TextEncoding::ansi;
    } else {
      list.encoding = fs::IsAnsiText(bytes) ? TextEncoding::utf8_or_ansi : TextEncoding::utf8;
    }
    list.lines = SplitLines(bytes);
  }
  return list;
}

}  // namespace folderpurge
