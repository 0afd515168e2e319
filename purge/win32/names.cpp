// Names and paths on Windows: child names and full paths for the layer, and the public name
// rules (folding, length, Windows' trailing full stops and spaces, a list line's path text).
// Text meets UTF-16 only through purge/text.h.
#include "purge/win32/names.h"

#include <windows.h>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/text.h"
#include "purge/win32/handle.h"
#include "purge/win32/nt.h"

namespace folderpurge::fs {
namespace {

using utf16::Narrow;
using utf16::WidenName;
using win32::LastError;

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";

std::error_code InvalidName() { return make_error_code(PurgeErrc::invalid_name); }

// Characters no Windows name holds literally: separators, the stream separator ':', the
// wildcards and the other characters Win32 reserves, and the controls.
bool IsReservedChar(wchar_t c) {
  return c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
         c == L'<' || c == L'>' || c == L'|';
}

}  // namespace

namespace win32 {

// The UTF-16 form of the child name `name`, or an error for a name that is not one component
// Windows takes literally ("." and ".." included: the walk never means them).
std::error_code ChildName(std::string_view name, std::wstring& out) {
  if (!WidenName(name, out) || out.empty() || out == L"." || out == L"..") return InvalidName();
  if (out.size() > 0x7FFF) return InvalidName();  // beyond what a counted NT string holds
  for (wchar_t c : out) {
    if (IsReservedChar(c)) return InvalidName();
  }
  return {};
}

// Length of the root of a "\\?\" path, its last backslash included: "\\?\C:\",
// "\\?\UNC\server\share\" or "\\?\Volume{...}\". Zero when the path has no complete root.
std::size_t RootLength(std::wstring_view path) {
  std::size_t start = kLongPrefix.size();
  int separators = 1;
  if (path.starts_with(kUncPrefix)) {
    start = kUncPrefix.size();
    separators = 2;
  }
  for (std::size_t i = start; i < path.size(); ++i) {
    if (path[i] == L'\\' && --separators == 0) return i + 1;
  }
  return 0;
}

// Makes path text into the "\\?\" form of its full path, with no trailing separator unless it
// is a root. Relative paths and forward slashes are resolved as Windows resolves them.
std::error_code LongFullPath(const std::string& path, std::wstring& out) {
  std::wstring wide;
  if (!WidenName(path, wide) || wide.empty()) return InvalidName();
  if (wide.find(L'\0') != std::wstring::npos) return InvalidName();
  if (wide.starts_with(kLongPrefix)) {
    out = std::move(wide);
  } else {
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) return LastError();
      if (n < full.size()) {
        full.resize(n);
        break;
      }
      full.resize(n);
    }
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
      out = std::move(full);  // a device path: taken as written
    } else if (full.starts_with(L"\\\\")) {
      out = std::wstring(kUncPrefix) + full.substr(2);
    } else {
      out = std::wstring(kLongPrefix) + full;
    }
  }
  const std::size_t root = RootLength(out);
  if (root == 0) return InvalidName();
  while (out.size() > root && out.back() == L'\\') out.pop_back();
  for (std::size_t i = root; i < out.size(); ++i) {
    if (out[i] != L'\\' && IsReservedChar(out[i])) return InvalidName();
  }
  return {};
}

}  // namespace win32

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void FoldName(std::string& name) {
  std::wstring wide;
  // A name that does not convert is refused by the layer as an invalid name: any form will
  // do, as long as the same name always gives the same.
  if (!WidenName(name, wide)) return;
  const nt::Api& api = nt::Ntdll();
  for (wchar_t& c : wide) {
    if (api.upcase_char) {
      c = api.upcase_char(c);
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  name = Narrow(wide);
}

bool IsNameTooLong(std::string_view name) {
  std::wstring wide;
  // Text that does not convert is refused by the layer as an invalid name, not here.
  return WidenName(name, wide) && wide.size() > 255;
}

bool IsAnsiText(std::string_view bytes) {
  return utf16::IsValidAnsi(bytes.substr(0, bytes.find('\0')));
}

std::string UserPathText(std::string_view path_text) {
  std::string out;
  out.reserve(path_text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path_text.size(); ++i) {
    if (i < path_text.size() && !IsSeparator(path_text[i])) continue;
    std::string_view part = path_text.substr(start, i - start);
    const bool last = i == path_text.size();
    if (part != "." && part != "..") {
      if (last) {
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      } else if (part.ends_with('.')) {
        part.remove_suffix(1);
      }
    }
    out += part;
    if (!last) out += path_text[i];
    start = i + 1;
  }
  return out;
}

std::string LineToPathText(std::string_view line, TextEncoding encoding) {
  if (IsUnicode(encoding)) return std::string(line);
  // An ANSI list is read as the system reads ANSI file names: in its code page, leniently.
  return Narrow(utf16::WidenAnsi(line));
}

}  // namespace folderpurge::fs
