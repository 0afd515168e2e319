// The file-system layer on Windows, by handle as the POSIX one is by descriptor: every child
// is opened relative to its parent's handle (NtOpenFile with a root directory), never
// following a reparse point; folders are listed through their handle (NtQueryDirectoryFile);
// entries are deleted through a handle of their own opened for deletion. No path is built
// below the folder first opened by path, so no depth limit applies and no entry can be
// swapped for a junction between a check and its use.
// Path text is UTF-8 here as in the rest of the core; it meets UTF-16 only through
// purge/text.h. Errors keep their Windows codes (std::system_category()).
// Here: Folder, its handle and its listing. Beside it: the handles and NT calls it works
// through (handle.h), names and paths (names.h), whole files and process facts (files.cpp).
#include "purge/fs.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "purge/errors.h"
#include "purge/text.h"
#include "purge/win32/fs_win32.h"
#include "purge/win32/handle.h"
#include "purge/win32/names.h"
#include "purge/win32/nt.h"

namespace folderpurge {
namespace fs {

Kind win32::KindOfAttributes(std::uint32_t attributes, std::uint32_t reparse_tag) {
  // Every reparse point is a link to the walk, whatever its tag: junctions, mount points,
  // symbolic links, cloud placeholders and tags not yet invented alike. It is removed as
  // itself and never entered, also when it carries the directory bit.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || reparse_tag != 0) return Kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::directory;
  return Kind::file;
}

namespace {

using utf16::Narrow;
using utf16::WidenName;
using win32::ChildName;
using win32::Dispose;
using win32::FileHandle;
using win32::kBackoffMs;
using win32::KindOfAttributes;
using win32::kShareAll;
using win32::kStatusAccessDenied;
using win32::kStatusFileIsADirectory;
using win32::kStatusNotADirectory;
using win32::LastError;
using win32::LongFullPath;
using win32::NtError;
using win32::OpenForDelete;
using win32::OpenRelative;
using win32::QueryAttributes;
using win32::RootLength;
using win32::Win32Error;

// An open folder: its handle, shared by every Folder that stands for it, and a link to its
// parent's, so that a walk can go back up without a path.
struct Node {
  FileHandle handle;
  FolderId id;
  std::shared_ptr<const Node> parent;  // none for a folder opened by path
  std::wstring path;                   // "\\?\" full path, for a folder opened by path only
};

}  // namespace

struct Folder::Impl {
  std::shared_ptr<const Node> node;
  // The listing under way: one batch of records from NtQueryDirectoryFile.
  std::unique_ptr<ULONGLONG[]> batch;
  ULONG batch_used = 0;  // bytes filled
  ULONG next = 0;        // offset of the next record to hand out, batch_used when none
  bool listing_started = false;
  bool listing_done = false;
};

namespace {

constexpr ULONG kBatchBytes = 64 * 1024;  // many entries per call; the most a share returns

std::unique_ptr<Folder::Impl> MakeImpl(std::shared_ptr<const Node> node) {
  auto impl = std::make_unique<Folder::Impl>();
  impl->node = std::move(node);
  return impl;
}

// The access a folder is opened with first: listing, or for search only traversal.
DWORD FirstAccess(Access access) {
  return (access == Access::search ? FILE_TRAVERSE : FILE_LIST_DIRECTORY) | FILE_READ_ATTRIBUTES;
}

// Opens the folder at the full path `path`, following links: the base folder and the folders
// above a walk only.
std::unique_ptr<Folder::Impl> OpenFolderByPath(std::wstring path, std::error_code& ec,
                                               Access wanted = Access::list) {
  // The access asked for when it is granted; a folder that may not be listed (or traversed)
  // still serves for opening what is named in it.
  FileHandle handle;
  for (DWORD access : {FirstAccess(wanted), DWORD{FILE_READ_ATTRIBUTES}}) {
    handle = FileHandle(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.Valid() || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (!handle.Valid()) {
    ec = LastError();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    ec = LastError();
    return nullptr;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return nullptr;
  }
  auto node = std::make_shared<Node>();
  node->handle = std::move(handle);
  node->id = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  node->id.allocated = win32::AllocatedSize(node->handle.Get(), /*any_links=*/true);
  node->path = std::move(path);
  ec.clear();
  return MakeImpl(std::move(node));
}

}  // namespace

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Folder Folder::OpenPath(const std::string& path, std::error_code& ec, Access access) {
  Folder folder;
  std::wstring full;
  ec = LongFullPath(path, full);
  if (ec) return folder;
  folder.impl_ = OpenFolderByPath(std::move(full), ec, access);
  return folder;
}

bool Folder::IsOpen() const { return impl_ && impl_->node; }

void Folder::Close() { impl_.reset(); }

// Opened relative to this folder's handle, the child itself and not what a reparse point
// there leads to, and checked through its own handle to be a real folder. Everything the
// walk then does in it goes through that handle: a folder renamed away meanwhile is followed
// to where it went, and whatever is put in its place is not touched.
Folder Folder::OpenChild(std::string_view name, std::error_code& ec, Access access) const {
  Folder child;
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return child;
  }
  std::wstring wide;
  ec = ChildName(name, wide);
  if (ec) return child;
  FileHandle handle;
  nt::Status status = OpenRelative(impl_->node->handle.Get(), wide, FirstAccess(access),
                                   nt::kFileDirectoryFile, handle);
  // A folder on a line's way that may not be traversed serves with attribute access alone,
  // as one opened by path does.
  if (status == kStatusAccessDenied && access == Access::search)
    status = OpenRelative(impl_->node->handle.Get(), wide, FILE_READ_ATTRIBUTES,
                          nt::kFileDirectoryFile, handle);
  if (status == kStatusNotADirectory) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return child;
  }
  if (status < 0) {
    ec = NtError(status);
    return child;
  }
  nt::FileAttributeTagInformation tag{};
  status = QueryAttributes(handle.Get(), tag);
  if (status < 0) {
    ec = NtError(status);
    return child;
  }
  switch (KindOfAttributes(tag.file_attributes, tag.reparse_tag)) {
    case Kind::directory:
      break;
    case Kind::link:
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return child;
    default:
      ec = std::make_error_code(std::errc::not_a_directory);
      return child;
  }
  nt::FileInternalInformation index{};
  nt::IoStatusBlock io{};
  status = nt::Ntdll().query_information_file(handle.Get(), &io, &index, sizeof(index),
                                              nt::kFileInternalInformation);
  if (status < 0) {
    ec = NtError(status);
    return child;
  }
  auto node = std::make_shared<Node>();
  node->handle = std::move(handle);
  // A single component opened without reparsing stays on its parent's volume.
  node->id = {impl_->node->id.device, static_cast<std::uint64_t>(index.index_number.QuadPart)};
  node->id.allocated = win32::AllocatedSize(node->handle.Get(), /*any_links=*/true);
  node->parent = impl_->node;
  child.impl_ = MakeImpl(std::move(node));
  ec.clear();
  return child;
}

// A folder opened through its parent goes back up through the parent's handle, still open:
// no path, and it is the very folder left whatever was renamed since. A folder opened by path
// goes up by its path, following links; the caller checks the identity.
Folder Folder::OpenParent(std::error_code& ec) const {
  Folder parent;
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return parent;
  }
  const Node& node = *impl_->node;
  if (node.parent) {
    parent.impl_ = MakeImpl(node.parent);
    ec.clear();
    return parent;
  }
  const std::wstring& path = node.path;
  const std::size_t root = RootLength(path);
  const std::size_t cut = path.rfind(L'\\');
  if (path.size() <= root || cut == std::wstring::npos || cut + 1 < root) {
    ec = std::make_error_code(std::errc::invalid_argument);  // a root has no parent
    return parent;
  }
  parent.impl_ = OpenFolderByPath(path.substr(0, cut + 1 == root ? root : cut), ec);
  return parent;
}

FolderId Folder::Id(std::error_code& ec) const {
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return {};
  }
  ec.clear();
  return impl_->node->id;
}

FolderId Folder::ChildId(std::string_view name, Kind& kind, std::error_code& ec) const {
  kind = Kind::unknown;
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return {};
  }
  std::wstring wide;
  ec = ChildName(name, wide);
  if (ec) return {};
  FileHandle handle;
  nt::Status status =
      OpenRelative(impl_->node->handle.Get(), wide, FILE_READ_ATTRIBUTES, 0, handle);
  nt::FileAttributeTagInformation tag{};
  if (status >= 0) status = QueryAttributes(handle.Get(), tag);
  nt::FileInternalInformation index{};
  if (status >= 0) {
    nt::IoStatusBlock io{};
    status = nt::Ntdll().query_information_file(handle.Get(), &io, &index, sizeof(index),
                                                nt::kFileInternalInformation);
  }
  if (status < 0) {
    ec = NtError(status);
    return {};
  }
  kind = KindOfAttributes(tag.file_attributes, tag.reparse_tag);
  // A single component opened without reparsing stays on its parent's volume, as in OpenChild.
  return {impl_->node->id.device, static_cast<std::uint64_t>(index.index_number.QuadPart)};
}

bool Folder::Unlinked() const {
  if (!IsOpen()) return true;
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(impl_->node->handle.Get(), FileStandardInfo, &info,
                                    sizeof(info)))
    return true;
  return info.DeletePending || info.NumberOfLinks == 0;
}

Kind Folder::KindOf(std::string_view name, std::error_code& ec) const {
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return Kind::unknown;
  }
  std::wstring wide;
  ec = ChildName(name, wide);
  if (ec) return Kind::unknown;
  FileHandle handle;
  nt::Status status =
      OpenRelative(impl_->node->handle.Get(), wide, FILE_READ_ATTRIBUTES, 0, handle);
  nt::FileAttributeTagInformation tag{};
  if (status >= 0) status = QueryAttributes(handle.Get(), tag);
  if (status < 0) {
    ec = NtError(status);
    return Kind::unknown;
  }
  return KindOfAttributes(tag.file_attributes, tag.reparse_tag);
}

bool Folder::ReadEntry(DirEntry& entry, std::error_code& ec) {
  ec.clear();
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  Impl& impl = *impl_;
  for (;;) {
    if (impl.listing_done) return false;
    if (impl.next >= impl.batch_used) {
      if (!impl.batch) impl.batch.reset(new ULONGLONG[kBatchBytes / sizeof(ULONGLONG)]);
      nt::IoStatusBlock io{};
      // The first call starts the listing over: another Folder for the same folder may have
      // listed through the shared handle before.
      const nt::Status status = nt::Ntdll().query_directory_file(
          impl.node->handle.Get(), nullptr, nullptr, nullptr, &io, impl.batch.get(), kBatchBytes,
          nt::kFileFullDirectoryInformation, FALSE, nullptr, !impl.listing_started);
      impl.listing_started = true;
      if (status < 0 || io.information == 0) {
        impl.listing_done = true;
        impl.batch.reset();
        if (status >= 0 || status == nt::kStatusNoMoreFiles || status == nt::kStatusNoSuchFile) {
          return false;
        }
        ec = NtError(status);
        return false;
      }
      impl.batch_used = static_cast<ULONG>(io.information);
      impl.next = 0;
    }
    const auto* record = reinterpret_cast<const nt::FileFullDirInformation*>(
        reinterpret_cast<const unsigned char*>(impl.batch.get()) + impl.next);
    impl.next = record->next_entry_offset ? impl.next + record->next_entry_offset : impl.batch_used;
    const std::wstring_view name(record->file_name, record->file_name_length / sizeof(wchar_t));
    if (name == L"." || name == L"..") continue;
    entry.name = Narrow(name);
    // For a reparse point the record's EA size is its reparse tag.
    const bool reparse = record->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    entry.kind = KindOfAttributes(record->file_attributes, reparse ? record->ea_size : 0);
    return true;
  }
}

std::error_code Folder::RemoveEntry(std::string_view name, Kind kind, std::uint64_t* freed) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (kind == Kind::directory) return std::make_error_code(std::errc::is_a_directory);
  std::wstring wide;
  if (auto ec = ChildName(name, wide)) return ec;
  // A link to a folder (a junction, a directory symbolic link) is opened as itself and goes
  // like an empty folder, which removes the link and nothing it leads to; anything else must
  // not be a folder.
  FileHandle handle;
  nt::Status status = OpenForDelete(impl_->node->handle.Get(), wide,
                                    kind == Kind::link ? 0 : nt::kFileNonDirectoryFile, handle);
  if (status == kStatusFileIsADirectory) return std::make_error_code(std::errc::is_a_directory);
  if (status < 0) {
    // A system that refuses deletion access to a read-only file already at the open: the
    // same refusal, said the same way.
    const std::error_code ec = NtError(status);
    FileHandle look;
    nt::FileAttributeTagInformation tag{};
    if (ec == Win32Error(ERROR_ACCESS_DENIED) &&
        OpenRelative(impl_->node->handle.Get(), wide, FILE_READ_ATTRIBUTES, 0, look) >= 0 &&
        QueryAttributes(look.Get(), tag) >= 0 && (tag.file_attributes & FILE_ATTRIBUTE_READONLY) &&
        !(tag.file_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return make_error_code(PurgeErrc::read_only_file);
    }
    return ec;
  }
  nt::FileAttributeTagInformation tag{};
  if (kind == Kind::link) {
    status = QueryAttributes(handle.Get(), tag);
    if (status < 0) return NtError(status);
    if (KindOfAttributes(tag.file_attributes, tag.reparse_tag) == Kind::directory) {
      return std::make_error_code(std::errc::is_a_directory);  // no longer a link
    }
  }
  // Asked before the disposition, while the entry still has all its links.
  const std::uint64_t allocated = freed ? win32::AllocatedSize(handle.Get(), false) : 0;
  bool name_gone = false;
  std::error_code ec = Dispose(handle.Get(), name_gone);
  if (!ec && freed) *freed = allocated;
  if (ec == std::error_code(ERROR_ACCESS_DENIED, std::system_category())) {
    // The read-only attribute is never cleared: such a file stays, and says why.
    if (kind != Kind::link) status = QueryAttributes(handle.Get(), tag);
    if (status >= 0 && (tag.file_attributes & FILE_ATTRIBUTE_READONLY)) {
      return make_error_code(PurgeErrc::read_only_file);
    }
  }
  return ec;
}

namespace {

// One try at removing the empty child folder `name` of `root`. Under the classic disposition
// the removal happens only when the last handle closes, and a system may report success and
// keep the folder then (Wine does, for a folder not empty and beyond its path limit): the name
// is looked up again afterwards, and a folder still there, not pending deletion, is not empty.
// `disposed`: this try marked the folder for deletion, so that a later try that finds it gone
// knows the removal was this run's (another handle, a line's way held open say, kept it a
// moment). With `freed`, the folder's allocation size is asked before it is marked.
std::error_code RemoveFolderOnce(HANDLE root, const std::wstring& name, bool& disposed,
                                 std::uint64_t* freed) {
  FileHandle handle;
  nt::Status status =
      OpenRelative(root, name, DELETE | FILE_READ_ATTRIBUTES, nt::kFileDirectoryFile, handle);
  if (status == kStatusNotADirectory) return std::make_error_code(std::errc::not_a_directory);
  if (status < 0) return NtError(status);
  nt::FileAttributeTagInformation tag{};
  status = QueryAttributes(handle.Get(), tag);
  if (status < 0) return NtError(status);
  if (KindOfAttributes(tag.file_attributes, tag.reparse_tag) != Kind::directory) {
    return std::make_error_code(std::errc::not_a_directory);  // a link now: not this call's
  }
  if (freed) *freed = win32::AllocatedSize(handle.Get(), /*any_links=*/true);
  bool name_gone = false;
  if (auto ec = Dispose(handle.Get(), name_gone)) return ec;
  disposed = true;
  handle.Reset();
  if (name_gone) return {};
  FileHandle again;
  status = OpenRelative(root, name, FILE_READ_ATTRIBUTES, nt::kFileDirectoryFile, again);
  if (status >= 0) return Win32Error(ERROR_DIR_NOT_EMPTY);
  return {};  // gone, or going once others close it (STATUS_DELETE_PENDING)
}

}  // namespace

// The walk asks for a folder's removal once everything in it is deleted; under the classic
// disposition a deleted entry lingers until another program's last handle on it closes, and
// the folder then is "not empty" for a while: it is tried again with the same back-off as a
// file in use.
std::error_code Folder::RemoveFolder(std::string_view name, std::uint64_t* freed) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  std::wstring wide;
  if (auto ec = ChildName(name, wide)) return ec;
  const HANDLE root = impl_->node->handle.Get();
  bool disposed = false;
  std::uint64_t allocated = 0;
  std::uint64_t* const asked = freed ? &allocated : nullptr;
  std::error_code ec = RemoveFolderOnce(root, wide, disposed, asked);
  for (DWORD wait : kBackoffMs) {
    if (ec != Win32Error(ERROR_DIR_NOT_EMPTY) && ec != Win32Error(ERROR_SHARING_VIOLATION)) break;
    Sleep(wait);
    ec = RemoveFolderOnce(root, wide, disposed, asked);
  }
  // Marked for deletion by an earlier try and gone by a later one: this call removed it, and
  // "already gone" would leave it out of the count of what the run removed.
  if (disposed && IsNotFound(ec)) ec.clear();
  if (!ec && freed) *freed = allocated;
  return ec;
}

std::error_code Folder::RemoveHeldFolder(std::string_view name, Folder& held) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (held.IsOpen()) {
    std::wstring wide;
    if (auto ec = ChildName(name, wide)) return ec;
    FileHandle look;
    const nt::Status status = OpenRelative(impl_->node->handle.Get(), wide, FILE_READ_ATTRIBUTES,
                                           nt::kFileDirectoryFile, look);
    if (status < 0 && IsNotFound(NtError(status)) && !held.Unlinked()) {
      held.Close();
      return make_error_code(PurgeErrc::moved_away);
    }
  }
  held.Close();
  return RemoveFolder(name);
}

std::error_code Folder::CheckRemove(std::string_view name, Kind kind, std::uint64_t* freed) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (kind == Kind::directory) return {};
  std::wstring wide;
  if (auto ec = ChildName(name, wide)) return ec;
  FileHandle handle;
  nt::Status status =
      OpenRelative(impl_->node->handle.Get(), wide, FILE_READ_ATTRIBUTES, 0, handle);
  nt::FileAttributeTagInformation tag{};
  if (status >= 0) status = QueryAttributes(handle.Get(), tag);
  if (status < 0) return NtError(status);
  if (!(tag.file_attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (tag.file_attributes & FILE_ATTRIBUTE_READONLY))
    return make_error_code(PurgeErrc::read_only_file);
  if (freed) *freed = win32::AllocatedSize(handle.Get(), /*any_links=*/false);
  return {};
}

// The layer does not tell a RAM disk from a device: the default number of jobs stays one per
// core.
Storage Folder::StorageKind() const { return Storage::unknown; }

// Handles are not limited per process the way descriptors are; the bound keeps what a deep
// walk holds open reasonable.
unsigned FolderHandleBudget() { return 1024; }

}  // namespace fs
}  // namespace folderpurge
