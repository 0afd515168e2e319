// Stand-ins for the parts of native.h the Win32 backend does not implement yet: a caption
// and a tab stop set at once, the report box shown as a plain message box of its summary,
// no timer ticks, no save dialog, no clipboard. Each goes when the real one comes.
#include <windows.h>

#include <stdexcept>

#include "purge/text.h"
#include "window/native.h"
#include "window/win32/form_window.h"

namespace folderpurge::ui::native {

void CaptionChanged(TControl& control) {
  if (HWND hwnd = win32::ControlHandle(control))
    SetWindowTextW(hwnd, utf16::Widen(control.Caption()).c_str());
}

void TabStopChanged(TControl& control) {
  HWND hwnd = win32::ControlHandle(control);
  if (!hwnd) return;
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  style = control.TabStop() ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
  SetWindowLongW(hwnd, GWL_STYLE, style);
}

void TimerChanged(TTimer&) {}

bool ExecuteSaveDialog(TSaveDialog&) { return false; }

void ShowReportBox(const ReportBoxDescription& box) {
  ShowMessageBox(box.summary, box.caption, box.icon);
}

void SetClipboardText(std::string_view) {
  throw std::runtime_error("The clipboard cannot be opened");
}

std::string PlainTextFile(std::string_view utf8) {
  std::string bytes = "\xEF\xBB\xBF";
  bytes.reserve(utf8.size() + utf8.size() / 16 + 3);
  for (const char c : utf8) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace folderpurge::ui::native
