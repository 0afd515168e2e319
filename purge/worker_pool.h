// A fixed pool of worker threads shared by one purge run, for removing big trees in
// parallel. Threads start only when a tree first proves big enough to need them; until then
// (and with one job) everything runs on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace folderpurge {

class WorkerPool {
 public:
  // Entries a tree must show before threads are started for it.
  static constexpr std::size_t kStartThreshold = 2048;

  // `jobs` threads in all, the caller's included; at most kMaxJobs.
  explicit WorkerPool(unsigned jobs, std::size_t start_threshold = kStartThreshold);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static constexpr unsigned kMaxJobs = 32;
  unsigned Jobs() const { return jobs_; }

  // True when a task handed over now would be taken up at once by an idle thread. The
  // first call after `work_seen` passes the start threshold starts the threads.
  bool WantsWork(std::size_t work_seen);
  void Submit(std::function<void()> task);

  // The caller helps with queued tasks until `done()` holds; `done` is re-checked whenever
  // a task ends or Notify() is called.
  void HelpUntil(const std::function<bool()>& done);
  void Notify();

 private:
  void Loop();
  // Runs the task at the front of the queue, with the lock released meanwhile.
  void RunFront(std::unique_lock<std::mutex>& lock);
  void StartLocked();

  const unsigned jobs_;
  const std::size_t start_threshold_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;  // threads (the helping caller included) waiting for a task
  bool started_ = false;
  bool stop_ = false;
};

}  // namespace folderpurge
