// The plain FUSE passthrough that the tests' casefs and the benchmarks' slowfs are built on:
// every request is served from a backing folder, each program adding its own small part.
#ifndef FOLDERPURGE_PASSTHROUGH_PASSTHROUGH_H_
#define FOLDERPURGE_PASSTHROUGH_PASSTHROUGH_H_

#include <stddef.h>

// What a program adds to the plain passthrough; either may be NULL.
struct PassthroughHooks {
  // Called before every request is answered.
  void (*before)(void);
  // Writes into `out` (`size` bytes) the path, relative to the folder `backing`, that the
  // mount's `path` names; with `making`, `path` names an entry about to be made. 0, or a
  // negative errno for the request to return. NULL: the mount's path as it is.
  int (*resolve)(int backing, const char* path, char* out, size_t size, int making);
};

// Serves the folder `backing` at `mount_point`, in the foreground until it is unmounted, with
// `option_count` of libfuse's own `options` passed on; `program` is the name it mounts as.
// Returns the exit status for main.
int PassthroughMain(const char* program, const char* backing, const char* mount_point,
                    int option_count, char** options, const struct PassthroughHooks* hooks);

#endif  // FOLDERPURGE_PASSTHROUGH_PASSTHROUGH_H_
