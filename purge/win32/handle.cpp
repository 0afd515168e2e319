// The Windows layer's handles: ntdll's calls looked up once, a child opened relative to its
// folder's handle, an open entry's attributes, an entry opened for deletion and marked for
// it, and Windows errors as error codes.
#include "purge/win32/handle.h"

#include <atomic>
#include <type_traits>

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

namespace fs::win32 {

// A Windows error, kept as its own code all the way to the text shown.
std::error_code Win32Error(DWORD error) {
  return {static_cast<int>(error), std::system_category()};
}

std::error_code LastError() { return Win32Error(GetLastError()); }

std::error_code NtError(nt::Status status) {
  return Win32Error(nt::Ntdll().status_to_dos_error(status));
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

std::uint64_t AllocatedSize(HANDLE h, bool any_links) {
  nt::FileStandardInformation info{};
  nt::IoStatusBlock io{};
  if (nt::Ntdll().query_information_file(h, &io, &info, sizeof(info),
                                         nt::kFileStandardInformation) < 0)
    return 0;
  if (!any_links && info.number_of_links != 1) return 0;
  return info.allocation_size.QuadPart < 0
             ? 0
             : static_cast<std::uint64_t>(info.allocation_size.QuadPart);
}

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

}  // namespace fs::win32
}  // namespace folderpurge
