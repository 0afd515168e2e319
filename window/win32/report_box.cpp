// The report box: a modal dialog (an in-memory template without controls; the box makes its
// own, placed in pixels at its DPI) whose procedure hands each message to the box object.
// The details are a read-only list of their lines that holds no copy of them (owner data:
// a run stopped early in a list of a million lines has a million lines to tell, which a
// text control would take seconds to lay out), drawn by the box, each line whole (the list
// scrolls sideways). The dialog manager gives it the keyboard: Tab through the details and
// the buttons, Enter on 确定 (the default), Esc closes; in the details the arrows, Page Up
// and Down, Home and End move (with Shift, select), Ctrl+A selects every line and Ctrl+C
// copies the selected ones.
#include "window/win32/report_box.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "purge/text.h"
#include "window/native.h"
#include "window/win32/form_window.h"

namespace folderpurge::ui::win32 {
namespace {

using utf16::Widen;

// Control ids: the summary has the message box's text id, so that tools that read message
// boxes read it too.
constexpr int kIconId = 0x14;
constexpr int kSummaryId = 0xFFFF;
constexpr int kDetailsId = 1000;
constexpr int kFirstActionId = 1001;

// In 96-dpi pixels.
constexpr int kMargin = 11;
constexpr int kGap = 10;
constexpr int kButtonGap = 6;
constexpr int kButtonHeight = 23;
constexpr int kButtonMinWidth = 75;
constexpr int kButtonPadding = 12;
constexpr int kTextInset = 2;  // of a details line in its row
constexpr int kMinDetailLines = 8;
constexpr int kMaxDetailLines = 20;
// Never larger than this (outer size), so that the box is the same on a big screen as on a
// 1,024 x 600 one.
constexpr int kLargestWidth = 1000;
constexpr int kLargestHeight = 560;

LPCWSTR SystemIconOf(unsigned icon) {
  switch (icon & 0xF0) {
    case kMbIconError:
      return IDI_ERROR;
    case kMbIconInformation:
      return IDI_INFORMATION;
    default:
      return IDI_WARNING;
  }
}

// The details' list, wrapped: Ctrl+A selects every line, Ctrl+C copies the selected ones to
// the clipboard (through the layer, as the box's copy does).
LRESULT CALLBACK DetailsSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR box);

class ReportBox {
 public:
  ReportBox(const ReportBoxDescription& d, const RECT& work_area)
      : description_(d), work_area_(work_area) {}
  ~ReportBox() {
    if (font_) DeleteObject(font_);
  }
  ReportBox(const ReportBox&) = delete;
  ReportBox& operator=(const ReportBox&) = delete;

  void Run(HWND owner) {
    // The template: a popup with a caption and a frame, no controls, no font of its own.
    struct {
      DLGTEMPLATE header;
      WORD menu, window_class, title;
    } dialog_template{};
    dialog_template.header.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_CLIPCHILDREN;
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialog_template.header, owner,
                            &ReportBox::Procedure, reinterpret_cast<LPARAM>(this));
  }

 private:
  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    ReportBox* self = nullptr;
    if (message == WM_INITDIALOG) {
      self = reinterpret_cast<ReportBox*>(lparam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
      self->hwnd_ = hwnd;
    } else {
      self = reinterpret_cast<ReportBox*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;
    // No C++ exception crosses the dialog manager: an error ends in the default error box.
    try {
      return self->HandleMessage(message, wparam, lparam);
    } catch (const std::exception& e) {
      ReportError(e);
    } catch (...) {
      ReportError(std::runtime_error("Unknown error"));
    }
    return TRUE;
  }

  static void ReportError(const std::exception& e) noexcept {
    try {
      if (Application) Application->ShowException(e);
    } catch (...) {
    }
  }

  INT_PTR HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_INITDIALOG:
        Build();
        return FALSE;  // the focus is set: on 确定
      case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (HIWORD(wparam) != BN_CLICKED) return FALSE;
        if (id == IDOK || id == IDCANCEL) {
          EndDialog(hwnd_, id);
          return TRUE;
        }
        const int action = id - kFirstActionId;
        if (action >= 0 && action < static_cast<int>(description_.actions.size())) {
          const auto& run = description_.actions[static_cast<std::size_t>(action)].run;
          if (run) RunHandler(run);
          return TRUE;
        }
        return FALSE;
      }
      case WM_SIZE:
        Layout();
        return TRUE;
      case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
        if (item->CtlType != ODT_LISTVIEW) return FALSE;
        item->itemHeight = static_cast<UINT>(RowHeight());
        return TRUE;
      }
      case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (item->CtlType != ODT_LISTVIEW) return FALSE;
        DrawLine(*item);
        return TRUE;
      }
      case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        if (header->idFrom != kDetailsId || header->code != LVN_GETDISPINFOW) return FALSE;
        // A line's text for whoever asks the list (a screen reader, a test).
        auto& info = reinterpret_cast<NMLVDISPINFOW*>(lparam)->item;
        if (!(info.mask & LVIF_TEXT) || !info.pszText || info.cchTextMax <= 0) return TRUE;
        const std::wstring_view line = Line(static_cast<std::size_t>(info.iItem));
        const std::size_t n = std::min<std::size_t>(line.size(), info.cchTextMax - 1);
        std::copy_n(line.data(), n, info.pszText);
        info.pszText[n] = L'\0';
        return TRUE;
      }
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = Scale(320);
        info->ptMinTrackSize.y = Scale(240);
        return TRUE;
      }
      case WM_DPICHANGED: {
        dpi_ = HIWORD(wparam);
        MakeFont();
        const RECT& r = *reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return TRUE;
      }
    }
    return FALSE;
  }

  int Scale(int value) const { return MulDiv(value, static_cast<int>(dpi_), 96); }

  // The details as lines: one wide text and where each line starts.
  void SplitDetails() {
    details_text_ = Widen(description_.details);
    line_starts_.clear();
    std::size_t start = 0;
    for (;;) {
      line_starts_.push_back(start);
      const std::size_t end = details_text_.find(L'\n', start);
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
    line_starts_.push_back(details_text_.size() + 1);  // one past the last line's end
  }
  std::size_t LineCount() const { return line_starts_.size() - 1; }
  std::wstring_view Line(std::size_t i) const {
    if (i >= LineCount()) return {};
    const std::size_t start = line_starts_[i];
    const std::size_t end = std::min(line_starts_[i + 1] - 1, details_text_.size());
    return std::wstring_view(details_text_).substr(start, end - start);
  }

  int RowHeight() const {
    HDC dc = GetDC(hwnd_);
    const int saved = SaveDC(dc);
    if (font_) SelectObject(dc, font_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RestoreDC(dc, saved);
    ReleaseDC(hwnd_, dc);
    return metrics.tmHeight + 1;
  }

  void DrawLine(const DRAWITEMSTRUCT& item) const {
    const std::wstring_view line = Line(item.itemID);
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = GetFocus() == details_;
    HDC dc = item.hDC;
    const int saved = SaveDC(dc);
    if (font_) SelectObject(dc, font_);
    // The selection in the highlight colours while the list has the focus, greyed without.
    SetTextColor(dc, GetSysColor(selected && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(!selected ? COLOR_WINDOW
                               : focused ? COLOR_HIGHLIGHT
                                         : COLOR_BTNFACE));
    RECT row = item.rcItem;
    ExtTextOutW(dc, row.left + Scale(kTextInset), row.top, ETO_OPAQUE | ETO_CLIPPED, &row,
                line.data(), static_cast<UINT>(line.size()), nullptr);
    if ((item.itemState & ODS_FOCUS) && focused) DrawFocusRect(dc, &row);
    RestoreDC(dc, saved);
  }

 public:
  // The selected lines, '\n' after each but the last.
  std::string SelectedText() const {
    std::wstring text;
    const auto count = static_cast<std::size_t>(SendMessageW(details_, LVM_GETSELECTEDCOUNT, 0, 0));
    if (count == LineCount()) {
      text = details_text_;
    } else {
      int i = -1;
      while ((i = static_cast<int>(SendMessageW(details_, LVM_GETNEXTITEM, static_cast<WPARAM>(i),
                                                LVNI_SELECTED))) >= 0) {
        if (!text.empty()) text += L'\n';
        text += Line(static_cast<std::size_t>(i));
      }
    }
    return utf16::Narrow(text);
  }

 private:
  void MakeFont() {
    std::wstring face = L"MS Shell Dlg 2";
    int height = -11;
    if (Application && Application->MainForm()) {
      const FormDescription& form = Application->MainForm()->Description();
      face = Widen(form.font_name);
      height = MulDiv(form.font_height, 96, form.pixels_per_inch > 0 ? form.pixels_per_inch : 96);
    }
    HFONT font = CreateFontW(Scale(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    if (!font) return;
    for (HWND child = GetWindow(hwnd_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (font_) DeleteObject(font_);
    font_ = font;
  }

  HWND AddControl(const wchar_t* class_name, const std::wstring& text, DWORD style, DWORD ex_style,
                  int id) {
    HWND hwnd = CreateWindowExW(
        ex_style, class_name, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) throw std::runtime_error("Cannot create the report box");
    return hwnd;
  }

  void Build() {
    dpi_ = WindowDpi(hwnd_);
    SetWindowTextW(hwnd_, Widen(description_.caption).c_str());

    icon_size_ = Scale(32);
    icon_ = static_cast<HICON>(LoadImageW(nullptr, SystemIconOf(description_.icon), IMAGE_ICON,
                                          icon_size_, icon_size_, LR_SHARED));
    icon_control_ = AddControl(L"STATIC", L"", SS_ICON | SS_REALSIZECONTROL, 0, kIconId);
    SendMessageW(icon_control_, STM_SETICON, reinterpret_cast<WPARAM>(icon_), 0);
    summary_ =
        AddControl(L"STATIC", Widen(description_.summary), SS_LEFT | SS_NOPREFIX, 0, kSummaryId);
    SplitDetails();
    details_ = AddControl(WC_LISTVIEWW, L"",
                          WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_OWNERDRAWFIXED |
                              LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS,
                          WS_EX_CLIENTEDGE, kDetailsId);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = Scale(100);
    SendMessageW(details_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    SendMessageW(details_, LVM_SETITEMCOUNT, static_cast<WPARAM>(LineCount()), 0);
    SetWindowSubclass(details_, &DetailsSubclass, 0, reinterpret_cast<DWORD_PTR>(this));
    int id = kFirstActionId;
    for (const ReportBoxAction& action : description_.actions)
      buttons_.push_back(
          AddControl(L"BUTTON", Widen(action.caption), WS_TABSTOP | BS_PUSHBUTTON, 0, id++));
    ok_ = AddControl(L"BUTTON", L"确定", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK);
    buttons_.push_back(ok_);
    MakeFont();

    PlaceWindow();
    if (LineCount() > 0) {  // the first line holds the focus, for the keyboard to start from
      LVITEMW state{};
      state.stateMask = LVIS_FOCUSED;
      state.state = LVIS_FOCUSED;
      SendMessageW(details_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
    SendMessageW(hwnd_, DM_SETDEFID, IDOK, 0);
    SetFocus(ok_);
  }

  // What the texts need, in pixels of the font: the summary's size, the details' longest
  // line (of the first few hundred) and line height, the buttons' widths.
  struct Needs {
    SIZE summary{};
    int details_width = 0;
    int details_lines = 0;
    int line_height = 0;
    std::vector<int> button_widths;
  };

  Needs Measure() const {
    Needs needs;
    HDC dc = GetDC(hwnd_);
    const int saved = SaveDC(dc);
    SelectObject(dc, font_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const std::wstring summary = Widen(description_.summary);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, summary.c_str(), static_cast<int>(summary.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    needs.summary = {r.right, r.bottom};
    // The widest line: of the first lines, and of those with the most columns (a wide
    // character counting two), so that a million lines are not all measured.
    std::vector<std::pair<std::size_t, std::size_t>> widest;  // columns, line
    for (std::size_t i = 0; i < LineCount(); ++i) {
      std::size_t columns = 0;
      for (const wchar_t c : Line(i)) columns += c >= 0x1100 ? 2 : 1;
      widest.emplace_back(columns, i);
    }
    const std::size_t longest = std::min<std::size_t>(widest.size(), 64);
    std::partial_sort(widest.begin(), widest.begin() + static_cast<std::ptrdiff_t>(longest),
                      widest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> measured;
    for (std::size_t i = 0; i < longest; ++i) measured.push_back(widest[i].second);
    for (std::size_t i = 0; i < std::min<std::size_t>(LineCount(), 200); ++i) measured.push_back(i);
    for (const std::size_t i : measured) {
      const std::wstring_view line = Line(i);
      SIZE size{};
      GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &size);
      needs.details_width = std::max<int>(needs.details_width, size.cx);
    }
    needs.details_lines = static_cast<int>(LineCount());
    needs.line_height = metrics.tmHeight + 1;  // the list's row: the font's height and a pixel
    for (HWND button : buttons_) {
      wchar_t text[256] = {};
      const int n = GetWindowTextW(button, text, 256);
      SIZE size{};
      GetTextExtentPoint32W(dc, text, n, &size);
      needs.button_widths.push_back(
          std::max(Scale(kButtonMinWidth), static_cast<int>(size.cx) + 2 * Scale(kButtonPadding)));
    }
    RestoreDC(dc, saved);
    ReleaseDC(hwnd_, dc);
    return needs;
  }

  // The outer size for a client size, at the box's DPI.
  SIZE Outer(int client_width, int client_height) const {
    RECT r{0, 0, client_width, client_height};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return {r.right - r.left, r.bottom - r.top};
  }

  // The box's size from what its texts need, within the largest size and the work area;
  // centred on the work area.
  void PlaceWindow() {
    needs_ = Measure();
    const int margin = Scale(kMargin), gap = Scale(kGap);
    const int frame = 2 * GetSystemMetrics(SM_CXEDGE) + Scale(8);
    const int scroll = GetSystemMetrics(SM_CXVSCROLL);
    int buttons_width = 0;
    for (int w : needs_.button_widths) buttons_width += w + Scale(kButtonGap);
    const int top_width = icon_size_ + gap + needs_.summary.cx;
    const int details_width = needs_.details_width + frame + scroll;
    int client_width = 2 * margin + std::max({top_width, details_width, buttons_width});
    const int lines = std::clamp(needs_.details_lines, kMinDetailLines, kMaxDetailLines);
    const int top_height = std::max<int>(icon_size_, needs_.summary.cy);
    const int fixed_height = 2 * margin + top_height + 2 * gap + Scale(kButtonHeight);
    int client_height = fixed_height + lines * needs_.line_height + frame + scroll;

    const SIZE chrome = Outer(0, 0);
    const int work_width = work_area_.right - work_area_.left;
    const int work_height = work_area_.bottom - work_area_.top;
    const int largest_width = std::min(work_width, kLargestWidth) - chrome.cx;
    const int largest_height = std::min(work_height, kLargestHeight) - chrome.cy;
    client_width = std::min(client_width, largest_width);
    client_height = std::min(client_height, largest_height);
    const SIZE outer = Outer(client_width, client_height);
    const int left = work_area_.left + std::max<int>(0, (work_width - outer.cx) / 2);
    const int top = work_area_.top + std::max<int>(0, (work_height - outer.cy) / 2);
    SetWindowPos(hwnd_, nullptr, left, top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
  }

  // Places the controls in the client area as it is now: the icon and the summary on top, the
  // buttons at the bottom right, the details between them taking what is left.
  void Layout() {
    if (!ok_ || needs_.button_widths.size() != buttons_.size()) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int margin = Scale(kMargin), gap = Scale(kGap);
    const int width = client.right - 2 * margin;
    const int summary_left = margin + icon_size_ + gap;
    const int summary_width = std::max<int>(0, client.right - margin - summary_left);
    const int top_height = std::max<int>(icon_size_, needs_.summary.cy);
    SetWindowPos(icon_control_, nullptr, margin, margin, icon_size_, icon_size_, SWP_NOZORDER);
    SetWindowPos(summary_, nullptr, summary_left, margin, summary_width, needs_.summary.cy,
                 SWP_NOZORDER);
    const int button_height = Scale(kButtonHeight);
    const int button_top = client.bottom - margin - button_height;
    int right = client.right - margin;
    for (std::size_t i = buttons_.size(); i-- > 0;) {
      const int w = needs_.button_widths[i];
      SetWindowPos(buttons_[i], nullptr, right - w, button_top, w, button_height, SWP_NOZORDER);
      right -= w + Scale(kButtonGap);
    }
    const int details_top = margin + top_height + gap;
    SetWindowPos(details_, nullptr, margin, details_top, std::max<int>(0, width),
                 std::max<int>(0, button_top - gap - details_top), SWP_NOZORDER);
    // One column, as wide as the widest line or the list, whichever is wider.
    RECT list{};
    GetClientRect(details_, &list);
    const int column = std::max<int>(needs_.details_width + 2 * Scale(kTextInset), list.right);
    SendMessageW(details_, LVM_SETCOLUMNWIDTH, 0, column);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  const ReportBoxDescription& description_;
  RECT work_area_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;  // shared: the system's, never destroyed
  int icon_size_ = 32;
  HWND icon_control_ = nullptr;
  HWND summary_ = nullptr;
  HWND details_ = nullptr;
  std::wstring details_text_;
  std::vector<std::size_t> line_starts_;
  HWND ok_ = nullptr;
  std::vector<HWND> buttons_;  // the actions', then 确定
  Needs needs_;
};

LRESULT CALLBACK DetailsSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR box) {
  if (message == WM_KEYDOWN && (GetKeyState(VK_CONTROL) & 0x8000)) {
    if (wparam == 'A') {
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED;
      state.state = LVIS_SELECTED;
      SendMessageW(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(&state));
      return 0;
    }
    if (wparam == 'C') {
      const std::string text = reinterpret_cast<const ReportBox*>(box)->SelectedText();
      if (!text.empty()) RunHandler([&] { native::SetClipboardText(text); });
      return 0;
    }
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &DetailsSubclass, 0);
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

void RunReportBox(const ReportBoxDescription& box, HWND owner, const RECT& work_area) {
  ReportBox report(box, work_area);
  report.Run(owner);
}

}  // namespace folderpurge::ui::win32
