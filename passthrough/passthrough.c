// The plain FUSE passthrough behind casefs and slowfs: every path is served from the backing
// folder, relative to it (*at calls on its descriptor), through the program's hooks. The kernel
// caches nothing (entry, attribute and negative timeouts 0), so every lookup is a request too,
// and a tree written into the backing folder behind the mount's back is seen at once.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include "passthrough.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Serves FUSE requests by turning each mount path into one relative to a backing folder and making
// the matching system call there. PassthroughMain fills `backing` and `hooks` before fuse_main
// starts, and the handlers only read them afterwards. A handler first runs the program's step,
// then, where it works by name, resolves the path, and returns zero or a count, or a negative
// errno. Opening handlers leave a descriptor or a directory stream in `fi->fh`, which later
// requests use until the matching release closes it.
static int backing = -1;
static struct PassthroughHooks hooks;

// The mount's path as it is, relative to the backing folder: "." for the root.
static int PlainPath(int dir, const char* path, char* out, size_t size, int making) {
  (void)dir;
  (void)making;
  while (*path == '/') ++path;
  // "/a/b" becomes "a/b". The root "/" is empty once its slashes are gone, and becomes "." because
  // the *at calls refuse an empty path.
  const int n = snprintf(out, size, "%s", *path ? path : ".");
  // snprintf returns the length it needed without the terminator, so n equal to size is already
  // one byte too long.
  return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

// What every request does first: the program's own step, if it has one.
static void Before(void) {
  if (hooks.before) hooks.before();
}

// Declares the buffer in the handler's own scope, so it stays usable after the macro, and returns
// from the handler when resolving fails. Rename uses it twice, under two names.
#define RESOLVE(path, rel, making)                                              \
  char rel[PATH_MAX];                                                           \
  do {                                                                          \
    const int resolved = hooks.resolve(backing, path, rel, sizeof rel, making); \
    if (resolved != 0) return resolved;                                         \
  } while (0)

// Wrap the system call directly: another call in between could change errno. Counts from pread and
// pwrite pass through unchanged.
static int Result(int r) { return r < 0 ? -errno : r; }

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // Report the inode numbers that GetAttr and ReadDir fill in, instead of numbers libfuse makes
  // up.
  cfg->use_ino = 1;
  return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Before();
  // An open file is asked through its descriptor, which still works once its name is gone.
  if (fi) return Result(fstat((int)fi->fh, st));
  RESOLVE(path, rel, 0);
  return Result(fstatat(backing, rel, st, AT_SYMLINK_NOFOLLOW));
}

static int Access(const char* path, int mask) {
  Before();
  RESOLVE(path, rel, 0);
  return Result(faccessat(backing, rel, mask, AT_SYMLINK_NOFOLLOW));
}

static int ReadLink(const char* path, char* buf, size_t size) {
  Before();
  RESOLVE(path, rel, 0);
  // readlinkat writes no terminator, so one byte is kept back for it; a longer target is cut to
  // fit.
  const ssize_t n = readlinkat(backing, rel, buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
  Before();
  RESOLVE(path, rel, 0);
  const int fd = openat(backing, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    // fdopendir takes over the descriptor only when it succeeds. On failure it is closed here,
    // with errno saved first as close may change it.
    const int e = errno;
    close(fd);
    return -e;
  }
  // For a folder the handle is the DIR pointer, not a descriptor; ReadDir and ReleaseDir cast it
  // back.
  fi->fh = (uint64_t)(uintptr_t)d;
  return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  Before();
  DIR* d = (DIR*)(uintptr_t)fi->fh;
  // The stream keeps its position between calls, so each listing starts over.
  rewinddir(d);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    // DTTOIF moves the entry type into the file type bits of a mode: DT_DIR, 4, becomes 0040000.
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    // Offset 0 has libfuse gather the whole listing in this one call; a nonzero return means it
    // takes no more.
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Before();
  // Closes the descriptor given to fdopendir as well.
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int MkDir(const char* path, mode_t mode) {
  Before();
  RESOLVE(path, rel, 1);
  return Result(mkdirat(backing, rel, mode));
}

static int Unlink(const char* path) {
  Before();
  RESOLVE(path, rel, 0);
  return Result(unlinkat(backing, rel, 0));
}

static int RmDir(const char* path) {
  Before();
  RESOLVE(path, rel, 0);
  return Result(unlinkat(backing, rel, AT_REMOVEDIR));
}

static int SymLink(const char* from, const char* to) {
  Before();
  // Only the link's own place is resolved; `from` is the text stored in it and is kept as given.
  RESOLVE(to, rel, 1);
  return Result(symlinkat(from, backing, rel));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  Before();
  RESOLVE(from, rel_from, 0);
  // The target is resolved as an entry about to be made, the source as one that exists.
  RESOLVE(to, rel_to, 1);
  return Result(renameat2(backing, rel_from, backing, rel_to, flags));
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Before();
  if (fi) return Result(fchmod((int)fi->fh, mode));
  RESOLVE(path, rel, 0);
  return Result(fchmodat(backing, rel, mode, 0));
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Before();
  RESOLVE(path, rel, 1);
  const int fd = openat(backing, rel, fi->flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  Before();
  RESOLVE(path, rel, 0);
  // O_NOFOLLOW makes a link as the last component fail with ELOOP instead of opening what it
  // points to.
  const int fd = openat(backing, rel, fi->flags | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  Before();
  // The offset goes with the call, so requests sharing a descriptor do not move each other's
  // position.
  return Result((int)pread((int)fi->fh, buf, size, offset));
}

static int Write(const char* path, const char* buf, size_t size, off_t offset,
                 struct fuse_file_info* fi) {
  (void)path;
  Before();
  return Result((int)pwrite((int)fi->fh, buf, size, offset));
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Before();
  close((int)fi->fh);
  return 0;
}

static int StatFs(const char* path, struct statvfs* st) {
  (void)path;
  Before();
  return Result(fstatvfs(backing, st));
}

static const struct fuse_operations kOps = {
    .init = Init,
    .getattr = GetAttr,
    .access = Access,
    .readlink = ReadLink,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .mkdir = MkDir,
    .unlink = Unlink,
    .rmdir = RmDir,
    .symlink = SymLink,
    .rename = Rename,
    .chmod = ChMod,
    .create = Create,
    .open = Open,
    .read = Read,
    .write = Write,
    .release = Release,
    .statfs = StatFs,
};

int PassthroughMain(const char* program, const char* backing_path, const char* mount_point,
                    int option_count, char** options,
                    const struct PassthroughHooks* program_hooks) {
  hooks = *program_hooks;
  // RESOLVE calls this hook without a check, so it must be set before the first request.
  if (!hooks.resolve) hooks.resolve = PlainPath;
  backing = open(backing_path, O_RDONLY | O_DIRECTORY);
  if (backing < 0) {
    perror(backing_path);
    return 1;
  }
  // fuse_main's own arguments: the mount point, in the foreground, and what was added.
  char* args[64];
  int n = 0;
  args[n++] = (char*)program;
  args[n++] = (char*)mount_point;
  args[n++] = "-f";
  // Three arguments are fixed, which leaves room for 60 options: n stops at 63, and args[63] holds
  // the closing NULL.
  for (int i = 0; i < option_count && n < 63; ++i) args[n++] = options[i];
  args[n] = NULL;
  return fuse_main(n, args, &kOps, NULL);
}
