// slowfs: a FUSE passthrough that waits a fixed time before answering every request, as a
// stand-in for a network share (each call waits for the far side) in the benchmarks.
//
//   slowfs BACKING MOUNTPOINT DELAY_US [FUSE OPTIONS...]
//
// Every path is served from the folder BACKING by the plain passthrough (passthrough/), which
// calls Wait before each request; the kernel caches nothing, so every lookup is a request too.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "passthrough.h"

static long delay_us = 500;

// Waits the fixed time of one round trip.
static void Wait(void) {
  struct timespec t = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: slowfs BACKING MOUNTPOINT DELAY_US [FUSE OPTIONS...]\n");
    return 2;
  }
  delay_us = atol(argv[3]);
  const struct PassthroughHooks hooks = {.before = Wait};
  return PassthroughMain(argv[0], argv[1], argv[2], argc - 4, argv + 4, &hooks);
}
