// The worker pool: one queue, one lock, idle threads woken as tasks arrive.
#include "purge/worker_pool.h"

namespace folderpurge {

WorkerPool::WorkerPool(unsigned jobs, std::size_t start_threshold)
    : jobs_(jobs < 1 ? 1 : (jobs > kMaxJobs ? kMaxJobs : jobs)),
      start_threshold_(start_threshold) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::StartLocked() {
  started_ = true;
  for (unsigned i = 1; i < jobs_; ++i) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the work still gets done
    }
  }
}

bool WorkerPool::WantsWork(std::size_t work_seen) {
  if (jobs_ == 1) return false;
  std::lock_guard lock(mutex_);
  if (!started_) {
    if (work_seen < start_threshold_) return false;
    StartLocked();
    return true;
  }
  return idle_ > queue_.size();
}

void WorkerPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void WorkerPool::Notify() {
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

void WorkerPool::RunFront(std::unique_lock<std::mutex>& lock) {
  std::function<void()> task = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  task();
  task = nullptr;  // whatever it holds goes before the lock is taken again
  lock.lock();
}

void WorkerPool::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    RunFront(lock);
  }
}

void WorkerPool::HelpUntil(const std::function<bool()>& done) {
  // `done` is checked under the lock, and Notify() takes it, so no wake-up is missed.
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done()) return;
    if (queue_.empty()) {
      ++idle_;
      wake_.wait(lock);
      --idle_;
      continue;
    }
    RunFront(lock);
  }
}

}  // namespace folderpurge
