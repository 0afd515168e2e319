// The state one tree's walk shares among its threads, for remove_tree.cpp and walker.cpp
// alone: a node per folder, the tree's counts and reason, its list of spare work and its
// share of the handle budget.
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
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "purge/fs.h"
#include "purge/remove_tree.h"
#include "purge/worker_pool.h"

namespace folderpurge::walk {

inline bool IsLinkOrNotFolder(const std::error_code& ec) {
  return ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory;
}

inline bool IsOutOfHandles(const std::error_code& ec) {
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
  std::atomic<std::uint64_t> freed{0};  // each walker's sum, added as it ends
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

  TreeResult Result() const noexcept;  // in remove_tree.cpp, beside the other results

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

inline void Release(Node* n) noexcept {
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

}  // namespace folderpurge::walk
