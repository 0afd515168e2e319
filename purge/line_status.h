// The status each non-blank line of a purge run ends with: what its report says of it.
#pragma once

namespace folderpurge {

enum class LineStatus {
  removed,       // the folder is gone
  missing,       // nothing was there
  left,          // something could not be removed; the folder stays
  not_a_folder,  // the line names a file: nothing deleted
  rejected,      // the line names something outside the base folder or through a link
  stopped,       // the run was stopped before it reached this line: nothing done
};

}  // namespace folderpurge
