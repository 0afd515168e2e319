// The removal walk: post-order, by folder handle, on as many threads as the pool has.
//
// Every folder is a node. Its listing is read whole by the thread that opened it (its owner):
// files go at once, sub-folders are kept by name. Any thread may then take a sub-folder of
// any node still open (a claim), open it through the node's handle and walk it. A node with
// sub-folders to spare is listed as such, newest first, and an idle thread is woken for it;
// every thread takes its next sub-folder from the newest listed node, leaving its own older
// ones for a while if need be, so that all of them work in the part of the tree opened last
// (one depth-first order, shared). Each node counts what is pending beneath it (its owner's
// part and each claimed sub-folder); whoever finishes the last of them removes the node
// through its parent, so a folder goes only after everything beneath it, whatever the
// threads did.
//
// Handles: every thread keeps its own stack of nodes, depth first, open from the deepest up
// as far as the run's handle budget allows; shallower ones are closed and reopened through
// fs::Folder::OpenParent ("..", on Linux), checked to be the very folder that was left. Other
// threads use a node's handle only under its lock, and only its owner closes it, under the
// same lock.
//
// Failures: a node is built whole before it is counted or published, counting and handing
// over cannot fail, and every step that can (memory, a system call) is contained where it
// happens: the entry concerned stays and is counted, its folders stay, and the walk goes on
// and ends. The named folder is `gone` only if its own removal succeeded.
#include "purge/remove_tree.h"

#include <cassert>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "purge/errors.h"
#include "purge/worker_pool.h"

namespace folderpurge {
namespace {

bool IsLinkOrNotFolder(const std::error_code& ec) {
  return ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory;
}

bool IsOutOfHandles(const std::error_code& ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

class Tree;

struct Node final : PoolTask {
  Node(Tree& tree, Node* parent, std::string name, const fs::FolderId& id, fs::Folder folder,
       std::uint64_t seq = 0)
      : tree(tree),
        parent(parent),
        name(std::move(name)),
        id(id),
        seq(seq),
        folder(std::move(folder)) {}

  void Run() noexcept override;  // a pool thread, woken for this node, takes the newest work

  Tree& tree;
  Node* const parent;  // null for the named folder, whose parent is the caller's
  const std::string name;
  const fs::FolderId id;
  const std::uint64_t seq;  // the order it was opened in: a larger one was opened later

  // The owner's stack entry, the queue's entry, the list of spare work's entry, and one for
  // each child node.
  std::atomic<int> refs{1};
  // The owner's part (listing and claims) and every claimed sub-folder not yet finished.
  std::atomic<int> pending{1};
  std::atomic<bool> something_left{false};

  std::mutex mutex;
  // Guarded by `mutex` (the owner may use `folder` without it, as only the owner closes it).
  fs::Folder folder;
  // Threads using `folder` without the lock (opening a claimed sub-folder through it): begun
  // under the lock while it is open; the owner closes it only when there are none.
  std::atomic<int> users{0};
  std::vector<std::string> subfolders;  // sub-folders found by the listing, by name
  std::size_t claimed = 0;              // how many of them some thread took
  bool queued = false;
  // In the tree's list of spare work: then it is open and has sub-folders nobody took.
  bool in_spare = false;
  Node* spare_newer = nullptr;  // guarded by the tree's spare_mutex
  Node* spare_older = nullptr;

  // The owner's alone.
  bool listed = false;
  std::error_code listing_error;
  Node* below = nullptr;  // the owner's stack
  Node* above = nullptr;
};

// What one walk shares among the threads walking it. It ends when its last node is freed and
// the thread that began it is done: then its completion is told the result, and a tree made
// on the heap frees itself.
class Tree {
 public:
  Tree(const fs::Folder& top_parent, const RemoveOptions& options, std::uint64_t device,
       TreeCompletion& completion, bool on_heap)
      : top_parent(top_parent),
        options(options),
        budget(Budget(options, own_budget)),
        pool(options.pool && options.pool->Jobs() > 1 ? options.pool : nullptr),
        device(device),
        completion(completion),
        on_heap(on_heap) {}

  const fs::Folder& top_parent;
  const RemoveOptions& options;
  std::optional<FolderBudget> own_budget;  // when the options give none
  FolderBudget& budget;
  WorkerPool* const pool;
  const std::uint64_t device;  // the named folder's parent's: a folder on another is not entered
  TreeCompletion& completion;
  const bool on_heap;
  std::atomic<std::uint64_t> removed{0};
  std::atomic<std::uint64_t> left{0};
  std::atomic<bool> stopped{false};
  std::atomic<bool> uncounted{false};  // something stays that was never looked into
  std::atomic<bool> root_gone{false};
  // The parts of the walk not yet over: the nodes (until the named folder's is freed) and
  // the thread that began it.
  std::atomic<int> live{2};

  std::atomic<std::uint64_t> opened{1};  // the next node's seq

  // The nodes with sub-folders nobody took, newest first, each holding a reference: every
  // thread, the owner of an older node included, takes its next sub-folder from the newest,
  // one depth-first order shared by all. So the threads work side by side in the part of the
  // tree opened last, not each in a part of its own: a folder's entries were mostly written
  // together, and on a disk that discards what it frees, blocks freed close together cost
  // far less than blocks freed all over it.
  std::mutex spare_mutex;
  Node* spare_newest = nullptr;
  std::atomic<std::uint64_t> spare_newest_seq{0};  // its seq, 0 when none: read without the lock

  std::mutex reason_mutex;
  bool has_reason = false;
  std::error_code reason;
  std::string reason_path;

  bool StopRequested() {
    if (!options.stop.stop_requested()) return false;
    stopped.store(true, std::memory_order_relaxed);
    return true;
  }

  void Removed() noexcept {
    removed.fetch_add(1, std::memory_order_relaxed);
    if (options.removed_counter) options.removed_counter->fetch_add(1, std::memory_order_relaxed);
  }

  // Keeps the refusal whose path sorts first, so the reason does not depend on which entry
  // or thread came first. With no memory for the path, the refusal is kept without one.
  void Record(const std::error_code& ec, const Node* where, std::string_view entry) noexcept {
    std::string path;
    try {
      std::size_t size = entry.size();
      for (const Node* n = where; n; n = n->parent) size += n->name.size() + 1;
      path.resize(size);
      std::size_t at = size;
      if (!entry.empty()) {
        at -= entry.size();
        path.replace(at, entry.size(), entry);
      }
      for (const Node* n = where; n; n = n->parent) {
        if (at != size) path[--at] = '/';
        at -= n->name.size();
        path.replace(at, n->name.size(), n->name);
      }
      path.erase(0, at);
    } catch (...) {
      path.clear();
    }
    std::lock_guard lock(reason_mutex);
    if (has_reason && reason_path <= path) return;
    has_reason = true;
    reason = ec;
    reason_path.swap(path);
  }

  // One part of the walk is over; after the last, the result goes to the completion, and
  // nothing here is touched again.
  void Leave() noexcept {
    if (live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const TreeResult result = Result();
    TreeCompletion& told = completion;
    if (on_heap) delete this;
    told.TreeDone(result);
  }

  TreeResult Result() const noexcept;

  // Lists `n` (its lock held) as newest, if not listed yet.
  void ListSpare(Node& n) noexcept {
    if (n.in_spare) return;
    n.in_spare = true;
    n.refs.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(spare_mutex);
    n.spare_newer = nullptr;
    n.spare_older = spare_newest;
    if (spare_newest) spare_newest->spare_newer = &n;
    spare_newest = &n;
    spare_newest_seq.store(n.seq, std::memory_order_relaxed);
  }

  // Takes `n` (its lock held, by a thread with a reference of its own) off the list.
  void UnlistSpare(Node& n) noexcept {
    if (!n.in_spare) return;
    n.in_spare = false;
    {
      std::lock_guard lock(spare_mutex);
      Unlink(n);
    }
    n.refs.fetch_sub(1, std::memory_order_relaxed);  // never the last: the caller holds one
  }

  // The newest listed node, with a reference for the caller; null if none. It may be off
  // the list by the time the caller has its lock.
  Node* NewestSpare() noexcept {
    std::lock_guard lock(spare_mutex);
    Node* const n = spare_newest;
    if (n) n->refs.fetch_add(1, std::memory_order_relaxed);
    return n;
  }

  // A hint: the answer may be out of date by the time it is acted on.
  bool HasSpareNewerThan(std::uint64_t seq) const noexcept {
    return spare_newest_seq.load(std::memory_order_relaxed) > seq;
  }

 private:
  void Unlink(Node& n) noexcept {
    if (n.spare_newer) {
      n.spare_newer->spare_older = n.spare_older;
    } else {
      spare_newest = n.spare_older;
    }
    if (n.spare_older) n.spare_older->spare_newer = n.spare_newer;
    n.spare_newer = n.spare_older = nullptr;
    spare_newest_seq.store(spare_newest ? spare_newest->seq : 0, std::memory_order_relaxed);
  }

  static FolderBudget& Budget(const RemoveOptions& options,
                              std::optional<FolderBudget>& own) noexcept {
    if (options.budget) return *options.budget;
    own.emplace(options.OwnBudget());
    return *own;
  }
};

void Release(Node* n) noexcept {
  while (n && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Node* const p = n->parent;
    Tree& tree = n->tree;
    delete n;
    // Every node holds its parent: the named folder's goes last, and with it the nodes' part
    // of the walk.
    if (!p) tree.Leave();
    n = p;
  }
}

// Walks nodes depth first on one thread, with its own explicit stack and its own share of
// the handle budget.
class Walker {
 public:
  explicit Walker(Tree& tree, int nest = 0) : tree_(tree), nest_(nest) {}
  ~Walker() {
    if (held_) tree_.budget.Give(held_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  void Start() noexcept {
    tree_.budget.TakeStart();
    held_ = FolderBudget::kStart;
  }

  bool TryStart() noexcept {
    if (!tree_.budget.TryTakeStart()) return false;
    held_ = FolderBudget::kStart;
    return true;
  }

  // Walks the named folder's node, open, its owner's part pending.
  void WalkRoot(Node* n) noexcept {
    ++open_;
    Walk(n);
  }

  // Walks `n` (open, counted in this walker's handles, its owner's part pending) and
  // everything beneath it that no other thread takes.
  void Walk(Node* n) noexcept {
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

  // Takes a sub-folder of the newest node with some to spare, and walks it; false when
  // there was none.
  bool TakeNewest() noexcept {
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

 private:
  // A walker that leaves its stack for newer work walks it on a walker of its own, nested in
  // this one: its stack holds one line of folders, each the parent of the next.
  static constexpr int kMaxNest = 8;

  // It starts with handles this walker holds and has not opened, or else with new ones if
  // free (never waiting for them, which could wait for this very walker); it hands back all
  // it holds when it ends.
  bool Jump() noexcept {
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
  Node* TakeOne(Node& p) noexcept {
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
  static std::unique_lock<std::mutex> LockUnused(Node& n) noexcept {
    std::unique_lock lock(n.mutex);
    while (n.users.load(std::memory_order_acquire) != 0) {
      lock.unlock();
      std::this_thread::yield();  // an open takes microseconds
      lock.lock();
    }
    return lock;
  }

  // Reads `n`'s listing whole: files go, sub-folders are kept for a claim.
  void List(Node& n) noexcept {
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
  const std::string* Claim(Node& n, bool owner) noexcept {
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
  void Offer(Node& n, std::size_t spare) noexcept {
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

  // The one place that decides what becomes of an entry of `at`, by its kind. A sub-folder
  // met in the listing is kept for a claim; a claimed one is opened, and returned as a node
  // (counted in this walker's handles) for the caller to walk.
  Node* Handle(Node& at, const std::string& name, fs::Kind kind, bool listing) noexcept {
    try {
      if (tree_.StopRequested()) {
        // A folder (or what may be one) not entered: what it holds is never counted.
        if (kind == fs::Kind::directory || kind == fs::Kind::unknown)
          tree_.uncounted.store(true, std::memory_order_relaxed);
        Refuse(at, {}, {});
        return nullptr;
      }
      // A second look is taken when the entry turned out to be something else than listed
      // (a folder swapped for a link, say); a third would mean it keeps changing.
      for (int look = 0; look < 2; ++look) {
        std::error_code ec;
        if (kind == fs::Kind::unknown) {
          kind = at.folder.KindOf(name, ec);
          if (ec) {
            if (!IsNotFound(ec)) Refuse(at, name, ec);
            return nullptr;
          }
        }
        if (kind == fs::Kind::directory) {
          if (listing) {
            std::lock_guard lock(at.mutex);
            at.subfolders.push_back(name);
            Offer(at, 2);  // the owner takes the first itself: a chain stays on one thread
            return nullptr;
          }
          fs::Folder child =
              Open([&](std::error_code& e) { return at.folder.OpenChild(name, e); }, ec);
          if (ec && IsLinkOrNotFolder(ec)) {
            kind = fs::Kind::unknown;
            continue;
          }
          if (ec) {
            if (IsNotFound(ec)) return nullptr;
            // It cannot be listed; if it is empty it can still go (a preview cannot tell).
            if (!tree_.options.dry_run) {
              const std::error_code removed = at.folder.RemoveFolder(name);
              if (!removed) tree_.Removed();
              if (!removed || IsNotFound(removed)) return nullptr;
            }
            tree_.uncounted.store(true, std::memory_order_relaxed);
            Refuse(at, name, ec);
            return nullptr;
          }
          ++open_;
          const fs::FolderId id = child.Id(ec);
          if (!ec && (id.mount_root || id.device != tree_.device))
            ec = make_error_code(PurgeErrc::other_file_system);
          Node* node = nullptr;
          if (!ec) {
            try {
              node = new Node(tree_, &at, name, id, std::move(child),
                              tree_.opened.fetch_add(1, std::memory_order_relaxed));
            } catch (...) {
              ec = make_error_code(PurgeErrc::internal_error);
            }
          }
          if (ec) {
            child.Close();
            --open_;
            tree_.uncounted.store(true, std::memory_order_relaxed);
            Refuse(at, name, ec);
            return nullptr;
          }
          // Built whole; now counted and linked to its parent.
          at.refs.fetch_add(1, std::memory_order_relaxed);
          return node;
        }
        // Files, links (to files or to folders: the link itself goes) and anything else.
        ec = tree_.options.dry_run ? at.folder.CheckRemove(name, kind)
                                   : at.folder.RemoveEntry(name, kind);
        if (ec == std::errc::is_a_directory) {
          kind = fs::Kind::unknown;
          continue;
        }
        // An entry found already gone (another program, or another line, removed it) is
        // not this run's to count.
        if (!ec) tree_.Removed();
        if (!ec || IsNotFound(ec)) return nullptr;
        Refuse(at, name, ec);
        return nullptr;
      }
      Refuse(at, name, std::make_error_code(std::errc::resource_unavailable_try_again));
    } catch (...) {
      Refuse(at, name, make_error_code(PurgeErrc::internal_error));
    }
    return nullptr;
  }

  // An entry of `where` stays. No reason for one a stop left.
  void Refuse(Node& where, std::string_view name, const std::error_code& ec) noexcept {
    where.something_left.store(true, std::memory_order_relaxed);
    tree_.left.fetch_add(1, std::memory_order_relaxed);
    if (ec) tree_.Record(ec, &where, name);
  }

  // Opens a folder through `open`, with room in this walker's share of handles. A system
  // out of handles (the process holds more than the budget knew of) is met by working with
  // fewer: this walker's shallowest levels are closed, down to the two a walk needs (the
  // folder at hand and the one being opened), as rm does. Only while other threads of the
  // run hold handles, which come free as they finish, is it waited out; otherwise the entry
  // stays, with that reason, at once.
  template <class F>
  fs::Folder Open(F open, std::error_code& ec) {
    MakeRoom();
    for (int attempt = 0;; ++attempt) {
      fs::Folder f = open(ec);
      if (!IsOutOfHandles(ec)) return f;
      if (attempt == 0) tree_.budget.Shrink();
      if (Evict()) continue;
      if (attempt >= kOutOfHandlesAttempts || !tree_.budget.HeldByOthers(held_)) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static constexpr int kOutOfHandlesAttempts = 5000;  // some 10 s of waiting for others

  // Makes sure one more handle may be opened: from the budget if it has one free, else by
  // closing this walker's shallowest open folder.
  void MakeRoom() noexcept {
    if (open_ < held_) return;
    if (tree_.budget.TryTake()) {
      ++held_;
      return;
    }
    Evict();
  }

  // Closes the shallowest open folder of the stack but the top one. Its sub-folders not yet
  // taken wait for this walker to come back up and reopen it.
  bool Evict() noexcept {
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

  void Push(Node* n) noexcept {
    n->below = top_;
    n->above = nullptr;
    if (top_) top_->above = n;
    top_ = n;
    if (!first_open_) first_open_ = n;
  }

  // The top node's listing is read and all its sub-folders are taken.
  void Pop() noexcept {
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
  void Reopen(Node& n, const fs::Folder& child) noexcept {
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
  fs::Folder ReopenParent(const fs::Folder& folder, const fs::FolderId& want,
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

  void Close(fs::Folder& f) noexcept {
    if (!f.IsOpen()) return;
    f.Close();
    --open_;
  }

  // Removes the finished node `n` (nothing beneath it pending) through its parent, then
  // finishes the parent too if `n` was the last thing it waited for, and so on up. `own` is
  // n's handle if still held. The caller holds a reference to `n`, and so to all above it.
  void Complete(Node* n, fs::Folder own) noexcept {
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
  std::error_code RemoveNamed(fs::Folder& own, const std::string& name) noexcept {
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

  std::error_code RemoveFolder(const fs::Folder& parent, const std::string& name) noexcept {
    try {
      return tree_.options.dry_run ? parent.CheckRemove(name, fs::Kind::directory)
                                   : parent.RemoveFolder(name);
    } catch (...) {
      return make_error_code(PurgeErrc::internal_error);
    }
  }

  // Counts `n` as removed or kept (kept as well when its removal `ec` failed), and a kept
  // one in its parent, before the parent may finish.
  void Count(Node* n, bool kept, const std::error_code& ec) noexcept {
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
    }
  }

  Tree& tree_;
  const int nest_;  // walkers this one is nested in
  Node* top_ = nullptr;
  Node* first_open_ = nullptr;  // the shallowest open node; all above it are open
  unsigned held_ = 0;           // handles taken from the budget
  unsigned open_ = 0;           // handles this walker has open
  fs::DirEntry entry_;
};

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

// A folder that stays without being walked: it, and the reason.
TreeResult Refused(const std::error_code& ec, const std::string& path) {
  TreeResult r;
  r.outcome = TreeOutcome::left;
  r.left = 1;
  r.first_error = ec;
  r.first_error_path = path;
  return r;
}

TreeResult Tree::Result() const noexcept {
  TreeResult result;
  result.removed = removed.load();
  result.left = left.load();
  result.left_counted = !uncounted.load();
  result.outcome = root_gone.load() ? TreeOutcome::gone : TreeOutcome::left;
  if (result.outcome == TreeOutcome::left && result.left == 0) result.left = 1;
  if (stopped.load() && result.outcome == TreeOutcome::left) {
    result.first_error = make_error_code(PurgeErrc::stopped);
  } else if (result.outcome == TreeOutcome::left) {
    result.first_error = reason;
    // The tree is done with it, whoever reads it now.
    try {
      result.first_error_path = reason_path;
    } catch (...) {
    }
  }
  return result;
}

// The named folder as found before any walk: either the result already (nothing to walk),
// or the folder, open, to walk.
struct Named {
  std::optional<TreeResult> result;
  std::string name;
  fs::Folder folder;
  fs::FolderId id;
  std::uint64_t device = 0;
};

Named LookAt(const fs::Folder& parent, std::string_view name_view, const RemoveOptions& options,
             bool seen_folder) {
  Named named;
  named.name.assign(name_view);
  const std::string& name = named.name;
  auto refuse = [&](const std::error_code& ec) {
    named.result = Refused(ec, name);
    return std::move(named);
  };
  // `counted`: this run removed it, where another program may have been first.
  auto gone = [&](bool counted) {
    TreeResult& result = named.result.emplace();
    result.outcome = TreeOutcome::gone;
    result.removed = counted;
    if (counted && options.removed_counter) options.removed_counter->fetch_add(1);
    return std::move(named);
  };
  auto not_there = [&] {
    named.result.emplace();
    return std::move(named);
  };
  std::error_code ec;
  fs::Kind kind = fs::Kind::unknown;
  if (seen_folder) {
    // Seen as a folder a moment ago: opened at once, and looked at as any entry only if it
    // is something else now.
    named.folder = parent.OpenChild(name, ec);
    if (!ec) {
      kind = fs::Kind::directory;
    } else if (IsNotFound(ec)) {
      return not_there();
    }
  }
  if (kind == fs::Kind::unknown) {
    kind = parent.KindOf(name, ec);
    if (ec) {
      if (IsNotFound(ec)) return not_there();
      return refuse(ec);
    }
  }
  if (options.stop.stop_requested()) {
    named.folder.Close();
    named.result = Refused(make_error_code(PurgeErrc::stopped), {});
    named.result->left_counted = false;  // the folder stays as it is, never looked into
    return named;
  }
  if (kind == fs::Kind::link) {
    // The named folder is a link: the link goes, nothing behind it is touched.
    ec = options.dry_run ? parent.CheckRemove(name, kind) : parent.RemoveEntry(name, kind);
    if (ec && !IsNotFound(ec)) return refuse(ec);
    return gone(!ec);
  }
  if (kind != fs::Kind::directory) {
    named.result.emplace().outcome = TreeOutcome::not_a_folder;
    return named;
  }
  if (!named.folder.IsOpen()) named.folder = parent.OpenChild(name, ec);
  if (!ec) named.id = named.folder.Id(ec);
  if (ec) {
    if (IsNotFound(ec)) return not_there();
    // Not listable, but an empty folder can still be removed (a preview cannot tell).
    if (IsLinkOrNotFolder(ec) || options.dry_run || parent.RemoveFolder(name)) return refuse(ec);
    return gone(true);
  }
  std::error_code parent_ec;
  const fs::FolderId parent_id = parent.Id(parent_ec);
  named.device = parent_ec ? named.id.device : parent_id.device;
  if (named.id.mount_root || named.id.device != named.device)
    return refuse(make_error_code(PurgeErrc::other_file_system));
  return named;
}

// Walks the named folder on this thread as far as no other thread takes it; `root` is its
// node, built whole. The tree may be over (and gone) when this returns.
void WalkFrom(Tree& tree, Node* root) noexcept {
  {
    Walker walker(tree);
    walker.Start();
    walker.WalkRoot(root);
  }
  tree.Leave();
}

// Tells a caller waiting in its pool that the walk is over.
struct WaitedResult final : TreeCompletion {
  explicit WaitedResult(WorkerPool* pool) : pool(pool) {}
  void TreeDone(const TreeResult& r) noexcept override {
    try {
      result = r;
    } catch (...) {
      result.outcome = r.outcome;
      result.removed = r.removed;
      result.left = r.left;
      result.left_counted = r.left_counted;
      result.first_error = r.first_error;
    }
    if (pool) {
      pool->Finish(done);
    } else {
      done.store(true, std::memory_order_release);
    }
  }
  WorkerPool* const pool;
  TreeResult result;
  std::atomic<bool> done{false};
};

}  // namespace

unsigned RemoveOptions::OwnBudget() const {
  return max_open_folders ? max_open_folders : FolderBudget::ForJobs(pool ? pool->Jobs() : 1);
}

TreeResult RemoveFolderTree(const fs::Folder& parent, std::string_view name,
                            const RemoveOptions& options) {
  try {
    Named named = LookAt(parent, name, options, /*seen_folder=*/false);
    if (named.result) return std::move(*named.result);
    WaitedResult waited(options.pool && options.pool->Jobs() > 1 ? options.pool : nullptr);
    {
      Tree tree(parent, options, named.device, waited, /*on_heap=*/false);
      WalkFrom(tree, new Node(tree, nullptr, named.name, named.id, std::move(named.folder)));
      if (waited.pool) waited.pool->HelpUntil(waited.done);
    }
    return std::move(waited.result);
  } catch (...) {
    // Out of memory before the walk began: nothing was removed. An empty path allocates
    // nothing.
    return Refused(make_error_code(PurgeErrc::internal_error), {});
  }
}

bool StartFolderTree(const fs::Folder& parent, std::string_view name, const RemoveOptions& options,
                     TreeCompletion& done, bool seen_folder) noexcept {
  TreeResult refused;
  try {
    Named named = LookAt(parent, name, options, seen_folder);
    if (named.result) {
      refused = std::move(*named.result);
    } else {
      auto tree = std::make_unique<Tree>(parent, options, named.device, done, /*on_heap=*/true);
      Node* root = new Node(*tree, nullptr, named.name, named.id, std::move(named.folder));
      WalkFrom(*tree.release(), root);
      return true;
    }
  } catch (...) {
    refused = Refused(make_error_code(PurgeErrc::internal_error), {});
  }
  done.TreeDone(refused);
  return false;
}

TreeResult RemoveFolderTree(const std::string& path, const RemoveOptions& options) {
  try {
    std::string p = path;
    while (p.size() > 1 && fs::IsSeparator(p.back())) p.pop_back();
    std::size_t cut = p.size();
    while (cut > 0 && !fs::IsSeparator(p[cut - 1])) --cut;
    const std::string parent_path = cut == 0 ? std::string(".") : p.substr(0, cut);
    std::error_code ec;
    fs::Folder parent = fs::Folder::OpenPath(parent_path, ec, fs::Access::search);
    if (ec) return IsNotFound(ec) ? TreeResult{} : Refused(ec, path);
    return RemoveFolderTree(parent, std::string_view(p).substr(cut), options);
  } catch (...) {
    return Refused(make_error_code(PurgeErrc::internal_error), {});
  }
}

}  // namespace folderpurge
