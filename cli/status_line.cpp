// The runner's live status line: drawn by its own thread, quoted and cut so that no name can
// reach the terminal as a control sequence or wrap the line.
#include "cli/status_line.h"

#include "cli/platform.h"
#include "purge/fs.h"
#include "purge/purge_run.h"
#include "purge/text.h"

namespace folderpurge::cli {
namespace {

// One character of UTF-8 at the start of `text`: its code point and length, or length 1 and
// code point -1 for a byte that does not begin a valid sequence.
struct Char {
  long code;
  std::size_t length;
};

Char NextChar(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  long cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
  } else {
    return {-1, 1};
  }
  if (text.size() < len) return {-1, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(text[k]);
    if ((t & 0xC0) != 0x80) return {-1, 1};
    cp = cp << 6 | (t & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {-1, 1};
  return {cp, len};
}

bool Shown(long cp) { return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F); }

// Wide and fullwidth characters (East Asian Width W and F, the main blocks).
bool IsWide(long cp) {
  static constexpr long kWide[][2] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
      {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
      {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  for (const auto& r : kWide)
    if (cp >= r[0] && cp <= r[1]) return true;
  return false;
}

// Combining marks and zero-width characters take no column of their own.
bool IsZeroWidth(long cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x20D0 && cp <= 0x20FF);
}

std::size_t Columns(long cp) {
  if (!Shown(cp)) return 1;  // written as '?'
  if (IsZeroWidth(cp)) return 0;
  return IsWide(cp) ? 2 : 1;
}

}  // namespace

std::size_t DisplayColumns(std::string_view utf8) {
  std::size_t columns = 0;
  while (!utf8.empty()) {
    const Char c = NextChar(utf8);
    columns += Columns(c.code);
    utf8.remove_prefix(c.length);
  }
  return columns;
}

std::string FitColumns(std::string_view utf8, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  while (!utf8.empty()) {
    const Char c = NextChar(utf8);
    const std::size_t width = Columns(c.code);
    if (used + width > columns) break;
    used += width;
    if (Shown(c.code)) {
      out.append(utf8.substr(0, c.length));
    } else {
      out += '?';
    }
    utf8.remove_prefix(c.length);
  }
  return out;
}

StatusLine::StatusLine(const std::vector<std::string>& lines, TextEncoding encoding, bool dry_run,
                       const std::atomic<std::size_t>& lines_done,
                       const std::atomic<std::uint64_t>& entries_removed, std::mutex& terminal)
    : lines_(lines),
      encoding_(encoding),
      dry_run_(dry_run),
      lines_done_(lines_done),
      entries_removed_(entries_removed),
      terminal_(terminal),
      rate_since_(std::chrono::steady_clock::now()),
      thread_([this] { Loop(); }) {}

StatusLine::~StatusLine() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  std::lock_guard lock(terminal_);
  ClearLocked();
}

void StatusLine::ClearLocked() {
  if (!shown_) return;
  ClearStatus();
  shown_ = false;
}

std::string StatusLine::Text() {
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t entries = entries_removed_.load();
  const double seconds = std::chrono::duration<double>(now - rate_since_).count();
  if (!rate_known_ && seconds > 0) {  // the first second: the rate so far
    rate_ = static_cast<std::uint64_t>(static_cast<double>(entries) / seconds);
  }
  if (seconds >= 1.0) {
    rate_known_ = true;
    rate_ = static_cast<std::uint64_t>(static_cast<double>(entries - rate_entries_) / seconds);
    rate_since_ = now;
    rate_entries_ = entries;
  }
  const std::size_t done = lines_done_.load();
  std::string text = std::to_string(done) + "/" + std::to_string(lines_.size()) + " lines, " +
                     std::to_string(entries) +
                     (dry_run_ ? " entries to remove, " : " entries removed, ") +
                     std::to_string(rate_) + "/s";
  if (done < lines_.size()) {
    const std::string_view line = Trim(lines_[done]);
    if (!line.empty()) text += ": " + QuoteField(fs::LineToPathText(line, encoding_));
  }
  // One column short of the width: a character in the last column wraps on some terminals.
  const std::size_t width = TerminalColumns();
  return FitColumns(text, width > 1 ? width - 1 : 0);
}

void StatusLine::Loop() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
    const std::string text = Text();
    std::lock_guard terminal(terminal_);
    DrawStatus(text);
    shown_ = true;
  }
}

}  // namespace folderpurge::cli
