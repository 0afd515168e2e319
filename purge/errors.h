// Refusals that the purge itself makes (as opposed to those the operating system makes),
// carried as std::error_code in the same way as system errors.
#pragma once

#include <string>
#include <system_error>

namespace folderpurge {

enum class PurgeErrc {
  read_only_file = 1,    // a file nobody may write: kept, as Windows keeps read-only files
  other_file_system,     // a folder on another file system (a mount point): not entered
  moved_during_removal,  // a folder reopened on the way back up is no longer the one we left
  not_a_folder,          // the named path is a file or other non-folder
  parent_is_link,        // a component of the named path is a link
  dot_dot_component,     // the line holds a ".." component
  names_base_folder,     // the line names the base folder itself
  drive_letter,          // the line starts with a drive letter and a colon
  invalid_name,          // a name the platform cannot use literally
  internal_error,        // an exception escaped the removal of one line
  stopped,               // a stop was requested before the walk reached these entries
  name_too_long,         // a component longer than a name may be: no such folder can exist
  not_valid_utf16,       // a line of a UTF-16 list that does not decode: never guessed at
  not_a_regular_file,    // the list chosen is a folder, fifo, device or socket
  list_too_large,        // the list file is bigger than the reader takes
  ambiguous_line,        // both readings of a line of a list valid in two encodings name an entry
  moved_away,            // the named folder's name is gone, the folder itself not: moved elsewhere
};

const std::error_category& PurgeCategory();

inline std::error_code make_error_code(PurgeErrc e) {
  return {static_cast<int>(e), PurgeCategory()};
}

// The words for an error, made in this one place for the report, the runner's messages and the
// window: the purge's own refusals as its category says them; a system error as the system
// says it (on Windows FormatMessageW in the user's language, on POSIX strerror's text), in
// UTF-8, with trailing line ends, blanks and a final '.' removed. The text never
// holds a line end or other control: one that came through is quoted as QuoteField quotes a
// report field.
std::string ErrorText(const std::error_code& ec);

// The system's own words for an error of the platform (not of PurgeCategory), as UTF-8,
// before ErrorText tidies them. Each platform says them (linux/errors.cpp, win32/errors.cpp).
std::string SystemErrorText(const std::error_code& ec);

// True for the errors that mean "nothing there": a removal that meets one counts as done.
// Each platform says which those are (linux/errors.cpp, win32/errors.cpp): on Windows codes
// 2 and 3 only, never what a portable comparison would also count as absence.
bool IsNotFound(const std::error_code& ec);

}  // namespace folderpurge

template <>
struct std::is_error_code_enum<folderpurge::PurgeErrc> : std::true_type {};
