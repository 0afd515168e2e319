// The one boundary between UTF-8 (the core's path text and the window layer's texts) and
// Windows' UTF-16, shared by the file-system layer, the window backend and the runner, plus
// the reading of ANSI bytes through the system's code page.
#pragma once

#include <string>
#include <string_view>

namespace folderpurge::utf16 {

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

}  // namespace folderpurge::utf16
