// A purge run's options with a worker pool of their own, as the sweeps run the core at a
// given number of jobs.
#pragma once

#include <optional>

#include "purge/purge_run.h"
#include "purge/worker_pool.h"

namespace folderpurge::testing {

// Options for a run on `jobs` threads: a pool of that many for more than one, none for one
// (the plain walk, a line at a time). The pool lives as long as the options.
struct PooledOptions {
  explicit PooledOptions(unsigned jobs) {
    options.jobs = 1;
    if (jobs > 1) {
      pool.emplace(jobs);
      options.remove.pool = &*pool;
    }
  }
  PooledOptions(const PooledOptions&) = delete;
  PooledOptions& operator=(const PooledOptions&) = delete;

  std::optional<WorkerPool> pool;
  PurgeOptions options;
};

}  // namespace folderpurge::testing
