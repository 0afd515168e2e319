// What "already gone" is on Windows: the two codes that say nothing is there. Others that a
// portable comparison would also take for absence (a lost network share, a name the file
// system refuses) are failures to report. And the system's words for an error: its own
// message table, in the user's language, as UTF-8.
#include <windows.h>

#include <memory>
#include <string_view>

#include "purge/errors.h"
#include "purge/text.h"

namespace folderpurge {
namespace {

// The Win32 error behind a portable one, so that the system says it in its own words: the
// file-system layer reports "nothing there" and a few others as std::errc values.
bool SystemErrorFor(const std::error_code& ec, DWORD& code) {
  struct Pair {
    std::error_condition portable;
    DWORD win32;
  };
  static const Pair kPairs[] = {
      {std::errc::no_such_file_or_directory, ERROR_FILE_NOT_FOUND},
      {std::errc::permission_denied, ERROR_ACCESS_DENIED},
      {std::errc::is_a_directory, ERROR_ACCESS_DENIED},
      {std::errc::file_too_large, ERROR_FILE_TOO_LARGE},
      {std::errc::not_enough_memory, ERROR_NOT_ENOUGH_MEMORY},
      {std::errc::network_unreachable, ERROR_BAD_NETPATH},
      {std::errc::no_such_device, ERROR_DEV_NOT_EXIST},
      {std::errc::invalid_argument, ERROR_INVALID_NAME},
      {std::errc::filename_too_long, ERROR_FILENAME_EXCED_RANGE},
      {std::errc::device_or_resource_busy, ERROR_SHARING_VIOLATION},
      {std::errc::not_a_directory, ERROR_DIRECTORY},
      {std::errc::bad_file_descriptor, ERROR_INVALID_HANDLE},
      {std::errc::no_space_on_device, ERROR_DISK_FULL},
      {std::errc::broken_pipe, ERROR_BROKEN_PIPE},
      {std::errc::io_error, ERROR_WRITE_FAULT},
  };
  for (const Pair& p : kPairs) {
    if (ec == p.portable) {
      code = p.win32;
      return true;
    }
  }
  return false;
}

// The buffer FormatMessageW allocates, freed as it says.
struct LocalFreer {
  void operator()(wchar_t* buffer) const { LocalFree(buffer); }
};

}  // namespace

std::string SystemErrorText(const std::error_code& ec) {
  // The C runtime's own words (strerror's, FormatMessageA's) are in the ANSI code page; those
  // of any other category are taken as its UTF-8.
  const auto runtime_text = [&ec] {
    const bool ansi =
        ec.category() == std::system_category() || ec.category() == std::generic_category();
    return ansi ? utf16::Narrow(utf16::WidenAnsi(ec.message())) : ec.message();
  };
  DWORD code = 0;
  if (ec.category() == std::system_category()) {
    code = static_cast<DWORD>(ec.value());
  } else if (!SystemErrorFor(ec, code)) {
    return runtime_text();
  }
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
  if (n == 0 || !owned) return runtime_text();
  return utf16::Narrow(std::wstring_view(owned.get(), n));
}

bool IsNotFound(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
  }
  return ec.category() == std::generic_category() &&
         ec.value() == static_cast<int>(std::errc::no_such_file_or_directory);
}

}  // namespace folderpurge
