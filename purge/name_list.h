// The name list file: bytes in, lines out. Lines end at CR LF, a lone CR or a lone LF; the
// text ends at the first NUL (or, for a NUL-separated list, names end at NULs only); a last line
// without a line end counts; a line end at the very end adds no empty line. Lines are kept as bytes
// except for UTF-16 files (byte-order mark), which come out as UTF-8; a UTF-16 line that does not
// decode is shown, never run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "purge/text.h"

namespace folderpurge {

struct NameList {
  // The lines as read. A line of a UTF-16 list that is not valid UTF-16 holds U+FFFD where it
  // fails to decode: text to show, which names nothing.
  std::vector<std::string> lines;
  // Indices (ascending) of those lines: a lone surrogate, or an odd last byte. A run rejects
  // them ("not valid UTF-16"); nothing is substituted or dropped in a name that is run.
  std::vector<std::size_t> undecodable;
  TextEncoding encoding = TextEncoding::ansi;
};

// How a list's names are separated: by line ends, the text ending at its first NUL (the
// window's import, and the runner by default); or by NULs alone, as `find -print0` writes
// them (the runner's --null), a line end then being part of a name. Either way a last name
// without its separator counts, and a separator at the very end adds no empty name.
enum class Separator { line_end, nul };

NameList ParseNameList(std::string_view bytes, Separator separator = Separator::line_end);

// Splits already decoded text into lines (the line-end rules above, the text ending at NUL).
std::vector<std::string> SplitLines(std::string_view text);

// Where a list's text ends at a NUL with more text after it, which a reading by line ends
// would drop: the byte offset of that NUL in the file (of the U+0000 code unit in a UTF-16
// list), or std::nullopt when there is no NUL or nothing but NULs follows the first one.
std::optional<std::size_t> NulWithTextAfter(std::string_view bytes);

}  // namespace folderpurge
