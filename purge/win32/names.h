// Names and paths on Windows: a child name made into the one UTF-16 component the layer
// opens, and path text made into the "\\?\" form of its full path. Path text is UTF-8; it
// meets UTF-16 only through purge/text.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace folderpurge::fs::win32 {

// The UTF-16 form of the child name `name`, or an error for a name that is not one component
// Windows takes literally ("." and ".." included: the walk never means them).
std::error_code ChildName(std::string_view name, std::wstring& out);

// Length of the root of a "\\?\" path, its last backslash included: "\\?\C:\",
// "\\?\UNC\server\share\" or "\\?\Volume{...}\". Zero when the path has no complete root.
std::size_t RootLength(std::wstring_view path);

// Makes path text into the "\\?\" form of its full path, with no trailing separator unless it
// is a root. Relative paths and forward slashes are resolved as Windows resolves them.
std::error_code LongFullPath(const std::string& path, std::wstring& out);

}  // namespace folderpurge::fs::win32
