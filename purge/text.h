// Text encodings, in one place: the encodings a name list comes in, the one UTF-8 codec (used
// by the list reader and by the Windows boundary alike), and the conversions between UTF-8
// (the core's and the window layer's text) and Windows' UTF-16 and ANSI code page, which the
// file-system layer, the window backend and the runner all go through; and the quoting of a
// report's fields, which reads them with that codec.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

namespace utf8 {

// Whether a decoder takes the three-byte forms of U+D800..U+DFFF: names on Windows may hold
// lone surrogates, which Narrow writes that way so that they can be named back.
enum class Surrogates { refused, taken };

// Decodes the sequence at `at` into `cp` and gives its length in bytes, or 0 when it is not
// UTF-8 (truncated, overlong, past U+10FFFF, or a surrogate unless taken).
std::size_t Decode(std::string_view text, std::size_t at, char32_t& cp,
                   Surrogates surrogates = Surrogates::refused);

// Appends the UTF-8 form of `cp` (a surrogate in its three-byte form).
void Append(std::string& out, char32_t cp);

}  // namespace utf8

// A field of a report line, quoted as git quotes paths, so that one list line is always one
// report line and no field reaches a terminal as a control: a field that holds a C0 control,
// DEL, a C1 control (U+0080..U+009F, or a lone byte 0x80..0x9F) or any bytes that are not
// valid UTF-8, or begins with a double quote, is written between double quotes, with the
// escapes \" \\ \t \n \r, and \ooo (three octal digits) for each byte of the other controls
// and of what is not UTF-8; every other field (valid UTF-8 without controls) as it is.
std::string QuoteField(std::string_view field);

// The Windows boundary; defined in the Windows build only (purge/win32/text.cpp), where
// wchar_t is a UTF-16 code unit.
namespace utf16 {

// UTF-8 to UTF-16 for a name: also takes the encoded lone surrogates Narrow writes, so that
// every listed name can be named back; anything else that is not UTF-8 fails.
bool WidenName(std::string_view utf8, std::wstring& out);
// UTF-8 to UTF-16 for a text to show: an invalid sequence becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate (a name Windows allows but Unicode does not) is written
// in the three-byte form WidenName reads back.
std::string Narrow(std::wstring_view utf16);
// Bytes in the ANSI code page (CP_ACP) to UTF-16, leniently, as the system reads them.
std::wstring WidenAnsi(std::string_view bytes);
// True when every byte sequence is a character of the ANSI code page.
bool IsValidAnsi(std::string_view bytes);

}  // namespace utf16
}  // namespace folderpurge
