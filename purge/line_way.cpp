// The line's way beneath the base folder: a line trimmed, confined to components that can name
// nothing outside the base folder, and each folder on its way opened by handle from the base,
// never through a link or a mount root. Every rule that keeps a line inside the base is here.
#include "purge/line_way.h"

#include <algorithm>

#include "purge/errors.h"

namespace folderpurge {
namespace {

Resolved Reject(PurgeErrc why) {
  Resolved r;
  r.status = LineStatus::rejected;
  r.reason = make_error_code(why);
  return r;
}

// Confines a line to a folder beneath the base folder: no "..", not the base folder itself,
// no drive letter, and no link on the way (each component opened without following links).
Resolved Resolve(const fs::Folder& base, std::string_view text) {
  const LineTarget target = ConfineLine(text);
  if (target.rejected) {
    Resolved r;
    r.status = LineStatus::rejected;
    r.reason = target.rejected;
    return r;
  }
  const std::vector<std::string>& parts = target.parts;

  Resolved r;
  fs::Folder current;
  const fs::Folder* at = &base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::error_code ec;
    const fs::Kind kind = at->KindOf(parts[i], ec);
    if (ec == PurgeErrc::invalid_name) return Reject(PurgeErrc::invalid_name);
    if (ec || kind == fs::Kind::file || kind == fs::Kind::other) {
      r.reason = IsNotFound(ec) ? std::error_code{} : ec;
      r.status = IsNotFound(ec) || !ec ? LineStatus::missing : LineStatus::left;
      return r;
    }
    if (kind == fs::Kind::link) return Reject(PurgeErrc::parent_is_link);
    // Opened for search only: nothing on the way is listed, so a folder that may be searched
    // but not listed is passed through, as rm passes it.
    fs::Folder next = at->OpenChild(parts[i], ec, fs::Access::search);
    if (ec == std::errc::too_many_symbolic_link_levels) return Reject(PurgeErrc::parent_is_link);
    if (ec) {
      r.status = IsNotFound(ec) || ec == std::errc::not_a_directory ? LineStatus::missing
                                                                    : LineStatus::left;
      if (r.status == LineStatus::left) r.reason = ec;
      return r;
    }
    // A mount root on the way is not entered: what is mounted there is not beneath the base.
    // (A folder's identity is asked of the system once: the base folder's once a run.)
    const fs::FolderId id = next.Id(ec);
    std::error_code at_ec;
    const std::uint64_t device = at->Id(at_ec).device;
    if (!ec && (id.mount_root || (!at_ec && id.device != device)))
      ec = make_error_code(PurgeErrc::other_file_system);
    if (ec) {
      r.status = LineStatus::left;
      r.reason = ec;
      return r;
    }
    current = std::move(next);
    at = &current;
  }
  r.found = true;
  r.last = parts.back();
  r.parent = std::move(current);  // empty when the parent is the base folder itself
  return r;
}

// The end of a way: the line's own entry `name`, looked at in the folder `at` holding it.
LineWork::Way WayEnd(const fs::Folder& at, const std::string& name, LineWork::Way way,
                     bool& missing, bool& folder) {
  std::error_code ec;
  fs::Kind kind = fs::Kind::unknown;
  const fs::FolderId id = at.ChildId(name, kind, ec);
  if (ec) {
    missing = IsNotFound(ec);
    way.whole = !missing && ec != PurgeErrc::invalid_name;
    return way;
  }
  folder = kind == fs::Kind::directory;
  if (folder) way.ids.push_back(id);
  way.whole = folder || kind == fs::Kind::link;
  return way;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

LineTarget ConfineLine(std::string_view text) {
  LineTarget target;
  // Split at "\" and "/" (both, on every platform: lists are written on Windows), dropping
  // empty and "." components.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
    const std::string_view part = text.substr(start, i - start);
    if (!part.empty() && part != ".") target.parts.emplace_back(part);
    start = i + 1;
  }
  const auto reject = [&](PurgeErrc why) {
    target.parts.clear();
    target.rejected = make_error_code(why);
    return std::move(target);
  };
  if (target.parts.empty()) return reject(PurgeErrc::names_base_folder);
  for (const auto& p : target.parts)
    if (p == "..") return reject(PurgeErrc::dot_dot_component);
  const std::string& first = target.parts.front();
  if (first.size() >= 2 && first[1] == ':' &&
      ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')))
    return reject(PurgeErrc::drive_letter);
  for (const auto& p : target.parts)
    if (fs::IsNameTooLong(p)) return reject(PurgeErrc::name_too_long);
  return target;
}

Resolved ResolveLine(const fs::Folder& base, std::string_view trimmed, TextEncoding encoding) {
  return Resolve(base, fs::UserPathText(fs::LineToPathText(trimmed, encoding)));
}

bool NamesEntry(const fs::Folder& base, const Resolved& r) {
  if (!r.found) return false;
  std::error_code ec;
  (r.parent.IsOpen() ? r.parent : base).KindOf(r.last, ec);
  return !ec;
}

bool SameReadings(std::string_view trimmed) {
  return fs::LineToPathText(trimmed, TextEncoding::utf8) ==
         fs::LineToPathText(trimmed, TextEncoding::ansi);
}

LineWork::Way OpenWay(const fs::Folder& base, const std::vector<std::string>& parts,
                      WayCache* cache, bool& missing, bool& folder) {
  LineWork::Way way;
  missing = folder = false;
  const std::size_t above = parts.size() - 1;
  if (above == 0) return WayEnd(base, parts.back(), std::move(way), missing, folder);
  if (cache && cache->folder.IsOpen() && cache->parts.size() == above &&
      std::equal(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(above),
                 cache->parts.begin())) {
    way.ids = cache->ids;
    return WayEnd(cache->folder, parts.back(), std::move(way), missing, folder);
  }
  if (cache) cache->Clear();
  fs::Folder current;
  const fs::Folder* at = &base;
  for (std::size_t i = 0; i < above; ++i) {
    std::error_code ec;
    fs::Folder next = at->OpenChild(parts[i], ec, fs::Access::search);
    fs::FolderId id;
    if (!ec) id = next.Id(ec);
    if (ec) {
      missing = IsNotFound(ec);
      way.ids.clear();
      return way;
    }
    way.ids.push_back(id);
    current = std::move(next);
    at = &current;
  }
  if (!cache) return WayEnd(current, parts.back(), std::move(way), missing, folder);
  cache->parts.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(above));
  cache->ids = way.ids;
  cache->folder = std::move(current);
  return WayEnd(cache->folder, parts.back(), std::move(way), missing, folder);
}

TextEncoding LineReading(const fs::Folder& base, std::string_view trimmed, TextEncoding encoding) {
  if (encoding != TextEncoding::utf8_or_ansi) return encoding;
  if (NamesEntry(base, ResolveLine(base, trimmed, TextEncoding::utf8))) return TextEncoding::utf8;
  if (NamesEntry(base, ResolveLine(base, trimmed, TextEncoding::ansi))) return TextEncoding::ansi;
  return TextEncoding::utf8;
}

}  // namespace folderpurge
