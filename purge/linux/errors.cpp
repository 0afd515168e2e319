// What "already gone" is on POSIX systems: ENOENT, in whichever category it comes.
#include <cerrno>

#include "purge/errors.h"

namespace folderpurge {

bool IsNotFound(const std::error_code& ec) {
  return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
         ec.value() == ENOENT;
}

}  // namespace folderpurge
