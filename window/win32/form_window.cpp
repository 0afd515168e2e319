// The native window of a form on real Win32 controls: an owner-data list view for the list,
// BUTTON, STATIC and msctls_progress32, placed from the description's 96-dpi places at the
// window's DPI, and a tooltip control for their tooltips. The list's rows are drawn in
// form_list.cpp, the tooltips kept in form_tips.cpp.
#include "window/win32/form_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

#include "purge/text.h"
#include "window/native.h"
#include "window/win32/form_list.h"
#include "window/win32/native_control.h"
#include "window/win32/resource.h"

namespace folderpurge::ui::win32 {

using utf16::Widen;

namespace {

constexpr wchar_t kFormClassName[] = L"FolderpurgeForm";

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetDpiForSystemFunction = UINT(WINAPI*)();

template <class F>
F User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT ScreenDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

struct ChildStyle {
  const wchar_t* class_name;
  DWORD style;
  DWORD ex_style;
};

ChildStyle StyleOf(const TControl& control) {
  const ControlDescription& d = control.Description();
  const DWORD common = WS_CHILD | WS_VISIBLE | (control.TabStop() ? WS_TABSTOP : 0);
  switch (d.kind) {
    case ControlKind::label:
      // One line, cut with "…" at its end where it is wider than the label. SS_NOTIFY: the
      // pointer's messages reach it, for its tooltip.
      return {L"STATIC", common | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_NOTIFY, 0};
    case ControlKind::list_box:
      // The list holds no copy of the lines: it keeps a count and asks for the rows it shows
      // (owner data), and the form draws them as a list box draws its lines (owner draw),
      // one column as wide as the list, no header, single selection, not sorted. A tab stop
      // as its control says (an empty list is none: it has nothing to show a focus on).
      return {WC_LISTVIEWW,
              common | LVS_REPORT | LVS_OWNERDATA | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER |
                  LVS_SINGLESEL | LVS_SHOWSELALWAYS,
              WS_EX_CLIENTEDGE};
    case ControlKind::button:
      // BS_NOTIFY: the form hears focus changes, to move the default-button look.
      return {L"BUTTON", common | BS_PUSHBUTTON | BS_NOTIFY, 0};
    case ControlKind::progress_bar:
      return {PROGRESS_CLASSW, common, 0};
  }
  throw std::logic_error("unknown control kind");
}

}  // namespace

UINT WindowDpi(HWND hwnd) {
  static const auto get_dpi_for_window = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (get_dpi_for_window && hwnd) {
    const UINT dpi = get_dpi_for_window(hwnd);
    if (dpi) return dpi;
  }
  return SystemDpi();
}

UINT SystemDpi() {
  static const auto get_dpi_for_system = User32Function<GetDpiForSystemFunction>("GetDpiForSystem");
  if (get_dpi_for_system) {
    const UINT dpi = get_dpi_for_system();
    if (dpi) return dpi;
  }
  return ScreenDpi();
}

FormWindow* FormWindowOf(HWND hwnd) {
  // Only a window of the form class carries a FormWindow in its user data.
  wchar_t class_name[64] = {};
  if (!hwnd || !GetClassNameW(hwnd, class_name, 64) || wcscmp(class_name, kFormClassName) != 0)
    return nullptr;
  return static_cast<FormWindow*>(
      reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
}

HWND FormHandle(const TForm& form) {
  const NativeControl* n = form.Native();
  return n && n->form ? n->form->Handle() : nullptr;
}

HWND ControlHandle(const TControl& control) {
  const NativeControl* n = control.Native();
  return n ? n->hwnd : nullptr;
}

FormWindow::~FormWindow() {
  // The window goes first, the font its controls use after.
  DestroyNative();
  if (font_) DeleteObject(font_);
  if (sign_font_) DeleteObject(sign_font_);
}

int FormWindow::Scale(int value) const {
  const int base =
      form_.Description().pixels_per_inch > 0 ? form_.Description().pixels_per_inch : 96;
  return MulDiv(value, static_cast<int>(dpi_), base);
}

void FormWindow::Build() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_FOLDERPURGE));
  HICON small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_FOLDERPURGE),
                                                   IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0));
  RegisterWindowClass(kFormClassName, icon, small_icon,
                      reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));

  const FormDescription& d = form_.Description();
  dpi_ = SystemDpi();
  // Owned by the application's window, which carries the task-bar button.
  CreateNative(kFormClassName, Widen(d.caption), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, d.left,
               d.top, Scale(d.width), Scale(d.height), ApplicationWindowHandle());

  // On a monitor whose DPI is not the system's, the window takes that monitor's.
  const UINT dpi = WindowDpi(Handle());
  if (dpi != dpi_) {
    dpi_ = dpi;
    SetWindowPos(Handle(), nullptr, 0, 0, Scale(d.width), Scale(d.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  int id = kFirstControlId;
  for (TControl* control : form_.Controls()) CreateChild(*control, id++);

  // Tab order: the tab stops by their place in the order, first in the z-order; the others
  // after them.
  std::vector<const Child*> order;
  for (const Child& c : children_)
    if (c.control->Description().tab_order >= 0) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const Child* a, const Child* b) {
    return a->control->Description().tab_order < b->control->Description().tab_order;
  });
  for (const Child& c : children_)
    if (c.control->Description().tab_order < 0) order.push_back(&c);
  HWND previous = HWND_TOP;
  for (const Child* c : order) {
    SetWindowPos(c->hwnd, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = c->hwnd;
  }

  ApplyFont();
  Layout();
  CreateTooltips();
  // Files dropped anywhere on the window (its controls pass them up) reach the form.
  if (form_.OnDropFiles) DragAcceptFiles(Handle(), TRUE);

  // Whatever the objects already hold is shown.
  for (const Child& c : children_) {
    if (auto* list = dynamic_cast<TListBox*>(c.control)) native::ListChanged(*list);
    if (auto* bar = dynamic_cast<TProgressBar*>(c.control)) native::PositionChanged(*bar);
  }
}

void FormWindow::CreateChild(TControl& control, int id) {
  const ControlDescription& d = control.Description();
  const ChildStyle s = StyleOf(control);
  HWND hwnd = CreateWindowExW(s.ex_style, s.class_name, Widen(control.Caption()).c_str(), s.style,
                              Scale(d.left), Scale(d.top), Scale(d.width), Scale(d.height),
                              Handle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) throw std::runtime_error("Cannot create the control " + d.name);
  if (d.kind == ControlKind::progress_bar) SendMessageW(hwnd, PBM_SETRANGE32, d.min, d.max);
  if (d.kind == ControlKind::list_box) {
    bool made = true;
    for (const int c : {kTextColumn, kSignColumn, kTipColumn}) {
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH | LVCF_SUBITEM;
      column.cx = c == kTextColumn ? Scale(d.width) : 0;
      column.iSubItem = c;
      made = made && SendMessageW(hwnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                                  reinterpret_cast<LPARAM>(&column)) == c;
    }
    if (!made || !SetWindowSubclass(hwnd, &ListSubclass, 0, reinterpret_cast<DWORD_PTR>(this))) {
      DestroyWindow(hwnd);
      throw std::runtime_error("Cannot create the control " + d.name);
    }
  }
  auto native = NativePtr(new NativeControl);
  native->hwnd = hwnd;
  control.SetNative(std::move(native));
  children_.push_back({&control, hwnd});
}

void FormWindow::ApplyFont() {
  const FormDescription& d = form_.Description();
  HFONT font =
      CreateFontW(Scale(d.font_height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                  DEFAULT_PITCH | FF_DONTCARE, Widen(d.font_name).c_str());
  if (!font) return;  // the controls keep the font they have
  for (const Child& c : children_)
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (font_) DeleteObject(font_);
  font_ = font;
  // The rows' signs in the same face, bold: a thin sign such as ○ stays easy to see.
  if (HFONT sign_font =
          CreateFontW(Scale(d.font_height), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, Widen(d.font_name).c_str())) {
    if (sign_font_) DeleteObject(sign_font_);
    sign_font_ = sign_font;
  }
}

void FormWindow::Layout() {
  for (const Child& c : children_) {
    const ControlDescription& d = c.control->Description();
    SetWindowPos(c.hwnd, nullptr, Scale(d.left), Scale(d.top), Scale(d.width), Scale(d.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(Handle(), nullptr, TRUE);
}

namespace {

// A dropped file list, handed back to the system whatever happens.
class DropHandle {
 public:
  explicit DropHandle(HDROP drop) : drop_(drop) {}
  ~DropHandle() { DragFinish(drop_); }
  DropHandle(const DropHandle&) = delete;
  DropHandle& operator=(const DropHandle&) = delete;
  HDROP Get() const { return drop_; }

 private:
  HDROP drop_;
};

}  // namespace

void FormWindow::OnDropFiles(HDROP drop_handle) {
  const DropHandle drop(drop_handle);
  // A box or dialog up disables the window: a drop then is not taken.
  if (!form_.OnDropFiles || !IsWindowEnabled(Handle())) return;
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop.Get(), 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop.Get(), i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop.Get(), i, path.data(), length + 1));
    paths.push_back(utf16::Narrow(path));
  }
  form_.DropFiles(paths);
}

const FormWindow::Child* FormWindow::FindChild(HWND hwnd) const {
  for (const Child& c : children_)
    if (c.hwnd == hwnd) return &c;
  return nullptr;
}

void FormWindow::MarkDefaultButton(HWND button, bool is_default) {
  const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
  const DWORD type = is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
  if ((style & BS_TYPEMASK) == static_cast<LONG_PTR>(type)) return;
  SendMessageW(button, BM_SETSTYLE, (static_cast<DWORD>(style) & 0xFFFF & ~BS_TYPEMASK) | type,
               TRUE);
}

void FormWindow::OnCommand(WPARAM wparam, LPARAM lparam) {
  const Child* child = FindChild(reinterpret_cast<HWND>(lparam));
  if (!child && LOWORD(wparam) == IDCANCEL) {
    // Esc (IsDialogMessageW sends IDCANCEL): the form's cancel button, when it has one.
    if (TButton* cancel = form_.CancelButton()) cancel->Click();
    return;
  }
  if (!child || child->control->Description().kind != ControlKind::button) return;
  switch (HIWORD(wparam)) {
    case BN_CLICKED:
      static_cast<TButton*>(child->control)->Click();
      break;
    case BN_SETFOCUS:
      // The focused button is the one Enter presses, and looks it.
      MarkDefaultButton(child->hwnd, true);
      break;
    case BN_KILLFOCUS:
      MarkDefaultButton(child->hwnd, false);
      break;
  }
}

void FormWindow::FocusNextControl(WPARAM wparam, LPARAM lparam) {
  HWND target = nullptr;
  if (LOWORD(lparam)) {
    target = reinterpret_cast<HWND>(wparam);
  } else {
    HWND focus = GetFocus();
    if (!IsChild(Handle(), focus)) focus = nullptr;
    target = GetNextDlgTabItem(Handle(), focus, wparam != 0);
  }
  if (target && IsChild(Handle(), target)) SetFocus(target);
}

void FormWindow::EnableChild(HWND child, bool enabled) {
  if (!enabled) {
    if (GetFocus() != child) {
      EnableWindow(child, FALSE);
      return;
    }
    // Windows leaves no focus at all when the focused window is disabled: hand it to the
    // next tab stop that can take it, so that the keyboard still works in the window.
    EnableWindow(child, FALSE);
    HWND next = GetNextDlgTabItem(Handle(), child, FALSE);
    SetFocus(next && next != child && IsWindowEnabled(next) ? next : Handle());
    // Several controls disabled in turn: the first of them gets the focus back.
    if (!disabled_focus_) disabled_focus_ = child;
    focus_moved_to_ = GetFocus();
    if (saved_focus_ == child) saved_focus_ = focus_moved_to_;
    return;
  }
  EnableWindow(child, TRUE);
  if (child != disabled_focus_) return;
  HWND focus = GetFocus();
  if (focus == focus_moved_to_ || focus == Handle() || !focus) SetFocus(child);
  if (saved_focus_ == focus_moved_to_) saved_focus_ = child;
  disabled_focus_ = nullptr;
  focus_moved_to_ = nullptr;
}

void FormWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyFont();
  Layout();
}

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(wparam, lparam);
      return 0;
    case WM_NOTIFY:
      return OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_MEASUREITEM:
      OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_DRAWITEM:
      OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_NEXTDLGCTL:  // sent by IsDialogMessageW for Tab and Shift+Tab
      FocusNextControl(wparam, lparam);
      return 0;
    case DM_GETDEFID: {  // Enter presses the focused button, and nothing elsewhere
      const Child* child = FindChild(GetFocus());
      if (child && child->control->Description().kind == ControlKind::button)
        return MAKELRESULT(GetDlgCtrlID(child->hwnd), DC_HASDEFID);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (IsChild(Handle(), focus)) saved_focus_ = focus;
      } else if (!HIWORD(wparam)) {  // not minimized
        HWND focus =
            saved_focus_ && IsChild(Handle(), saved_focus_) && IsWindowEnabled(saved_focus_)
                ? saved_focus_
                : GetNextDlgTabItem(Handle(), nullptr, FALSE);
        if (focus) SetFocus(focus);
      }
      return 0;
    case WM_SETFOCUS: {
      HWND focus = saved_focus_ && IsChild(Handle(), saved_focus_) && IsWindowEnabled(saved_focus_)
                       ? saved_focus_
                       : GetNextDlgTabItem(Handle(), nullptr, FALSE);
      if (focus) SetFocus(focus);
      return 0;
    }
    case WM_SYSCOMMAND:
      // Minimizing the main window minimizes the application: its button stays on the task
      // bar, and restoring it brings the window back.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && Application && Application->MainForm() == &form_) {
        if (HWND application = GetWindow(Handle(), GW_OWNER)) {
          SendMessageW(application, WM_SYSCOMMAND, SC_MINIMIZE, 0);
          return 0;
        }
      }
      break;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DESTROY:
      if (Application && Application->MainForm() == &form_) PostQuitMessage(0);
      return 0;
  }
  return Default(message, wparam, lparam);
}

}  // namespace folderpurge::ui::win32
