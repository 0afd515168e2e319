// What "already gone" is on POSIX systems (ENOENT, in whichever category it comes), and the
// system's words for an error: strerror's.
#include <cerrno>

#include "purge/errors.h"

namespace folderpurge {

std::string SystemErrorText(const std::error_code& ec) { return ec.message(); }

bool IsNotFound(const std::error_code& ec) {
  return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
         ec.value() == ENOENT;
}

}  // namespace folderpurge
