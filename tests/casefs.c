// casefs: a FUSE passthrough that looks every name up without regard to ASCII case, as a CIFS
// share, a FAT drive or a case-folded ext4 folder does, for the tests of lines that name one
// folder two ways. Names are kept as they were made; "Tree", "tree" and "TREE" all reach the
// entry "Tree", and each reports its inode, so one folder has one identity whatever its name.
//
//   casefs BACKING MOUNTPOINT [FUSE OPTIONS...]
//
// Every path is served from the folder BACKING by the plain passthrough (passthrough/), which
// asks Resolve for the path each name reaches.
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "passthrough.h"

// The entry of folder `dir` (relative to BACKING) that `name` names: the exact name if there
// is one, else the first whose name equals it without regard to case. 0, or -ENOENT with
// `out` holding `name` itself (for a name to be made).
static int Match(int backing, const char* dir, const char* name, char* out, size_t size) {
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
static int Resolve(int backing, const char* path, char* out, size_t size, int making) {
  snprintf(out, size, ".");
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", path);
  char* save = NULL;
  for (char* part = strtok_r(copy, "/", &save); part; part = strtok_r(NULL, "/", &save)) {
    const int last = save == NULL || *save == '\0';
    char name[NAME_MAX + 1];
    const int r = Match(backing, out, part, name, sizeof name);
    if (r != 0 && !(r == -ENOENT && last && making)) return r;
    const size_t used = strlen(out);
    snprintf(out + used, size - used, "/%s", name);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: casefs BACKING MOUNTPOINT [FUSE OPTIONS...]\n");
    return 2;
  }
  const struct PassthroughHooks hooks = {.resolve = Resolve};
  return PassthroughMain(argv[0], argv[1], argv[2], argc - 3, argv + 3, &hooks);
}
