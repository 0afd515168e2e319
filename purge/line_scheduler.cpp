// The line scheduler: the window of places, the conflict rule, the takers in the pool's queue,
// and the report in list order on the run's thread.
#include "purge/line_scheduler.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

namespace folderpurge {

LineScheduler::LineScheduler(LineHooks& hooks, std::size_t lines, WorkerPool* pool,
                             std::size_t window, std::stop_token stop)
    : hooks_(hooks), lines_(lines), pool_(pool), stop_(std::move(stop)) {
  // Without a pool a line ends before the next is taken: one place is all it needs.
  if (!pool_) window = 1;
  window = std::max<std::size_t>(1, std::min(window, std::max<std::size_t>(lines, 1)));
  works_.reserve(window);
  for (std::size_t i = 0; i < window; ++i) works_.push_back(hooks_.NewWork());
  if (pool_) {
    // Buckets a few times the lines the window holds, so that chains stay short.
    std::size_t buckets = 16;
    while (buckets < 4 * window) buckets *= 2;
    full_.assign(buckets, nullptr);
    prefix_.assign(buckets, nullptr);
    takers_ = std::vector<Taker>(pool_->Jobs());
    const auto scratch = [&] {
      try {
        return hooks_.NewScratch();
      } catch (...) {
        return std::unique_ptr<PathsScratch>();  // found without one
      }
    };
    run_scratch_ = scratch();
    for (Taker& t : takers_) {
      t.scratch = scratch();
      t.scheduler = this;
      t.next_idle = idle_;
      idle_ = &t;
    }
  }
}

// Whether paths `a` and `b` (of names, or of identities), with `a_hashes` and `b_hashes`
// their prefixes' hashes, conflict: the shorter is a prefix of the longer, and it holds.
template <class Path>
bool LineScheduler::PathsConflict(const Path& a, const LineWork::HashPath& a_hashes, const Path& b,
                                  const LineWork::HashPath& b_hashes) {
  const std::size_t n = std::min(a.size(), b.size());
  if (!(a.size() <= b.size() && a_hashes.holds) && !(b.size() <= a.size() && b_hashes.holds))
    return false;
  if (n > 0 && a_hashes.hashes[n - 1] != b_hashes.hashes[n - 1]) return false;
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool LineScheduler::Conflict(const LineWork& a, const LineWork& b) {
  if (a.conflicts_with_all || b.conflicts_with_all) return true;
  // Names prove a conflict without a look at the disk; else the folders' identities decide.
  for (std::size_t i = 0; i < a.paths.size(); ++i) {
    for (std::size_t j = 0; j < b.paths.size(); ++j) {
      if (PathsConflict(a.paths[i], a.prefix_hashes_[i], b.paths[j], b.prefix_hashes_[j]))
        return true;
    }
  }
  const std::size_t a_at = a.paths.size();
  const std::size_t b_at = b.paths.size();
  for (std::size_t i = 0; i < a.ways.size(); ++i) {
    for (std::size_t j = 0; j < b.ways.size(); ++j) {
      if (PathsConflict(a.ways[i].ids, a.prefix_hashes_[a_at + i], b.ways[j].ids,
                        b.prefix_hashes_[b_at + j]))
        return true;
    }
  }
  return false;
}

namespace {

// The line this thread is starting, so that its end on this same thread is only noted.
thread_local const LineWork* t_starting = nullptr;
thread_local bool t_ended_here = false;

// Lines one thread takes at a time, at most: few enough that a long line among them holds
// up little, many enough that cheap lines (a missing folder) cost few locks.
constexpr std::size_t kMostShare = 16;

// How long a line that has ended may wait for its report while the run's thread is not woken
// for it (EndLocked): short beside what a user sees, long beside a line's removal.
constexpr std::chrono::milliseconds kReportWithin{5};

// Lines the run's thread reports at a time before it hands the places they held back to the
// takers: a batch of a quarter of the window, reported whole, kept every taker idle for want
// of places while the last of it was written.
constexpr std::size_t kReportChunk = 64;

}  // namespace

void LineScheduler::KnowPaths(LineWork& w, bool before_start, PathsScratch* scratch) {
  if (w.paths_known_) return;
  w.paths_known_ = true;
  try {
    hooks_.FindPaths(w, before_start, scratch);
    w.prefix_hashes_.resize(w.paths.size() + w.ways.size());
    std::size_t entries = 0;
    // Each component's hash mixed into the prefix before it (boost's hash_combine step); a
    // way's start from another seed than a path's, so that the two seldom meet in the index.
    const auto mix = [](std::uint64_t h, std::uint64_t c) {
      return h ^ (c + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    };
    for (std::size_t i = 0; i < w.paths.size(); ++i) {
      LineWork::HashPath& hp = w.prefix_hashes_[i];
      hp.hashes.resize(w.paths[i].size());
      std::uint64_t h = 0;
      for (std::size_t k = 0; k < hp.hashes.size(); ++k)
        hp.hashes[k] = h = mix(h, std::hash<std::string_view>{}(w.paths[i][k]));
      if (hp.hashes.empty()) w.wide_ = true;  // an empty path is a prefix of every path
      entries += hp.hashes.size() + 1;
    }
    for (std::size_t i = 0; i < w.ways.size(); ++i) {
      const LineWork::Way& way = w.ways[i];
      LineWork::HashPath& hp = w.prefix_hashes_[w.paths.size() + i];
      hp.holds = way.whole;
      hp.hashes.resize(way.ids.size());
      std::uint64_t h = 0x2545f4914f6cdd1dULL;
      for (std::size_t k = 0; k < hp.hashes.size(); ++k) {
        const fs::FolderId& id = way.ids[k];
        hp.hashes[k] = h = mix(h, id.inode * 0xff51afd7ed558ccdULL ^ id.device);
      }
      if (hp.hashes.empty() && hp.holds) w.wide_ = true;
      entries += hp.hashes.size() + (hp.holds ? 1 : 0);
    }
    w.entries_.resize(entries);
  } catch (...) {
    w.paths.clear();
    w.ways.clear();
    w.prefix_hashes_.clear();
    w.conflicts_with_all = true;
  }
  if (w.conflicts_with_all) w.wide_ = true;
}

void LineScheduler::Prepare(LineWork& w, std::size_t index, bool alone, PathsScratch* scratch) {
  w.index_ = index;
  w.paths.clear();
  w.ways.clear();
  w.prefix_hashes_.clear();
  w.wide_ = false;
  w.paths_known_ = false;
  w.conflicts_with_all = false;
  w.blockers_ = 0;
  w.next_ready_ = nullptr;
  w.blank_ = !hooks_.Take(index, w);
  // Paths are compared only with lines still unfinished: without a pool a line ends before
  // the next is taken, and a line taken while none is unfinished, nor any taken before it,
  // is compared with none yet (KnowUnfinishedLocked finds its paths if a later line comes
  // while it is unfinished). A list of missing folders, each done at once, needs none.
  if (!w.blank_ && pool_ && !alone) KnowPaths(w, /*before_start=*/true, scratch);
}

void LineScheduler::AdmitLocked(LineWork& w) {
  if (w.blank_) {
    w.state_ = LineWork::State::done;
    return;
  }
  w.state_ = LineWork::State::waiting;
  if (unfinished_head_) {
    // Every unfinished line's paths are known from here on: each was prepared with its
    // paths, but a line taken alone, the only unfinished one now.
    if (!w.paths_known_ || !unfinished_head_->paths_known_) {
      KnowPaths(w, /*before_start=*/true, nullptr);
      KnowUnfinishedLocked(*unfinished_head_);
    }
    if (w.wide_ || wide_unfinished_ > 0) {
      for (LineWork* u = unfinished_head_; u; u = u->next_unfinished_)
        w.blockers_ += Conflict(*u, w);
    } else {
      // Every unfinished line is indexed, and each is earlier than this one.
      ForIndexedConflictsLocked(w, [&](LineWork&) { ++w.blockers_; });
    }
  }
  w.prev_unfinished_ = unfinished_tail_;
  w.next_unfinished_ = nullptr;
  if (unfinished_tail_) {
    unfinished_tail_->next_unfinished_ = &w;
  } else {
    unfinished_head_ = &w;
  }
  unfinished_tail_ = &w;
  AddUnfinishedLocked(w);
  if (w.blockers_ == 0) {
    PushReadyLocked(w);
  } else {
    ++blocked_;
  }
}

LineScheduler::Batch LineScheduler::ReserveLocked(std::size_t most) {
  Batch batch;
  batch.first = next_;
  batch.alone = !unfinished_head_ && admitted_ == next_;
  batch.count =
      std::min({std::max<std::size_t>(most, 1), lines_ - next_, works_.size() - (next_ - oldest_)});
  next_ += batch.count;
  for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
    At(i).state_ = LineWork::State::preparing;
    At(i).prepared_.store(false, std::memory_order_relaxed);
  }
  return batch;
}

void LineScheduler::PrepareBatch(const Batch& batch, PathsScratch* scratch) {
  for (std::size_t i = batch.first; i < batch.first + batch.count; ++i)
    Prepare(At(i), i, batch.alone && i == batch.first, scratch);
  if (scratch) scratch->Clear();
  // What Prepare wrote is seen by the thread that admits the line (under the lock, after an
  // acquiring load of the mark).
  for (std::size_t i = batch.first; i < batch.first + batch.count; ++i)
    At(i).prepared_.store(true, std::memory_order_release);
}

bool LineScheduler::AdmitPreparedLocked() {
  const std::size_t from = admitted_;
  while (admitted_ < next_ && At(admitted_).prepared_.load(std::memory_order_acquire))
    AdmitLocked(At(admitted_++));
  if (admitted_ == from) return false;
  if (from <= oldest_ && oldest_ < admitted_) changed_.notify_one();
  return true;
}

void LineScheduler::TakeLineLocked(std::unique_lock<std::mutex>& lock, PathsScratch* scratch) {
  // The line is reserved under the lock and prepared without it, as its way costs looks at
  // the disk; then admitted in list order, as each line is compared only with the lines
  // before it: a line prepared before an earlier one waits for it, and whoever admits the
  // earlier admits it too. A line taken alone looks at nothing yet: no unlock.
  const Batch batch = ReserveLocked(1);
  if (batch.alone) {
    PrepareBatch(batch, nullptr);
  } else {
    lock.unlock();
    PrepareBatch(batch, scratch);
    lock.lock();
  }
  const std::size_t from = admitted_;
  // Lines of other threads' batches may start too.
  if (AdmitPreparedLocked() && batch.first != from) WakeTakersLocked(/*new_lines=*/false);
}

template <class Found>
void LineScheduler::ForIndexedConflictsLocked(const LineWork& w, Found found) {
  const std::uint64_t lookup = ++lookup_;
  const std::size_t mask = full_.size() - 1;
  const auto visit = [&](LineWork::IndexEntry* e, std::uint64_t hash) {
    for (; e; e = e->next) {
      LineWork& u = *e->owner;
      if (e->hash != hash || u.seen_ == lookup || &u == &w) continue;
      u.seen_ = lookup;  // each line compared (and found) once, whichever entries meet it
      if (Conflict(u, w)) found(u);
    }
  };
  for (const LineWork::HashPath& hp : w.prefix_hashes_) {
    for (const std::uint64_t h : hp.hashes) visit(full_[h & mask], h);
    if (hp.holds && !hp.hashes.empty()) visit(prefix_[hp.hashes.back() & mask], hp.hashes.back());
  }
}

void LineScheduler::IndexLocked(LineWork& w) {
  const std::size_t mask = full_.size() - 1;
  const auto link = [](LineWork::IndexEntry& e, LineWork::IndexEntry*& head) {
    e.next = head;
    if (head) head->link = &e.next;
    e.link = &head;
    head = &e;
  };
  std::size_t at = 0;
  for (const LineWork::HashPath& hp : w.prefix_hashes_) {
    if (hp.holds && !hp.hashes.empty()) {
      LineWork::IndexEntry& whole = w.entries_[at++];
      whole.owner = &w;
      whole.hash = hp.hashes.back();
      link(whole, full_[whole.hash & mask]);
    }
    for (const std::uint64_t h : hp.hashes) {
      LineWork::IndexEntry& e = w.entries_[at++];
      e.owner = &w;
      e.hash = h;
      link(e, prefix_[h & mask]);
    }
  }
  w.indexed_ = true;
}

void LineScheduler::AddUnfinishedLocked(LineWork& w) {
  if (!w.paths_known_) return;  // compared with no line yet: counted in once it is
  if (w.wide_ || full_.empty()) {
    ++wide_unfinished_;
  } else {
    IndexLocked(w);
  }
}

void LineScheduler::KnowUnfinishedLocked(LineWork& w) {
  if (w.paths_known_) return;
  KnowPaths(w, w.state_ == LineWork::State::waiting, nullptr);
  AddUnfinishedLocked(w);
}

void LineScheduler::PushReadyLocked(LineWork& w) {
  w.next_ready_ = nullptr;
  if (ready_tail_) {
    ready_tail_->next_ready_ = &w;
  } else {
    ready_head_ = &w;
  }
  ready_tail_ = &w;
  ++ready_count_;
}

LineWork* LineScheduler::PopReadyLocked() {
  LineWork* w = ready_head_;
  if (!w) return nullptr;
  ready_head_ = w->next_ready_;
  if (!ready_head_) ready_tail_ = nullptr;
  w->next_ready_ = nullptr;
  --ready_count_;
  return w;
}

void LineScheduler::UnlinkLocked(LineWork& w) {
  if (w.indexed_) {
    for (LineWork::IndexEntry& e : w.entries_) {
      *e.link = e.next;
      if (e.next) e.next->link = e.link;
      e.next = nullptr;
      e.link = nullptr;
    }
    w.indexed_ = false;
  } else if (w.paths_known_) {
    --wide_unfinished_;  // a line whose paths are not known was never counted in
  }
  (w.prev_unfinished_ ? w.prev_unfinished_->next_unfinished_ : unfinished_head_) =
      w.next_unfinished_;
  (w.next_unfinished_ ? w.next_unfinished_->prev_unfinished_ : unfinished_tail_) =
      w.prev_unfinished_;
  w.prev_unfinished_ = w.next_unfinished_ = nullptr;
}

void LineScheduler::EndLocked(LineWork& w) {
  w.state_ = LineWork::State::done;
  ++ended_;
  // A later line still unfinished was compared with this one when it was taken, and so every
  // unfinished line's paths are known. With no line held up, none is looked for.
  if (w.next_unfinished_ && blocked_ > 0) {
    if (w.wide_ || wide_unfinished_ > 0) {
      for (LineWork* u = w.next_unfinished_; u; u = u->next_unfinished_) {
        if (u->state_ == LineWork::State::waiting && Conflict(w, *u) && --u->blockers_ == 0) {
          --blocked_;
          PushReadyLocked(*u);
        }
      }
    } else {
      // The lines this one held up that may start now, made ready in list order (linked by
      // next_ready_, which a waiting line does not use).
      LineWork* freed = nullptr;
      ForIndexedConflictsLocked(w, [&](LineWork& u) {
        if (u.index_ < w.index_ || u.state_ != LineWork::State::waiting || --u.blockers_ != 0)
          return;
        --blocked_;
        LineWork** at = &freed;
        while (*at && (*at)->index_ < u.index_) at = &(*at)->next_ready_;
        u.next_ready_ = *at;
        *at = &u;
      });
      while (LineWork* u = freed) {
        freed = u->next_ready_;
        PushReadyLocked(*u);
      }
    }
  }
  UnlinkLocked(w);
  // The run's thread is woken to report once the oldest line has ended and a good share of the
  // window has ended unreported, or nothing else is unfinished; lines that end one by one are
  // reported at its next look (kReportWithin): each wake costs the lock a turn on the run's
  // thread, and with many short lines a wake for every line kept the takers waiting on it.
  // Asked at every line's end, not only the oldest's: the oldest often ends first, and the
  // window then filled up behind it unreported until the next look, every taker idle.
  const bool report_due = !report_woken_ && At(oldest_).state_ == LineWork::State::done &&
                          (ended_ - reported_ended_ >= ReportBatch() || !unfinished_head_);
  if (report_due) report_woken_ = true;
  if (report_due || ended_ == progress_at_) changed_.notify_one();
}

bool LineScheduler::CanTakeLocked() const {
  return !stopping_ && next_ < lines_ && next_ - oldest_ < works_.size();
}

bool LineScheduler::RunThreadTakesLocked() const {
  return CanTakeLocked() && (at_work_ == 0 || oldest_ == next_);
}

std::size_t LineScheduler::ShareLocked() const {
  if (!pool_) return 1;
  std::size_t available = ready_count_;
  if (CanTakeLocked()) available += std::min(lines_ - next_, works_.size() - (next_ - oldest_));
  return std::clamp<std::size_t>(available / takers_.size(), 1, kMostShare);
}

void LineScheduler::WakeTakersLocked(bool new_lines) {
  if (!pool_ || stopping_) return;
  std::size_t wanted = new_lines && CanTakeLocked() ? takers_.size() : ready_count_;
  while (idle_ && wanted > 0) {
    Taker* t = idle_;
    idle_ = t->next_idle;
    ++at_work_;
    --wanted;
    pool_->Submit(*t);
  }
}

void LineScheduler::StartLinesLocked(std::unique_lock<std::mutex>& lock, bool once,
                                     PathsScratch* scratch) {
  LineWork* ended = nullptr;  // lines that ended on this thread, linked by next_ready_
  for (;;) {
    while (LineWork* w = ended) {
      ended = w->next_ready_;
      EndLocked(*w);
    }
    // A taker admits what it, or another thread, prepared since the lock was last held.
    if (!once) AdmitPreparedLocked();
    if (stopping_) return;
    LineWork* share = nullptr;
    LineWork** tail = &share;
    const std::size_t most = once ? 1 : ShareLocked();
    for (std::size_t n = 0; n < most;) {
      LineWork* w = PopReadyLocked();
      if (!w) {
        if (!once || !RunThreadTakesLocked()) break;
        TakeLineLocked(lock, scratch);
        if (stopping_) break;
        continue;
      }
      w->state_ = LineWork::State::running;
      *tail = w;
      tail = &w->next_ready_;
      ++n;
    }
    // A taker reserves the lines of its next share now and prepares them before it starts
    // this one: one turn of the lock a share, and the lines, once marked prepared, are
    // admitted by whichever thread holds the lock next, whatever this one's share costs.
    Batch batch;
    if (!once && CanTakeLocked()) batch = ReserveLocked(most);
    if (!share && batch.count == 0) return;
    if (!once && ready_count_ > 0) WakeTakersLocked(/*new_lines=*/false);
    lock.unlock();
    if (batch.count > 0) PrepareBatch(batch, scratch);
    bool shared = false;
    LineWork** ended_tail = &ended;
    LineWork* unstarted = nullptr;  // lines of the share a stop kept from starting
    for (LineWork* w = share; w;) {
      // Once started, a line that ends on another thread may be reported and its place
      // reused at once: nothing of it is read after its start unless it ended here.
      LineWork* const next = w->next_ready_;
      w->next_ready_ = nullptr;
      if (stop_.stop_requested()) {
        w->next_ready_ = unstarted;
        unstarted = w;
        w = next;
        continue;
      }
      t_starting = w;
      t_ended_here = false;
      shared = hooks_.Start(*w) || shared;
      t_starting = nullptr;
      if (t_ended_here) {
        *ended_tail = w;
        ended_tail = &w->next_ready_;
      }
      w = next;
    }
    lock.lock();
    while (LineWork* w = unstarted) {
      unstarted = w->next_ready_;
      w->next_ready_ = nullptr;
      w->state_ = LineWork::State::not_started;
      UnlinkLocked(*w);
      if (w->index_ == oldest_) changed_.notify_one();
    }
    if (shared) WakeTakersLocked(/*new_lines=*/true);
    if (once) {
      while (LineWork* w = ended) {
        ended = w->next_ready_;
        EndLocked(*w);
      }
      return;
    }
  }
}

void LineScheduler::Taker::Run() noexcept {
  LineScheduler& s = *scheduler;
  std::unique_lock lock(s.mutex_);
  s.StartLinesLocked(lock, /*once=*/false, scratch.get());
  next_idle = s.idle_;
  s.idle_ = this;
  if (--s.at_work_ == 0) s.changed_.notify_one();
}

void LineScheduler::Ended(LineWork& w) noexcept {
  if (&w == t_starting) {
    t_ended_here = true;  // its thread ends it with the next share it takes
    return;
  }
  std::lock_guard lock(mutex_);
  EndLocked(w);
  AdmitPreparedLocked();
  WakeTakersLocked(/*new_lines=*/false);
}

std::size_t LineHooks::Progress(std::size_t) { return SIZE_MAX; }

void LineScheduler::Run() {
  std::exception_ptr error;
  // Set when a stop comes, so that no line starts after it and the waiting run hears of it.
  const std::stop_callback on_stop(stop_, [this] {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
  });
  {
    std::unique_lock lock(mutex_);
    // Reports lines [oldest_, end) with the lock released; a report that fails ends the run.
    const auto report = [&](std::size_t end, bool taken) {
      const std::size_t from = oldest_;
      lock.unlock();
      for (std::size_t i = from; i < end && !error; ++i) {
        LineWork* w = taken ? &At(i) : nullptr;
        try {
          hooks_.Report(i, w, w && w->state_ == LineWork::State::done && !w->blank_);
        } catch (...) {
          error = std::current_exception();
        }
      }
      if (!error) {
        try {
          hooks_.ReportBatchDone();
        } catch (...) {
          error = std::current_exception();
        }
      }
      lock.lock();
      if (error) failed_ = stopping_ = true;
      if (taken)
        for (std::size_t i = from; i < end; ++i) At(i).state_ = LineWork::State::free;
      // Takers that found no place went idle: the places freed are theirs to fill.
      const bool was_full = next_ - oldest_ >= works_.size();
      oldest_ = end;
      if (!taken) next_ = admitted_ = end;
      if (was_full) WakeTakersLocked(/*new_lines=*/true);
    };
    // Tells the hooks how many lines have ended, once as many as they asked for have: true
    // when it did. A failure ends the run as a failed report does.
    const auto progress = [&] {
      if (failed_ || ended_ < progress_at_) return false;
      const std::size_t ended = ended_;
      lock.unlock();
      std::size_t next = SIZE_MAX;
      try {
        next = hooks_.Progress(ended);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) failed_ = stopping_ = true;
      progress_at_ = std::max(next, ended + 1);
      return true;
    };
    while (oldest_ < lines_ || at_work_ > 0) {
      if (stopping_ && ready_head_) {
        // Lines that may start but have not are not started now: the report says so.
        ready_head_ = ready_tail_ = nullptr;
        ready_count_ = 0;
      }
      if (oldest_ == lines_) {
        changed_.wait(lock);  // takers still going idle
        continue;
      }
      // Lines prepared by a taker that is now at its share, when no other thread was there
      // to admit them.
      AdmitPreparedLocked();
      if (oldest_ == next_) {
        if (failed_) {
          next_ = admitted_ = oldest_ = lines_;
        } else if (stopping_) {
          // Never taken into the window.
          report(std::min(lines_, oldest_ + kReportChunk), /*taken=*/false);
        } else {
          StartLinesLocked(lock, /*once=*/true,
                           run_scratch_.get());  // takes the line and starts it here
        }
        continue;
      }
      // The lines from the oldest on that have ended, reported kReportChunk at a time.
      std::size_t end = oldest_;
      for (; end < next_ && end - oldest_ < kReportChunk; ++end) {
        LineWork& w = At(end);
        if (w.state_ == LineWork::State::waiting && stopping_) {
          w.state_ = LineWork::State::not_started;
          if (w.blockers_ > 0) --blocked_;
          UnlinkLocked(w);
        }
        if (w.state_ != LineWork::State::done && w.state_ != LineWork::State::not_started) break;
        reported_ended_ += w.state_ == LineWork::State::done && !w.blank_;
      }
      if (end > oldest_) {
        report(end, /*taken=*/true);
        progress();
        continue;
      }
      if (progress()) continue;
      // The oldest line has not ended: it runs on the pool, and what else may start is the
      // takers' to start, so that this thread, free, reports as soon as it is woken (EndLocked)
      // or kReportWithin has passed.
      if (!stopping_ && (ready_head_ || CanTakeLocked())) WakeTakersLocked(/*new_lines=*/true);
      report_woken_ = false;
      changed_.wait_for(lock, kReportWithin);
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace folderpurge
