// What only the Windows file-system layer decides, open to its tests: the kind of an entry
// from the attribute word and reparse tag its handle or its folder's listing reports.
#pragma once

#include <cstdint>

#include "purge/fs.h"

namespace folderpurge::fs::win32 {

// A reparse point of any kind is a link (removed as itself, never entered); otherwise the
// directory bit makes a folder and anything else is a file. `reparse_tag` is 0 for an entry
// that is no reparse point.
Kind KindOfAttributes(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace folderpurge::fs::win32
