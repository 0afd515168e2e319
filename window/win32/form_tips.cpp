// The form window's tooltips: one tooltip control for every control's words, and the list's,
// which are its rows' own and follow the pointer from row to row. Members of FormWindow
// (form_window.h).
#include "window/win32/form_window.h"

#include <commctrl.h>

#include <string>

#include "purge/text.h"

namespace folderpurge::ui::win32 {

using utf16::Widen;

std::wstring FormWindow::RowTip(const TListBox& list, int row) const {
  std::string tip;
  if (row >= 0 && static_cast<std::size_t>(row) < list.Items.Count() && list.OnRowTip)
    tip = list.OnRowTip(static_cast<std::size_t>(row));
  return Widen(tip.empty() ? list.Hint() : tip);
}

int FormWindow::RowUnderPointer(HWND list) {
  LVHITTESTINFO hit{};
  if (!GetCursorPos(&hit.pt) || !ScreenToClient(list, &hit.pt)) return -1;
  const int row =
      static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  return (hit.flags & LVHT_ONITEM) ? row : -1;
}

void FormWindow::OnTipGetDispInfo(const NMHDR& header) {
  // The list's tooltip is asked for as it comes up: the words of the row under the
  // pointer, or none (no tooltip then).
  auto& info = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header));
  const Child* child = FindChild(reinterpret_cast<HWND>(header.idFrom));
  tip_text_.clear();
  if (child && child->control->Description().kind == ControlKind::list_box)
    tip_text_ = RowTip(static_cast<const TListBox&>(*child->control), RowUnderPointer(child->hwnd));
  info.lpszText = tip_text_.data();
  info.szText[0] = L'\0';
  info.hinst = nullptr;
}

void FormWindow::CreateTooltips() {
  // One tooltip control for the form: a tool per control, shown while the pointer rests on
  // it, even when the window is not active. A control's words are set as its hint changes;
  // the list's are asked for as the tooltip comes up (its row's).
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                             WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!tooltip_) return;  // the window works without tooltips
  // Long words wrap, at about half a screen's width.
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Scale(400));
  for (const Child& c : children_) {
    const bool list = c.control->Description().kind == ControlKind::list_box;
    std::wstring hint = Widen(c.control->Hint());
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(c.hwnd);
    tool.lpszText = list ? LPSTR_TEXTCALLBACKW : hint.data();
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Whether the tooltip shows the tool of `control` now.
bool FormWindow::TipShownFor(HWND control) const {
  if (!tooltip_ || !IsWindowVisible(tooltip_)) return false;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  return SendMessageW(tooltip_, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) &&
         tool.uId == reinterpret_cast<UINT_PTR>(control);
}

void FormWindow::HintChanged(TControl& control) {
  const Child* child = nullptr;
  for (const Child& c : children_)
    if (c.control == &control) child = &c;
  if (!child || !tooltip_) return;
  const bool shown = TipShownFor(child->hwnd);
  if (control.Description().kind == ControlKind::list_box) {
    // Asked for as it comes up; one showing now takes the new words.
    if (shown) RefreshRowTip(child->hwnd);
    return;
  }
  std::wstring hint = Widen(control.Hint());
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(child->hwnd);
  tool.lpszText = hint.data();
  // A tooltip showing the old words shows the new ones, or goes when there are none.
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  if (shown && hint.empty()) SendMessageW(tooltip_, TTM_POP, 0, 0);
}

void FormWindow::ListPointerMoved(HWND list) {
  const int row = RowUnderPointer(list);
  if (row == pointer_row_) return;
  pointer_row_ = row;
  RefreshRowTip(list);
}

void FormWindow::RefreshRowTip(HWND list) {
  if (!TipShownFor(list)) return;
  const Child* child = FindChild(list);
  if (!child) return;
  // The tooltip goes when there are no words; else it asks again for them (the row's under
  // the pointer), as it does when a tool's words are set anew.
  if (RowTip(static_cast<const TListBox&>(*child->control), pointer_row_).empty()) {
    SendMessageW(tooltip_, TTM_POP, 0, 0);
    return;
  }
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(list);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace folderpurge::ui::win32
