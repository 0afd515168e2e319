// One thread's part of a tree's walk, for remove_tree.cpp and walker.cpp alone: a Walker
// walks nodes depth first, claims sub-folders of other threads' nodes, jumps to newer work,
// and closes and reopens the folders of its stack within its share of the handle budget.
//
// Handles: every thread keeps its own stack of nodes, depth first, open from the deepest up
// as far as the run's handle budget allows; shallower ones are closed and reopened through
// fs::Folder::OpenParent ("..", on Linux), checked to be the very folder that was left. Other
// threads use a node's handle only under its lock, and only its owner closes it, under the
// same lock.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "purge/fs.h"
#include "purge/walk_tree.h"
#include "purge/worker_pool.h"

namespace folderpurge::walk {

// Walks nodes depth first on one thread, with its own explicit stack and its own share of
// the handle budget.
class Walker {
 public:
  explicit Walker(Tree& tree, int nest = 0) : tree_(tree), nest_(nest) {}
  ~Walker() {
    if (held_) tree_.budget.Give(held_);
    if (freed_) tree_.freed.fetch_add(freed_, std::memory_order_relaxed);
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
  void Walk(Node* n) noexcept;

  // Takes a sub-folder of the newest node with some to spare, and walks it; false when
  // there was none.
  bool TakeNewest() noexcept;

 private:
  // A walker that leaves its stack for newer work walks it on a walker of its own, nested in
  // this one: its stack holds one line of folders, each the parent of the next.
  static constexpr int kMaxNest = 8;

  bool Jump() noexcept;
  Node* TakeOne(Node& p) noexcept;
  static std::unique_lock<std::mutex> LockUnused(Node& n) noexcept;
  void List(Node& n) noexcept;
  const std::string* Claim(Node& n, bool owner) noexcept;
  void Offer(Node& n, std::size_t spare) noexcept;
  // Defined in remove_tree.cpp, beside LookAt: what becomes of an entry, by its kind.
  Node* Handle(Node& at, const std::string& name, fs::Kind kind, bool listing) noexcept;
  void Refuse(Node& where, std::string_view name, const std::error_code& ec) noexcept;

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

  void MakeRoom() noexcept;
  bool Evict() noexcept;
  void Push(Node* n) noexcept;
  void Pop() noexcept;
  void Reopen(Node& n, const fs::Folder& child) noexcept;
  fs::Folder ReopenParent(const fs::Folder& folder, const fs::FolderId& want,
                          std::error_code& ec) noexcept;
  void Close(fs::Folder& f) noexcept;
  void Complete(Node* n, fs::Folder own) noexcept;
  std::error_code RemoveNamed(fs::Folder& own, const std::string& name) noexcept;
  std::error_code RemoveFolder(const fs::Folder& parent, const std::string& name) noexcept;
  void Count(Node* n, bool kept, const std::error_code& ec) noexcept;

  Tree& tree_;
  const int nest_;  // walkers this one is nested in
  Node* top_ = nullptr;
  Node* first_open_ = nullptr;  // the shallowest open node; all above it are open
  unsigned held_ = 0;           // handles taken from the budget
  unsigned open_ = 0;           // handles this walker has open
  // Bytes freed by the entries this walker removed (would remove, in a dry run): added to
  // the tree's once, when the walker ends, before the tree's result is read.
  std::uint64_t freed_ = 0;
  fs::DirEntry entry_;
};

}  // namespace folderpurge::walk
