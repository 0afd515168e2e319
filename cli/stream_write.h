// Writing the runner's text to a C stream, shared by the platform parts: what they write to a
// file or a pipe goes through here.
#pragma once

#include <cstdio>
#include <string_view>

namespace folderpurge::cli {

// Writes `bytes` to `stream` and flushes it. False when either failed, with errno set (EIO
// when the C library set none); the stream's error flag is cleared, so the next write is
// tried afresh.
bool WriteStream(std::FILE* stream, std::string_view bytes);

}  // namespace folderpurge::cli
