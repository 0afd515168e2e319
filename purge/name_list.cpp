// Reads the name list file: byte-order marks, UTF-16 decoding, and the line-end rules.
#include "purge/name_list.h"

#include <algorithm>
#include <cstdint>

#include "purge/fs.h"
#include "purge/text.h"

namespace folderpurge {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-16 to UTF-8, ending at the first U+0000 unless it separates names (then written as a
// NUL). What does not decode (a lone surrogate, an odd last byte) is shown as U+FFFD, and its
// place in the text noted in `bad`.
std::string DecodeUtf16(std::string_view bytes, bool big_endian, Separator separator,
                        std::vector<std::size_t>& bad) {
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
    if (u == 0 && separator == Separator::line_end) return out;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::Append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      bad.push_back(out.size());
      u = kReplacement;
    }
    utf8::Append(out, u);
  }
  if (i < bytes.size()) {  // half a code unit at the end
    bad.push_back(out.size());
    utf8::Append(out, kReplacement);
  }
  return out;
}

// Valid UTF-8 (up to the first NUL, unless NULs separate names) holding at least one
// multi-byte sequence: a list saved as UTF-8 without a byte-order mark, as current editors do.
bool LooksLikeUtf8(std::string_view text, Separator separator) {
  bool multi = false;
  for (std::size_t i = 0; i < text.size() && (text[i] != '\0' || separator == Separator::nul);) {
    char32_t cp;
    const std::size_t len = utf8::Decode(text, i, cp);
    if (len == 0) return false;
    multi = multi || len > 1;
    i += len;
  }
  return multi;
}

// Whether every name of a NUL-separated text is valid in the ANSI code page.
bool IsAnsiNames(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    if (!fs::IsAnsiText(text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Splits as SplitLines does (or at NULs alone) and gives, for each line, whether one of the
// `bad` places (offsets into `text`, ascending) lies in it.
std::vector<std::string> SplitMarking(std::string_view text, Separator separator,
                                      const std::vector<std::size_t>& bad,
                                      std::vector<std::size_t>& bad_lines) {
  const auto nul = text.find('\0');
  if (separator == Separator::line_end && nul != std::string_view::npos) text = text.substr(0, nul);
  const auto ends_line = [separator](char c) {
    return separator == Separator::nul ? c == '\0' : c == '\r' || c == '\n';
  };
  // Room for exactly the lines there are: a list of millions of short names then takes what
  // its names need, not twice that while the vector grows.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!ends_line(text[i])) continue;
    ++count;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (!text.empty() && !ends_line(text.back())) ++count;
  std::vector<std::string> lines;
  lines.reserve(count);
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
    if (!ends_line(c)) continue;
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
  return SplitMarking(text, Separator::line_end, {}, none);
}

NameList ParseNameList(std::string_view bytes, Separator separator) {
  std::vector<std::size_t> none;
  const auto split = [&](std::string_view text) { return SplitMarking(text, separator, {}, none); };
  NameList list;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    list.encoding = TextEncoding::utf8_bom;
    list.lines = split(bytes.substr(3));
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool big_endian = bytes[0] == '\xFE';
    list.encoding = big_endian ? TextEncoding::utf16be : TextEncoding::utf16le;
    std::vector<std::size_t> bad;
    const std::string text = DecodeUtf16(bytes.substr(2), big_endian, separator, bad);
    list.lines = SplitMarking(text, separator, bad, list.undecodable);
  } else {
    // Valid UTF-8 may still be a list in the ANSI code page: 682 of the 3,755 common GB2312
    // characters are valid UTF-8 as well.
    if (!LooksLikeUtf8(bytes, separator)) {
      list.encoding = TextEncoding::ansi;
    } else {
      const bool ansi = separator == Separator::nul ? IsAnsiNames(bytes) : fs::IsAnsiText(bytes);
      list.encoding = ansi ? TextEncoding::utf8_or_ansi : TextEncoding::utf8;
    }
    list.lines = split(bytes);
  }
  return list;
}

std::optional<std::size_t> NulWithTextAfter(std::string_view bytes) {
  std::size_t at = bytes.find('\0');
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    // A code unit of two zero bytes, on a unit's boundary.
    at = 2;
    while (at + 1 < bytes.size() && (bytes[at] != '\0' || bytes[at + 1] != '\0')) at += 2;
    if (at + 1 >= bytes.size()) return std::nullopt;
  }
  if (at == std::string_view::npos) return std::nullopt;
  if (bytes.find_first_not_of('\0', at) == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace folderpurge
