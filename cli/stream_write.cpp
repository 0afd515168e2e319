// Writing the runner's text to a C stream (stream_write.h).
#include "cli/stream_write.h"

#include <cerrno>

namespace folderpurge::cli {

bool WriteStream(std::FILE* stream, std::string_view bytes) {
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
                       std::fflush(stream) == 0;
  if (!written && errno == 0) errno = EIO;
  std::clearerr(stream);
  return written;
}

}  // namespace folderpurge::cli
