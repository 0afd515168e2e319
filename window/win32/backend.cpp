// The Win32 implementation of the window layer's native.h: application start, form windows,
// the message loop, list, progress, caption, tab-stop, mark and tooltip updates, timers, the
// open-file and save-file dialogs, the clipboard, the message box and the report box.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/purge_run.h"
#include "purge/text.h"
#include "window/native.h"
#include "window/win32/form_window.h"
#include "window/win32/native_control.h"
#include "window/win32/report_box.h"
#include "window/win32/resource.h"
#include "window/win32/window.h"

namespace folderpurge::ui {

void NativeDeleter::operator()(NativeControl* n) const { delete n; }

namespace native {

using utf16::Narrow;
using utf16::Widen;

namespace {

using SetProcessDpiAwarenessContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);

// The manifest asks for per-monitor DPI awareness; this asks again on a Windows that reads
// only the call (it fails harmlessly when the manifest already did it).
void BecomePerMonitorDpiAware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  auto set_awareness = reinterpret_cast<SetProcessDpiAwarenessContextFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_awareness) set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

constexpr wchar_t kApplicationClassName[] = L"FolderpurgeApplication";
// A call handed to the window's thread: lparam owns a std::function<void()>.
constexpr UINT kRunCallMessage = WM_APP + 1;

HWND MainWindow() {
  if (!Application || !Application->MainForm()) return nullptr;
  return win32::FormHandle(*Application->MainForm());
}

// The application's own window: top-level, unowned and of zero size, so never seen, titled
// with the application's title. It carries the task-bar button and owns the main window and the
// boxes; it hands its activation on to the window last active above it, minimizes and
// restores the windows it owns, and receives the calls that other threads hand to the
// window's thread.
class ApplicationWindow final : public win32::Window {
 public:
  void Build(const std::wstring& title) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_FOLDERPURGE));
    HICON small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_FOLDERPURGE),
                                                     IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON), 0));
    RegisterWindowClass(kApplicationClassName, icon, small_icon, nullptr);
    // No caption and no frame: nothing makes the system give it a size.
    CreateNative(kApplicationClassName, title, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0,
                 GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                 nullptr);
  }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    switch (message) {
      case kRunCallMessage: {
        std::unique_ptr<std::function<void()>> call(
            reinterpret_cast<std::function<void()>*>(lparam));
        if (call && *call) (*call)();
        // WM_TIMER comes only when the queue is empty: while a run keeps posting calls, an
        // overdue timer is ticked here instead, so that it still ticks at its interval.
        TickOverdue();
        return 0;
      }
      case WM_TIMER:
        Tick(static_cast<UINT_PTR>(wparam));
        return 0;
      case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) ActivateOwned();
        return 0;
      case WM_SYSCOMMAND:
        switch (wparam & 0xFFF0) {
          case SC_MINIMIZE:
            ShowOwnedPopups(Handle(), FALSE);
            return Default(message, wparam, lparam);
          case SC_RESTORE: {
            const LRESULT result = Default(message, wparam, lparam);
            ShowOwnedPopups(Handle(), TRUE);
            ActivateOwned();
            return result;
          }
          case SC_CLOSE:  // from the task-bar button: the main window closes
            if (HWND main = MainWindow()) PostMessageW(main, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    }
    return Default(message, wparam, lparam);
  }

 public:
  // Starts, restarts or stops the native timer of `timer`, as it says.
  void SetTimerState(TTimer& timer) {
    auto found = std::find_if(timers_.begin(), timers_.end(),
                              [&](const TimerEntry& e) { return e.timer == &timer; });
    if (!timer.Enabled()) {
      if (found == timers_.end()) return;
      KillTimer(Handle(), found->id);
      timers_.erase(found);  // a tick already queued finds no timer, and does nothing
      return;
    }
    if (found == timers_.end()) {
      timers_.push_back({&timer, next_timer_id_++});
      found = timers_.end() - 1;
    }
    found->interval = std::max(1u, timer.Interval());
    found->due = GetTickCount64() + found->interval;
    if (!SetTimer(Handle(), found->id, found->interval, nullptr)) {
      timers_.erase(found);
      throw std::runtime_error("Cannot start a timer");
    }
  }

 private:
  struct TimerEntry {
    TTimer* timer;
    UINT_PTR id;
    UINT interval = 1;  // milliseconds
    ULONGLONG due = 0;  // GetTickCount64() of its next tick
    bool ticking = false;
  };

  void TickOverdue() {
    const ULONGLONG now = GetTickCount64();
    std::vector<UINT_PTR> overdue;
    for (const TimerEntry& e : timers_)
      if (now >= e.due) overdue.push_back(e.id);
    for (UINT_PTR id : overdue) Tick(id);  // a tick may stop timers: each found again by id
  }

  void Tick(UINT_PTR id) {
    auto found = std::find_if(timers_.begin(), timers_.end(),
                              [&](const TimerEntry& e) { return e.id == id; });
    // A tick that comes while the last still runs (in a box it opened) is dropped.
    if (found == timers_.end() || found->ticking) return;
    found->ticking = true;
    found->due = GetTickCount64() + found->interval;
    TTimer* timer = found->timer;
    timer->Tick();
    // The entry may be gone (the timer disabled itself); look for it again.
    for (TimerEntry& e : timers_)
      if (e.id == id) e.ticking = false;
  }

  // The task-bar button activates this window: the one last active above it takes over.
  void ActivateOwned() {
    HWND popup = GetLastActivePopup(Handle());
    if (popup == Handle()) popup = MainWindow();
    if (popup && IsWindowVisible(popup) && IsWindowEnabled(popup)) SetActiveWindow(popup);
  }

  std::vector<TimerEntry> timers_;
  UINT_PTR next_timer_id_ = 1;
};

ApplicationWindow& TheApplicationWindow() {
  static ApplicationWindow window;
  return window;
}

// The windows of this thread that a modal box or dialog disables besides its owner, and
// gives back afterwards; with the focus as it was.
class ModalScope {
 public:
  explicit ModalScope(HWND owner) : owner_(owner), focus_(GetFocus()) {
    EnumThreadWindows(GetCurrentThreadId(), &ModalScope::DisableOne,
                      reinterpret_cast<LPARAM>(this));
  }
  ~ModalScope() {
    for (HWND hwnd : disabled_)
      if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
    if (focus_ && IsWindow(focus_)) SetFocus(focus_);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  static BOOL CALLBACK DisableOne(HWND hwnd, LPARAM self_param) {
    auto* self = reinterpret_cast<ModalScope*>(self_param);
    if (hwnd == self->owner_ || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return TRUE;
    try {
      self->disabled_.push_back(hwnd);
    } catch (...) {
      return FALSE;  // out of memory: leave the rest enabled rather than lose track
    }
    EnableWindow(hwnd, FALSE);
    return TRUE;
  }

  HWND owner_;
  HWND focus_;
  std::vector<HWND> disabled_;
};

// Redraw switched off while a list is refilled, and on again whatever happens.
class RedrawOff {
 public:
  explicit RedrawOff(HWND hwnd) : hwnd_(hwnd) { SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0); }
  ~RedrawOff() {
    SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  RedrawOff(const RedrawOff&) = delete;
  RedrawOff& operator=(const RedrawOff&) = delete;

 private:
  HWND hwnd_;
};

// "*.txt|*.txt" as GetOpenFileNameW takes it: pairs separated by NULs, ending in two NULs.
std::wstring FilterText(const std::string& filter) {
  std::wstring text = Widen(filter);
  for (wchar_t& c : text)
    if (c == L'|') c = L'\0';
  text.push_back(L'\0');
  return text;  // c_str() adds the second NUL
}

}  // namespace

void InitializeApplication() {
  BecomePerMonitorDpiAware();
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES;
  InitCommonControlsEx(&icc);
  TheApplicationWindow().Build(Widen(Application ? Application->Title() : std::string()));
}

void CreateFormWindow(TForm& form) {
  auto native = NativePtr(new NativeControl);
  native->form = std::make_unique<win32::FormWindow>(form);
  NativeControl* n = native.get();
  form.SetNative(std::move(native));
  n->form->Build();
  n->hwnd = n->form->Handle();
}

int RunMessageLoop(TForm& main_form) {
  HWND main_window = win32::FormHandle(main_form);
  if (!main_window) return 0;
  // The task-bar button comes with the main window.
  if (HWND application = TheApplicationWindow().Handle()) ShowWindow(application, SW_SHOWNA);
  ShowWindow(main_window, SW_SHOWDEFAULT);  // as the starting program asked
  UpdateWindow(main_window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if (root && root == main_window && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void ListChanged(TListBox& list) {
  HWND hwnd = win32::ControlHandle(list);
  if (!hwnd) return;
  // The list keeps only the count; it asks for the rows it shows. From no rows to the new
  // count: the list starts again at its top, with nothing selected.
  RedrawOff redraw_off(hwnd);
  list.Native()->marked = false;  // new lines come without marks
  SendMessageW(hwnd, LVM_SETITEMCOUNT, 0, 0);
  SendMessageW(hwnd, LVM_SETITEMCOUNT, static_cast<WPARAM>(list.Items.Count()), LVSICF_NOSCROLL);
  if (list.Items.Count() > 0) {
    // The first row holds the focus a list box's caret would: the focus shows on it.
    LVITEMW state{};
    state.stateMask = LVIS_FOCUSED;
    state.state = LVIS_FOCUSED;
    SendMessageW(hwnd, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  }
}

void MarksChanged(TListBox& list, std::size_t first, std::size_t count) {
  HWND hwnd = win32::ControlHandle(list);
  if (win32::FormWindow* form = hwnd ? win32::FormWindowOf(GetParent(hwnd)) : nullptr)
    form->MarksChanged(list, first, count);
}

void HintChanged(TControl& control) {
  HWND hwnd = win32::ControlHandle(control);
  if (win32::FormWindow* form = hwnd ? win32::FormWindowOf(GetParent(hwnd)) : nullptr)
    form->HintChanged(control);
}

void PositionChanged(TProgressBar& bar) {
  HWND hwnd = win32::ControlHandle(bar);
  if (!hwnd) return;
  const ControlDescription& d = bar.Description();
  int position = bar.Position();
  if (position > d.max) position = d.max;  // above the range: a full bar
  if (position < d.min) position = d.min;
  // A themed bar glides forward but jumps back; stepping past the target and back draws
  // the target at once, so that the last position is on the screen before the closing box.
  if (position < d.max) {
    SendMessageW(hwnd, PBM_SETPOS, position + 1, 0);
    SendMessageW(hwnd, PBM_SETPOS, position, 0);
  } else {
    SendMessageW(hwnd, PBM_SETRANGE32, d.min, d.max + 1);
    SendMessageW(hwnd, PBM_SETPOS, d.max + 1, 0);
    SendMessageW(hwnd, PBM_SETPOS, d.max, 0);
    SendMessageW(hwnd, PBM_SETRANGE32, d.min, d.max);
  }
  UpdateWindow(hwnd);
}

void EnabledChanged(TControl& control) {
  HWND hwnd = win32::ControlHandle(control);
  if (!hwnd) return;
  if (win32::FormWindow* form = win32::FormWindowOf(GetParent(hwnd)))
    form->EnableChild(hwnd, control.Enabled());
  else
    EnableWindow(hwnd, control.Enabled());
}

void CaptionChanged(TControl& control) {
  if (HWND hwnd = win32::ControlHandle(control))
    SetWindowTextW(hwnd, Widen(control.Caption()).c_str());
}

void TabStopChanged(TControl& control) {
  HWND hwnd = win32::ControlHandle(control);
  if (!hwnd) return;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  style = control.TabStop() ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  // A control that stops being a tab stop while it has the focus hands it on.
  if (!control.TabStop() && GetFocus() == hwnd) {
    HWND form = GetParent(hwnd);
    HWND next = GetNextDlgTabItem(form, hwnd, FALSE);
    SetFocus(next && next != hwnd ? next : form);
  }
}

void TimerChanged(TTimer& timer) { TheApplicationWindow().SetTimerState(timer); }

void CallOnWindowThread(std::function<void()> call) {
  auto owned = std::make_unique<std::function<void()>>(std::move(call));
  if (!PostMessageW(TheApplicationWindow().Handle(), kRunCallMessage, 0,
                    reinterpret_cast<LPARAM>(owned.get())))
    throw std::runtime_error("Cannot post to the window's thread");
  owned.release();  // the message owns it now
}

bool ExecuteOpenDialog(TOpenDialog& dialog, TForm& owner) {
  const std::wstring filter = FilterText(dialog.Filter);
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring offered = Widen(dialog.FileName);
  if (offered.size() < file.size()) std::copy(offered.begin(), offered.end(), file.begin());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = win32::FormHandle(owner);
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(dialog.FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // The file need not exist: a typed name that does not reaches the loading, which reports.
  ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;

  BOOL chosen;
  {
    ModalScope modal(ofn.hwndOwner);
    chosen = GetOpenFileNameW(&ofn);
  }
  if (!chosen) return false;
  dialog.FileName = Narrow(file.data());
  dialog.FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

bool ExecuteSaveDialog(TSaveDialog& dialog) {
  const std::wstring filter = FilterText(dialog.Filter);
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring offered = Widen(dialog.FileName);
  if (offered.size() < file.size()) std::copy(offered.begin(), offered.end(), file.begin());
  const std::wstring folder = Widen(dialog.InitialDir);

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // Over the window active on this thread: the report box when its button asks.
  HWND active = GetActiveWindow();
  ofn.hwndOwner = active ? active : MainWindow();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(dialog.FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING |
              OFN_EXPLORER | OFN_NOCHANGEDIR;

  BOOL chosen;
  {
    ModalScope modal(ofn.hwndOwner);
    chosen = GetSaveFileNameW(&ofn);
  }
  if (!chosen) return false;
  dialog.FileName = Narrow(file.data());
  dialog.FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

namespace {

// The clipboard, open for this program until this goes.
class OpenedClipboard {
 public:
  explicit OpenedClipboard(HWND owner) {
    // Another program may hold it for a moment: a few tries.
    for (int attempt = 0; attempt < 10 && !open_; ++attempt) {
      open_ = OpenClipboard(owner) != 0;
      if (!open_) Sleep(20);
    }
  }
  ~OpenedClipboard() {
    if (open_) CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool IsOpen() const { return open_; }

 private:
  bool open_ = false;
};

// Movable global memory, freed unless handed on.
class GlobalBlock {
 public:
  explicit GlobalBlock(std::size_t bytes) : memory_(GlobalAlloc(GMEM_MOVEABLE, bytes)) {}
  ~GlobalBlock() {
    if (memory_) GlobalFree(memory_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  HGLOBAL Get() const { return memory_; }
  HGLOBAL Release() { return std::exchange(memory_, nullptr); }

 private:
  HGLOBAL memory_;
};

}  // namespace

void SetClipboardText(std::string_view utf8) {
  std::wstring text;
  for (const wchar_t c : Widen(utf8)) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  GlobalBlock block((text.size() + 1) * sizeof(wchar_t));
  void* data = block.Get() ? GlobalLock(block.Get()) : nullptr;
  if (!data) throw std::runtime_error("Not enough memory for the clipboard");
  std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(data));
  GlobalUnlock(block.Get());
  OpenedClipboard clipboard(TheApplicationWindow().Handle());
  if (!clipboard.IsOpen()) throw std::runtime_error("The clipboard cannot be opened");
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, block.Get()))
    throw std::runtime_error("The text cannot be put on the clipboard");
  block.Release();  // the clipboard owns it now
}

std::string PlainTextFile(std::string_view utf8) {
  std::string bytes = "\xEF\xBB\xBF";  // UTF-8's byte-order mark, for Notepad
  bytes.reserve(utf8.size() + utf8.size() / 16 + 3);
  for (const char c : utf8) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

int ShowMessageBox(std::string_view text, std::string_view caption, unsigned flags) {
  const std::wstring wide_text = Widen(text);
  const std::wstring wide_caption = Widen(caption);
  // Owned by the application's window once it is up (the main window is then disabled
  // with the others); before that, by no window.
  HWND owner = TheApplicationWindow().Handle();
  if (owner && !IsWindowVisible(owner)) owner = nullptr;
  if (owner) {
    // The box comes up centred on the monitor of its owner: put the owner, of zero size, on
    // the monitor of the window active now.
    HWND active = GetActiveWindow();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(active ? active : MainWindow(), MONITOR_DEFAULTTONEAREST),
                        &monitor)) {
      const RECT& work = monitor.rcWork;
      SetWindowPos(owner, nullptr, (work.left + work.right) / 2, (work.top + work.bottom) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // Without a window to own it, the box is modal to the whole thread.
  const UINT type = flags | (owner ? 0 : MB_TASKMODAL);
  ModalScope modal(owner);
  return MessageBoxW(owner, wide_text.c_str(), wide_caption.c_str(), type);
}

void ShowReportBox(const ReportBoxDescription& box) {
  // Owned by the application's window as the message boxes are, centred on the monitor of
  // the window active now.
  HWND owner = TheApplicationWindow().Handle();
  if (owner && !IsWindowVisible(owner)) owner = nullptr;
  HWND active = GetActiveWindow();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(active ? active : MainWindow(), MONITOR_DEFAULTTONEAREST),
                      &monitor))
    work = monitor.rcWork;
  ModalScope modal(owner);
  win32::RunReportBox(box, owner, work);
}

std::string LowerCase(std::string_view utf8) {
  std::wstring text = Widen(utf8);
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return Narrow(text);
}

std::string DisplayText(std::string_view line, TextEncoding encoding) {
  if (encoding == TextEncoding::utf8_or_ansi) {
    // Each line as it would be read now beneath the program's folder, the run's base.
    static const fs::Folder base = [] {
      std::error_code ec;
      const std::string folder = fs::RunningExecutable(ec).folder;
      return ec ? fs::Folder() : fs::Folder::OpenPath(folder, ec);
    }();
    encoding = base.IsOpen() ? LineReading(base, Trim(line), encoding) : TextEncoding::utf8;
  }
  return fs::LineToPathText(line, encoding);  // the same conversion the purge makes
}

}  // namespace native

namespace win32 {

HWND ApplicationWindowHandle() { return native::TheApplicationWindow().Handle(); }

}  // namespace win32
}  // namespace folderpurge::ui
