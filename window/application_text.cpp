// The default error box's text and the application's title.
#include "window/application_text.h"

namespace folderpurge::ui {

std::string ExceptionBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string TitleFromExecutableName(std::string_view file_name,
                                    std::string (*lower_case)(std::string_view utf8)) {
  const std::string_view name = file_name.substr(0, file_name.find('.'));
  if (name.empty()) return {};
  // The first character, whole (a UTF-8 lead byte and its continuation bytes), stays.
  std::size_t first = 1;
  while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80) ++first;
  return std::string(name.substr(0, first)) + lower_case(name.substr(first));
}

}  // namespace folderpurge::ui
