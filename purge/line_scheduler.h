// The order of a purge run's lines: several lines in flight at once on the run's pool, none
// beside an earlier line it could touch the same entries as, and every line reported in list
// order on the run's own thread, so that a run looks, but for its time, like one done a line
// at a time.
//
// Lines are taken in list order into a window of places ahead of the oldest line not yet
// reported; a line reported frees its place for the next. Two lines conflict when what they
// open overlaps: one's folder is the other's, lies inside it or holds it. Names prove it
// cheaply (one line's path, its components after confinement compared as the platform
// compares names, is a prefix of the other's), but only the folders themselves can prove
// there is none, as a file system may give one folder several names (case folded, an 8.3
// short name, another normalization): so each line's way is also known by the identities of
// the folders on it, as opened by handle from the base, and two ways one of which is a
// prefix of the other conflict. A line starts only once every earlier line it conflicts with
// has ended. Threads of the pool take lines as they take sub-folders: a task in the pool's
// queue that takes one line after another while any may start.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "purge/fs.h"
#include "purge/worker_pool.h"

namespace folderpurge {

class LineScheduler;

// One place of the window, holding one line at a time. The run keeps its line's work in a
// class derived from it.
class LineWork {
 public:
  virtual ~LineWork() = default;

  // The components of one reading of the line, each in fs::FoldName's form; a line read
  // two ways gives both. A line with none touches nothing (blank, or rejected before anything
  // is opened) and conflicts with no line. Found when the line is taken (LineHooks::FindPaths),
  // if it may run beside others, or once it does: a line taken while no other is unfinished,
  // and ended before the next is taken, needs none.
  std::vector<std::vector<std::string>> paths;
  // The line's way by identity, one a reading: the folders it opens from the base down, each
  // as opened by handle through the one before. `whole` when the line's own entry is among
  // them (the way reaches it): then the line may touch what lies inside the last, where a way
  // cut short by a missing folder, or one ending at a file or a refusal, touches nothing the
  // walk of another line could reach, and only lies inside (a way that is whole and a prefix
  // of it conflicts). Set with `paths`; none when a line has no way to open.
  struct Way {
    std::vector<fs::FolderId> ids;
    bool whole = false;
  };
  std::vector<Way> ways;
  // The line's paths are not known (no memory to make them): it conflicts with every line.
  bool conflicts_with_all = false;

  std::size_t Index() const { return index_; }

 private:
  friend class LineScheduler;
  enum class State { free, preparing, waiting, running, done, not_started };
  std::size_t index_ = 0;
  State state_ = State::free;
  // A line preparing is ready to be admitted: set by the thread that prepared it, without the
  // lock, so that whichever thread next holds the lock admits it.
  std::atomic<bool> prepared_{false};
  bool paths_known_ = false;
  bool blank_ = false;
  // For each of `paths`, then each of `ways`, a hash of each of its prefixes (the first k
  // components): two paths whose shorter one's hash differs from the longer's at that length
  // cannot be prefixes of each other, so most pairs are told apart by one compare. `holds`
  // for a path that conflicts with those it is a prefix of: every path of names, and a way
  // that is whole.
  struct HashPath {
    std::vector<std::uint64_t> hashes;
    bool holds = true;
  };
  std::vector<HashPath> prefix_hashes_;
  // The line's place in the scheduler's index of unfinished lines: per path, one entry under
  // the hash of the whole path (a path that holds), then one under the hash of each of its
  // prefixes.
  struct IndexEntry {
    LineWork* owner = nullptr;
    std::uint64_t hash = 0;
    IndexEntry* next = nullptr;
    IndexEntry** link = nullptr;  // what points to this entry
  };
  std::vector<IndexEntry> entries_;
  bool wide_ = false;       // conflicts with every line: conflicts_with_all, or an empty path
  bool indexed_ = false;    // its entries are in the index
  std::uint64_t seen_ = 0;  // the last lookup of the index that met it
  unsigned blockers_ = 0;   // earlier lines it conflicts with that have not ended
  LineWork* next_ready_ = nullptr;       // the ready lines, or a thread's share of them
  LineWork* prev_unfinished_ = nullptr;  // the lines waiting or running, in list order
  LineWork* next_unfinished_ = nullptr;
};

// What one thread keeps while it finds the paths of a batch of lines, one after the other, for
// the next line of the batch (the run: the folders on the way to the last line, which the next
// mostly shares). Cleared when the batch is done.
class PathsScratch {
 public:
  virtual ~PathsScratch() = default;
  virtual void Clear() noexcept = 0;
};

// What the run does with its lines, called by the scheduler.
class LineHooks {
 public:
  // A place of the window (all are made before the first line is taken).
  virtual std::unique_ptr<LineWork> NewWork() = 0;
  // Takes line `index` into `work`: false for a line with nothing to run (a blank one).
  // Called without the scheduler's lock, on any thread, several lines at once; it must not
  // throw.
  virtual bool Take(std::size_t index, LineWork& work) noexcept = 0;
  // Sets the paths and ways of the line in `work`, once taken. Called as Take is, or under
  // the scheduler's lock for a line taken alone that a later line is to be compared with; an
  // exception leaves the line conflicting with every line. `before_start`: the line has not
  // started (what the hooks note for its start may be written); false for a line taken
  // alone that is already at work.
  // `scratch`: what the thread finding them keeps from one line of a batch to the next (made
  // by NewScratch, one a thread, cleared after each batch), or null.
  virtual void FindPaths(LineWork& work, bool before_start, PathsScratch* scratch) = 0;
  // A thread's scratch for FindPaths; null (or an exception) for none.
  virtual std::unique_ptr<PathsScratch> NewScratch() { return nullptr; }
  // Runs the line on a pool thread or the run's own. When the line has ended, now or later
  // on another thread, its work calls LineScheduler::Ended as its last act. True when the
  // line had work worth sharing (a tree to walk): then the pool's threads are woken to take
  // more lines, where a line that costs a look or two (a missing folder) is cheaper done on
  // the run's thread than handed over.
  virtual bool Start(LineWork& work) noexcept = 0;
  // On the run's thread, in list order, once for every line of the list: `work` is null for a
  // line never taken into the window (a stop came first), `started` false for a line the
  // stop kept from starting or a blank one (work says which).
  virtual void Report(std::size_t index, LineWork* work, bool started) = 0;
  // On the run's thread, after each batch of Report calls (lines that ended close together, 64
  // at most), before it turns to anything else: what the hooks gather of the reports
  // to hand on at once is handed on here. An exception ends the run as one from Report does.
  virtual void ReportBatchDone() {}
  // On the run's thread, once the non-blank lines that have ended (in any order; a line never
  // started does not count) are as many as the last call returned (1 before the first call):
  // `ended` is their count now. Returns the count at which to be called next (SIZE_MAX for
  // never), so that the run's thread is woken only when the hooks have something to do.
  virtual std::size_t Progress(std::size_t ended);

 protected:
  ~LineHooks() = default;
};

class LineScheduler {
 public:
  // `lines` lines of the list; `pool` null for one line at a time on the caller's thread.
  // `window`: lines ahead of the oldest one not yet reported, at least 1.
  LineScheduler(LineHooks& hooks, std::size_t lines, WorkerPool* pool, std::size_t window,
                std::stop_token stop);
  LineScheduler(const LineScheduler&) = delete;
  LineScheduler& operator=(const LineScheduler&) = delete;

  // Runs every line and reports each in list order, on the calling thread; returns when
  // every line is reported and nothing of the run is at work. A stop lets the lines in flight
  // end and reports the others as not started. An exception from Report ends the run in the
  // same way, and is thrown again once nothing is at work.
  void Run();

  // The line in `work` has ended (from any thread; nothing may touch `work` afterwards).
  void Ended(LineWork& work) noexcept;

 private:
  struct Taker final : PoolTask {
    void Run() noexcept override;
    LineScheduler* scheduler = nullptr;
    Taker* next_idle = nullptr;
    std::unique_ptr<PathsScratch> scratch;
  };

  template <class Path>
  static bool PathsConflict(const Path& a, const LineWork::HashPath& a_hashes, const Path& b,
                            const LineWork::HashPath& b_hashes);
  static bool Conflict(const LineWork& a, const LineWork& b);
  // Calls `found` once for every indexed line that conflicts with `w` (in no set order).
  template <class Found>
  void ForIndexedConflictsLocked(const LineWork& w, Found found);
  void IndexLocked(LineWork& w);
  // Counts an unfinished line whose paths are known in, as wide or indexed; once its paths
  // become known (KnowUnfinishedLocked), if they were not.
  void AddUnfinishedLocked(LineWork& w);
  void KnowUnfinishedLocked(LineWork& w);
  LineWork& At(std::size_t index) { return *works_[index % works_.size()]; }
  // Lines reserved in the window by one thread, to prepare without the lock.
  struct Batch {
    std::size_t first = 0;
    std::size_t count = 0;
    bool alone = false;  // the first is taken while no other line is unfinished or being taken
  };
  // Reserves up to `most` lines (at least one, if there is room).
  Batch ReserveLocked(std::size_t most);
  // Prepares the batch's lines, without the lock, and marks them prepared: from then on the
  // thread touches them no more.
  void PrepareBatch(const Batch& batch, PathsScratch* scratch);
  // Admits every prepared line it can, in list order; true when it admitted any.
  bool AdmitPreparedLocked();
  // The run's own thread takes one line into the window (takers reserve theirs a share ahead):
  // reserves it, prepares it, with the lock released unless it is taken alone, and admits every
  // prepared line it can in list order.
  void TakeLineLocked(std::unique_lock<std::mutex>& lock, PathsScratch* scratch);
  // Takes line `index` into `w` and finds its paths, unless `alone` (taken while no other
  // line is unfinished or being taken): on the thread that reserved it, without the lock.
  void Prepare(LineWork& w, std::size_t index, bool alone, PathsScratch* scratch);
  // Compares a prepared line with the unfinished ones before it, and makes it ready if none
  // conflicts.
  void AdmitLocked(LineWork& w);
  void KnowPaths(LineWork& work, bool before_start, PathsScratch* scratch);
  void PushReadyLocked(LineWork& work);
  LineWork* PopReadyLocked();
  void UnlinkLocked(LineWork& work);
  void EndLocked(LineWork& work);
  bool CanTakeLocked() const;
  // Lines ended and not yet reported at which the run's thread is woken to report, once the
  // oldest has ended.
  std::size_t ReportBatch() const { return std::max<std::size_t>(1, works_.size() / 4); }
  // Whether the run's own thread may take lines into the window: only while no taker is at
  // work, or none is unreported. Takers at work take every line there is room for; the run's
  // thread taking one too would hold up the reports (and so the window) while it prepares and
  // runs it, and split the batches into lines of one.
  bool RunThreadTakesLocked() const;
  std::size_t ShareLocked() const;
  // Wakes idle takers: one for each line that may start, and with `new_lines` all of them
  // while lines may be taken into the window.
  void WakeTakersLocked(bool new_lines);
  // Takes a share of the lines that may start and starts them on this thread, in list order,
  // again and again while any may start (once, with `once`). A line that ended on this thread
  // is ended under the same lock as the next share is taken: few lines cost few locks.
  void StartLinesLocked(std::unique_lock<std::mutex>& lock, bool once, PathsScratch* scratch);

  LineHooks& hooks_;
  const std::size_t lines_;
  WorkerPool* const pool_;
  std::stop_token stop_;
  std::vector<std::unique_ptr<LineWork>> works_;
  std::vector<Taker> takers_;
  std::unique_ptr<PathsScratch> run_scratch_;  // the run's own thread's

  std::mutex mutex_;
  std::condition_variable changed_;  // a line ended, a taker went idle, or a stop came
  std::size_t oldest_ = 0;           // the oldest line not yet reported
  std::size_t next_ = 0;             // the next line to take into the window
  std::size_t admitted_ = 0;         // the next line to admit: those up to next_ are preparing
  LineWork* ready_head_ = nullptr;   // lines that may start, in the order they became so
  LineWork* ready_tail_ = nullptr;
  std::size_t ready_count_ = 0;
  LineWork* unfinished_head_ = nullptr;
  LineWork* unfinished_tail_ = nullptr;
  // The unfinished lines with known paths that conflict with some but not all lines, found by
  // hash instead of by comparing with each: `full_` holds the whole-path entry of every path
  // that holds, `prefix_` every path's prefixes' (itself included); a line conflicts with `w`
  // when a whole path of it is a prefix of w's (found in full_ under a prefix of w's) or a
  // path of w that holds is a prefix of it (found in prefix_ under w's whole path). Other
  // unfinished lines are compared one by one.
  std::vector<LineWork::IndexEntry*> full_;
  std::vector<LineWork::IndexEntry*> prefix_;
  std::size_t wide_unfinished_ = 0;  // unfinished lines that conflict with every line
  std::size_t blocked_ = 0;          // lines waiting for an earlier one to end
  std::uint64_t lookup_ = 0;         // lookups of the index so far
  Taker* idle_ = nullptr;            // takers not in the pool's queue nor at work
  std::size_t at_work_ = 0;          // takers in the queue or at work
  std::size_t ended_ = 0;            // non-blank lines that have ended
  std::size_t reported_ended_ = 0;   // of them, those reported
  std::size_t progress_at_ = 1;      // the count of ended lines at which Progress is due
  bool report_woken_ = false;        // the run's thread was woken to report since it last waited
  bool stopping_ = false;            // no more lines start
  bool failed_ = false;              // a report failed: no more lines start, none is reported
};

}  // namespace folderpurge
