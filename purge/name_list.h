// The name list file: bytes in, lines out. Lines end at CR LF, a lone CR or a lone LF; the
// text ends at the first NUL; a last line without a line end counts; a line end at the very
// end adds no empty line. Lines are kept as bytes except for UTF-16 files (byte-order mark),
// which come out as UTF-8; a UTF-16 line that does not decode is shown, never run.
#pragma once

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

NameList ParseNameList(std::string_view bytes);

// Splits already decoded text into lines (the line-end rules above, the text ending at NUL).
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace folderpurge
