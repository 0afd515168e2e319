// The removal walk: post-order, by folder handle, with an explicit stack so that no tree is
// too deep for it, and a bounded number of open folders: the shallowest levels of a stack are
// closed while deep (their remaining entries kept in memory) and reopened through "..",
// checked to be the very folder that was left.
//
// With a worker pool, sub-trees are handed to idle threads. Every folder counts what is
// still pending beneath it (its own listing and each child folder); whoever finishes the
// last of them removes the folder, so a folder still goes only after everything beneath it,
// and what is removed and what stays is the same as on one thread.
#include "purge/remove_tree.h"

#include <mutex>
#include <optional>
#include <vector>

#include "purge/errors.h"
#include "purge/worker_pool.h"

namespace folderpurge {
namespace {

bool IsLinkOrNotFolder(const std::error_code& ec) {
  return ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory;
}

struct Node {
  Node* parent = nullptr;  // null for the named folder, whose parent is the caller's
  std::string name;        // the folder's name in its parent
  fs::FolderId id;
  std::atomic<int> pending{1};  // its own listing, and every child folder not yet finished
  std::atomic<bool> something_left{false};

  // The listing, touched only by the thread walking this folder.
  fs::Folder folder;                // closed while its stack is deeper than the open-folder budget
  std::vector<fs::DirEntry> saved;  // the rest of the listing, read before closing
  std::size_t next_saved = 0;
  std::optional<fs::DirEntry> peeked;
  bool listing_saved = false;
  bool listing_done = false;
  std::error_code listing_error;
};

// What one RemoveFolderTree call shares among the threads walking it.
class Tree {
 public:
  Tree(const fs::Folder& top_parent, const RemoveOptions& options, std::uint64_t device)
      : top_parent(top_parent),
        options(options),
        root_device(device),
        max_open(OpenBudget(options)) {}

  const fs::Folder& top_parent;
  const RemoveOptions& options;
  const std::uint64_t root_device;
  const unsigned max_open;
  std::atomic<std::uint64_t> removed{0};
  std::atomic<std::uint64_t> left{0};
  std::atomic<bool> done{false};
  std::mutex reason_mutex;
  std::error_code first_error;
  std::string first_error_path;

  void Removed() {
    removed.fetch_add(1, std::memory_order_relaxed);
    if (options.removed_counter) options.removed_counter->fetch_add(1, std::memory_order_relaxed);
  }

  void RecordStopped() {
    std::lock_guard lock(reason_mutex);
    if (first_error == PurgeErrc::stopped) return;
    first_error = make_error_code(PurgeErrc::stopped);
    first_error_path.clear();
  }

  void RecordReason(const std::error_code& ec, const Node* where, const std::string& entry) {
    std::lock_guard lock(reason_mutex);
    if (first_error) return;
    first_error = ec;
    std::vector<const std::string*> names;
    for (const Node* n = where; n; n = n->parent) names.push_back(&n->name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path.empty()) path += '/';
      path += **it;
    }
    if (!entry.empty()) path += '/' + entry;
    first_error_path = std::move(path);
  }

 private:
  // Open folders per thread: all threads together stay well within 256 descriptors.
  static unsigned OpenBudget(const RemoveOptions& o) {
    unsigned budget = o.max_open_folders < 2 ? 2 : o.max_open_folders;
    if (o.pool && o.pool->Jobs() > 1) {
      const unsigned share = 96 / o.pool->Jobs();
      if (share < budget) budget = share < 2 ? 2 : share;
    }
    return budget;
  }
};

// The parent of `folder`, reopened through "..", if it is still the folder `want`; otherwise
// nothing, and the reason in `ec`. A folder itself closed (given up on after a move) has no
// way back up.
fs::Folder ReopenParent(const fs::Folder& folder, const fs::FolderId& want, std::error_code& ec) {
  fs::Folder parent;
  ec = make_error_code(PurgeErrc::moved_during_removal);
  if (!folder.IsOpen()) return parent;
  parent = folder.OpenParent(ec);
  fs::FolderId id;
  if (!ec) id = parent.Id(ec);
  if (!ec && !(id == want)) ec = make_error_code(PurgeErrc::moved_during_removal);
  if (ec) parent.Close();
  return parent;
}

// Removes the finished folder `n` (its listing done, nothing beneath it pending) through
// its parent, then finishes the parent too if `n` was the last thing it waited for, and so
// on up. `folder` is n's own handle if still held; `parent_folder` the parent's, if the
// caller holds it open.
void Complete(Tree& tree, Node* n, fs::Folder folder, const fs::Folder* parent_folder) {
  for (;;) {
    Node* const p = n->parent;
    fs::Folder reopened;
    const fs::Folder* through = parent_folder;
    if (!through && !p) through = &tree.top_parent;
    if (!through) {
      std::error_code ec;
      reopened = ReopenParent(folder, p->id, ec);
      if (ec) {
        tree.RecordReason(ec, n, {});
      } else {
        through = &reopened;
      }
    }
    folder.Close();  // a folder still open cannot be removed on every platform
    bool kept = n->something_left.load(std::memory_order_acquire) || !through;
    if (!kept) {
      const std::error_code ec = through->RemoveFolder(n->name);
      if (ec && !IsNotFound(ec)) {
        kept = true;
        // Nothing beneath was refused, yet it stays: say why (a listing error, a busy
        // mount, an entry that appeared meanwhile).
        tree.RecordReason(n->listing_error ? n->listing_error : ec, n, {});
      }
    }
    if (kept) {
      tree.left.fetch_add(1, std::memory_order_relaxed);
      if (p) p->something_left.store(true, std::memory_order_release);
    } else {
      tree.Removed();
    }
    if (!p) {
      WorkerPool* const pool = tree.options.pool;  // `tree` may be gone once done is set
      tree.done.store(true, std::memory_order_release);
      if (pool) pool->Notify();
      return;
    }
    delete n;
    if (p->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // That was the last thing the parent waited for: finish it here, through the handle
    // just reopened.
    n = p;
    folder = std::move(reopened);
    parent_folder = nullptr;
  }
}

// Walks folders depth first on one thread, with its own explicit stack.
class Walker {
 public:
  explicit Walker(Tree& tree) : tree_(tree) {}

  void Run(Node* start) {
    Push(start);
    try {
      while (!stack_.empty()) {
        fs::DirEntry entry;
        if (Next(*stack_.back(), entry)) {
          Handle(*stack_.back(), entry);
        } else {
          Pop();
        }
      }
    } catch (...) {
      // Out of memory, most likely: whatever is not done stays, and the folders above it;
      // every folder still on the stack is finished so that the walk as a whole ends.
      tree_.RecordReason(make_error_code(PurgeErrc::internal_error), stack_.back(), {});
      while (!stack_.empty()) {
        Node* n = stack_.back();
        n->listing_done = true;
        n->listing_saved = false;
        n->peeked.reset();
        n->something_left.store(true);
        Pop();
      }
    }
  }

 private:
  bool Next(Node& f, fs::DirEntry& entry) {
    if (f.peeked) {
      entry = std::move(*f.peeked);
      f.peeked.reset();
      return true;
    }
    if (f.listing_saved) {
      if (f.next_saved == f.saved.size()) return false;
      entry = std::move(f.saved[f.next_saved++]);
      return true;
    }
    if (f.listing_done) return false;
    std::error_code ec;
    if (f.folder.ReadEntry(entry, ec)) return true;
    f.listing_done = true;
    f.listing_error = ec;
    return false;
  }

  // The one place that decides what to do with an entry, by its kind.
  void Handle(Node& top, const fs::DirEntry& entry) {
    ++seen_;
    if (tree_.options.stop.stop_requested()) {
      // Stopped: this entry and whatever is not reached stays as it is.
      top.something_left.store(true, std::memory_order_relaxed);
      tree_.left.fetch_add(1, std::memory_order_relaxed);
      tree_.RecordStopped();
      return;
    }
    fs::Kind kind = entry.kind;
    // A second look is taken when the entry turned out to be something else than listed
    // (a folder swapped for a link, say); a third would mean it keeps changing.
    for (int look = 0; look < 2; ++look) {
      std::error_code ec;
      if (kind == fs::Kind::unknown) {
        kind = top.folder.KindOf(entry.name, ec);
        if (ec) {
          if (!IsNotFound(ec)) Refuse(top, entry.name, ec);
          return;
        }
      }
      if (kind == fs::Kind::directory) {
        fs::Folder child = top.folder.OpenChild(entry.name, ec);
        if (ec && IsLinkOrNotFolder(ec)) {
          kind = fs::Kind::unknown;
          continue;
        }
        if (ec) {
          if (IsNotFound(ec)) return;
          // It cannot be listed; if it is empty it can still go.
          if (!top.folder.RemoveFolder(entry.name)) return tree_.Removed();
          return Refuse(top, entry.name, ec);
        }
        const fs::FolderId id = child.Id(ec);
        if (ec) return Refuse(top, entry.name, ec);
        if (id.device != tree_.root_device)
          return Refuse(top, entry.name, make_error_code(PurgeErrc::other_file_system));
        return Descend(top, entry.name, std::move(child), id);
      }
      // Files, links (to files or to folders: the link itself goes) and anything else.
      ec = top.folder.RemoveEntry(entry.name, kind);
      if (ec == std::errc::is_a_directory) {
        kind = fs::Kind::unknown;
        continue;
      }
      if (!ec || IsNotFound(ec)) return tree_.Removed();
      return Refuse(top, entry.name, ec);
    }
    Refuse(top, entry.name, std::make_error_code(std::errc::resource_unavailable_try_again));
  }

  void Descend(Node& top, const std::string& name, fs::Folder folder, fs::FolderId id) {
    auto child = std::make_unique<Node>();
    child->parent = &top;
    child->name = name;
    child->id = id;
    child->folder = std::move(folder);
    top.pending.fetch_add(1, std::memory_order_relaxed);
    Node* c = child.release();
    if (HandOver(top)) {
      Tree* tree = &tree_;
      tree_.options.pool->Submit([tree, c] { Walker(*tree).Run(c); });
      return;
    }
    Push(c);
  }

  // A sub-folder goes to another thread only when one is idle and the next entry of this
  // folder is a sub-folder too, for this thread to go on with: a thread never gives away its
  // last piece of work, so a chain of folders stays on one thread instead of passing from
  // thread to thread (and being finished by reopening every level) on its way down.
  bool HandOver(Node& top) {
    WorkerPool* pool = tree_.options.pool;
    if (!pool || !pool->WantsWork(seen_)) return false;
    if (!top.peeked) {
      fs::DirEntry next;
      if (!Next(top, next)) return false;
      top.peeked = std::move(next);
    }
    return top.peeked->kind == fs::Kind::directory;
  }

  void Push(Node* n) {
    if (open_ == tree_.max_open) Evict();
    stack_.push_back(n);
    ++open_;
  }

  // Closes the shallowest open folder of the stack, keeping the rest of its listing.
  void Evict() {
    Node& f = *stack_[first_open_];
    if (!f.listing_saved) {
      fs::DirEntry entry;
      while (Next(f, entry)) f.saved.push_back(std::move(entry));
      f.listing_saved = true;
    }
    f.folder.Close();
    ++first_open_;
    --open_;
  }

  // The top folder's listing is done.
  void Pop() {
    const std::size_t depth = stack_.size() - 1;
    Node* const n = stack_[depth];
    Node* const p = depth > 0 ? stack_[depth - 1] : nullptr;
    if (p && !p->folder.IsOpen()) {
      std::error_code ec;
      fs::Folder reopened = ReopenParent(n->folder, p->id, ec);
      if (!ec) {
        p->folder = std::move(reopened);
        ++open_;
      } else {
        // The tree was moved while we were deep in it: what the parent has not listed yet
        // stays, rather than be looked for in the wrong place.
        tree_.RecordReason(ec, p, {});
        p->listing_saved = false;
        p->listing_done = true;
        p->peeked.reset();
        p->something_left.store(true);
      }
      first_open_ = depth - 1;
    }
    stack_.pop_back();
    --open_;
    fs::Folder folder = std::move(n->folder);
    if (n->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Complete(tree_, n, std::move(folder), p && p->folder.IsOpen() ? &p->folder : nullptr);
    }
    // Otherwise sub-folders handed to other threads are still at work; the last of them
    // finishes this folder.
  }

  void Refuse(Node& where, const std::string& name, const std::error_code& ec) {
    where.something_left.store(true, std::memory_order_relaxed);
    tree_.left.fetch_add(1, std::memory_order_relaxed);
    tree_.RecordReason(ec, &where, name);
  }

  Tree& tree_;
  std::vector<Node*> stack_;
  std::size_t first_open_ = 0;  // folders of the stack below this index are closed
  unsigned open_ = 0;
  std::size_t seen_ = 0;
};

// A folder that stays without being walked: it, and the reason.
TreeResult Refused(const std::error_code& ec, const std::string& path) {
  TreeResult r;
  r.outcome = TreeOutcome::left;
  r.left = 1;
  r.first_error = ec;
  r.first_error_path = path;
  return r;
}

}  // namespace

TreeResult RemoveFolderTree(const fs::Folder& parent, std::string_view name_view,
                            const RemoveOptions& options) {
  TreeResult result;
  const std::string name(name_view);
  auto refuse = [&](const std::error_code& ec) { return Refused(ec, name); };
  auto gone = [&] {
    result.outcome = TreeOutcome::gone;
    result.removed = 1;
    if (options.removed_counter) options.removed_counter->fetch_add(1);
    return result;
  };
  std::error_code ec;
  const fs::Kind kind = parent.KindOf(name, ec);
  if (ec) {
    if (IsNotFound(ec)) return result;
    return refuse(ec);
  }
  if (kind == fs::Kind::link) {
    // The named folder is a link: the link goes, nothing behind it is touched.
    ec = parent.RemoveEntry(name, kind);
    if (ec && !IsNotFound(ec)) return refuse(ec);
    return gone();
  }
  if (kind != fs::Kind::directory) {
    result.outcome = TreeOutcome::not_a_folder;
    return result;
  }
  fs::Folder folder = parent.OpenChild(name, ec);
  fs::FolderId id;
  if (!ec) id = folder.Id(ec);
  if (ec) {
    if (IsNotFound(ec)) return result;
    // Not listable, but an empty folder can still be removed.
    if (IsLinkOrNotFolder(ec) || parent.RemoveFolder(name)) return refuse(ec);
    return gone();
  }

  Tree tree(parent, options, id.device);
  Node root;
  root.name = name;
  root.id = id;
  root.folder = std::move(folder);
  Walker(tree).Run(&root);
  if (options.pool) {
    options.pool->HelpUntil([&] { return tree.done.load(std::memory_order_acquire); });
  }
  result.removed = tree.removed.load();
  result.left = tree.left.load();
  result.first_error = tree.first_error;
  result.first_error_path = tree.first_error_path;
  result.outcome = result.left == 0 ? TreeOutcome::gone : TreeOutcome::left;
  return result;
}

TreeResult RemoveFolderTree(const std::string& path, const RemoveOptions& options) {
  std::string p = path;
  while (p.size() > 1 && fs::IsSeparator(p.back())) p.pop_back();
  std::size_t cut = p.size();
  while (cut > 0 && !fs::IsSeparator(p[cut - 1])) --cut;
  const std::string parent_path = cut == 0 ? std::string(".") : p.substr(0, cut);
  std::error_code ec;
  fs::Folder parent = fs::Folder::OpenPath(parent_path, ec);
  if (ec) return IsNotFound(ec) ? TreeResult{} : Refused(ec, path);
  return RemoveFolderTree(parent, std::string_view(p).substr(cut), options);
}

}  // namespace folderpurge
