// What "already gone" is on Windows: the two codes that say nothing is there. Others that a
// portable comparison would also take for absence (a lost network share, a name the file
// system refuses) are failures to report.
#include <windows.h>

#include "purge/errors.h"

namespace folderpurge {

bool IsNotFound(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
  }
  return ec.category() == std::generic_category() &&
         ec.value() == static_cast<int>(std::errc::no_such_file_or_directory);
}

}  // namespace folderpurge
