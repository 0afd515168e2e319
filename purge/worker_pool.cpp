// The worker pool: one intrusive queue, one lock, one idle thread woken per task; and the
// folder-handle budget the run's threads share.
#include "purge/worker_pool.h"

#include <algorithm>

#include "purge/fs.h"

namespace folderpurge {

WorkerPool::WorkerPool(unsigned jobs, bool caller_helps)
    : jobs_(jobs < 1 ? 1 : (jobs > kMaxJobs ? kMaxJobs : jobs)),
      threads_wanted_(caller_helps ? jobs_ - 1 : jobs_) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::StartLocked() noexcept {
  started_ = true;
  try {
    threads_.reserve(threads_wanted_);
    for (unsigned i = 0; i < threads_wanted_; ++i) threads_.emplace_back([this] { Loop(); });
  } catch (...) {
    // Fewer threads than asked (or none): a helping caller's HelpUntil still runs every
    // task; a caller that does not help asks Start() first.
  }
}

unsigned WorkerPool::Start() noexcept {
  std::lock_guard lock(mutex_);
  if (!started_) StartLocked();
  return static_cast<unsigned>(threads_.size());
}

bool WorkerPool::HasRoom() const {
  return jobs_ > 1 && queued_.load(std::memory_order_relaxed) < jobs_;
}

void WorkerPool::Submit(PoolTask& task) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!started_) StartLocked();
    task.next_ = nullptr;
    if (tail_) {
      tail_->next_ = &task;
    } else {
      head_ = &task;
    }
    tail_ = &task;
    queued_.fetch_add(1, std::memory_order_relaxed);
  }
  wake_.notify_one();
  // The helping caller waits on the other variable: it must hear of work too.
  finished_.notify_one();
}

PoolTask* WorkerPool::PopLocked() noexcept {
  PoolTask* t = head_;
  head_ = t->next_;
  if (!head_) tail_ = nullptr;
  t->next_ = nullptr;
  queued_.fetch_sub(1, std::memory_order_relaxed);
  return t;
}

void WorkerPool::Loop() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || head_; });
    if (!head_) return;  // stopping
    PoolTask* t = PopLocked();
    lock.unlock();
    t->Run();
    lock.lock();
  }
}

void WorkerPool::HelpUntil(const std::atomic<bool>& done) noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done.load(std::memory_order_acquire)) return;
    if (!head_) {
      finished_.wait(lock);
      continue;
    }
    PoolTask* t = PopLocked();
    lock.unlock();
    t->Run();
    lock.lock();
  }
}

void WorkerPool::Finish(std::atomic<bool>& done) noexcept {
  {
    std::lock_guard lock(mutex_);
    done.store(true, std::memory_order_release);
  }
  finished_.notify_all();
}

unsigned FolderBudget::ForJobs(unsigned jobs) {
  return std::min(fs::FolderHandleBudget(), 32 + 4 * std::max(jobs, 1u));
}

void FolderBudget::TakeStart() noexcept {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return free_ >= kStart; });
  free_ -= kStart;
}

bool FolderBudget::TryTakeStart() noexcept {
  std::lock_guard lock(mutex_);
  if (free_ < kStart) return false;
  free_ -= kStart;
  return true;
}

bool FolderBudget::TryTake() noexcept {
  std::lock_guard lock(mutex_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

void FolderBudget::Give(unsigned n) noexcept {
  {
    std::lock_guard lock(mutex_);
    const unsigned repay = n < owed_ ? n : owed_;
    owed_ -= repay;
    free_ += n - repay;
  }
  freed_.notify_all();
}

void FolderBudget::Shrink() noexcept {
  std::lock_guard lock(mutex_);
  if (total_ <= kStart) return;  // a walker can always start
  --total_;
  if (free_ > 0) {
    --free_;
  } else {
    ++owed_;
  }
}

bool FolderBudget::HeldByOthers(unsigned mine) noexcept {
  std::lock_guard lock(mutex_);
  // Handles owed are taken too: Shrink() took them back while they were in use.
  return total_ + owed_ - free_ > mine;
}

}  // namespace folderpurge
