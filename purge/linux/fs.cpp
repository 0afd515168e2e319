// Linux backend of the file-system layer: every call is relative to an open directory
// descriptor (openat, fstatat, statx, unlinkat), every open is O_NOFOLLOW, so neither the
// length of a path nor a link swapped in during the walk can take it elsewhere. Listings are
// read with getdents64 into the folder's own buffer, held only while the listing runs.
#include "purge/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "purge/errors.h"
#include "purge/linux/unique_fd.h"

namespace folderpurge::fs {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

constexpr int kDirFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// O_PATH asks for no permission on the folder itself: one that may be searched but not
// listed opens, and serves every *at call but getdents64.
int AccessFlags(Access access) { return access == Access::search ? O_PATH : O_RDONLY; }

Kind KindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISLNK(mode)) return Kind::link;
  if (S_ISREG(mode)) return Kind::file;
  return Kind::other;
}

Kind KindOfDtype(unsigned char t) {
  switch (t) {
    case DT_DIR:
      return Kind::directory;
    case DT_LNK:
      return Kind::link;
    case DT_REG:
      return Kind::file;
    case DT_UNKNOWN:
      return Kind::unknown;
    default:
      return Kind::other;
  }
}

// Names reach the system calls as C strings; an embedded NUL would silently name another
// entry, so such a name is refused.
bool ToCName(std::string_view name, std::string& out) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  out.assign(name);
  return true;
}

// Whether statx says the entry has `attribute` (STATX_ATTR_*); no when it does not say.
bool HasAttribute(const struct statx& st, std::uint64_t attribute) {
  return (st.stx_attributes_mask & attribute) != 0 && (st.stx_attributes & attribute) != 0;
}

// The space an entry statx looked at takes (st_blocks counts 512-byte units, whatever the
// file system's block size), and 0 for a file with other hard links unless `any_links`:
// its data stays until the last of them goes. 0 when statx did not say.
std::uint64_t Allocated(const struct statx& st, bool any_links) {
  if ((st.stx_mask & STATX_BLOCKS) == 0) return 0;
  if (!any_links && ((st.stx_mask & STATX_NLINK) == 0 || st.stx_nlink != 1)) return 0;
  return st.stx_blocks * 512;
}

// Whether the calling thread holds capability `cap` in its effective set.
bool HasCapability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[cap / 32].effective >> (cap % 32)) & 1;
}

}  // namespace

struct Folder::Impl {
  static constexpr std::size_t kListBytes = 32 * 1024;

  UniqueFd fd;
  std::unique_ptr<char[]> list;  // getdents64 records, while the listing runs
  std::size_t list_at = 0;
  std::size_t list_end = 0;
  bool listing_done = false;
  // The folder's identity once asked: an open descriptor's folder keeps it. Atomic, as the
  // base folder's is asked by every thread of a run.
  std::atomic<bool> have_id{false};
  std::atomic<std::uint64_t> id_device{0};
  std::atomic<std::uint64_t> id_inode{0};
  std::atomic<bool> id_mount_root{false};
  std::atomic<std::uint64_t> id_allocated{0};
  // What CheckRemove asks of the folder itself, asked once per handle as its identity is:
  // whether we may write and search it (0, or the errno of faccessat's refusal), its
  // mode and owner (the sticky folder's rule) and whether it is append-only. So a preview
  // makes one call per entry, not three. Atomic, as several threads check entries of one
  // folder (its sub-folders, as they finish).
  std::atomic<bool> have_check{false};
  std::atomic<int> check_errno{0};
  std::atomic<bool> check_append{false};
  std::atomic<std::uint32_t> check_mode{0};
  std::atomic<std::uint32_t> check_uid{0};
  int Fd() const { return fd.Get(); }

  // A Folder owning the descriptor an open call just returned, or, when that call failed,
  // none and its error.
  static Folder Wrap(int fd, std::error_code& ec) {
    Folder f;
    if (fd < 0) {
      ec = LastError();
      return f;
    }
    f.impl_.reset(new (std::nothrow) Impl);
    if (!f.impl_) {
      ::close(fd);
      ec = std::make_error_code(std::errc::not_enough_memory);
      return f;
    }
    f.impl_->fd = UniqueFd(fd);
    ec.clear();
    return f;
  }
};

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

bool Folder::IsOpen() const { return impl_ != nullptr; }
void Folder::Close() { impl_.reset(); }

Folder Folder::OpenPath(const std::string& path, std::error_code& ec, Access access) {
  Folder f;
  std::string c;
  if (!ToCName(path, c)) {
    ec = make_error_code(PurgeErrc::invalid_name);
    return f;
  }
  return Impl::Wrap(::open(c.c_str(), AccessFlags(access) | O_DIRECTORY | O_CLOEXEC), ec);
}

Folder Folder::OpenChild(std::string_view name, std::error_code& ec, Access access) const {
  Folder f;
  std::string c;
  if (!ToCName(name, c)) {
    ec = make_error_code(PurgeErrc::invalid_name);
    return f;
  }
  f = Impl::Wrap(::openat(impl_->Fd(), c.c_str(), kDirFlags | AccessFlags(access)), ec);
  // Linux says ENOTDIR for a link opened with O_DIRECTORY|O_NOFOLLOW; tell the two apart,
  // as a link on the way is a different matter from a file.
  struct stat st;
  if (ec == std::errc::not_a_directory &&
      ::fstatat(impl_->Fd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return f;
}

Folder Folder::OpenParent(std::error_code& ec) const {
  return Impl::Wrap(::openat(impl_->Fd(), "..", kDirFlags | O_RDONLY), ec);
}

FolderId Folder::Id(std::error_code& ec) const {
  Impl& impl = *impl_;
  if (impl.have_id.load(std::memory_order_acquire)) {
    ec.clear();
    return {impl.id_device.load(std::memory_order_relaxed),
            impl.id_inode.load(std::memory_order_relaxed),
            impl.id_mount_root.load(std::memory_order_relaxed),
            impl.id_allocated.load(std::memory_order_relaxed)};
  }
  struct statx st;
  if (::statx(impl_->Fd(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_BLOCKS, &st) !=
      0) {
    ec = LastError();
    return {};
  }
  ec.clear();
  FolderId id;
  id.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.inode = st.stx_ino;
  id.allocated = Allocated(st, /*any_links=*/true);
  // Kernels before 5.8 do not say; the device compare is then the only check.
  id.mount_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                  (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Threads that ask at once store the same values.
  impl.id_device.store(id.device, std::memory_order_relaxed);
  impl.id_inode.store(id.inode, std::memory_order_relaxed);
  impl.id_mount_root.store(id.mount_root, std::memory_order_relaxed);
  impl.id_allocated.store(id.allocated, std::memory_order_relaxed);
  impl.have_id.store(true, std::memory_order_release);
  return id;
}

FolderId Folder::ChildId(std::string_view name, Kind& kind, std::error_code& ec) const {
  kind = Kind::unknown;
  std::string c;
  if (!ToCName(name, c)) {
    ec = make_error_code(PurgeErrc::invalid_name);
    return {};
  }
  struct stat st;
  if (::fstatat(impl_->Fd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ec = LastError();
    return {};
  }
  ec.clear();
  kind = KindOfMode(st.st_mode);
  // The device as statx gives it in Id: its major and minor numbers.
  return {(static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev), st.st_ino};
}

bool Folder::Unlinked() const {
  struct stat st;
  if (::fstat(impl_->Fd(), &st) != 0) return true;
  return st.st_nlink == 0;
}

Kind Folder::KindOf(std::string_view name, std::error_code& ec) const {
  std::string c;
  if (!ToCName(name, c)) {
    ec = make_error_code(PurgeErrc::invalid_name);
    return Kind::unknown;
  }
  struct stat st;
  if (::fstatat(impl_->Fd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ec = LastError();
    return Kind::unknown;
  }
  ec.clear();
  return KindOfMode(st.st_mode);
}

bool Folder::ReadEntry(DirEntry& entry, std::error_code& ec) {
  ec.clear();
  Impl& impl = *impl_;
  for (;;) {
    if (impl.list_at == impl.list_end) {
      if (impl.listing_done) return false;
      if (!impl.list) {
        impl.list.reset(new (std::nothrow) char[Impl::kListBytes]);
        if (!impl.list) {
          ec = std::make_error_code(std::errc::not_enough_memory);
          return false;
        }
      }
      const ssize_t n = ::getdents64(impl.Fd(), impl.list.get(), Impl::kListBytes);
      if (n <= 0) {
        if (n < 0) ec = LastError();
        impl.listing_done = true;
        impl.list.reset();
        impl.list_at = impl.list_end = 0;
        return false;
      }
      impl.list_at = 0;
      impl.list_end = static_cast<std::size_t>(n);
    }
    const auto* e = reinterpret_cast<const struct dirent64*>(impl.list.get() + impl.list_at);
    impl.list_at += e->d_reclen;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    entry.name.assign(n);
    entry.kind = KindOfDtype(e->d_type);
    return true;
  }
}

std::error_code Folder::RemoveEntry(std::string_view name, Kind kind, std::uint64_t* freed) const {
  std::string c;
  if (!ToCName(name, c)) return make_error_code(PurgeErrc::invalid_name);
  std::uint64_t allocated = 0;
  if (kind == Kind::file || kind == Kind::unknown) {
    // Windows refuses to delete a read-only file; the same rule here: a regular file that
    // nobody may write stays. This costs one stat per file; the blocks and the link count
    // come with the mode in the same call, at no cost to speak of.
    struct statx st;
    if (::statx(impl_->Fd(), c.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                STATX_MODE | STATX_BLOCKS | STATX_NLINK, &st) != 0)
      return LastError();
    if (S_ISDIR(st.stx_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (S_ISREG(st.stx_mode) && (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return make_error_code(PurgeErrc::read_only_file);
    allocated = Allocated(st, /*any_links=*/false);
  } else if (kind == Kind::link && freed) {
    // A link short enough to sit in its inode takes no block, a longer one takes one (ext4:
    // past 59 bytes). One statx more per link, about 1.6 us beside the unlink's 5 (tmpfs)
    // to 10 (ext4): nothing to speak of in a node_modules tree, where links are a few in a
    // thousand entries.
    struct statx st;
    if (::statx(impl_->Fd(), c.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                STATX_BLOCKS | STATX_NLINK, &st) != 0)
      return LastError();
    allocated = Allocated(st, /*any_links=*/false);
  }
  if (::unlinkat(impl_->Fd(), c.c_str(), 0) != 0) return LastError();
  if (freed) *freed = allocated;
  return {};
}

std::error_code Folder::RemoveFolder(std::string_view name, std::uint64_t* freed) const {
  std::string c;
  if (!ToCName(name, c)) return make_error_code(PurgeErrc::invalid_name);
  std::uint64_t allocated = 0;
  if (freed) {
    // The folder's size is not worth failing its removal for: without it, 0.
    struct statx st;
    if (::statx(impl_->Fd(), c.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BLOCKS,
                &st) == 0)
      allocated = Allocated(st, /*any_links=*/true);
  }
  if (::unlinkat(impl_->Fd(), c.c_str(), AT_REMOVEDIR) != 0) return LastError();
  if (freed) *freed = allocated;
  return {};
}

std::error_code Folder::RemoveHeldFolder(std::string_view name, Folder& held) const {
  std::error_code ec = RemoveFolder(name);
  if (IsNotFound(ec) && held.IsOpen() && !held.Unlinked())
    ec = make_error_code(PurgeErrc::moved_away);
  held.Close();
  return ec;
}

std::error_code Folder::CheckRemove(std::string_view name, Kind kind, std::uint64_t* freed) const {
  std::string c;
  if (!ToCName(name, c)) return make_error_code(PurgeErrc::invalid_name);
  const int fd = impl_->Fd();
  constexpr unsigned kLook = STATX_MODE | STATX_UID;
  struct statx entry;
  if (::statx(fd, c.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              kLook | STATX_BLOCKS | STATX_NLINK, &entry) != 0)
    return LastError();
  // The run's own rule first, as RemoveEntry applies it before the system is asked.
  if (kind != Kind::directory && S_ISREG(entry.stx_mode) &&
      (entry.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return make_error_code(PurgeErrc::read_only_file);
  // Then what the kernel asks of an unlink or rmdir, in its order: this folder writable and
  // searchable to us (an immutable one is not: EPERM; a read-only mount: EROFS) ...
  Impl& impl = *impl_;
  if (!impl.have_check.load(std::memory_order_acquire)) {
    int error = 0;
    struct statx folder {};
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      error = errno;
      // A refusal is the folder's and kept; any other failure is this call's alone.
      if (error != EACCES && error != EPERM && error != EROFS) return LastError();
    } else if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kLook, &folder) != 0) {
      return LastError();
    }
    // Threads that ask at once store the same values.
    impl.check_errno.store(error, std::memory_order_relaxed);
    impl.check_append.store(HasAttribute(folder, STATX_ATTR_APPEND), std::memory_order_relaxed);
    impl.check_mode.store(folder.stx_mode, std::memory_order_relaxed);
    impl.check_uid.store(folder.stx_uid, std::memory_order_relaxed);
    impl.have_check.store(true, std::memory_order_release);
  }
  if (const int error = impl.check_errno.load(std::memory_order_relaxed))
    return {error, std::generic_category()};
  const std::error_code not_permitted = std::make_error_code(std::errc::operation_not_permitted);
  // ... not append-only ...
  if (impl.check_append.load(std::memory_order_relaxed)) return not_permitted;
  // ... in a sticky folder, the entry or the folder ours, or the right to act as any owner ...
  if ((impl.check_mode.load(std::memory_order_relaxed) & S_ISVTX) && ::geteuid() != entry.stx_uid &&
      ::geteuid() != impl.check_uid.load(std::memory_order_relaxed) && !HasCapability(CAP_FOWNER))
    return not_permitted;
  // ... the entry neither append-only nor immutable ...
  if (HasAttribute(entry, STATX_ATTR_APPEND) || HasAttribute(entry, STATX_ATTR_IMMUTABLE))
    return not_permitted;
  // ... and nothing mounted on it (a file bind-mounted over another is busy).
  if (HasAttribute(entry, STATX_ATTR_MOUNT_ROOT))
    return std::make_error_code(std::errc::device_or_resource_busy);
  // What RemoveEntry would count.
  if (freed && kind != Kind::directory) *freed = Allocated(entry, /*any_links=*/false);
  return {};
}

Storage Folder::StorageKind() const {
  struct statfs st;
  if (::fstatfs(impl_->Fd(), &st) != 0) return Storage::unknown;
  if (st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC) return Storage::memory;
  // File systems whose calls go to a server or to a process of their own.
  constexpr unsigned long kRemote[] = {NFS_SUPER_MAGIC,
                                       SMB_SUPER_MAGIC,
                                       0xFF534D42 /* CIFS */,
                                       0xFE534D42 /* SMB2 */,
                                       0x65735546 /* FUSE */,
                                       0x01021997 /* 9P */,
                                       0x00C36400 /* Ceph */,
                                       0x6B414653 /* AFS */,
                                       0x5346414F /* OpenAFS */,
                                       0x564C /* NCP */,
                                       0x73757245 /* Coda */};
  for (const unsigned long magic : kRemote)
    if (static_cast<unsigned long>(st.f_type) == magic) return Storage::remote;
  return Storage::device;
}

unsigned FolderHandleBudget() {
  constexpr unsigned kMargin = 16;  // the list, the report, the window, the base folder
  // More costs more than it saves: each doubling of the descriptor table waits for the other
  // threads (an RCU grace period), and reopening a level through ".." is cheap.
  constexpr unsigned kMost = 512;
  rlimit limit{};
  rlim_t may = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) may = limit.rlim_cur;
  if (may == RLIM_INFINITY || may > kMost + 1024) may = kMost + 1024;
  // What is open already (the standard streams, the caller's own files) is not ours to use.
  rlim_t open = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++open;
    ::closedir(d);
    open = open > 3 ? open - 3 : 0;  // ".", ".." and the listing's own descriptor
  } else {
    open = 8;
  }
  const rlim_t used = open + kMargin;
  if (may < used + 2) return 2;
  const rlim_t budget = may - used;
  return budget > kMost ? kMost : static_cast<unsigned>(budget);
}

bool IsSeparator(char c) { return c == '/'; }

void FoldName(std::string&) {}

ExecutablePath RunningExecutable(std::error_code& ec) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      ec = LastError();
      return {};
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The kernel marks a program file replaced or removed since it started.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  const std::size_t cut = buf.rfind('/') + 1;
  ec.clear();
  return {buf.substr(0, cut), buf.substr(cut)};
}

std::error_code ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  std::string c;
  if (!ToCName(path, c)) return std::make_error_code(std::errc::no_such_file_or_directory);
  // O_NONBLOCK: opening a fifo with no writer would wait for one; the type is checked next.
  UniqueFd fd(::open(c.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return LastError();
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return make_error_code(PurgeErrc::not_a_regular_file);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxListFileBytes)
    return make_error_code(PurgeErrc::list_too_large);
  std::string text;
  char chunk[65536];
  try {
    text.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
      const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      if (n == 0) break;
      // The size was a hint: a file that grows while read is held to the same bound.
      if (text.size() + static_cast<std::size_t>(n) > kMaxListFileBytes)
        return make_error_code(PurgeErrc::list_too_large);
      text.append(chunk, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  contents = std::move(text);
  return {};
}

std::error_code WriteWholeFile(const std::string& path, std::string_view contents) {
  std::string c;
  if (!ToCName(path, c)) return std::make_error_code(std::errc::no_such_file_or_directory);
  UniqueFd fd(::open(c.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.Get() < 0) return LastError();
  while (!contents.empty()) {
    const ssize_t n = ::write(fd.Get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  // A file system that writes back late (NFS, a full disk's quota) says so at the close.
  if (::close(fd.Release()) != 0 && errno != EINTR) return LastError();
  return {};
}

bool IsNameTooLong(std::string_view name) { return name.size() > NAME_MAX; }

std::string LineToPathText(std::string_view line, TextEncoding) { return std::string(line); }

bool IsAnsiText(std::string_view) { return false; }

std::string UserPathText(std::string_view path_text) { return std::string(path_text); }

}  // namespace folderpurge::fs
