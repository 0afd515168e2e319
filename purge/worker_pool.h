// What the threads of one purge run share: a fixed pool of worker threads taking tasks from
// one short queue, and the budget of folder handles they may hold open together.
//
// Nothing here allocates once the pool is built, except the threads themselves when the
// first task arrives: a task is an object the submitter owns and links into the queue, so
// handing work over can never fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace folderpurge {

// A piece of work that a pool thread may take up. Run() must contain its own exceptions.
class PoolTask {
 public:
  virtual void Run() noexcept = 0;

 protected:
  ~PoolTask() = default;

 private:
  friend class WorkerPool;
  PoolTask* next_ = nullptr;
};

class WorkerPool {
 public:
  // `jobs` threads in all, the caller's included; at most kMaxJobs. The threads start with
  // the first task submitted; with one job there are none, and nothing is ever queued.
  // A caller that only hands out work and waits (the run's own thread, which reports lines
  // as they end) does not count: `caller_helps` false gives `jobs` threads of the pool's own.
  explicit WorkerPool(unsigned jobs, bool caller_helps = true);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static constexpr unsigned kMaxJobs = 64;
  unsigned Jobs() const { return jobs_; }

  // Starts the threads now, if not yet started: how many there are (fewer than asked when
  // the system would not make more).
  unsigned Start() noexcept;

  // True when a new task would find room: at most Jobs() tasks wait in the queue.
  bool HasRoom() const;
  // Queues `task` (which stays alive until it has run) and wakes one idle thread.
  void Submit(PoolTask& task) noexcept;

  // The caller takes up queued tasks until `done` holds. `done` is set through Finish(),
  // which wakes the caller; it is read under the pool's lock, so once Finish() has set it
  // the pool touches nothing the caller owns.
  void HelpUntil(const std::atomic<bool>& done) noexcept;
  void Finish(std::atomic<bool>& done) noexcept;

 private:
  void Loop() noexcept;
  void StartLocked() noexcept;
  PoolTask* PopLocked() noexcept;

  const unsigned jobs_;
  const unsigned threads_wanted_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // a task arrived, or the pool stops
  std::condition_variable finished_;  // some caller's `done` was set
  PoolTask* head_ = nullptr;
  PoolTask* tail_ = nullptr;
  std::atomic<std::size_t> queued_{0};
  std::vector<std::thread> threads_;
  bool started_ = false;
  bool stop_ = false;
};

// Folder handles the whole run may hold open, shared by every thread. A walker takes two to
// start (one to list a folder, one to open the next or reopen a parent), so it can always go
// on once it has them; handles beyond those are taken only if free, and given back by closing
// the walker's own shallowest folders instead of waiting. So the budget, not the number of
// threads, bounds the open folders: with fewer handles than twice the threads, some threads
// wait for a start.
class FolderBudget {
 public:
  explicit FolderBudget(unsigned handles)
      : total_(handles < kStart ? kStart : handles), free_(total_) {}
  FolderBudget(const FolderBudget&) = delete;
  FolderBudget& operator=(const FolderBudget&) = delete;

  static constexpr unsigned kStart = 2;
  // The handles a run with `jobs` threads holds at most: a few per thread, within
  // fs::FolderHandleBudget(). Few enough that one thread stays within the descriptor table
  // a process starts with: growing it makes every thread wait (on Linux, an RCU grace
  // period each time it doubles), which costs more than reopening levels through "..".
  static unsigned ForJobs(unsigned jobs);

  void TakeStart() noexcept;     // waits until kStart handles are free
  bool TryTakeStart() noexcept;  // kStart handles, if free now
  bool TryTake() noexcept;       // one more, if free
  void Give(unsigned n) noexcept;
  // The system refused a handle (too many open files) although the budget allowed it: the
  // budget shrinks by one, so that the others wait rather than meet the same refusal.
  void Shrink() noexcept;
  // True when walkers other than one holding `mine` of the handles hold some: handles that
  // come free as they finish.
  bool HeldByOthers(unsigned mine) noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned total_;
  unsigned free_;
  unsigned owed_ = 0;  // handles Shrink() took back that were not free at the time
};

}  // namespace folderpurge
