// The removal walk: post-order, in listing order, by folder handle, with an explicit stack
// so that no tree is too deep for it, and a bounded number of open folders: the shallowest
// levels are closed while deep (their remaining entries kept in memory) and reopened through
// "..", checked to be the very folder that was left.
#include "purge/remove_tree.h"

#include <vector>

#include "purge/errors.h"

namespace folderpurge {
namespace {

bool IsLinkOrNotFolder(const std::error_code& ec) {
  return ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory;
}

struct Frame {
  fs::Folder folder;  // closed while the walk is deeper than the open-folder budget allows
  fs::FolderId id;
  std::string name;   // the folder's name in its parent
  std::vector<fs::DirEntry> saved;  // the rest of the listing, read before closing
  std::size_t next_saved = 0;
  bool listing_saved = false;
  bool listing_done = false;
  bool something_left = false;  // an entry beneath stayed
  std::error_code listing_error;
};

class Walk {
 public:
  Walk(const fs::Folder& parent, const RemoveOptions& options, TreeResult& result)
      : parent_(parent),
        max_open_(options.max_open_folders < 2 ? 2 : options.max_open_folders),
        counter_(options.removed_counter),
        result_(result) {}

  // Empties and removes the folder `name`, already opened as `folder`.
  void Run(std::string name, fs::Folder folder, fs::FolderId id) {
    root_device_ = id.device;
    Push(std::move(name), std::move(folder), id);
    while (!frames_.empty()) {
      fs::DirEntry entry;
      if (Next(frames_.back(), entry)) {
        Handle(entry);
      } else {
        Pop();
      }
    }
  }

 private:
  bool Next(Frame& f, fs::DirEntry& entry) {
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
  void Handle(const fs::DirEntry& entry) {
    Frame& top = frames_.back();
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
          if (!top.folder.RemoveFolder(entry.name)) return Removed();
          return Refuse(top, entry.name, ec);
        }
        const fs::FolderId id = child.Id(ec);
        if (ec) return Refuse(top, entry.name, ec);
        if (id.device != root_device_)
          return Refuse(top, entry.name, make_error_code(PurgeErrc::other_file_system));
        return Push(entry.name, std::move(child), id);
      }
      // Files, links (to files or to folders: the link itself goes) and anything else.
      ec = top.folder.RemoveEntry(entry.name, kind);
      if (ec == std::errc::is_a_directory) {
        kind = fs::Kind::unknown;
        continue;
      }
      if (!ec || IsNotFound(ec)) return Removed();
      return Refuse(top, entry.name, ec);
    }
    Refuse(top, entry.name, std::make_error_code(std::errc::resource_unavailable_try_again));
  }

  void Push(std::string name, fs::Folder folder, fs::FolderId id) {
    if (open_ == max_open_) Evict();
    Frame f;
    f.folder = std::move(folder);
    f.id = id;
    f.name = std::move(name);
    frames_.push_back(std::move(f));
    ++open_;
  }

  // Closes the shallowest open level, keeping the rest of its listing.
  void Evict() {
    Frame& f = frames_[first_open_];
    if (!f.listing_saved) {
      fs::DirEntry entry;
      while (Next(f, entry)) f.saved.push_back(std::move(entry));
      f.listing_saved = true;
    }
    f.folder.Close();
    ++first_open_;
    --open_;
  }

  // The top level's listing is done: remove the folder through its parent.
  void Pop() {
    const std::size_t depth = frames_.size() - 1;
    Frame& f = frames_[depth];
    if (depth > 0 && !frames_[depth - 1].folder.IsOpen()) {
      Frame& p = frames_[depth - 1];
      std::error_code ec;
      fs::Folder reopened = f.folder.OpenParent(ec);
      fs::FolderId id;
      if (!ec) id = reopened.Id(ec);
      if (ec || !(id == p.id)) {
        // The tree was moved while we were deep in it: stop rather than guess.
        return Abandon(ec ? ec : make_error_code(PurgeErrc::moved_during_removal));
      }
      p.folder = std::move(reopened);
      first_open_ = depth - 1;
      ++open_;
    }
    f.folder.Close();
    --open_;
    const fs::Folder& parent = depth > 0 ? frames_[depth - 1].folder : parent_;
    const std::error_code ec = parent.RemoveFolder(f.name);
    const bool kept = ec && !IsNotFound(ec);
    if (kept && !f.something_left) {
      // Nothing beneath was refused, yet it stays: say why (a listing error, a busy mount,
      // an entry that appeared meanwhile).
      RecordReason(f.listing_error ? f.listing_error : ec, RelativePath(depth, {}));
    }
    frames_.pop_back();
    if (kept) {
      ++result_.left;
      if (depth > 0) frames_[depth - 1].something_left = true;
    } else {
      Removed();
    }
  }

  void Abandon(const std::error_code& ec) {
    RecordReason(ec, RelativePath(frames_.size() - 1, {}));
    result_.left += frames_.size();
    frames_.clear();
  }

  void Removed() {
    ++result_.removed;
    if (counter_) counter_->fetch_add(1, std::memory_order_relaxed);
  }

  void Refuse(Frame& where, const std::string& name, const std::error_code& ec) {
    where.something_left = true;
    ++result_.left;
    RecordReason(ec, RelativePath(frames_.size() - 1, name));
  }

  void RecordReason(const std::error_code& ec, std::string path) {
    if (result_.first_error) return;
    result_.first_error = ec;
    result_.first_error_path = std::move(path);
  }

  // The path of frame `depth` (and an entry in it), for the report; built only once.
  std::string RelativePath(std::size_t depth, const std::string& entry) const {
    if (result_.first_error) return {};
    std::string path;
    for (std::size_t i = 0; i <= depth; ++i) {
      if (i) path += '/';
      path += frames_[i].name;
    }
    if (!entry.empty()) path += '/' + entry;
    return path;
  }

  const fs::Folder& parent_;
  const unsigned max_open_;
  std::atomic<std::uint64_t>* counter_;
  TreeResult& result_;
  std::vector<Frame> frames_;
  std::size_t first_open_ = 0;  // frames below this index are closed
  unsigned open_ = 0;
  std::uint64_t root_device_ = 0;
};

}  // namespace

TreeResult RemoveFolderTree(const fs::Folder& parent, std::string_view name_view,
                            const RemoveOptions& options) {
  TreeResult result;
  const std::string name(name_view);
  auto refuse = [&](const std::error_code& ec) {
    result.outcome = TreeOutcome::left;
    result.left = 1;
    result.first_error = ec;
    result.first_error_path = name;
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
    result.outcome = TreeOutcome::gone;
    result.removed = 1;
    if (options.removed_counter) options.removed_counter->fetch_add(1);
    return result;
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
    result.outcome = TreeOutcome::gone;
    result.removed = 1;
    return result;
  }
  Walk(parent, options, result).Run(name, std::move(folder), id);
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
  if (ec) {
    TreeResult r;
    if (IsNotFound(ec)) return r;
    r.outcome = TreeOutcome::left;
    r.left = 1;
    r.first_error = ec;
    r.first_error_path = path;
    return r;
  }
  return RemoveFolderTree(parent, std::string_view(p).substr(cut), options);
}

}  // namespace folderpurge
