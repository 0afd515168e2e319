// The file-system layer on Windows, by handle as the POSIX one is by descriptor: every child
// is opened relative to its parent's handle (NtOpenFile with a root directory), never
// following a reparse point; folders are listed through their handle (NtQueryDirectoryFile);
// entries are deleted through a handle of their own opened for deletion. No path is built
// below the folder first opened by path, so no depth limit applies and no entry can be
// swapped for a junction between a check and its use.
// Path text is UTF-8 here as in the rest of the core; it meets UTF-16 only through
// purge/text.h. Errors keep their Windows codes (std::system_category()).
#include "purge/fs.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "purge/errors.h"
#include "purge/text.h"
#include "purge/win32/fs_win32.h"
#include "purge/win32/nt.h"

namespace folderpurge {
namespace nt {

const Api& Ntdll() {
  static const Api api = [] {
    Api a;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      auto find = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
      };
      find(a.create_file, "NtCreateFile");
      find(a.open_file, "NtOpenFile");
      find(a.query_directory_file, "NtQueryDirectoryFile");
      find(a.query_information_file, "NtQueryInformationFile");
      find(a.status_to_dos_error, "RtlNtStatusToDosError");
      find(a.upcase_char, "RtlUpcaseUnicodeChar");
    }
    a.ok = a.create_file && a.open_file && a.query_directory_file && a.query_information_file &&
           a.status_to_dos_error;
    return a;
  }();
  return api;
}

}  // namespace nt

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
using win32::KindOfAttributes;

// One open kernel object, closed by `Closer` when the owner goes. Non-copyable, movable.
template <BOOL(WINAPI* Closer)(HANDLE)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(HANDLE h) : h_(h) {}
  ~Owned() { Reset(); }
  Owned(Owned&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Reset() {
    if (Valid()) Closer(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

using FileHandle = Owned<CloseHandle>;

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NT status values the layer tells apart.
constexpr nt::Status kStatusNotADirectory = static_cast<nt::Status>(0xC0000103);
constexpr nt::Status kStatusFileIsADirectory = static_cast<nt::Status>(0xC00000BA);
constexpr nt::Status kStatusSharingViolation = static_cast<nt::Status>(0xC0000043);
constexpr nt::Status kStatusAccessDenied = static_cast<nt::Status>(0xC0000022);

std::error_code InvalidName() { return make_error_code(PurgeErrc::invalid_name); }

// A Windows error, kept as its own code all the way to the text shown.
std::error_code Win32Error(DWORD error) {
  return {static_cast<int>(error), std::system_category()};
}

std::error_code LastError() { return Win32Error(GetLastError()); }

std::error_code NtError(nt::Status status) {
  return Win32Error(nt::Ntdll().status_to_dos_error(status));
}

// Characters no Windows name holds literally: separators, the stream separator ':', the
// wildcards and the other characters Win32 reserves, and the controls.
bool IsReservedChar(wchar_t c) {
  return c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
         c == L'<' || c == L'>' || c == L'|';
}

// The UTF-16 form of the child name `name`, or an error for a name that is not one component
// Windows takes literally ("." and ".." included: the walk never means them).
std::error_code ChildName(std::string_view name, std::wstring& out) {
  if (!WidenName(name, out) || out.empty() || out == L"." || out == L"..") return InvalidName();
  if (out.size() > 0x7FFF) return InvalidName();  // beyond what a counted NT string holds
  for (wchar_t c : out) {
    if (IsReservedChar(c)) return InvalidName();
  }
  return {};
}

// Length of the root of a "\\?\" path, its last backslash included: "\\?\C:\",
// "\\?\UNC\server\share\" or "\\?\Volume{...}\". Zero when the path has no complete root.
std::size_t RootLength(std::wstring_view path) {
  std::size_t start = kLongPrefix.size();
  int separators = 1;
  if (path.starts_with(kUncPrefix)) {
    start = kUncPrefix.size();
    separators = 2;
  }
  for (std::size_t i = start; i < path.size(); ++i) {
    if (path[i] == L'\\' && --separators == 0) return i + 1;
  }
  return 0;
}

// Makes path text into the "\\?\" form of its full path, with no trailing separator unless it
// is a root. Relative paths and forward slashes are resolved as Windows resolves them.
std::error_code LongFullPath(const std::string& path, std::wstring& out) {
  std::wstring wide;
  if (!WidenName(path, wide) || wide.empty()) return InvalidName();
  if (wide.find(L'\0') != std::wstring::npos) return InvalidName();
  if (wide.starts_with(kLongPrefix)) {
    out = std::move(wide);
  } else {
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) return LastError();
      if (n < full.size()) {
        full.resize(n);
        break;
      }
      full.resize(n);
    }
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
      out = std::move(full);  // a device path: taken as written
    } else if (full.starts_with(L"\\\\")) {
      out = std::wstring(kUncPrefix) + full.substr(2);
    } else {
      out = std::wstring(kLongPrefix) + full;
    }
  }
  const std::size_t root = RootLength(out);
  if (root == 0) return InvalidName();
  while (out.size() > root && out.back() == L'\\') out.pop_back();
  for (std::size_t i = root; i < out.size(); ++i) {
    if (out[i] != L'\\' && IsReservedChar(out[i])) return InvalidName();
  }
  return {};
}

// Opens the child `name` of the folder `root` itself, never what a reparse point there leads
// to. The handle is synchronous and shares everything, so that the walk never stands in the
// way of another program (nor of its own removal of the entry).
nt::Status OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG options,
                        FileHandle& out) {
  const nt::Api& api = nt::Ntdll();
  if (!api.ok) return static_cast<nt::Status>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  // OBJ_DONT_REPARSE refuses any reparse point met on the way; a system before it refuses the
  // flag itself, and is then asked without it. The name is a single component opened with
  // FILE_OPEN_REPARSE_POINT, so no reparse point is followed either way.
  static std::atomic<bool> dont_reparse{true};
  nt::UnicodeString object_name{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                const_cast<wchar_t*>(name.data())};
  for (;;) {
    const bool strict = dont_reparse.load(std::memory_order_relaxed);
    nt::ObjectAttributes attributes{sizeof(attributes),
                                    root,
                                    &object_name,
                                    nt::kObjCaseInsensitive | (strict ? nt::kObjDontReparse : 0),
                                    nullptr,
                                    nullptr};
    nt::IoStatusBlock io{};
    HANDLE h = nullptr;
    const nt::Status status =
        api.open_file(&h, access | SYNCHRONIZE, &attributes, &io, kShareAll,
                      options | nt::kFileSynchronousIoNonalert | nt::kFileOpenReparsePoint |
                          nt::kFileOpenForBackupIntent);
    if (status == nt::kStatusInvalidParameter && strict) {
      dont_reparse.store(false, std::memory_order_relaxed);
      continue;
    }
    if (status >= 0) out = FileHandle(h);
    return status;
  }
}

// The attribute word and reparse tag of an open entry, as the handle itself reports them.
nt::Status QueryAttributes(HANDLE h, nt::FileAttributeTagInformation& info) {
  nt::IoStatusBlock io{};
  return nt::Ntdll().query_information_file(h, &io, &info, sizeof(info),
                                            nt::kFileAttributeTagInformation);
}

// Back-off between tries of a deletion that another program's open handle stands in the way
// of (a scanner, an indexer): about 0.6 s in all before the entry is left with that reason.
constexpr DWORD kBackoffMs[] = {10, 20, 40, 80, 160, 320};

// Opens an entry for deletion, trying again while another program holds it open without
// sharing deletion.
nt::Status OpenForDelete(HANDLE root, const std::wstring& name, ULONG options, FileHandle& out) {
  nt::Status status = OpenRelative(root, name, DELETE | FILE_READ_ATTRIBUTES, options, out);
  for (DWORD wait : kBackoffMs) {
    if (status != kStatusSharingViolation) break;
    Sleep(wait);
    status = OpenRelative(root, name, DELETE | FILE_READ_ATTRIBUTES, options, out);
  }
  return status;
}

// Marks the open entry for deletion. POSIX semantics (Windows 10 1607 on) take its name away
// at once, even while others hold it open; the read-only attribute is never overridden. A
// system without them (older Windows, Wine) answers with ERROR_INVALID_PARAMETER, and from then
// on the classic disposition is used, under which the entry goes once the last handle closes.
std::error_code Dispose(HANDLE h, bool& name_gone) {
  static std::atomic<bool> posix_semantics{true};
  name_gone = false;
  if (posix_semantics.load(std::memory_order_relaxed)) {
    FILE_DISPOSITION_INFO_EX info{FILE_DISPOSITION_FLAG_DELETE |
                                  FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    if (SetFileInformationByHandle(h, kDispositionInfoEx, &info, sizeof(info))) {
      name_gone = true;
      return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) {
      posix_semantics.store(false, std::memory_order_relaxed);
    } else if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
      return Win32Error(error);  // the file system's own answer, e.g. a folder not empty
    }
  }
  FILE_DISPOSITION_INFO info{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof(info))) return LastError();
  return {};
}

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

std::error_code Folder::RemoveEntry(std::string_view name, Kind kind) const {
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
  bool name_gone = false;
  std::error_code ec = Dispose(handle.Get(), name_gone);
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
std::error_code RemoveFolderOnce(HANDLE root, const std::wstring& name) {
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
  bool name_gone = false;
  if (auto ec = Dispose(handle.Get(), name_gone)) return ec;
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
std::error_code Folder::RemoveFolder(std::string_view name) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  std::wstring wide;
  if (auto ec = ChildName(name, wide)) return ec;
  const HANDLE root = impl_->node->handle.Get();
  std::error_code ec = RemoveFolderOnce(root, wide);
  for (DWORD wait : kBackoffMs) {
    if (ec != Win32Error(ERROR_DIR_NOT_EMPTY) && ec != Win32Error(ERROR_SHARING_VIOLATION)) break;
    Sleep(wait);
    ec = RemoveFolderOnce(root, wide);
  }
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

std::error_code Folder::CheckRemove(std::string_view name, Kind kind) const {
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
  return {};
}

// The layer does not tell a RAM disk from a device: the default number of jobs stays one per
// core.
Storage Folder::StorageKind() const { return Storage::unknown; }

// Handles are not limited per process the way descriptors are; the bound keeps what a deep
// walk holds open reasonable.
unsigned FolderHandleBudget() { return 1024; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void FoldName(std::string& name) {
  std::wstring wide;
  // A name that does not convert is refused by the layer as an invalid name: any form will
  // do, as long as the same name always gives the same.
  if (!WidenName(name, wide)) return;
  const nt::Api& api = nt::Ntdll();
  for (wchar_t& c : wide) {
    if (api.upcase_char) {
      c = api.upcase_char(c);
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  name = Narrow(wide);
}

ExecutablePath RunningExecutable(std::error_code& ec) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      ec = LastError();
      return {};
    }
    if (n < buffer.size()) {  // not cut short: a cut name fills the whole buffer
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::size_t found = buffer.find_last_of(L"\\:");
  const std::size_t cut = found == std::wstring::npos ? 0 : found + 1;
  ec.clear();
  return {Narrow(std::wstring_view(buffer).substr(0, cut)),
          Narrow(std::wstring_view(buffer).substr(cut))};
}

std::error_code ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  std::wstring full;
  if (auto ec = LongFullPath(path, full)) return ec;
  FileHandle file(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid()) return LastError();
  // A pipe, console or serial device would make ReadFile wait for its writer.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK)
    return make_error_code(PurgeErrc::not_a_regular_file);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info)) return LastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return make_error_code(PurgeErrc::not_a_regular_file);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.Get(), &size)) return LastError();
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxListFileBytes)
    return make_error_code(PurgeErrc::list_too_large);
  std::string text;
  try {
    // The size is a hint: the loop reads until the end, held to the same bound.
    text.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == text.size()) {
        if (used > kMaxListFileBytes) return make_error_code(PurgeErrc::list_too_large);
        text.resize(std::min<std::size_t>(text.size() * 2, kMaxListFileBytes + 1));
      }
      const DWORD ask = static_cast<DWORD>(text.size() - used);  // at most 1 GiB + 1
      DWORD got = 0;
      if (!ReadFile(file.Get(), text.data() + used, ask, &got, nullptr)) return LastError();
      if (got == 0) break;
      used += got;
    }
    if (used > kMaxListFileBytes) return make_error_code(PurgeErrc::list_too_large);
    text.resize(used);
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  contents = std::move(text);
  return {};
}

std::error_code WriteWholeFile(const std::string& path, std::string_view contents) {
  std::wstring full;
  if (auto ec = LongFullPath(path, full)) return ec;
  FileHandle file(CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastError();
  while (!contents.empty()) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.Get(), contents.data(), ask, &wrote, nullptr)) return LastError();
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    contents.remove_prefix(wrote);
  }
  return {};
}

bool IsNameTooLong(std::string_view name) {
  std::wstring wide;
  // Text that does not convert is refused by the layer as an invalid name, not here.
  return WidenName(name, wide) && wide.size() > 255;
}

bool IsAnsiText(std::string_view bytes) {
  return utf16::IsValidAnsi(bytes.substr(0, bytes.find('\0')));
}

std::string UserPathText(std::string_view path_text) {
  std::string out;
  out.reserve(path_text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path_text.size(); ++i) {
    if (i < path_text.size() && !IsSeparator(path_text[i])) continue;
    std::string_view part = path_text.substr(start, i - start);
    const bool last = i == path_text.size();
    if (part != "." && part != "..") {
      if (last) {
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      } else if (part.ends_with('.')) {
        part.remove_suffix(1);
      }
    }
    out += part;
    if (!last) out += path_text[i];
    start = i + 1;
  }
  return out;
}

unsigned UsableCpus() noexcept {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
  unsigned cpus = 0;
  for (; process; process &= process - 1) ++cpus;
  return cpus;
}

std::string LineToPathText(std::string_view line, TextEncoding encoding) {
  if (IsUnicode(encoding)) return std::string(line);
  // An ANSI list is read as the system reads ANSI file names: in its code page, leniently.
  return Narrow(utf16::WidenAnsi(line));
}

}  // namespace fs
}  // namespace folderpurge
