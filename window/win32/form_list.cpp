// The form window's list: its rows drawn as a list box draws its lines, each with its sign once
// some row has a mark, their texts for whoever asks the list, and the list view's procedure
// wrapped so that its thumb reaches every row. Members of FormWindow (form_window.h).
#include "window/win32/form_window.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <string>

#include "purge/text.h"
#include "window/native.h"
#include "window/win32/form_list.h"
#include "window/win32/native_control.h"

namespace folderpurge::ui::win32 {

using utf16::Widen;

namespace {

// Scrolls a list so that row `top` is its first, as the thumb asks: from the scroll bar's
// own 32-bit track position, since the message carries 16 bits only (a list of a million
// rows goes past 65,535).
void ScrollToThumb(HWND hwnd) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_TRACKPOS;
  if (!GetScrollInfo(hwnd, SB_VERT, &info)) return;
  const int top = static_cast<int>(SendMessageW(hwnd, LVM_GETTOPINDEX, 0, 0));
  RECT row{};
  row.left = LVIR_BOUNDS;
  if (!SendMessageW(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(top),
                    reinterpret_cast<LPARAM>(&row)))
    return;
  const long long pixels = static_cast<long long>(info.nTrackPos - top) * (row.bottom - row.top);
  if (pixels != 0)
    SendMessageW(hwnd, LVM_SCROLL, 0,
                 static_cast<LPARAM>(std::clamp<long long>(pixels, INT_MIN, INT_MAX)));
}

// The text of row `row` of a list, as shown.
std::wstring RowText(const TListBox& list, std::size_t row) {
  if (row >= list.Items.Count()) return {};
  return Widen(native::DisplayText(list.Items[row], list.Items.Encoding()));
}

// A sign's colour beside the row's text colour (the sign itself tells the mark).
COLORREF SignColour(RowMark mark) {
  switch (mark) {
    case RowMark::removed:
      return RGB(0, 128, 0);
    case RowMark::left:
      return RGB(192, 96, 0);
    case RowMark::rejected:
      return RGB(192, 0, 0);
    case RowMark::stopped:
      return RGB(0, 64, 160);
    case RowMark::none:
    case RowMark::missing:
    case RowMark::not_a_folder:
      break;
  }
  return RGB(80, 80, 80);
}

// The room a sign takes before a row's text: the widest sign in the signs' font, and a space
// in the text's (the one selected now).
int SignWidth(HDC dc, HFONT sign_font) {
  SIZE space{};
  GetTextExtentPoint32W(dc, L" ", 1, &space);
  const HGDIOBJ text_font = sign_font ? SelectObject(dc, sign_font) : nullptr;
  int widest = 0;
  for (const RowMark mark : {RowMark::removed, RowMark::left, RowMark::missing,
                             RowMark::not_a_folder, RowMark::rejected, RowMark::stopped}) {
    const std::wstring sign = Widen(RowMarkSign(mark));
    SIZE size{};
    if (GetTextExtentPoint32W(dc, sign.c_str(), static_cast<int>(sign.size()), &size))
      widest = std::max<int>(widest, size.cx);
  }
  if (text_font) SelectObject(dc, text_font);
  return widest + space.cx;
}

// Copies `text` into a buffer of `size` characters that a control handed over, cut to fit.
void CopyOut(const std::wstring& text, wchar_t* buffer, int size) {
  if (!buffer || size <= 0) return;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = L'\0';
}

}  // namespace

// The list view's own procedure, wrapped: the thumb reaches every row, the text column
// always spans the list's width, so that a row is drawn across the whole list and no
// sideways scroll bar comes, and the row tooltip follows the pointer from row to row.
LRESULT CALLBACK ListSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                              DWORD_PTR form) {
  if (message == WM_VSCROLL &&
      (LOWORD(wparam) == SB_THUMBTRACK || LOWORD(wparam) == SB_THUMBPOSITION) && !lparam) {
    ScrollToThumb(hwnd);
    return 0;
  }
  const LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
  if (message == WM_MOUSEMOVE || message == WM_MOUSEWHEEL)
    reinterpret_cast<FormWindow*>(form)->ListPointerMoved(hwnd);
  if (message == WM_SIZE) {
    RECT client{};
    GetClientRect(hwnd, &client);
    if (SendMessageW(hwnd, LVM_GETCOLUMNWIDTH, kTextColumn, 0) != client.right)
      SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, kTextColumn, client.right);
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &ListSubclass, 0);
  }
  return result;
}

void FormWindow::OnMeasureItem(MEASUREITEMSTRUCT& item) {
  // Asked by the list while it is being created (so not yet among the children: found by
  // its id) and whenever it is placed (Layout, at each DPI).
  if (item.CtlType != ODT_LISTVIEW) return;
  const std::vector<TControl*>& controls = form_.Controls();
  const int index = static_cast<int>(item.CtlID) - kFirstControlId;
  if (index < 0 || index >= static_cast<int>(controls.size())) return;
  const ControlDescription& d = controls[static_cast<std::size_t>(index)]->Description();
  if (d.kind == ControlKind::list_box)
    item.itemHeight = static_cast<UINT>(Scale(d.item_height > 0 ? d.item_height : 13));
}

void FormWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
  // A row drawn as a list box draws a line: the selection in the highlight colours, the
  // focus rectangle on the focused row, the text from one pixel in, cut at the edge. Once
  // some row has a mark, every row leaves room for a sign before its text, and a marked row
  // shows its sign there.
  const Child* child = FindChild(item.hwndItem);
  if (!child || item.CtlType != ODT_LISTVIEW) return;
  const auto& list = static_cast<const TListBox&>(*child->control);
  const std::wstring text = RowText(list, item.itemID);
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  HDC dc = item.hDC;
  const int saved = SaveDC(dc);
  if (font_) SelectObject(dc, font_);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  RECT row = item.rcItem;
  RECT client{};
  GetClientRect(item.hwndItem, &client);
  row.right = std::max(row.right, client.right);
  const bool marked = list.Native() && list.Native()->marked;
  const int sign_width = marked ? SignWidth(dc, sign_font_) : 0;
  ExtTextOutW(dc, client.left + 1 + sign_width, row.top, ETO_OPAQUE | ETO_CLIPPED, &row,
              text.c_str(), static_cast<UINT>(text.size()), nullptr);
  const RowMark mark = list.Mark(item.itemID);
  if (mark != RowMark::none) {
    const std::wstring sign = Widen(RowMarkSign(mark));
    if (!selected) SetTextColor(dc, SignColour(mark));
    SetBkMode(dc, TRANSPARENT);
    if (sign_font_) SelectObject(dc, sign_font_);
    ExtTextOutW(dc, client.left + 1, row.top, ETO_CLIPPED, &row, sign.c_str(),
                static_cast<UINT>(sign.size()), nullptr);
  }
  if ((item.itemState & ODS_FOCUS) && GetFocus() == item.hwndItem) DrawFocusRect(dc, &row);
  RestoreDC(dc, saved);
}

LRESULT FormWindow::OnNotify(const NMHDR& header) {
  if (header.code == TTN_GETDISPINFOW && header.hwndFrom == tooltip_) {
    OnTipGetDispInfo(header);
    return 0;
  }
  // The text of a row, its sign and its tooltip's words, for whoever asks the list for them
  // (a screen reader, a test).
  if (header.code != LVN_GETDISPINFOW) return 0;
  const Child* child = FindChild(header.hwndFrom);
  if (!child || child->control->Description().kind != ControlKind::list_box) return 0;
  auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
  if (!(info.item.mask & LVIF_TEXT) || !info.item.pszText || info.item.cchTextMax <= 0) return 0;
  const auto& list = static_cast<const TListBox&>(*child->control);
  const int row = info.item.iItem;
  std::wstring text;
  switch (info.item.iSubItem) {
    case kTextColumn:
      text = RowText(list, static_cast<std::size_t>(row));
      break;
    case kSignColumn:
      if (row >= 0) text = Widen(RowMarkSign(list.Mark(static_cast<std::size_t>(row))));
      break;
    case kTipColumn:
      text = RowTip(list, row);
      break;
  }
  CopyOut(text, info.item.pszText, info.item.cchTextMax);
  return 0;
}

void FormWindow::MarksChanged(TListBox& list, std::size_t first, std::size_t count) {
  NativeControl* native = list.Native();
  HWND hwnd = native ? native->hwnd : nullptr;
  if (!hwnd || count == 0) return;
  // Whether some row has a mark: any in the range; else, when the range starts at the top
  // and has none, whether any row after it still has one (the marks cleared).
  bool marked = native->marked;
  const std::size_t rows = list.Items.Count();
  const std::size_t end = std::min(rows, first + count);
  bool any = false;
  for (std::size_t row = first; row < end && !any; ++row) any = list.Mark(row) != RowMark::none;
  if (any) {
    marked = true;
  } else if (marked && first == 0) {
    for (std::size_t row = end; row < rows && !any; ++row) any = list.Mark(row) != RowMark::none;
    marked = any;
  }
  if (marked != native->marked) {
    native->marked = marked;
    InvalidateRect(hwnd, nullptr, FALSE);  // every row's text moves
  } else {
    // Only the rows in sight: a million marks set at once cost as little as a few.
    const auto top = static_cast<std::size_t>(SendMessageW(hwnd, LVM_GETTOPINDEX, 0, 0));
    const auto shown = static_cast<std::size_t>(SendMessageW(hwnd, LVM_GETCOUNTPERPAGE, 0, 0)) + 1;
    const std::size_t from = std::max(first, top);
    const std::size_t to = std::min(end, top + shown);
    if (from < to)
      SendMessageW(hwnd, LVM_REDRAWITEMS, static_cast<WPARAM>(from), static_cast<LPARAM>(to - 1));
  }
  // A row tooltip showing takes its row's new words.
  if (pointer_row_ >= 0 && static_cast<std::size_t>(pointer_row_) >= first &&
      static_cast<std::size_t>(pointer_row_) < end)
    RefreshRowTip(hwnd);
}

}  // namespace folderpurge::ui::win32
