// RemoveFolderTree: empties one folder of everything it may delete, depth first, then removes
// the folder itself. Silent on refusals (the walk goes on with the next entry), but it tells
// its caller what became of the folder so that the run can report honestly.
//
// Safety rules: a link is never followed (a link inside the tree, or the named folder itself
// being a link, is removed as a link); a folder on another file system is not entered; a
// read-only file stays, and with it its folder and every folder above it.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "purge/fs.h"

namespace folderpurge {

class WorkerPool;

enum class TreeOutcome {
  gone,          // the folder (or the link named in its place) is removed
  not_there,     // nothing had that name: nothing to do
  not_a_folder,  // the name is a file or other non-folder: nothing deleted
  left,          // something could not be removed: the folder stays
};

struct TreeResult {
  TreeOutcome outcome = TreeOutcome::not_there;
  std::uint64_t removed = 0;     // entries removed, the folder itself included
  std::uint64_t left = 0;        // entries that stayed, folders kept because of them included
  std::error_code first_error;   // the first refusal's reason (outcome left)
  std::string first_error_path;  // where it happened, relative to the named folder's parent
};

struct RemoveOptions {
  // Open folders held at most by one walk; deeper levels are closed and reopened via "..".
  unsigned max_open_folders = 16;
  // Counts removed entries as the walk goes, for a progress display on another thread.
  std::atomic<std::uint64_t>* removed_counter = nullptr;
  // Threads to share sub-trees with; none: the whole walk runs on the caller's thread.
  WorkerPool* pool = nullptr;
  // Checked before every entry: once a stop is requested nothing more is removed, and what
  // was not reached stays (reason PurgeErrc::stopped).
  std::stop_token stop;
};

// Removes the child `name` of the open folder `parent`.
TreeResult RemoveFolderTree(const fs::Folder& parent, std::string_view name,
                            const RemoveOptions& options = {});

// Removes the folder at `path` (path text; a trailing separator is allowed). The folders on
// the way to it are opened as any path is; the last component is not followed if a link.
TreeResult RemoveFolderTree(const std::string& path, const RemoveOptions& options = {});

}  // namespace folderpurge
