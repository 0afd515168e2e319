// slowfs: a FUSE passthrough that waits a fixed time before answering every request, as a
// stand-in for a network share (each call waits for the far side) in the benchmarks.
//
//   slowfs BACKING MOUNTPOINT DELAY_US [FUSE OPTIONS...]
//
// Every path is served from the folder BACKING, relative to it (*at calls on its descriptor).
// The kernel caches nothing (entry, attribute and negative timeouts 0), so every lookup is a
// request too, and a tree written into BACKING behind the mount's back is seen at once.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static long delay_us = 500;

// Waits the fixed time of one round trip.
static void Wait(void) {
  struct timespec t = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The path relative to BACKING: "." for the root.
static const char* Rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static int Result(int r) { return r < 0 ? -errno : r; }

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Wait();
  if (fi) return Result(fstat((int)fi->fh, st));
  return Result(fstatat(backing, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int Access(const char* path, int mask) {
  Wait();
  return Result(faccessat(backing, Rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

static int ReadLink(const char* path, char* buf, size_t size) {
  Wait();
  const ssize_t n = readlinkat(backing, Rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
  Wait();
  const int fd = openat(backing, Rel(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    const int e = errno;
    close(fd);
    return -e;
  }
  fi->fh = (uint64_t)(uintptr_t)d;
  return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  Wait();
  DIR* d = (DIR*)(uintptr_t)fi->fh;
  rewinddir(d);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Wait();
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int MkDir(const char* path, mode_t mode) {
  Wait();
  return Result(mkdirat(backing, Rel(path), mode));
}

static int Unlink(const char* path) {
  Wait();
  return Result(unlinkat(backing, Rel(path), 0));
}

static int RmDir(const char* path) {
  Wait();
  return Result(unlinkat(backing, Rel(path), AT_REMOVEDIR));
}

static int SymLink(const char* from, const char* to) {
  Wait();
  return Result(symlinkat(from, backing, Rel(to)));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  Wait();
  return Result(renameat2(backing, Rel(from), backing, Rel(to), flags));
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Wait();
  if (fi) return Result(fchmod((int)fi->fh, mode));
  return Result(fchmodat(backing, Rel(path), mode, 0));
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Wait();
  const int fd = openat(backing, Rel(path), fi->flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  Wait();
  const int fd = openat(backing, Rel(path), fi->flags | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  Wait();
  return Result((int)pread((int)fi->fh, buf, size, offset));
}

static int Write(const char* path, const char* buf, size_t size, off_t offset,
                 struct fuse_file_info* fi) {
  (void)path;
  Wait();
  return Result((int)pwrite((int)fi->fh, buf, size, offset));
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Wait();
  close((int)fi->fh);
  return 0;
}

static int StatFs(const char* path, struct statvfs* st) {
  Wait();
  (void)path;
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

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: slowfs BACKING MOUNTPOINT DELAY_US [FUSE OPTIONS...]\n");
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  delay_us = atol(argv[3]);
  // fuse_main's own arguments: the mount point, in the foreground, and what was added.
  char* args[64];
  int n = 0;
  args[n++] = argv[0];
  args[n++] = argv[2];
  args[n++] = "-f";
  for (int i = 4; i < argc && n < 63; ++i) args[n++] = argv[i];
  args[n] = NULL;
  return fuse_main(n, args, &kOps, NULL);
}
