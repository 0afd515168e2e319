// One thread's walk of a tree: the Walker's stack, its claims of other threads' sub-folders,
// its jumps to newer work, the eviction of its shallowest handles and their reopening through
// "..", and the removal of each finished folder through its parent. What becomes of each entry
// is decided in one place, Walker::Handle, in remove_tree.cpp.
#include "purge/walker.h"

#include <cassert>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "purge/errors.h"
#include "purge/worker_pool.h"

namespace folderpurge::walk {

void Walker::Walk(Node* n) noexcept {
  Push(n);
  while (top_) {
    Node& top = *top_;
    if (!top.listed) {
      List(top);
      continue;
    }
    // Newer work elsewhere goes first, as long as this thread can hold its place here.
    if (nest_ < kMaxNest && tree_.pool && tree_.HasSpareNewerThan(top.seq) && Jump()) continue;
    const std::string* name = Claim(top, /*owner=*/true);
    if (!name) {
      Pop();
      continue;
    }
    if (Node* child = Handle(top, *name, fs::Kind::directory, /*listing=*/false)) {
      Push(child);
    } else {
      top.pending.fetch_sub(1, std::memory_order_acq_rel);  // the owner's part stays
    }
  }
}

bool Walker::TakeNewest() noexcept {
  for (;;) {
    Node* const p = tree_.NewestSpare();
    if (!p) return false;
    Node* const child = TakeOne(*p);
    Release(p);  // a child node holds p
    if (child) {
      Walk(child);
      return true;
    }
  }
}

// A jump's nested walker starts with handles this walker holds and has not opened, or else
// with new ones if free (never waiting for them, which could wait for this very walker); it
// hands back all it holds when it ends.
bool Walker::Jump() noexcept {
  Walker inner(tree_, nest_ + 1);
  if (held_ - open_ >= FolderBudget::kStart) {
    held_ -= FolderBudget::kStart;
    inner.held_ = FolderBudget::kStart;
  } else if (!inner.TryStart()) {
    return false;
  }
  const bool took = inner.TakeNewest();
  // What it took beyond its start goes back to the run, for other threads to start with.
  if (inner.held_ > FolderBudget::kStart) tree_.budget.Give(inner.held_ - FolderBudget::kStart);
  held_ += FolderBudget::kStart;
  inner.held_ = 0;
  return took;
}

// Claims and opens a sub-folder of `p`, a node another thread may own: its node, or null.
// The open goes through p's handle without p's lock, so that others may claim meanwhile.
Node* Walker::TakeOne(Node& p) noexcept {
  std::string name;
  {
    std::lock_guard lock(p.mutex);
    if (!p.folder.IsOpen()) return nullptr;  // its owner closed it: the rest is the owner's
    const std::string* claimed = Claim(p, /*owner=*/false);
    if (!claimed) return nullptr;
    try {
      name = *claimed;  // the owner may still be adding names to the list
    } catch (...) {
      tree_.uncounted.store(true, std::memory_order_relaxed);
      Refuse(p, *claimed, make_error_code(PurgeErrc::internal_error));
      p.pending.fetch_sub(1, std::memory_order_acq_rel);  // p is open: never its last part
      return nullptr;
    }
    p.users.fetch_add(1, std::memory_order_relaxed);
  }
  Node* const child = Handle(p, name, fs::Kind::directory, /*listing=*/false);
  // Without a node the claim is over; p's owner part is still pending (p is open, as
  // this thread used it), so this is never the last thing p waited for.
  if (!child) p.pending.fetch_sub(1, std::memory_order_acq_rel);
  p.users.fetch_sub(1, std::memory_order_release);
  return child;
}

// n's lock, once no other thread uses its handle.
std::unique_lock<std::mutex> Walker::LockUnused(Node& n) noexcept {
  std::unique_lock lock(n.mutex);
  while (n.users.load(std::memory_order_acquire) != 0) {
    lock.unlock();
    std::this_thread::yield();  // an open takes microseconds
    lock.lock();
  }
  return lock;
}

// Reads `n`'s listing whole: files go, sub-folders are kept for a claim.
void Walker::List(Node& n) noexcept {
  n.listed = true;
  try {
    for (;;) {
      std::error_code ec;
      if (!n.folder.ReadEntry(entry_, ec)) {
        n.listing_error = ec;
        if (ec) tree_.uncounted.store(true, std::memory_order_relaxed);
        break;
      }
      Handle(n, entry_.name, entry_.kind, /*listing=*/true);
      if (tree_.stopped.load(std::memory_order_relaxed)) {
        tree_.uncounted.store(true, std::memory_order_relaxed);  // the rest stays unread
        break;
      }
    }
  } catch (...) {
    // The rest of the listing stays unread, and with it this folder.
    n.listing_error = make_error_code(PurgeErrc::internal_error);
    tree_.uncounted.store(true, std::memory_order_relaxed);
    Refuse(n, {}, n.listing_error);
  }
  if (tree_.stopped.load(std::memory_order_relaxed)) n.something_left.store(true);
}

// The next sub-folder of `n` for this thread, counted as pending in `n`; null if none is
// left. Others than the owner call it with `n`'s lock held.
const std::string* Walker::Claim(Node& n, bool owner) noexcept {
  std::unique_lock<std::mutex> lock;
  if (owner) lock = std::unique_lock(n.mutex);
  if (n.claimed == n.subfolders.size()) return nullptr;
  const std::string* name = &n.subfolders[n.claimed++];
  n.pending.fetch_add(1, std::memory_order_relaxed);
  Offer(n, 1);
  return name;
}

// Lists `n` as spare work when it has at least `spare` sub-folders nobody took, and wakes
// an idle thread to take some; takes it off the list once all are taken. Called with
// `n`'s lock held.
void Walker::Offer(Node& n, std::size_t spare) noexcept {
  WorkerPool* const pool = tree_.pool;
  if (!pool) return;
  if (n.subfolders.size() - n.claimed < spare) {
    if (n.claimed == n.subfolders.size()) tree_.UnlistSpare(n);
    return;
  }
  tree_.ListSpare(n);
  if (n.queued || !pool->HasRoom()) return;
  n.queued = true;
  n.refs.fetch_add(1, std::memory_order_relaxed);
  pool->Submit(n);
}

// An entry of `where` stays. No reason for one a stop left.
void Walker::Refuse(Node& where, std::string_view name, const std::error_code& ec) noexcept {
  where.something_left.store(true, std::memory_order_relaxed);
  tree_.left.fetch_add(1, std::memory_order_relaxed);
  if (ec) tree_.Record(ec, &where, name);
}

// Makes sure one more handle may be opened: from the budget if it has one free, else by
// closing this walker's shallowest open folder.
void Walker::MakeRoom() noexcept {
  if (open_ < held_) return;
  if (tree_.budget.TryTake()) {
    ++held_;
    return;
  }
  Evict();
}

// Closes the shallowest open folder of the stack but the top one. Its sub-folders not yet
// taken wait for this walker to come back up and reopen it.
bool Walker::Evict() noexcept {
  Node* const n = first_open_;
  if (!n || n == top_) return false;
  {
    const auto lock = LockUnused(*n);
    tree_.UnlistSpare(*n);  // what it has to spare waits for this walker to come back
    n->folder.Close();
  }
  --open_;
  first_open_ = n->above;
  return true;
}

void Walker::Push(Node* n) noexcept {
  n->below = top_;
  n->above = nullptr;
  if (top_) top_->above = n;
  top_ = n;
  if (!first_open_) first_open_ = n;
}

// The top node's listing is read and all its sub-folders are taken.
void Walker::Pop() noexcept {
  Node* const n = top_;
  Node* const below = n->below;
  top_ = below;
  if (below) below->above = nullptr;
  fs::Folder own;
  {
    const auto lock = LockUnused(*n);
    // Every sub-folder is claimed, so the last claim (or the eviction before a failed
    // reopening) has already taken n off the spare list.
    assert(!n->in_spare);
    own = std::move(n->folder);  // from now on others reach n only through ".."
  }
  if (first_open_ == n || !first_open_) {  // `below` is closed
    first_open_ = nullptr;
    if (below) Reopen(*below, own);
  }
  if (n->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Complete(n, std::move(own));
  } else {
    Close(own);  // claimed sub-folders are still at work; the last of them finishes n
  }
  Release(n);
}

// Back up at `n`, closed while deep: reopened through the child's "..", if it is still the
// folder that was left. If not (the tree was moved meanwhile), what `n` has not handed out
// stays, rather than be looked for in the wrong place.
void Walker::Reopen(Node& n, const fs::Folder& child) noexcept {
  std::error_code ec;
  fs::Folder folder = ReopenParent(child, n.id, ec);
  std::lock_guard lock(n.mutex);
  if (!ec) {
    n.folder = std::move(folder);
    first_open_ = &n;
    return;
  }
  const std::size_t rest = n.subfolders.size() - n.claimed;
  n.claimed = n.subfolders.size();
  n.something_left.store(true);
  tree_.left.fetch_add(rest, std::memory_order_relaxed);
  if (rest) tree_.uncounted.store(true, std::memory_order_relaxed);
  tree_.Record(ec, &n, {});
}

// The parent of `folder`, reopened through "..", if it is still the folder `want`;
// otherwise nothing, and the reason in `ec`. A folder itself closed has no way back up.
fs::Folder Walker::ReopenParent(const fs::Folder& folder, const fs::FolderId& want,
                                std::error_code& ec) noexcept {
  fs::Folder parent;
  ec = make_error_code(PurgeErrc::moved_during_removal);
  if (!folder.IsOpen()) return parent;
  try {
    parent = Open([&](std::error_code& e) { return folder.OpenParent(e); }, ec);
  } catch (...) {
    ec = make_error_code(PurgeErrc::internal_error);
    return parent;
  }
  if (ec) return parent;
  ++open_;
  fs::FolderId id;
  if (!ec) id = parent.Id(ec);
  if (!ec && !(id == want)) ec = make_error_code(PurgeErrc::moved_during_removal);
  if (ec) Close(parent);
  return parent;
}

void Walker::Close(fs::Folder& f) noexcept {
  if (!f.IsOpen()) return;
  f.Close();
  --open_;
}

// Removes the finished node `n` (nothing beneath it pending) through its parent, then
// finishes the parent too if `n` was the last thing it waited for, and so on up. `own` is
// n's handle if still held. The caller holds a reference to `n`, and so to all above it.
void Walker::Complete(Node* n, fs::Folder own) noexcept {
  for (;;) {
    Node* const p = n->parent;
    bool kept = n->something_left.load(std::memory_order_acquire);
    if (!kept && tree_.StopRequested()) {
      kept = true;  // emptied, but a stop removes nothing more
    }
    std::error_code ec;
    fs::Folder reopened;
    bool last = false;
    if (!p) {
      if (!kept) ec = RemoveNamed(own, n->name);
      // Moved away, the folder is where this line no longer reaches, and where other lines
      // beside it, or the program that moved it, may go on: what the walk left there is no
      // count of what stays.
      if (ec == PurgeErrc::moved_away) tree_.uncounted.store(true, std::memory_order_relaxed);
      Close(own);
      Count(n, kept, ec);
      tree_.root_gone.store(!kept && (!ec || IsNotFound(ec)), std::memory_order_release);
      Close(reopened);
      return;
    }
    {
      std::unique_lock lock(p->mutex);
      if (p->folder.IsOpen()) {
        // p's owner is not done with it, so this is not the last thing p waits for. Its
        // handle is used without its lock, so that siblings finishing now do not queue.
        p->users.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        Close(own);
        if (!kept) ec = RemoveFolder(p->folder, n->name);
        Count(n, kept, ec);
        p->pending.fetch_sub(1, std::memory_order_acq_rel);
        p->users.fetch_sub(1, std::memory_order_release);
        return;
      }
    }
    const bool had_handle = own.IsOpen();
    reopened = ReopenParent(own, p->id, ec);
    Close(own);
    if (ec) {
      // Without a handle of its own, n is one whose reopening failed on the way up, and
      // that failure is its reason already.
      if (had_handle) tree_.Record(ec, n, {});
      kept = true;
      ec.clear();
    }
    if (!kept) ec = RemoveFolder(reopened, n->name);
    Count(n, kept, ec);
    last = p->pending.fetch_sub(1, std::memory_order_acq_rel) == 1;
    if (!last) {
      Close(reopened);
      return;
    }
    // That was the last thing p waited for: finish it here, through the handle just
    // reopened.
    n = p;
    own = std::move(reopened);
  }
}

// Removes the named folder, whose handle `own` holds, through the caller's parent, and
// closes `own`: with the handle, a name found gone is told apart from a folder moved away
// (PurgeErrc::moved_away), which is not gone.
std::error_code Walker::RemoveNamed(fs::Folder& own, const std::string& name) noexcept {
  try {
    const fs::Folder& parent = tree_.top_parent;
    if (!tree_.options.dry_run) {
      const bool held = own.IsOpen();
      const std::error_code ec = parent.RemoveHeldFolder(name, own);
      if (held) --open_;
      return ec;
    }
    std::error_code ec = parent.CheckRemove(name, fs::Kind::directory);
    if (IsNotFound(ec) && own.IsOpen() && !own.Unlinked())
      ec = make_error_code(PurgeErrc::moved_away);
    return ec;
  } catch (...) {
    return make_error_code(PurgeErrc::internal_error);
  }
}

std::error_code Walker::RemoveFolder(const fs::Folder& parent, const std::string& name) noexcept {
  try {
    return tree_.options.dry_run ? parent.CheckRemove(name, fs::Kind::directory)
                                 : parent.RemoveFolder(name);
  } catch (...) {
    return make_error_code(PurgeErrc::internal_error);
  }
}

// Counts `n` as removed or kept (kept as well when its removal `ec` failed), and a kept
// one in its parent, before the parent may finish.
void Walker::Count(Node* n, bool kept, const std::error_code& ec) noexcept {
  if (!kept && ec && !IsNotFound(ec)) {
    kept = true;
    // Nothing beneath was refused, yet it stays: say why (a listing error, an entry that
    // appeared meanwhile).
    tree_.Record(n->listing_error ? n->listing_error : ec, n, {});
  }
  if (kept) {
    tree_.left.fetch_add(1, std::memory_order_relaxed);
    if (n->parent) n->parent->something_left.store(true, std::memory_order_release);
  } else if (!ec) {
    tree_.Removed();  // a folder found already gone is not counted
    freed_ += n->id.allocated;
  }
}

void Node::Run() noexcept {
  {
    std::lock_guard lock(mutex);
    queued = false;
  }
  {
    // Without handles free, this thread is not needed: every node's owner takes what is
    // left of it, and the handles come free only as the others go on.
    Walker walker(tree);
    if (walker.TryStart()) {
      while (walker.TakeNewest()) {
      }
    }
  }
  Release(this);
}

}  // namespace folderpurge::walk
