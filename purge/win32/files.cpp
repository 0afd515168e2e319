// The whole files and process facts the core asks of Windows: the list file read whole (a
// regular file, within the bound), a report written, the program's own folder and name, and
// the CPUs the process may run on. Paths are UTF-8 text, made into full "\\?\" paths.
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/text.h"
#include "purge/win32/handle.h"
#include "purge/win32/names.h"

namespace folderpurge::fs {
namespace {

using utf16::Narrow;
using win32::FileHandle;
using win32::LastError;
using win32::LongFullPath;

}  // namespace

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

unsigned UsableCpus() noexcept {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
  unsigned cpus = 0;
  for (; process; process &= process - 1) ++cpus;
  return cpus;
}

}  // namespace folderpurge::fs
