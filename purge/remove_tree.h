// RemoveFolderTree: empties one folder of everything it may delete, depth first, then removes
// the folder itself. Silent on refusals (the walk goes on with the next entry), but it tells
// its caller what became of the folder so that the run can report honestly.
//
// Safety rules: a link is never followed (a link inside the tree, or the named folder itself
// being a link, is removed as a link); a mount root (a folder another file system, or a bind
// mount, is mounted on) is never entered, neither inside the tree nor as the named folder; a
// read-only file stays, and with it its folder and every folder above it.
//
// It never throws: whatever goes wrong inside (memory, say) leaves the entries concerned and
// the folders above them, and the result says so. `gone` means the folder was removed.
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
class FolderBudget;

enum class TreeOutcome {
  gone,          // the folder (or the link named in its place) is removed
  not_there,     // nothing had that name: nothing to do
  not_a_folder,  // the name is a file or other non-folder: nothing deleted
  left,          // something could not be removed: the folder stays
};

struct TreeResult {
  TreeOutcome outcome = TreeOutcome::not_there;
  std::uint64_t removed = 0;  // entries removed, the folder itself included
  // The space they took on the file system, in bytes (fs::Folder::RemoveEntry's `freed`,
  // each folder's own from its Id): in a dry run what a removal would free. An entry found
  // already gone counts nothing, as in `removed`.
  std::uint64_t freed = 0;
  std::uint64_t left = 0;  // entries that stayed, folders kept because of them included
  // Whether `left` is all that stays: false when the walk left something it never looked
  // into (a listing a stop cut short, a sub-folder not entered); `left` is then a count of
  // what it met, smaller than what stays.
  bool left_counted = true;
  // The reason the folder stays (outcome left): of every refusal, the one whose path sorts
  // first bytewise, whatever order the entries were met in; PurgeErrc::stopped, with no path,
  // when a stop ended the walk.
  std::error_code first_error;
  std::string first_error_path;  // where it happened, relative to the named folder's parent
};

struct RemoveOptions {
  // Folder handles the walk's threads hold open together, when no `budget` is given: 0 for
  // FolderBudget::ForJobs() of the pool's jobs. Past it the shallowest levels are closed and
  // reopened on the way back up (fs::Folder::OpenParent), checked to be the very folder that
  // was left.
  unsigned max_open_folders = 0;
  // The handles the whole run shares, across its lines and threads; none: the walk's own.
  FolderBudget* budget = nullptr;
  // Counts removed entries as the walk goes, for a progress display on another thread.
  std::atomic<std::uint64_t>* removed_counter = nullptr;
  // Threads to share the walk with, from its first sub-folder on; none: the whole walk runs
  // on the caller's thread.
  WorkerPool* pool = nullptr;
  // Checked before every entry on every thread: once a stop is requested the entry in
  // progress is finished and nothing more is removed; what stays is counted, reason
  // PurgeErrc::stopped.
  std::stop_token stop;
  // Walks the tree read-only and changes nothing: the result is what a removal of the tree as
  // it stands would give (`gone` for would-be-removed), judged by the same rules per entry.
  bool dry_run = false;

  // The size of a budget made for these options when none is given: `max_open_folders`, or
  // what the pool's jobs call for.
  unsigned OwnBudget() const;
};

// Removes the child `name` of the open folder `parent`.
TreeResult RemoveFolderTree(const fs::Folder& parent, std::string_view name,
                            const RemoveOptions& options = {});

// Told once when a walk begun by StartFolderTree ends, on whichever thread ended it.
class TreeCompletion {
 public:
  virtual void TreeDone(const TreeResult& result) noexcept = 0;

 protected:
  ~TreeCompletion() = default;
};

// Begins removing the child `name` of `parent` as RemoveFolderTree does, without waiting for
// the pool's threads: the calling thread walks what no other thread takes, then returns, and
// `done` is told the result when the last part of the walk ends (on this thread, before the
// return, when nothing was shared). `parent`, `options` and what they point to must stay
// until then. So a thread can start one tree after another while the pool finishes them.
// True when a walk began (a folder was found and entered); false when the result was known
// at once (nothing there, a file, a link, a refusal), and `done` was told before the return.
// `seen_folder`: the caller has just seen a folder there, so it is opened without a look
// first (and looked at as usual if it is something else now).
bool StartFolderTree(const fs::Folder& parent, std::string_view name, const RemoveOptions& options,
                     TreeCompletion& done, bool seen_folder = false) noexcept;

// Removes the folder at `path` (path text; a trailing separator is allowed). The folders on
// the way to it are opened as any path is; the last component is not followed if a link.
TreeResult RemoveFolderTree(const std::string& path, const RemoveOptions& options = {});

}  // namespace folderpurge
