// The file-system layer on Windows: W functions on "\\?\" full paths, so that no path length
// limit applies and no name is reinterpreted on the way (trailing dots, device names).
// Path text is UTF-8 here as in the rest of the core; it meets UTF-16 only through
// purge/win32/text.h.
#include "purge/fs.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "purge/errors.h"
#include "purge/win32/text.h"

namespace folderpurge::fs {
namespace {

using utf16::Narrow;
using utf16::WidenName;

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

using FileHandle = Owned<CloseHandle>;  // from CreateFileW
using FindHandle = Owned<FindClose>;    // from FindFirstFileExW

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";

std::error_code InvalidName() { return make_error_code(PurgeErrc::invalid_name); }

// A Win32 error as the core compares it. "Nothing there" is the generic ENOENT so that it
// equals std::errc::no_such_file_or_directory. Some other codes that this libstdc++ also
// reads as ENOENT are not absences and must not pass for "already gone": a name the file
// system refuses, or a network share that went away.
std::error_code FromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return InvalidName();
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::network_unreachable);
    case ERROR_DEV_NOT_EXIST:
      return std::make_error_code(std::errc::no_such_device);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

std::error_code LastError() { return FromWin32(GetLastError()); }

// Characters no Windows name holds literally: separators, the stream separator ':', the
// wildcards and the other characters Win32 reserves, and the controls.
bool IsReservedChar(wchar_t c) {
  return c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
         c == L'<' || c == L'>' || c == L'|';
}

// The full path of the child `name` of the folder at `folder`, or an error for a name that is
// not one component Windows takes literally ("." and ".." included: the walk never means them).
std::error_code ChildPath(const std::wstring& folder, std::string_view name, std::wstring& out) {
  std::wstring wide;
  if (!WidenName(name, wide) || wide.empty() || wide == L"." || wide == L"..") return InvalidName();
  for (wchar_t c : wide) {
    if (IsReservedChar(c)) return InvalidName();
  }
  out.reserve(folder.size() + 1 + wide.size());
  out = folder;
  if (out.back() != L'\\') out.push_back(L'\\');
  out += wide;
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

Kind KindOfAttributes(DWORD attributes) {
  // Every reparse point is a link to the walk, whatever else it says it is: junctions, mount
  // points and symbolic links to folders carry the directory bit too.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::directory;
  return Kind::file;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

struct Folder::Impl {
  std::wstring path;  // "\\?\" full path; no trailing separator unless a root
  FileHandle handle;  // holds the folder open, for its identity
  FolderId id;        // read once, when opened: the handle keeps it true
  FindHandle find;    // the listing under way, if any
  bool listing_started = false;
  bool listing_done = false;
  WIN32_FIND_DATAW data{};  // the entry FindFirstFileExW found, not yet handed out
  bool data_pending = false;
};

namespace {

// Opens the folder at the full path `path`. Without `follow`, a link there is opened itself
// and refused. Either way the entry must still be a folder once open.
std::unique_ptr<Folder::Impl> OpenFolderImpl(std::wstring path, bool follow, std::error_code& ec) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  FileHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, flags, nullptr));
  if (!handle.Valid()) {
    ec = LastError();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    ec = LastError();
    return nullptr;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return nullptr;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return nullptr;
  }
  auto impl = std::make_unique<Folder::Impl>();
  impl->path = std::move(path);
  impl->handle = std::move(handle);
  impl->id = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  ec.clear();
  return impl;
}

}  // namespace

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Folder Folder::OpenPath(const std::string& path, std::error_code& ec) {
  Folder folder;
  std::wstring full;
  ec = LongFullPath(path, full);
  if (ec) return folder;
  folder.impl_ = OpenFolderImpl(std::move(full), /*follow=*/true, ec);
  return folder;
}

bool Folder::IsOpen() const { return impl_ && impl_->handle.Valid(); }

void Folder::Close() { impl_.reset(); }

// The child is opened without following a link and checked to be a real folder through the
// handle. Its listing and the removals in it still go by path, so one race remains: between
// this check and FindFirstFileExW (or a removal) on the path, another program could rename
// this folder away and put a junction in its place, and the path would then lead through it.
// The handle shares deletion, so that the folder can be removed while open; so it does not
// stop a rename either.
Folder Folder::OpenChild(std::string_view name, std::error_code& ec) const {
  Folder child;
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return child;
  }
  std::wstring path;
  ec = ChildPath(impl_->path, name, path);
  if (ec) return child;
  child.impl_ = OpenFolderImpl(std::move(path), /*follow=*/false, ec);
  return child;
}

// The parent is opened by path, following links: the caller checks that its identity is the
// one it left, which refuses a swapped-in link as well as a moved folder.
Folder Folder::OpenParent(std::error_code& ec) const {
  Folder parent;
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return parent;
  }
  const std::wstring& path = impl_->path;
  const std::size_t root = RootLength(path);
  const std::size_t cut = path.rfind(L'\\');
  if (path.size() <= root || cut == std::wstring::npos || cut + 1 < root) {
    ec = std::make_error_code(std::errc::invalid_argument);  // a root has no parent
    return parent;
  }
  std::wstring up = path.substr(0, cut + 1 == root ? root : cut);
  parent.impl_ = OpenFolderImpl(std::move(up), /*follow=*/true, ec);
  return parent;
}

FolderId Folder::Id(std::error_code& ec) const {
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return {};
  }
  ec.clear();
  return impl_->id;
}

Kind Folder::KindOf(std::string_view name, std::error_code& ec) const {
  if (!IsOpen()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return Kind::unknown;
  }
  std::wstring path;
  ec = ChildPath(impl_->path, name, path);
  if (ec) return Kind::unknown;
  // GetFileAttributesW reports a link's own attributes, never its target's.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    ec = LastError();
    return Kind::unknown;
  }
  return KindOfAttributes(attributes);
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
    if (!impl.listing_started) {
      impl.listing_started = true;
      std::wstring pattern = impl.path;
      if (pattern.back() != L'\\') pattern.push_back(L'\\');
      pattern.push_back(L'*');
      impl.find =
          FindHandle(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &impl.data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
      if (!impl.find.Valid()) {
        impl.listing_done = true;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return false;  // no entry at all, not even "."
        ec = FromWin32(error);
        return false;
      }
      impl.data_pending = true;
    } else if (!impl.data_pending) {
      if (!FindNextFileW(impl.find.Get(), &impl.data)) {
        impl.listing_done = true;
        const DWORD error = GetLastError();
        impl.find.Reset();
        if (error == ERROR_NO_MORE_FILES) return false;
        ec = FromWin32(error);
        return false;
      }
      impl.data_pending = true;
    }
    impl.data_pending = false;
    const std::wstring_view name = impl.data.cFileName;
    if (name == L"." || name == L"..") continue;
    entry.name = Narrow(name);
    entry.kind = KindOfAttributes(impl.data.dwFileAttributes);
    return true;
  }
}

std::error_code Folder::RemoveEntry(std::string_view name, Kind kind) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (kind == Kind::directory) return std::make_error_code(std::errc::is_a_directory);
  std::wstring path;
  if (auto ec = ChildPath(impl_->path, name, path)) return ec;

  if (kind == Kind::link) {
    // A link to a folder (a junction, a directory symbolic link) is removed as a folder, which
    // removes the link and nothing it leads to; a link to a file is deleted as a file.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return std::make_error_code(std::errc::is_a_directory);  // no longer a link
      }
      if (!RemoveDirectoryW(path.c_str())) return LastError();
      return {};
    }
  }
  // DeleteFileW never removes a folder, and the read-only attribute is never cleared: such a
  // file stays, as do files another program holds open without sharing deletion.
  if (DeleteFileW(path.c_str())) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::make_error_code(std::errc::is_a_directory);  // not the file it was listed as
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      return make_error_code(PurgeErrc::read_only_file);
    }
  }
  return FromWin32(error);
}

std::error_code Folder::RemoveFolder(std::string_view name) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  std::wstring path;
  if (auto ec = ChildPath(impl_->path, name, path)) return ec;
  if (!RemoveDirectoryW(path.c_str())) return LastError();
  return {};
}

std::error_code Folder::CheckRemove(std::string_view name, Kind kind) const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (kind == Kind::directory) return {};
  std::wstring path;
  if (auto ec = ChildPath(impl_->path, name, path)) return ec;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY))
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

std::string ExecutableFolder(std::error_code& ec) {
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
  const std::size_t cut = buffer.find_last_of(L"\\:");
  buffer.resize(cut == std::wstring::npos ? 0 : cut + 1);
  ec.clear();
  return Narrow(buffer);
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

bool IsNameTooLong(std::string_view name) {
  std::wstring wide;
  // Text that does not convert is refused by the layer as an invalid name, not here.
  return WidenName(name, wide) && wide.size() > 255;
}

std::string LineToPathText(std::string_view line, TextEncoding encoding) {
  if (IsUnicode(encoding)) return std::string(line);
  // An ANSI list is read as the system reads ANSI file names: in its code page, leniently.
  return Narrow(utf16::WidenAnsi(line));
}

}  // namespace folderpurge::fs
