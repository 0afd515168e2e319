// The name list file: bytes in, lines out. Lines end at CR LF, a lone CR or a lone LF; the
// text ends at the first NUL; a last line without a line end counts; a line end at the very
// end adds no empty line. Lines are kept as bytes except for UTF-16 files (byte-order mark),
// which come out as UTF-8; a UTF-16 line that does not decode is shown, never run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace folderpurge {

enum class TextEncoding {
  ansi,  // no byte-order mark and not UTF-8: bytes in the system's code page
  utf8,  // no byte-order mark, valid UTF-8 with at least one multi-byte sequence
  // No byte-order mark, valid UTF-8 and also valid in the system's ANSI code page (Windows
  // only): each line is read the way that names an existing entry, UTF-8 when both or
  // neither do. Lines are kept as bytes.
  utf8_or_ansi,
  utf8_bom,  // UTF-8 with a byte-order mark (dropped)
  utf16le,   // UTF-16 little endian with a byte-order mark; lines given as UTF-8
  utf16be,   // UTF-16 big endian with a byte-order mark; lines given as UTF-8
};

// True when the lines of a list in this encoding are UTF-8.
inline bool IsUnicode(TextEncoding e) { return e != TextEncoding::ansi; }

struct NameList {
  // The lines as read. A line of a UTF-16 list that is not valid UTF-16 holds U+FFFD where it
  // fails to decode: text to show, which names nothing.
  std::vector<std::string> lines;
  // Indices (ascending) of those lines: a lone surrogate, or an odd last byte. A run rejects
  // them ("not valid UTF-16"); nothing is substituted or dropped in a name that is run.
  std::vector<std::size_t> undecodable;
  TextEncoding encoding = TextEncoding::ansi;
};

NameList ParseNameList(std::string_view bytes);

// Splits already decoded text into lines (the line-end rules above, the text ending at NUL).
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace folderpurge
