// The one UTF-8 codec.
#include "purge/text.h"

namespace folderpurge::utf8 {

// Converts between UTF-8 bytes and code points, one at a time and without shared state. Decode
// takes the length from the lead byte, gathers six bits from each following byte, then checks the
// value's range. The caller keeps `at` below the text's size, and `cp` means something only when
// the result is not 0.
std::size_t Decode(std::string_view text, std::size_t at, char32_t& cp, Surrogates surrogates) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 < 0xE0) {
    cp = b0 & 0x1F;
    len = 2;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    cp = b0 & 0x0F;
    len = 3;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    cp = b0 & 0x07;
    len = 4;
  } else {
    // Stray continuation bytes, 0xC0 and 0xC1 (overlong forms only) and 0xF5 upwards start no
    // sequence.
    return 0;
  }
  if (text.size() - at < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms and values past U+10FFFF are not UTF-8; nor, strictly, are surrogates.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp < 0xE000 && surrogates == Surrogates::refused) return 0;
  return len;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // The lead byte stays valid for values up to U+10FFFF, which gives F4 8F BF BF.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace folderpurge::utf8
