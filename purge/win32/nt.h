// The few native (ntdll) calls and structures the Windows file-system layer works with: opening
// a child relative to its parent's handle and listing a folder through its handle. The
// Windows SDK declares them only in its driver kit, so they are declared here, and the calls
// are looked up in ntdll at run time: nothing is imported that an older Windows lacks.
#pragma once

#include <windows.h>

namespace folderpurge::nt {

using Status = LONG;  // NTSTATUS

struct UnicodeString {
  USHORT length;  // in bytes, without a terminator
  USHORT maximum_length;
  wchar_t* buffer;
};

struct ObjectAttributes {
  ULONG length;
  HANDLE root_directory;
  UnicodeString* object_name;
  ULONG attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};

struct IoStatusBlock {
  union {
    Status status;
    void* pointer;
  };
  ULONG_PTR information;
};

// FileFullDirectoryInformation: for a reparse point, ea_size holds its reparse tag.
struct FileFullDirInformation {
  ULONG next_entry_offset;
  ULONG file_index;
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  LARGE_INTEGER end_of_file;
  LARGE_INTEGER allocation_size;
  ULONG file_attributes;
  ULONG file_name_length;  // in bytes
  ULONG ea_size;
  wchar_t file_name[1];
};

struct FileAttributeTagInformation {
  ULONG file_attributes;
  ULONG reparse_tag;
};

struct FileInternalInformation {
  LARGE_INTEGER index_number;
};

struct FileStandardInformation {
  LARGE_INTEGER allocation_size;
  LARGE_INTEGER end_of_file;
  ULONG number_of_links;
  BOOLEAN delete_pending;
  BOOLEAN directory;
};

// Object attributes.
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kObjDontReparse = 0x1000;  // Windows 10 1607 on; refused as a bad parameter before

// Open options.
constexpr ULONG kFileDirectoryFile = 0x1;
constexpr ULONG kFileSynchronousIoNonalert = 0x20;
constexpr ULONG kFileNonDirectoryFile = 0x40;
constexpr ULONG kFileOpenForBackupIntent = 0x4000;
constexpr ULONG kFileOpenReparsePoint = 0x200000;

// Create dispositions (NtCreateFile).
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;

// Information classes.
constexpr int kFileFullDirectoryInformation = 2;
constexpr int kFileStandardInformation = 5;
constexpr int kFileInternalInformation = 6;
constexpr int kFileAttributeTagInformation = 35;

// Status values looked at by name.
constexpr Status kStatusSuccess = 0;
constexpr Status kStatusNoMoreFiles = static_cast<Status>(0x80000006);
constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);
constexpr Status kStatusNoSuchFile = static_cast<Status>(0xC000000F);

using NtCreateFileFn = Status(WINAPI*)(HANDLE* handle, ACCESS_MASK access,
                                       ObjectAttributes* attributes, IoStatusBlock* io,
                                       LARGE_INTEGER* allocation_size, ULONG file_attributes,
                                       ULONG share, ULONG disposition, ULONG options,
                                       void* ea_buffer, ULONG ea_length);
using NtOpenFileFn = Status(WINAPI*)(HANDLE* handle, ACCESS_MASK access,
                                     ObjectAttributes* attributes, IoStatusBlock* io, ULONG share,
                                     ULONG options);
using NtQueryDirectoryFileFn = Status(WINAPI*)(HANDLE handle, HANDLE event, void* apc_routine,
                                               void* apc_context, IoStatusBlock* io, void* buffer,
                                               ULONG length, int information_class,
                                               BOOLEAN single_entry, UnicodeString* file_name,
                                               BOOLEAN restart_scan);
using NtQueryInformationFileFn = Status(WINAPI*)(HANDLE handle, IoStatusBlock* io, void* buffer,
                                                 ULONG length, int information_class);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(Status status);
using RtlUpcaseUnicodeCharFn = WCHAR(WINAPI*)(WCHAR c);

// The ntdll entry points, looked up once. Every Windows since NT has them all; `ok` is false
// only if one could not be found.
struct Api {
  NtCreateFileFn create_file = nullptr;
  NtOpenFileFn open_file = nullptr;
  NtQueryDirectoryFileFn query_directory_file = nullptr;
  NtQueryInformationFileFn query_information_file = nullptr;
  RtlNtStatusToDosErrorFn status_to_dos_error = nullptr;
  RtlUpcaseUnicodeCharFn upcase_char = nullptr;  // the table names are compared by
  bool ok = false;
};

const Api& Ntdll();

}  // namespace folderpurge::nt
