// The backend's one boundary between the layer's UTF-8 texts and Windows' UTF-16 ones, plus
// the reading of ANSI bytes through the system's code page.
#pragma once

#include <string>
#include <string_view>

namespace folderpurge::ui::win32 {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);
// Bytes in the ANSI code page (CP_ACP) to UTF-16.
std::wstring WidenAnsi(std::string_view bytes);

}  // namespace folderpurge::ui::win32
