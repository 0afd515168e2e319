// UTF-8, UTF-16 and ANSI conversions for everything that talks to W functions, on the one
// UTF-8 codec.
#include "purge/text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace folderpurge::utf16 {
namespace {

// Calls the system twice: once with no buffer to learn the length, then to fill a string of that
// size. Empty input returns early because the call fails on a zero length.
std::wstring ToWide(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > INT_MAX) throw std::length_error("text too long");
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

}  // namespace

bool WidenName(std::string_view text, std::wstring& out) {
  out.clear();
  // No UTF-8 sequence gives more UTF-16 units than it has bytes, so this reservation suffices.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t len = utf8::Decode(text, i, cp, utf8::Surrogates::taken);
    // On failure `out` keeps the part decoded so far.
    if (len == 0) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += len;
  }
  return true;
}

std::string Narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Only a high half directly followed by a low half is joined; any other unit goes to Append
    // unchanged.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    utf8::Append(out, cp);
  }
  return out;
}

std::wstring Widen(std::string_view utf8) {
  std::wstring wide;
  // Tried first so that encoded lone surrogates survive.
  if (WidenName(utf8, wide)) return wide;
  return ToWide(CP_UTF8, utf8);  // the system puts U+FFFD for what is not UTF-8
}

std::wstring WidenAnsi(std::string_view bytes) { return ToWide(CP_ACP, bytes); }

bool IsValidAnsi(std::string_view bytes) {
  // Answered here, since the call's 0 for an empty input would read as invalid.
  if (bytes.empty()) return true;
  if (bytes.size() > INT_MAX) return false;
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

}  // namespace folderpurge::utf16
