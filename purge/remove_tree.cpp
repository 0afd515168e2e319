// The removal walk's entry points, RemoveFolderTree and StartFolderTree, and its one decision
// point per entry kind: LookAt for the named folder, Walker::Handle for every entry beneath it,
// and the results they give. The walk is post-order, by folder handle, on as many threads as
// the pool has: walk_tree.h holds what one tree's walk shares (its nodes, the spare list, the
// handle budget), walker.cpp one thread's walk (claims, jumps, reopening through "..").
//
// Failures: a node is built whole before it is counted or published, counting and handing
// over cannot fail, and every step that can (memory, a system call) is contained where it
// happens: the entry concerned stays and is counted, its folders stay, and the walk goes on
// and ends. The named folder is `gone` only if its own removal succeeded.
#include "purge/remove_tree.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "purge/errors.h"
#include "purge/walk_tree.h"
#include "purge/walker.h"
#include "purge/worker_pool.h"

namespace folderpurge {
namespace walk {

// The one place that decides what becomes of an entry of `at`, by its kind. A sub-folder
// met in the listing is kept for a claim; a claimed one is opened, and returned as a node
// (counted in this walker's handles) for the caller to walk.
Node* Walker::Handle(Node& at, const std::string& name, fs::Kind kind, bool listing) noexcept {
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
            std::uint64_t freed = 0;
            const std::error_code removed = at.folder.RemoveFolder(name, &freed);
            if (!removed) {
              tree_.Removed();
              freed_ += freed;
            }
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
      std::uint64_t freed = 0;
      ec = tree_.options.dry_run ? at.folder.CheckRemove(name, kind, &freed)
                                 : at.folder.RemoveEntry(name, kind, &freed);
      if (ec == std::errc::is_a_directory) {
        kind = fs::Kind::unknown;
        continue;
      }
      // An entry found already gone (another program, or another line, removed it) is
      // not this run's to count.
      if (!ec) {
        tree_.Removed();
        freed_ += freed;
      }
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

TreeResult Tree::Result() const noexcept {
  TreeResult result;
  result.removed = removed.load();
  result.freed = freed.load();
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

}  // namespace walk
namespace {

using walk::IsLinkOrNotFolder;
using walk::Node;
using walk::Tree;
using walk::Walker;

// A folder that stays without being walked: it, and the reason.
TreeResult Refused(const std::error_code& ec, const std::string& path) {
  TreeResult r;
  r.outcome = TreeOutcome::left;
  r.left = 1;
  r.first_error = ec;
  r.first_error_path = path;
  return r;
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
  // `counted`: this run removed it, where another program may have been first; `freed`,
  // the space that frees.
  auto gone = [&](bool counted, std::uint64_t freed) {
    TreeResult& result = named.result.emplace();
    result.outcome = TreeOutcome::gone;
    result.removed = counted;
    result.freed = counted ? freed : 0;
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
    std::uint64_t freed = 0;
    ec = options.dry_run ? parent.CheckRemove(name, kind, &freed)
                         : parent.RemoveEntry(name, kind, &freed);
    if (ec && !IsNotFound(ec)) return refuse(ec);
    return gone(!ec, freed);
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
    std::uint64_t freed = 0;
    if (IsLinkOrNotFolder(ec) || options.dry_run || parent.RemoveFolder(name, &freed))
      return refuse(ec);
    return gone(true, freed);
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
      result.freed = r.freed;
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