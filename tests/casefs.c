// casefs: a FUSE passthrough that looks every name up without regard to ASCII case, as a CIFS
// share, a FAT drive or a case-folded ext4 folder does, for the tests of lines that name one
// folder two ways. Names are kept as they were made; "Tree", "tree" and "TREE" all reach the
// entry "Tree", and each reports its inode, so one folder has one identity whatever its name.
//
//   casefs BACKING MOUNTPOINT [FUSE OPTIONS...]
//
// Every path is served from the folder BACKING; the kernel caches nothing (timeouts 0), so a
// tree written into BACKING behind the mount's back is seen at once.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int backing = -1;

// The entry of folder `dir` (relative to BACKING) that `name` names: the exact name if there
// is one, else the first whose name equals it without regard to case. 0, or -ENOENT with
// `out` holding `name` itself (for a name to be made).
static int Match(const char* dir, const char* name, char* out, size_t size) {
  snprintf(out, size, "%s", name);
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  struct stat st;
  if (fstatat(backing, path, &st, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int fd = openat(backing, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -ENOENT;
  }
  int result = -ENOENT;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (strcasecmp(e->d_name, name) == 0) {
      snprintf(out, size, "%s", e->d_name);
      result = 0;
      break;
    }
  }
  closedir(d);
  return result;
}

// The path relative to BACKING that `path` names, each part matched as Match does. With
// `making`, a last part that matches nothing is kept as given (the name of an entry to make).
static int Resolve(const char* path, char* out, size_t size, int making) {
  snprintf(out, size, ".");
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", path);
  char* save = NULL;
  for (char* part = strtok_r(copy, "/", &save); part; part = strtok_r(NULL, "/", &save)) {
    const int last = save == NULL || *save == '\0';
    char name[NAME_MAX + 1];
    const int r = Match(out, part, name, sizeof name);
    if (r != 0 && !(r == -ENOENT && last && making)) return r;
    const size_t used = strlen(out);
    snprintf(out + used, size - used, "/%s", name);
  }
  return 0;
}

#define RESOLVE(path, rel, making)                               \
  char rel[PATH_MAX];                                            \
  do {                                                           \
    const int resolved = Resolve(path, rel, sizeof rel, making); \
    if (resolved != 0) return resolved;                          \
  } while (0)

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
  if (fi) return Result(fstat((int)fi->fh, st));
  RESOLVE(path, rel, 0);
  return Result(fstatat(backing, rel, st, AT_SYMLINK_NOFOLLOW));
}

static int Access(const char* path, int mask) {
  RESOLVE(path, rel, 0);
  return Result(faccessat(backing, rel, mask, AT_SYMLINK_NOFOLLOW));
}

static int ReadLink(const char* path, char* buf, size_t size) {
  RESOLVE(path, rel, 0);
  const ssize_t n = readlinkat(backing, rel, buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
  RESOLVE(path, rel, 0);
  const int fd = openat(backing, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int MkDir(const char* path, mode_t mode) {
  RESOLVE(path, rel, 1);
  return Result(mkdirat(backing, rel, mode));
}

static int Unlink(const char* path) {
  RESOLVE(path, rel, 0);
  return Result(unlinkat(backing, rel, 0));
}

static int RmDir(const char* path) {
  RESOLVE(path, rel, 0);
  return Result(unlinkat(backing, rel, AT_REMOVEDIR));
}

static int SymLink(const char* from, const char* to) {
  RESOLVE(to, rel, 1);
  return Result(symlinkat(from, backing, rel));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  RESOLVE(from, rel_from, 0);
  RESOLVE(to, rel_to, 1);
  return Result(renameat2(backing, rel_from, backing, rel_to, flags));
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi) return Result(fchmod((int)fi->fh, mode));
  RESOLVE(path, rel, 0);
  return Result(fchmodat(backing, rel, mode, 0));
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  RESOLVE(path, rel, 1);
  const int fd = openat(backing, rel, fi->flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  RESOLVE(path, rel, 0);
  const int fd = openat(backing, rel, fi->flags | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  return Result((int)pread((int)fi->fh, buf, size, offset));
}

static int Write(const char* path, const char* buf, size_t size, off_t offset,
                 struct fuse_file_info* fi) {
  (void)path;
  return Result((int)pwrite((int)fi->fh, buf, size, offset));
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int StatFs(const char* path, struct statvfs* st) {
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
  if (argc < 3) {
    fprintf(stderr, "usage: casefs BACKING MOUNTPOINT [FUSE OPTIONS...]\n");
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  // fuse_main's own arguments: the mount point, in the foreground, and what was added.
  char* args[64];
  int n = 0;
  args[n++] = argv[0];
  args[n++] = argv[2];
  args[n++] = "-f";
  for (int i = 3; i < argc && n < 63; ++i) args[n++] = argv[i];
  args[n] = NULL;
  return fuse_main(n, args, &kOps, NULL);
}
