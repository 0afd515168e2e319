// The small file-system layer the removal walk is written against. Every operation works
// relative to an open folder handle, never through a rebuilt path, and never follows a link.
// Implementations: linux/fs.cpp (fd-relative *at calls; UsableCpus in linux/cpus.cpp) and
// win32/fs.cpp (NT calls relative to a parent's handle, deletion through the entry's own
// handle; its handles, names and whole files in handle, names and files beside it).
//
// linux/ is POSIX but for Linux's own calls, which a port to another Unix replaces: statx
// (Id's mount_root, the read-only test of RemoveEntry and CheckRemove: fstatat there, mount
// roots told by `device` alone), statx's attributes and capget (CheckRemove's immutable,
// append-only, mounted-over and CAP_FOWNER tests: the system's own flags, or none),
// getdents64 (ReadEntry: readdir on a duplicate of the folder's descriptor), fstatfs's
// file-system magic numbers (StorageKind), /proc/self/fd (FolderHandleBudget), /proc/self/exe
// (RunningExecutable), sched_getaffinity and the cgroup files (UsableCpus), the error a link
// opened as a folder gives (OpenChild: ENOTDIR on Linux, ELOOP or EMLINK elsewhere), and
// O_PATH (Access::search: O_SEARCH where there is one). The rest is POSIX: openat, fstatat,
// fstat, unlinkat, O_NOFOLLOW.
//
// Names are "path text": on POSIX the bytes as the file system holds them; on Windows UTF-8,
// which the backend converts to UTF-16 at its boundary (purge/text.h). Errors carry the
// platform's own codes; IsNotFound (errors.h) says which of them mean "nothing there".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "purge/text.h"

namespace folderpurge::fs {

// What an entry is, as seen without following links.
enum class Kind : std::uint8_t {
  unknown,    // the listing did not say; ask KindOf
  file,       // regular file
  directory,  // a real folder (never a link to one)
  link,       // symbolic link, junction or other reparse point, to a folder or a file
  other,      // fifo, socket, device: removed like a file
};

struct DirEntry {
  std::string name;
  Kind kind = Kind::unknown;
};

// Identity of a folder, to check that a folder reopened by OpenParent is the one we left,
// and whether a file system is mounted on it (then it is never entered). `mount_root` is
// what the system says outright (Linux: statx's STATX_ATTR_MOUNT_ROOT, which also sees a
// bind mount of the same file system); a different `device` from the parent's is the second
// sign. It takes no part in the identity, nor does `allocated`.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool mount_root = false;
  // The space the folder itself takes on its file system, in bytes, as asked with its
  // identity (Id() only; 0 from ChildId): what removing it, once empty, frees.
  std::uint64_t allocated = 0;
  friend bool operator==(const FolderId& a, const FolderId& b) {
    return a.device == b.device && a.inode == b.inode;
  }
};

// What a folder is opened for. `list`: to read its listing and remove what is in it. `search`:
// only to reach, look at and remove what is named in it, never to list it, as the base folder
// and the folders on a line's way are: a folder that may be searched but not listed opens
// for that (Linux: O_PATH; Windows: traverse access where the folder grants it, else
// attribute access alone). ReadEntry of a folder opened for search fails.
enum class Access : std::uint8_t { list, search };

// What holds a folder's data, as far as the layer can tell: a file system in memory (tmpfs,
// ramfs), where removals cost CPU only; a device, where they wait for it; or a file system
// that answers from elsewhere (NFS, SMB, FUSE and the like), where each call waits for a
// server or a process.
enum class Storage : std::uint8_t { unknown, memory, device, remote };

// An open folder. Move-only; closes its handle when destroyed or on Close().
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens a folder by path, following links on the way: used for the base folder only.
  static Folder OpenPath(const std::string& path, std::error_code& ec,
                         Access access = Access::list);

  bool IsOpen() const;
  void Close();

  // Opens the child folder `name` without following a link. Fails (with an error equal to
  // std::errc::too_many_symbolic_link_levels or std::errc::not_a_directory) when the entry
  // is a link or not a folder any more.
  Folder OpenChild(std::string_view name, std::error_code& ec, Access access = Access::list) const;

  // Reopens this folder's parent, for a walk that closed it while deep: through ".." on
  // POSIX; on Windows, which has no relative "..", through the parent's handle, which a
  // folder opened by OpenChild keeps open (one opened by path goes up by its path).
  Folder OpenParent(std::error_code& ec) const;

  // The identity of the folder this handle holds, asked of the system once per handle: it
  // stays what it was while the handle is open. Safe to ask from several threads at once.
  FolderId Id(std::error_code& ec) const;

  // The identity of the child `name` and what it is, without following a link and without
  // opening it: equal to Id() of the child opened as a folder (`mount_root` aside), for
  // comparing what two names reach.
  FolderId ChildId(std::string_view name, Kind& kind, std::error_code& ec) const;

  // Whether the folder this handle holds is removed from its file system: no name is left
  // for it anywhere (Linux: its link count, fstat's st_nlink, is 0; Windows: it is pending
  // deletion or has no link). False while it has a name, wherever that is: for a folder
  // whose name was found gone, to tell one removed by another program from one moved away.
  // True when the system cannot say (the handle itself refused: its folder is gone).
  bool Unlinked() const;

  // What the child `name` is, without following links. Errors equal to
  // std::errc::no_such_file_or_directory when nothing is there.
  Kind KindOf(std::string_view name, std::error_code& ec) const;

  // Next entry of this folder's listing, "." and ".." excluded; false at its end or on an
  // error (then ec is set). The listing starts at the first call.
  bool ReadEntry(DirEntry& entry, std::error_code& ec);

  // The space a removal frees: `freed`, when given, is set on success to the bytes the entry
  // took on its file system (its allocated size: Linux st_blocks x 512, Windows the
  // allocation size), or 0 when the entry has other hard links, as its data stays until the
  // last of them goes. Asked by the very call that looks at the entry for the removal, where
  // there is one (Linux: the statx of the read-only rule; Windows: the handle the entry is
  // deleted through). A link costs one statx more on Linux, only when `freed` is given (a
  // link too long to sit in its inode takes a block); other entries (fifos, sockets,
  // devices) take none and count 0 there. Left as it is after an error.

  // Removes the non-folder child `name` of the given kind: a file, a link (the link itself,
  // also a link to a folder) or another entry. A read-only file (one nobody may write) is
  // refused with PurgeErrc::read_only_file, on every platform.
  std::error_code RemoveEntry(std::string_view name, Kind kind,
                              std::uint64_t* freed = nullptr) const;

  // Removes the empty child folder `name`. With `freed`, its own allocated size is asked
  // first (one more call): for a folder removed without being opened; a walked folder's is
  // in its Id().
  std::error_code RemoveFolder(std::string_view name, std::uint64_t* freed = nullptr) const;

  // Removes the empty child folder `name`, which `held` holds open (a handle on that very
  // folder), and closes `held`. When the name is found gone but the folder itself is not
  // (Unlinked() is false: another program moved it away), says so: PurgeErrc::moved_away.
  // Linux asks after the removal, with `held` still open; Windows, where an open folder is
  // not removed on every system, asks before it, then closes `held` and removes the folder.
  std::error_code RemoveHeldFolder(std::string_view name, Folder& held) const;

  // What RemoveEntry (for a folder: RemoveFolder once it is empty) would say of the child
  // `name` of the given kind, changing nothing: the read-only rule, and what the system asks
  // of a removal as far as it can be asked beforehand (Linux: this folder writable and
  // searchable, neither it append-only nor the entry append-only or immutable, the sticky
  // folder's owner rule, nothing mounted on the entry). For a preview of a removal. `freed`,
  // for an entry that is not a folder, is what RemoveEntry would free, asked by the same look;
  // for a folder it is left as it is, as its own size is in its Id().
  std::error_code CheckRemove(std::string_view name, Kind kind,
                              std::uint64_t* freed = nullptr) const;

  Storage StorageKind() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Folder handles a whole run may hold open at once: what the process may open (on POSIX,
// RLIMIT_NOFILE less what is open already) less a margin for the list, the report and the
// window. At least 2.
unsigned FolderHandleBudget();

// True for the characters that separate path components on this platform.
bool IsSeparator(char c);

// Turns one component of path text into the form in which two names this platform takes for
// the same entry are equal bytewise: unchanged on POSIX; on Windows, which compares names
// without regard to case, each UTF-16 unit upper-cased as the system's own table does.
void FoldName(std::string& name);

// The running executable's path text, cut after its last separator. The one place the
// program asks where it is.
struct ExecutablePath {
  std::string folder;     // with its trailing separator: where a run's names start
  std::string file_name;  // the bare name ("folderpurge.exe"), for the window's title
};
ExecutablePath RunningExecutable(std::error_code& ec);

// The CPUs this process may run on: those of its affinity mask, and on Linux no more than the
// CPU quota of its cgroup and of the cgroups above it allows where one is set, as container
// runtimes set it (quota / period, rounded up). 0 when the system does not say.
unsigned UsableCpus() noexcept;

// The largest list file ReadWholeFile takes: 1 GiB.
constexpr std::uint64_t kMaxListFileBytes = std::uint64_t{1} << 30;

// Reads a whole regular file of at most kMaxListFileBytes (others may read it meanwhile, none
// may write it). Opening never waits: a fifo, pipe, device or socket is refused with
// PurgeErrc::not_a_regular_file (a folder too; Windows refuses to open one as a file at all),
// a bigger file with PurgeErrc::list_too_large. `contents` is empty after an error.
std::error_code ReadWholeFile(const std::string& path, std::string& contents);

// Writes `contents` as the whole of the file at `path`, made if it is not there, replaced if
// it is (a file the user chose to overwrite, such as a saved report). The error of the call
// that failed; a file left partly written then.
std::error_code WriteWholeFile(const std::string& path, std::string_view contents);

// True when one component of path text is longer than a name may be on this platform (255
// bytes on Linux, 255 UTF-16 units on Windows): no such entry can exist.
bool IsNameTooLong(std::string_view name);

// Turns one name-list line into path text: unchanged on POSIX; to UTF-8 on Windows, from the
// ANSI code page unless the list was Unicode (an ambiguous list's lines are taken as UTF-8
// here: the run chooses their reading).
std::string LineToPathText(std::string_view line, TextEncoding encoding);

// True when `bytes` (up to a NUL) are valid text in the system's ANSI code page, so that a
// list holding them without a byte-order mark may have been written in it. Never on POSIX,
// which has no such code page.
bool IsAnsiText(std::string_view bytes);

// Path text of a list line with the platform's rules for the parts of a path a user writes:
// on Windows, as Win32 reads a path, an inner part loses one trailing '.', and the last part
// (unless the text ends in a separator) all its trailing '.' and ' ' ("keep." names "keep").
// Unchanged on POSIX. Names found inside a tree are never passed through this.
std::string UserPathText(std::string_view path_text);

}  // namespace folderpurge::fs
