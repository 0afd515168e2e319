// The report box: a modal dialog (an in-memory template without controls; the box makes its
// own, placed in pixels at its DPI) whose procedure hands each message to the box object.
// The dialog manager gives it the keyboard: Tab through the details and the buttons, Enter
// on 确定 (the default), Esc closes; Ctrl+C copies from the details, Ctrl+A selects them all.
#include "window/win32/report_box.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "purge/text.h"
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
constexpr int kMinDetailLines = 8;
constexpr int kMaxDetailLines = 20;
// Never larger than this (outer size), so that the box is the same on a big screen as on a
// 1,024 x 600 one.
constexpr int kLargestWidth = 1000;
constexpr int kLargestHeight = 560;

// Text with CR LF line ends, as the edit control shows lines.
std::wstring WithCrLf(const std::string& utf8) {
  std::wstring text;
  const std::wstring wide = Widen(utf8);
  text.reserve(wide.size() + wide.size() / 16);
  for (const wchar_t c : wide) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return text;
}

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

// The details' edit control, wrapped: Tab, Enter and Esc go to the dialog (a multi-line edit
// would keep them), and Ctrl+A selects all the text.
LRESULT CALLBACK DetailsSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR) {
  switch (message) {
    case WM_GETDLGCODE:
      return DefSubclassProc(hwnd, message, wparam, lparam) & ~DLGC_WANTALLKEYS;
    case WM_CHAR:
      if (wparam == 1) {  // Ctrl+A
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &DetailsSubclass, 0);
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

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
    details_ = AddControl(L"EDIT", L"",
                          WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                              ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL,
                          WS_EX_CLIENTEDGE, kDetailsId);
    SendMessageW(details_, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    SetWindowTextW(details_, WithCrLf(description_.details).c_str());
    SetWindowSubclass(details_, &DetailsSubclass, 0, 0);
    int id = kFirstActionId;
    for (const ReportBoxAction& action : description_.actions)
      buttons_.push_back(
          AddControl(L"BUTTON", Widen(action.caption), WS_TABSTOP | BS_PUSHBUTTON, 0, id++));
    ok_ = AddControl(L"BUTTON", L"确定", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK);
    buttons_.push_back(ok_);
    MakeFont();

    PlaceWindow();
    SendMessageW(details_, EM_SETSEL, 0, 0);  // shown from the first line
    SendMessageW(details_, EM_SCROLLCARET, 0, 0);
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
    needs.line_height = metrics.tmHeight;
    const std::wstring summary = Widen(description_.summary);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, summary.c_str(), static_cast<int>(summary.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    needs.summary = {r.right, r.bottom};
    const std::wstring details = Widen(description_.details);
    std::size_t start = 0;
    while (start <= details.size()) {
      std::size_t end = details.find(L'\n', start);
      if (end == std::wstring::npos) end = details.size();
      if (needs.details_lines < 200) {
        SIZE size{};
        GetTextExtentPoint32W(dc, details.data() + start, static_cast<int>(end - start), &size);
        needs.details_width = std::max<int>(needs.details_width, size.cx);
      }
      ++needs.details_lines;
      start = end + 1;
    }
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
  HWND ok_ = nullptr;
  std::vector<HWND> buttons_;  // the actions', then 确定
  Needs needs_;
};

}  // namespace

void RunReportBox(const ReportBoxDescription& box, HWND owner, const RECT& work_area) {
  ReportBox report(box, work_area);
  report.Run(owner);
}

}  // namespace folderpurge::ui::win32
