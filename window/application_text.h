// The texts the window layer makes itself, for every program that shows a window: the
// default error box's text and the application's title. Nothing here knows of a purge run.
#pragma once

#include <string>
#include <string_view>

namespace folderpurge::ui {

// Text of the default error box: the message with "." appended when its last character's
// code is above that of ".".
std::string ExceptionBoxText(std::string_view message);

// The application title from a bare executable file name: cut at the first ".", every
// character after the first in lower case, by `lower_case` (UTF-8 in and out: the platform's
// own rule, so that "ÄPFELÖL.exe" gives "Äpfelöl").
std::string TitleFromExecutableName(std::string_view file_name,
                                    std::string (*lower_case)(std::string_view utf8));

}  // namespace folderpurge::ui
