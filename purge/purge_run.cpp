// The purge run: each non-blank line resolved beneath the base folder, removed, reported.
#include "purge/purge_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/progress.h"
#include "purge/text.h"
#include "purge/worker_pool.h"

namespace folderpurge {
namespace {

struct Resolved {
  LineStatus status = LineStatus::missing;  // meaningful when `found` is false
  std::error_code reason;
  bool found = false;  // parent opened, `last` is the name to remove in it
  fs::Folder parent;
  std::string last;
};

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
  // The base folder's device, asked only once a folder on the line's way is there to be
  // compared with it: a line beneath a missing folder costs one look, as a flat one does.
  std::error_code base_ec;
  std::uint64_t device = 0;
  bool have_device = false;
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
    const fs::FolderId id = next.Id(ec);
    if (!have_device) {
      device = base.Id(base_ec).device;
      have_device = true;
    }
    if (!ec && (id.mount_root || (!base_ec && id.device != device)))
      ec = make_error_code(PurgeErrc::other_file_system);
    if (ec) {
      r.status = LineStatus::left;
      r.reason = ec;
      return r;
    }
    device = id.device;
    current = std::move(next);
    at = &current;
  }
  r.found = true;
  r.last = parts.back();
  r.parent = std::move(current);  // empty when the parent is the base folder itself
  return r;
}

Resolved ResolveLine(const fs::Folder& base, std::string_view trimmed, TextEncoding encoding) {
  return Resolve(base, fs::UserPathText(fs::LineToPathText(trimmed, encoding)));
}

// True when the line resolved to an entry that is there, of any kind.
bool NamesEntry(const fs::Folder& base, const Resolved& r) {
  if (!r.found) return false;
  std::error_code ec;
  (r.parent.IsOpen() ? r.parent : base).KindOf(r.last, ec);
  return !ec;
}

// True when a line reads the same as UTF-8 and in the ANSI code page (plain ASCII, say):
// then there is one name, whatever the list's encoding.
bool SameReadings(std::string_view trimmed) {
  return fs::LineToPathText(trimmed, TextEncoding::utf8) ==
         fs::LineToPathText(trimmed, TextEncoding::ansi);
}

LineReport RunLine(const fs::Folder& base, std::size_t index, std::string_view trimmed,
                   TextEncoding encoding, const RemoveOptions& remove) {
  LineReport line;
  line.index = index;
  line.trimmed.assign(trimmed);
  line.reading = encoding == TextEncoding::utf8_or_ansi ? TextEncoding::utf8 : encoding;
  // A line of a list valid in two encodings is read the way that names an existing entry,
  // decided now, against the tree as it is when the line's turn comes: UTF-8 when neither
  // does, and never a guess when both do.
  Resolved r = ResolveLine(base, trimmed, line.reading);
  if (encoding == TextEncoding::utf8_or_ansi && !SameReadings(trimmed)) {
    Resolved ansi = ResolveLine(base, trimmed, TextEncoding::ansi);
    if (NamesEntry(base, ansi)) {
      if (NamesEntry(base, r)) {
        line.status = LineStatus::rejected;
        line.reason = make_error_code(PurgeErrc::ambiguous_line);
        line.reading = TextEncoding::utf8_or_ansi;
        return line;
      }
      r = std::move(ansi);
      line.reading = TextEncoding::ansi;
    }
  }
  if (!r.found) {
    line.status = r.status;
    line.reason = r.reason;
    if (line.status == LineStatus::left) line.entries_left = 1;
    return line;
  }
  const fs::Folder& parent = r.parent.IsOpen() ? r.parent : base;
  const TreeResult t = RemoveFolderTree(parent, r.last, remove);
  line.removed = t.removed;
  switch (t.outcome) {
    case TreeOutcome::gone:
      line.status = LineStatus::removed;
      break;
    case TreeOutcome::not_there:
      line.status = LineStatus::missing;
      break;
    case TreeOutcome::not_a_folder:
      line.status = LineStatus::not_a_folder;
      break;
    case TreeOutcome::left:
      line.status =
          t.first_error == PurgeErrc::invalid_name ? LineStatus::rejected : LineStatus::left;
      line.entries_left = t.left;
      line.left_counted = t.left_counted;
      line.reason = t.first_error;
      line.reason_path = t.first_error_path;
      break;
  }
  return line;
}

// The report of a line that was not done: the run was stopped before it, it does not decode,
// the base folder could not be opened, or its removal ended in an exception (out of memory,
// say). Its name is kept whole if there is memory for it, else its start.
LineReport NotDoneLine(std::size_t index, std::string_view trimmed, TextEncoding encoding,
                       const std::error_code& reason,
                       LineStatus status = LineStatus::left) noexcept {
  LineReport line;
  line.index = index;
  line.reading = encoding;
  line.status = status;
  line.reason = reason;
  try {
    line.trimmed.assign(trimmed);
  } catch (...) {
    constexpr std::size_t kShort = 15;  // within the string's own small buffer
    line.trimmed.assign(trimmed.substr(0, kShort));
  }
  return line;
}

}  // namespace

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

const char* StatusWord(LineStatus s) {
  switch (s) {
    case LineStatus::removed:
      return "removed";
    case LineStatus::missing:
      return "missing";
    case LineStatus::left:
      return "left";
    case LineStatus::not_a_folder:
      return "not-a-folder";
    case LineStatus::rejected:
      return "rejected";
    case LineStatus::stopped:
      return "stopped";
  }
  return "?";
}

unsigned DefaultJobs(fs::Storage storage) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Removals from memory cost CPU only; removals from a device wait for it, and more of them
  // in flight finish sooner.
  if (storage == fs::Storage::device) return std::min(64u, std::max(32u, 4 * cores));
  return std::min(cores, WorkerPool::kMaxJobs);
}

bool PurgeReport::AllDone() const {
  for (const auto& l : lines)
    if (l.status != LineStatus::removed && l.status != LineStatus::missing) return false;
  return true;
}

std::size_t PurgeReport::Count(LineStatus s) const {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.status == s;
  return n;
}

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

PurgeReport RunLines(const std::vector<std::string>& lines, TextEncoding encoding,
                     const std::vector<std::size_t>& undecodable, const std::string& base_folder,
                     const std::function<void(int)>& set_position, const PurgeOptions& options) {
  PurgeReport report;
  // Room for every line's report up front: a line that fails for want of memory must still
  // find a place in it.
  std::size_t non_blank = 0;
  for (const auto& l : lines) non_blank += !Trim(l).empty();
  report.lines.reserve(non_blank);
  if (set_position) set_position(0);
  std::error_code base_error;
  fs::Folder base = fs::Folder::OpenPath(base_folder, base_error, fs::Access::search);
  // One pool and one handle budget for the whole run; the threads start with the first tree
  // that has sub-folders to share.
  RemoveOptions remove = options.remove;
  if (!remove.stop.stop_possible()) remove.stop = options.stop;
  remove.dry_run = remove.dry_run || options.dry_run;
  std::unique_ptr<WorkerPool> pool;
  const unsigned jobs = options.jobs
                            ? options.jobs
                            : DefaultJobs(base_error ? fs::Storage::unknown : base.StorageKind());
  if (!remove.pool && jobs > 1) {
    pool = std::make_unique<WorkerPool>(jobs);
    remove.pool = pool.get();
  }
  std::optional<FolderBudget> budget;
  if (!remove.budget) {
    budget.emplace(remove.OwnBudget());
    remove.budget = &*budget;
  }
  const std::size_t n = lines.size();
  auto next_undecodable = undecodable.begin();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view trimmed = Trim(lines[i]);
    while (next_undecodable != undecodable.end() && *next_undecodable < i) ++next_undecodable;
    const bool decodes = next_undecodable == undecodable.end() || *next_undecodable != i;
    if (trimmed.empty()) {
      // A blank line has no report and leaves the bar where it is.
    } else if (options.stop.stop_requested()) {
      report.lines.push_back(NotDoneLine(i, trimmed, encoding, {}, LineStatus::stopped));
    } else if (!decodes) {
      report.lines.push_back(NotDoneLine(
          i, trimmed, encoding, make_error_code(PurgeErrc::not_valid_utf16), LineStatus::rejected));
    } else {
      // An error escaping one line (memory, say) is contained: the line is tried once more
      // (the removal itself contains its errors, so what it did stays done), then reported as
      // not done rather than dropped, and the run goes on. A base folder that could not be
      // opened is tried again for every line.
      auto run_line = [&] {
        if (base_error) base = fs::Folder::OpenPath(base_folder, base_error, fs::Access::search);
        return base_error ? NotDoneLine(i, trimmed, encoding, base_error)
                          : RunLine(base, i, trimmed, encoding, remove);
      };
      try {
        report.lines.push_back(run_line());
      } catch (...) {
        try {
          report.lines.push_back(run_line());
        } catch (...) {
          report.lines.push_back(
              NotDoneLine(i, trimmed, encoding, make_error_code(PurgeErrc::internal_error)));
        }
      }
    }
    if (!trimmed.empty()) {
      if (options.on_report) options.on_report(report.lines.back());
      // A line the stop kept from being reached does not move the bar.
      if (set_position && report.lines.back().status != LineStatus::stopped)
        set_position(ProgressPosition(i, lines.size()));
    }
    if (options.on_line_done) options.on_line_done(i + 1);
  }
  return report;
}

}  // namespace

PurgeReport RunPurge(const NameList& list, const std::string& base_folder,
                     const std::function<void(int)>& set_position, const PurgeOptions& options) {
  return RunLines(list.lines, list.encoding, list.undecodable, base_folder, set_position, options);
}

PurgeReport RunPurge(const std::vector<std::string>& lines, TextEncoding encoding,
                     const std::string& base_folder, const std::function<void(int)>& set_position,
                     const PurgeOptions& options) {
  return RunLines(lines, encoding, {}, base_folder, set_position, options);
}

TextEncoding LineReading(const fs::Folder& base, std::string_view trimmed, TextEncoding encoding) {
  if (encoding != TextEncoding::utf8_or_ansi) return encoding;
  if (NamesEntry(base, ResolveLine(base, trimmed, TextEncoding::utf8))) return TextEncoding::utf8;
  if (NamesEntry(base, ResolveLine(base, trimmed, TextEncoding::ansi))) return TextEncoding::ansi;
  return TextEncoding::utf8;
}

std::vector<std::string> LineReadings(const LineReport& line) {
  if (line.reading != TextEncoding::utf8_or_ansi || line.reason != PurgeErrc::ambiguous_line)
    return {fs::LineToPathText(line.trimmed, line.reading)};
  return {fs::LineToPathText(line.trimmed, TextEncoding::utf8),
          fs::LineToPathText(line.trimmed, TextEncoding::ansi)};
}

std::string DescribeReason(const LineReport& line) {
  if (!line.reason) return {};
  std::string text;
  if (line.status == LineStatus::left && line.reason == PurgeErrc::stopped) {
    // A stop: what stays is said only when all of it was counted.
    text = ErrorText(line.reason);
    if (line.left_counted && line.entries_left > 0)
      text += "; " + std::to_string(line.entries_left) +
              (line.entries_left == 1 ? " entry left" : " entries left");
    return text;
  }
  if (line.status == LineStatus::left && line.entries_left > 0) {
    text = std::to_string(line.entries_left) +
           (line.entries_left == 1 ? " entry left: " : " entries left: ");
  }
  text += ErrorText(line.reason);
  if (!line.reason_path.empty()) text += " (" + QuoteField(line.reason_path) + ")";
  return text;
}

namespace {

// Whether the character at `at` goes into a report as it is: false for what a terminal may
// take for a control or cannot show as text (a C0 control, DEL, a C1 control U+0080..U+009F,
// a byte that does not begin a valid UTF-8 sequence). `length` is the bytes it covers: those
// of the whole sequence, or the one byte that is not UTF-8.
bool IsPlain(std::string_view text, std::size_t at, std::size_t& length) {
  char32_t cp = 0;
  const std::size_t len = utf8::Decode(text, at, cp);
  length = len ? len : 1;
  return len != 0 && cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F);
}

}  // namespace

std::string QuoteField(std::string_view field) {
  bool quote = field.starts_with('"');
  for (std::size_t i = 0, length = 0; !quote && i < field.size(); i += length)
    quote = !IsPlain(field, i, length);
  if (!quote) return std::string(field);
  std::string out;
  out.reserve(field.size() + 8);
  out += '"';
  for (std::size_t i = 0, length = 0; i < field.size(); i += length) {
    const char c = field[i];
    if (IsPlain(field, i, length)) {
      if (c == '"' || c == '\\') out += '\\';
      out.append(field.substr(i, length));
      continue;
    }
    if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
      continue;
    }
    for (std::size_t k = 0; k < length; ++k) {
      const auto b = static_cast<unsigned char>(field[i + k]);
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    }
  }
  out += '"';
  return out;
}

std::string ReportLine(const LineReport& line, bool dry_run) {
  const char* word = StatusWord(line.status);
  if (dry_run && line.status == LineStatus::removed) word = "would-remove";
  if (dry_run && line.status == LineStatus::left) word = "would-leave";
  std::string out =
      std::string(word) + '\t' + QuoteField(fs::LineToPathText(line.trimmed, line.reading));
  if (line.status == LineStatus::left || line.status == LineStatus::rejected)
    out += '\t' + DescribeReason(line);
  out += '\n';
  return out;
}

}  // namespace folderpurge
