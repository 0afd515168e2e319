// Messages of the purge's own refusals, and the one place an error becomes words.
#include "purge/errors.h"

#include <string>
#include <string_view>

#include "purge/text.h"

namespace folderpurge {
namespace {

// Puts errors into words for messages. ErrorText takes the text of the purge's own codes from this
// category and the text of other codes from SystemErrorText, then trims the end and quotes the
// result. A new PurgeErrc value needs its case in the switch, or it reads "unknown error".
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "folderpurge"; }
  std::string message(int ev) const override {
    switch (static_cast<PurgeErrc>(ev)) {
      case PurgeErrc::read_only_file:
        return "read-only file";
      case PurgeErrc::other_file_system:
        return "folder on another file system";
      case PurgeErrc::moved_during_removal:
        return "folder moved during removal";
      case PurgeErrc::not_a_folder:
        return "not a folder";
      case PurgeErrc::parent_is_link:
        return "path passes through a link";
      case PurgeErrc::dot_dot_component:
        return "path contains '..'";
      case PurgeErrc::names_base_folder:
        return "names the program's own folder";
      case PurgeErrc::drive_letter:
        return "path starts with a drive letter";
      case PurgeErrc::invalid_name:
        return "name not allowed";
      case PurgeErrc::internal_error:
        return "internal error";
      case PurgeErrc::stopped:
        return "stopped";
      case PurgeErrc::name_too_long:
        return "name too long";
      case PurgeErrc::not_valid_utf16:
        return "not valid UTF-16";
      case PurgeErrc::not_a_regular_file:
        return "not a regular file";
      case PurgeErrc::list_too_large:
        return "list file too large";
      case PurgeErrc::ambiguous_line:
        return "ambiguous: both readings name an entry";
      case PurgeErrc::moved_away:
        return "folder moved away during the run";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& PurgeCategory() {
  // Error categories compare by address, so every caller must get this one object; it is made on
  // the first call, even when threads race.
  static const Category category;
  return category;
}

std::string ErrorText(const std::error_code& ec) {
  std::string text = ec.category() == PurgeCategory() ? ec.message() : SystemErrorText(ec);
  // The cast matters where char is signed: bytes of UTF-8 text above 0x7F would be negative there
  // and be cut as blanks.
  const auto trim_blanks = [&text] {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  };
  trim_blanks();
  // The final full stop of a sentence ("Access is denied.", "共享冲突。"): the reason is
  // followed by the path it happened at, or set in a sentence of the caller's own.
  for (const std::string_view stop : {".", "。"}) {
    if (text.ends_with(stop)) {
      // "Access is denied.\r\n" has lost its line end by now and becomes "Access is denied". The
      // ideographic stop is three bytes in UTF-8, hence the cut by its size. Only one stop goes.
      text.resize(text.size() - stop.size());
      trim_blanks();
      break;
    }
  }
  // Nothing is left when the message was empty, blank or a lone stop; value 5 then reads "error
  // 5".
  if (text.empty()) return "error " + std::to_string(ec.value());
  return QuoteField(text);
}

}  // namespace folderpurge
