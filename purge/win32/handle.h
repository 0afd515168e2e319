// What every part of the Windows file-system layer works through: one open kernel object
// (FileHandle), a child opened relative to its folder's handle and never through a reparse
// point, an open entry's attributes, an entry opened for deletion and marked for it, and
// Windows errors kept as their own codes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "purge/win32/nt.h"

namespace folderpurge::fs::win32 {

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NT status values the layer tells apart.
constexpr nt::Status kStatusNotADirectory = static_cast<nt::Status>(0xC0000103);
constexpr nt::Status kStatusFileIsADirectory = static_cast<nt::Status>(0xC00000BA);
constexpr nt::Status kStatusSharingViolation = static_cast<nt::Status>(0xC0000043);
constexpr nt::Status kStatusAccessDenied = static_cast<nt::Status>(0xC0000022);

// Back-off between tries of a deletion that another program's open handle stands in the way
// of (a scanner, an indexer): about 0.6 s in all before the entry is left with that reason.
constexpr DWORD kBackoffMs[] = {10, 20, 40, 80, 160, 320};

// A Windows error, kept as its own code all the way to the text shown.
std::error_code Win32Error(DWORD error);

std::error_code LastError();

std::error_code NtError(nt::Status status);

// Opens the child `name` of the folder `root` itself, never what a reparse point there leads
// to. The handle is synchronous and shares everything, so that the walk never stands in the
// way of another program (nor of its own removal of the entry).
nt::Status OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG options,
                        FileHandle& out);

// The attribute word and reparse tag of an open entry, as the handle itself reports them.
nt::Status QueryAttributes(HANDLE h, nt::FileAttributeTagInformation& info);

// The space the open entry takes on its volume (its allocation size), or 0 when it has other
// hard links and `any_links` is false (its data stays until the last goes), or when the
// system does not say: the size is never worth failing a removal for.
std::uint64_t AllocatedSize(HANDLE h, bool any_links);

// Opens an entry for deletion, trying again while another program holds it open without
// sharing deletion.
nt::Status OpenForDelete(HANDLE root, const std::wstring& name, ULONG options, FileHandle& out);

// Marks the open entry for deletion. POSIX semantics (Windows 10 1607 on) take its name away
// at once, even while others hold it open; the read-only attribute is never overridden. A
// system without them (older Windows, Wine) answers with ERROR_INVALID_PARAMETER, and from then
// on the classic disposition is used, under which the entry goes once the last handle closes.
std::error_code Dispose(HANDLE h, bool& name_gone);

}  // namespace folderpurge::fs::win32
