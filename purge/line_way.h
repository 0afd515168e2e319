// The line's way beneath the base folder, the rule that nothing outside it is touched: a line
// trimmed, confined to components that name nothing outside the base folder (ConfineLine),
// and resolved by handle from the base, each folder on the way opened without following a
// link and never past a mount root (ResolveLine); the same way by the folders' identities, as
// the line scheduler compares lines (OpenWay). The run (purge_run.h) reports what they find.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "purge/fs.h"
#include "purge/line_scheduler.h"
#include "purge/line_status.h"
#include "purge/text.h"

namespace folderpurge {

// Trimmed text: leading and trailing bytes 0x00..0x20 removed.
std::string_view Trim(std::string_view text);

// Where a line (as path text) points beneath the base folder, before anything is opened:
// its components in order (none empty, "." or ".."), or, when it can name no folder beneath
// the base folder, the reason it is rejected (a PurgeErrc) and no components.
struct LineTarget {
  std::vector<std::string> parts;
  std::error_code rejected;
};
LineTarget ConfineLine(std::string_view path_text);

// A line resolved beneath the base folder: the folder holding its entry, opened by handle, and
// the entry's name there; or, when it names nothing to remove, the line's status and reason.
struct Resolved {
  LineStatus status = LineStatus::missing;  // meaningful when `found` is false
  std::error_code reason;
  bool found = false;  // parent opened, `last` is the name to remove in it
  fs::Folder parent;
  std::string last;
};

// Confines the trimmed line, read in `encoding`, to a folder beneath the base folder: no "..",
// not the base folder itself, no drive letter, and no link on the way (each component opened
// without following links), no mount root on the way.
Resolved ResolveLine(const fs::Folder& base, std::string_view trimmed, TextEncoding encoding);

// True when the line resolved to an entry that is there, of any kind.
bool NamesEntry(const fs::Folder& base, const Resolved& r);

// True when a line reads the same as UTF-8 and in the ANSI code page (plain ASCII, say):
// then there is one name, whatever the list's encoding.
bool SameReadings(std::string_view trimmed);

// The folders on the way to the last line whose way a thread opened, kept open for the next
// lines of its batch, which mostly share them: a list names many folders side by side.
struct WayCache final : PathsScratch {
  void Clear() noexcept override {
    folder.Close();
    parts.clear();
    ids.clear();
  }
  std::vector<std::string> parts;  // the components of the way, as the line names them
  std::vector<fs::FolderId> ids;
  fs::Folder folder;  // the last of them
};

// The way of a line's components beneath the base folder by identity, as the line scheduler
// compares lines (LineWork::Way): each folder on the way opened by handle through the one
// before, for search only, as Resolve opens them (or taken from `cache`, when the line before
// had the same), and the line's own entry looked at in the last. `missing` when a folder on
// it, or the line's own entry, is not there; `folder` when the entry is a folder. A way that
// stops at a refusal or a file on the way, or ends at a file, touches nothing; one whose entry
// is a link, or could not be looked at, is taken as reaching its parent whole, so that it
// conflicts with every line there, as its removal changes the parent.
LineWork::Way OpenWay(const fs::Folder& base, const std::vector<std::string>& parts,
                      WayCache* cache, bool& missing, bool& folder);

// The encoding the trimmed line of a list in `encoding` is read in beneath the open base
// folder: the list's own, but for an ambiguous list (TextEncoding::utf8_or_ansi) the reading
// that names an existing entry, UTF-8 when both or neither do. The run decides this for each
// line when its turn comes, and rejects a line both of whose readings name an entry
// ("ambiguous: both readings name an entry"); a window shows the lines as read at import.
TextEncoding LineReading(const fs::Folder& base, std::string_view trimmed, TextEncoding encoding);

}  // namespace folderpurge
