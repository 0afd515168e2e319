// End-to-end test of folderpurge.exe: copies the real program into a temporary base folder
// beside small test trees, starts it, and works its window as a person would, through the
// real controls and the real open-file dialog, then checks the window and the file system.
// Usage: e2e_driver FOLDERPURGE.EXE [--shots FOLDER] [--dpi N] [--fit-on WIDTHxHEIGHT]
// With --dpi the program starts at N dots per inch (the user's LogPixels setting, put back
// afterwards), so that its places are checked scaled. With --shots it stops twice (window with a
// list; the report box of a run that left lines), writes NAME.ready into FOLDER and waits for
// NAME.done, so that a script outside can take screenshots. With --fit-on WIDTHxHEIGHT it
// checks only that the report box of a long run fits on the screen, of that size.
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <shlobj.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- text -----------------------------------------------------------------------------

std::string Narrow(const std::wstring& w, UINT code_page = CP_UTF8) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// ---- results --------------------------------------------------------------------------

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& what, const std::string& detail = {}) {
  (ok ? passed : failed)++;
  std::printf("%s: %s", ok ? "ok" : "FAILED", what.c_str());
  if (!ok && !detail.empty()) std::printf(" (%s)", detail.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// Polls `condition` every 20 ms until it holds or `timeout_ms` passes.
bool WaitFor(const std::function<bool()>& condition, DWORD timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- files ----------------------------------------------------------------------------

// A Unix path as Wine gives it to a Windows program; Windows paths unchanged.
std::wstring WindowsPath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return path;
  using ToDos = wchar_t*(CDECL*)(const char*);
  auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (to_dos) {
    if (wchar_t* dos = to_dos(Narrow(path).c_str())) {
      std::wstring result(dos);
      HeapFree(GetProcessHeap(), 0, dos);
      return result;
    }
  }
  return L"Z:" + path;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Check(false, "write fixture " + Narrow(path));
    return;
  }
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

void MakeFolder(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

// Removes the test's own temporary tree (no links in it), read-only files included.
void RemoveTestTree(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTestTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// ---- windows of the program under test ------------------------------------------------

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return L"<no answer>";
  std::vector<wchar_t> text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  return std::wstring(text.data(), copied);
}

// A text of the window without the space freed in it ("，释放 1.2 MB", a preview's "，可释放
// 1.2 MB"), for the checks of other things: what the trees take is the file system's to say.
std::wstring WithoutSpace(std::wstring text) {
  for (const std::wstring mark : {L"，可释放 ", L"，释放 "}) {
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at))
      text.erase(at, text.find_first_of(L"，；（\n", at + mark.size()) - at);
  }
  return text;
}

std::wstring FirstLine(const std::wstring& text) { return text.substr(0, text.find(L'\n')); }

DWORD ProcessOf(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM p) {
  auto* s = reinterpret_cast<WindowSearch*>(p);
  if (ProcessOf(hwnd) == s->pid && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> TopWindowsOf(DWORD pid) {
  WindowSearch search{pid, {}};
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> found;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) found.push_back(c);
  return found;
}

// A dialog-class window of the program: a message box or the open-file dialog.
HWND FindDialog(DWORD pid) {
  for (HWND hwnd : TopWindowsOf(pid))
    if (ClassOf(hwnd) == L"#32770") return hwnd;
  return nullptr;
}

HWND FileNameField(HWND dialog);

// The open-file or save-file dialog of the program, over whatever else is up.
HWND FindFileDialog(DWORD pid) {
  for (HWND hwnd : TopWindowsOf(pid))
    if (ClassOf(hwnd) == L"#32770" && FileNameField(hwnd)) return hwnd;
  return nullptr;
}

// The open-file dialog's file-name field: an edit of its own or inside the names combo box.
HWND FileNameField(HWND dialog) {
  if (HWND edit = GetDlgItem(dialog, edt1); edit && IsWindowVisible(edit)) return edit;
  if (HWND combo = GetDlgItem(dialog, cmb13)) {
    if (ClassOf(combo).find(L"ComboBox") != std::wstring::npos ||
        ClassOf(combo).find(L"ComboBoxEx") != std::wstring::npos) {
      HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
      if (!edit) {
        HWND inner = FindWindowExW(combo, nullptr, nullptr, nullptr);
        if (inner) edit = FindWindowExW(inner, nullptr, L"Edit", nullptr);
      }
      if (edit) return edit;
    }
  }
  return nullptr;
}

// A message box: its text in the static 0xFFFF, and no file-name field.
bool IsMessageBox(HWND dialog) { return GetDlgItem(dialog, 0xFFFF) && !FileNameField(dialog); }

RECT RectInParent(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

UINT DpiOfWindow(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  auto get_dpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = get_dpi ? get_dpi(hwnd) : 0;
  if (!dpi) {
    HDC dc = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
    ReleaseDC(nullptr, dc);
  }
  return dpi ? dpi : 96;
}

// Memory in another process, for the messages whose answer a control writes through a
// pointer (the list view's), freed when this goes.
class RemoteMemory {
 public:
  RemoteMemory(HWND window, std::size_t size)
      : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                             ProcessOf(window))),
        size_(size) {
    if (process_)
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteMemory() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;

  bool Ok() const { return address_ != nullptr; }
  char* At(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(std::size_t offset, const void* data, std::size_t size) const {
    return offset + size <= size_ && WriteProcessMemory(process_, At(offset), data, size, nullptr);
  }
  bool Read(std::size_t offset, void* data, std::size_t size) const {
    return offset + size <= size_ && ReadProcessMemory(process_, At(offset), data, size, nullptr);
  }

 private:
  HANDLE process_;
  void* address_ = nullptr;
  std::size_t size_;
};

int ListCount(HWND list) {
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 5000, &count)) return -1;
  return static_cast<int>(count);
}

// The list's rows from `first`, at most `count`, as the list gives them to whoever asks: the
// text of column `column` (the main window's list: 0 the line, 1 its mark's sign, 2 its
// tooltip's words).
std::vector<std::wstring> ListRows(HWND list, int first, int count, int column = 0) {
  std::vector<std::wstring> rows;
  constexpr int kChars = 2048;
  RemoteMemory remote(list, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  if (!remote.Ok()) return rows;
  const int end = std::min(ListCount(list), first + count);
  for (int i = first; i < end; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.iSubItem = column;
    item.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof(LVITEMW)));
    item.cchTextMax = kChars;
    const wchar_t nothing = L'\0';
    remote.Write(0, &item, sizeof item);
    remote.Write(sizeof(LVITEMW), &nothing, sizeof nothing);
    DWORD_PTR length = 0;
    SendMessageTimeoutW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                        reinterpret_cast<LPARAM>(remote.At(0)), SMTO_NORMAL, 5000, &length);
    std::vector<wchar_t> text(kChars, L'\0');
    remote.Read(sizeof(LVITEMW), text.data(), kChars * sizeof(wchar_t));
    text.back() = L'\0';
    rows.emplace_back(text.data());
  }
  return rows;
}

std::vector<std::wstring> ListItems(HWND list) { return ListRows(list, 0, ListCount(list)); }

// The main window's list rows: each one's mark's sign and its tooltip's words.
struct RowMarkView {
  std::wstring sign, tip;
  bool operator==(const RowMarkView&) const = default;
};

std::vector<RowMarkView> ListMarks(HWND list, int first = 0, int count = -1) {
  if (count < 0) count = ListCount(list) - first;
  const std::vector<std::wstring> signs = ListRows(list, first, count, 1);
  const std::vector<std::wstring> tips = ListRows(list, first, count, 2);
  std::vector<RowMarkView> marks;
  for (std::size_t i = 0; i < signs.size() && i < tips.size(); ++i)
    marks.push_back({signs[i], WithoutSpace(tips[i])});
  return marks;
}

std::string Describe(const std::vector<RowMarkView>& marks) {
  std::string out;
  for (const RowMarkView& m : marks)
    out += (out.empty() ? "" : " | ") + Narrow(m.sign) + " " + Narrow(m.tip);
  return out;
}

// A row's place in the list's client area; empty when the list has no such row.
RECT ListRowRect(HWND list, int row) {
  RECT r{};
  RemoteMemory remote(list, sizeof(RECT));
  RECT asked{};
  asked.left = LVIR_BOUNDS;
  if (remote.Ok() && remote.Write(0, &asked, sizeof asked) &&
      SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(remote.At(0))))
    remote.Read(0, &r, sizeof r);
  return r;
}

std::string Join(const std::vector<std::wstring>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " | ") + Narrow(i);
  return out;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// The tooltip control of a window of the program: a window of its own owned by it, shown or
// not.
struct TooltipSearch {
  HWND owner, found;
};

BOOL CALLBACK FindTooltipWindow(HWND hwnd, LPARAM p) {
  auto* s = reinterpret_cast<TooltipSearch*>(p);
  if (GetWindow(hwnd, GW_OWNER) == s->owner && ClassOf(hwnd) == TOOLTIPS_CLASSW) s->found = hwnd;
  return s->found == nullptr;
}

HWND TooltipOf(HWND owner) {
  TooltipSearch search{owner, nullptr};
  EnumWindows(&FindTooltipWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The words the tooltip control of `form` holds for one of its controls (TTM_GETTEXT).
std::wstring HintOf(HWND form, HWND control) {
  HWND tooltip = TooltipOf(form);
  if (!tooltip) return L"<no tooltip control>";
  constexpr int kChars = 4096;
  RemoteMemory remote(tooltip, sizeof(TTTOOLINFOW) + kChars * sizeof(wchar_t));
  if (!remote.Ok()) return L"<no memory>";
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = form;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = reinterpret_cast<wchar_t*>(remote.At(sizeof tool));
  const wchar_t nothing = L'\0';
  remote.Write(0, &tool, sizeof tool);
  remote.Write(sizeof tool, &nothing, sizeof nothing);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(tooltip, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(remote.At(0)),
                      SMTO_NORMAL, 5000, &result);
  std::vector<wchar_t> text(kChars, L'\0');
  remote.Read(sizeof tool, text.data(), kChars * sizeof(wchar_t));
  text.back() = L'\0';
  return text.data();
}

// Rests the pointer on a point of a window (in its client area) and waits for the tooltip of
// `form` to come up there: its words, or "" when none came.
std::wstring TooltipAt(HWND form, HWND window, POINT at) {
  HWND tooltip = TooltipOf(form);
  if (!tooltip) return {};
  // Away first, so that the tooltip shown before goes and this one comes afresh.
  SetCursorPos(0, 0);
  WaitFor([&] { return !IsWindowVisible(tooltip); }, 3000);
  ClientToScreen(window, &at);
  SetCursorPos(at.x, at.y - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetCursorPos(at.x, at.y);
  std::wstring text;
  WaitFor(
      [&] {
        if (!IsWindowVisible(tooltip)) return false;
        text = TextOf(tooltip);
        return !text.empty();
      },
      5000);
  return text;
}

// The program under test, its window and its controls.
class App {
 public:
  bool Start(const std::wstring& exe, const std::wstring& folder) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &si, &process_))
      return false;
    WaitForInputIdle(process_.hProcess, 15000);
    return WaitFor(
        [this] {
          for (HWND hwnd : TopWindowsOf(process_.dwProcessId))
            if (ClassOf(hwnd) == L"FolderpurgeForm") main_ = hwnd;
          return main_ != nullptr;
        },
        30000);
  }

  // The application's own window: it carries the task-bar button and owns the others.
  HWND Application() const {
    for (HWND hwnd : TopWindowsOf(process_.dwProcessId))
      if (ClassOf(hwnd) == L"FolderpurgeApplication") return hwnd;
    return nullptr;
  }

  DWORD Pid() const { return process_.dwProcessId; }
  HANDLE Process() const { return process_.hProcess; }
  HWND Main() const { return main_; }

  HWND Control(const wchar_t* class_name, const wchar_t* caption = nullptr) const {
    for (HWND c : ChildrenOf(main_)) {
      if (_wcsicmp(ClassOf(c).c_str(), class_name) != 0) continue;
      if (!caption || TextOf(c) == caption) return c;
    }
    return nullptr;
  }

  // Ready for a click: the main window enabled and no box or dialog up.
  bool Idle() const { return IsWindowEnabled(main_) && !FindDialog(Pid()); }

  // Posts a click of one of the window's buttons, once the window is idle.
  bool Click(HWND button) const {
    if (!WaitFor([this] { return Idle(); })) return false;
    return PostMessageW(main_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                        reinterpret_cast<LPARAM>(button));
  }

  HWND WaitForDialog(bool message_box, DWORD timeout_ms = 15000) const {
    HWND found = nullptr;
    WaitFor(
        [&] {
          // A file dialog may come over a box: look at every dialog for it.
          found = message_box ? FindDialog(Pid()) : FindFileDialog(Pid());
          return found && IsMessageBox(found) == message_box &&
                 (message_box || FileNameField(found));
        },
        timeout_ms);
    return found && IsMessageBox(found) == message_box ? found : nullptr;
  }

  void Close() {
    if (main_) PostMessageW(main_, WM_CLOSE, 0, 0);
  }

  ~App() {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

 private:
  PROCESS_INFORMATION process_{};
  HWND main_ = nullptr;
};

struct Box {
  std::wstring title;
  std::wstring text;
  const char* icon = "none";  // "information", "warning" or "error": the one it looks like
};

// Pixels of a screen rectangle, or of an icon drawn on a background colour, as 32-bit BGRA.
std::vector<std::uint32_t> Pixels(const RECT& r, HICON icon, COLORREF background) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (icon) {
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, w, h};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  } else {
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  }
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

long long Distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  long long d = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) {
      const int x = static_cast<int>((a[i] >> shift) & 0xFF);
      const int y = static_cast<int>((b[i] >> shift) & 0xFF);
      d += x > y ? x - y : y - x;
    }
  return d;
}

// Which of the system's three box icons the box shows: its icon as drawn on the screen,
// compared with each drawn here on the same background.
const char* IconOfBox(HWND box) {
  HWND icon_control = nullptr;
  for (HWND c : ChildrenOf(box))
    if (ClassOf(c) == L"Static" && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      icon_control = c;
  if (!icon_control || !IsWindowVisible(icon_control)) return "none";
  RECT r{};
  GetWindowRect(icon_control, &r);
  if (r.right - r.left < 16 || r.bottom - r.top < 16) return "none";
  const std::vector<std::uint32_t> shown = Pixels(r, nullptr, 0);
  HDC screen = GetDC(nullptr);
  const COLORREF background = GetPixel(screen, r.left, r.top);
  ReleaseDC(nullptr, screen);
  const struct {
    const char* name;
    LPCWSTR id;
  } icons[] = {{"information", IDI_INFORMATION}, {"warning", IDI_WARNING}, {"error", IDI_ERROR}};
  const char* best = "none";
  long long best_distance = -1;
  for (const auto& i : icons) {
    const long long d = Distance(shown, Pixels(r, LoadIconW(nullptr, i.id), background));
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i.name;
    }
  }
  return best;
}

// Reads the message box up now and presses its OK; empty when none came.
Box AnswerBox(const App& app, const std::string& what, DWORD timeout_ms = 15000) {
  HWND box = app.WaitForDialog(true, timeout_ms);
  if (!box) {
    Check(false, what + ": a message box appears");
    return {};
  }
  Check(app.Application() && GetWindow(box, GW_OWNER) == app.Application() &&
            !IsWindowEnabled(app.Main()),
        what + ": the box is owned by the application's window, the main window disabled");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the box paint
  Box b{TextOf(box), TextOf(GetDlgItem(box, 0xFFFF)), IconOfBox(box)};
  HWND ok = GetDlgItem(box, IDOK);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  Check(WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }),
        what + ": the box closes on OK");
  return b;
}

// ---- dropped files --------------------------------------------------------------------

// Drops files onto a window as the shell does: a DROPFILES block (wide names, each ended by
// a NUL, the list by another) in the program's own memory, its address as the HDROP of a
// posted WM_DROPFILES. The block is given back when the returned memory goes, after the
// program has taken the drop.
std::unique_ptr<RemoteMemory> DropFiles(HWND window, const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& p : paths) names += p + L'\0';
  names += L'\0';
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.pt = {20, 20};
  header.fWide = TRUE;
  const std::size_t size = sizeof header + names.size() * sizeof(wchar_t);
  auto remote = std::make_unique<RemoteMemory>(window, size);
  if (!remote->Ok() || !remote->Write(0, &header, sizeof header) ||
      !remote->Write(sizeof header, names.data(), names.size() * sizeof(wchar_t)) ||
      !PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote->At(0)), 0))
    Check(false, "drop files onto the window");
  return remote;
}

// ---- the report box -------------------------------------------------------------------

// The report box: a dialog of the program's with the details' list (id 1000), a row a line.
constexpr int kReportDetailsId = 1000;

HWND FindReportBox(DWORD pid) {
  for (HWND hwnd : TopWindowsOf(pid)) {
    if (ClassOf(hwnd) != L"#32770") continue;
    HWND details = GetDlgItem(hwnd, kReportDetailsId);
    if (details && ClassOf(details) == L"SysListView32") return hwnd;
  }
  return nullptr;
}

HWND WaitForReportBox(const App& app, DWORD timeout_ms = 15000) {
  HWND box = nullptr;
  WaitFor([&] { return (box = FindReportBox(app.Pid())) != nullptr; }, timeout_ms);
  return box;
}

struct ReportView {
  std::wstring title, summary, details;  // the details' lines, '\n' between them
  int lines = 0;
  std::vector<std::wstring> buttons;  // captions, left to right
  const char* icon = "none";
};

ReportView ReadReportBox(HWND box) {
  ReportView view;
  view.title = TextOf(box);
  view.summary = TextOf(GetDlgItem(box, 0xFFFF));
  const std::vector<std::wstring> rows = ListItems(GetDlgItem(box, kReportDetailsId));
  for (std::size_t i = 0; i < rows.size(); ++i) view.details += (i ? L"\n" : L"") + rows[i];
  view.lines = static_cast<int>(rows.size());
  view.icon = IconOfBox(box);
  std::vector<std::pair<LONG, std::wstring>> buttons;
  for (HWND c : ChildrenOf(box)) {
    if (ClassOf(c) != L"Button" || !IsWindowVisible(c)) continue;
    RECT r{};
    GetWindowRect(c, &r);
    buttons.emplace_back(r.left, TextOf(c));
  }
  std::sort(buttons.begin(), buttons.end());
  for (auto& b : buttons) view.buttons.push_back(b.second);
  return view;
}

[[maybe_unused]] HWND ButtonOf(HWND box, const std::wstring& caption) {
  for (HWND c : ChildrenOf(box))
    if (ClassOf(c) == L"Button" && TextOf(c) == caption) return c;
  return nullptr;
}

// Clicks a button of a box as its dialog gets the click.
void ClickIn(HWND box, HWND button) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

bool CloseReportBox(HWND box) {
  ClickIn(box, GetDlgItem(box, IDOK));
  return WaitFor([&] { return !IsWindow(box); });
}

// The text on the clipboard, '\n' line ends kept as they are.
[[maybe_unused]] std::wstring ClipboardText() {
  std::wstring text;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(nullptr)) {
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
          text = p;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

// Opens the dialog with Import, types `path` into its file-name field and presses Open.
bool ImportThroughDialog(const App& app, HWND import_button, const std::wstring& path,
                         std::wstring* offered = nullptr) {
  if (!app.Click(import_button)) return false;
  HWND dialog = app.WaitForDialog(false);
  if (!dialog) return false;
  HWND field = FileNameField(dialog);
  if (offered) *offered = TextOf(field);
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  return WaitFor([&] { return !IsWindow(dialog); });
}

// Pauses for a screenshot taken from outside when --shots was given: NAME.ready holds the
// part of the screen to take (WIDTHxHEIGHT+LEFT+TOP), the windows given with a margin.
void ShotPoint(const std::wstring& folder, const std::wstring& name,
               std::initializer_list<HWND> windows) {
  if (folder.empty()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the windows paint
  RECT area{};
  for (HWND w : windows) {
    RECT r{};
    GetWindowRect(w, &r);
    if (IsRectEmpty(&area))
      area = r;
    else
      UnionRect(&area, &area, &r);
  }
  InflateRect(&area, 20, 20);
  area.left = std::max<LONG>(area.left, 0);
  area.top = std::max<LONG>(area.top, 0);
  area.right = std::min<LONG>(area.right, GetSystemMetrics(SM_CXSCREEN));
  area.bottom = std::min<LONG>(area.bottom, GetSystemMetrics(SM_CYSCREEN));
  const std::string geometry = std::to_string(area.right - area.left) + "x" +
                               std::to_string(area.bottom - area.top) + "+" +
                               std::to_string(area.left) + "+" + std::to_string(area.top);
  WriteBytes(folder + L"\\" + name + L".ready", geometry);
  if (!WaitFor([&] { return Exists(folder + L"\\" + name + L".done"); }, 60000))
    Check(false, "screenshot " + Narrow(name) + " taken");
}

// The system's text for a Win32 error.
std::wstring SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (!n || !buffer) return {};
  std::wstring text(buffer, n);
  LocalFree(buffer);
  return text;
}

// A system message as a reason shows it: trailing blanks and one final full stop ("."
// or "。") removed.
std::wstring WithoutFullStop(std::wstring text) {
  const auto trim_blanks = [&text] {
    while (!text.empty() && text.back() <= L' ') text.pop_back();
  };
  trim_blanks();
  if (!text.empty() && (text.back() == L'.' || text.back() == L'\u3002')) text.pop_back();
  trim_blanks();
  return text;
}

// The user's DPI setting (LogPixels) for programs started from now on; the old one is put
// back when this ends.
class DpiSetting {
 public:
  explicit DpiSetting(DWORD dpi) {
    if (!dpi) return;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    had_old_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                          sizeof dpi) == ERROR_SUCCESS;
  }
  ~DpiSetting() {
    if (!key_) return;
    if (had_old_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                     sizeof old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  bool Set() const { return set_; }
  DpiSetting(const DpiSetting&) = delete;
  DpiSetting& operator=(const DpiSetting&) = delete;

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_old_ = false;
  bool set_ = false;
};

// The base folder, one level below a folder of this run's own in %TEMP%: whatever a run
// wrongly reaches beside the base is the test's own.
std::wstring TempBase() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring own = std::wstring(temp) + L"folderpurge-e2e-" +
                           std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(GetTickCount());
  MakeFolder(own);
  MakeFolder(own + L"\\base");
  return own + L"\\base";
}

// The folder of this run's own that holds the base folder.
std::wstring OwnFolder(const std::wstring& base) { return base.substr(0, base.rfind(L'\\')); }

void CheckLayout(const App& app, UINT wanted_dpi) {
  HWND main = app.Main();
  // At a DPI set for it, the program scales by that; this driver, started before, still sees
  // 96 for itself and for the window.
  const UINT dpi = wanted_dpi ? wanted_dpi : DpiOfWindow(main);
  auto scale = [dpi](int v) { return MulDiv(v, static_cast<int>(dpi), 96); };
  Check(TextOf(main) == L"Form1", "window title is Form1", Narrow(TextOf(main)));
  RECT outer{};
  GetWindowRect(main, &outer);
  Check(outer.left == 314 && outer.top == 164 && outer.right - outer.left == scale(495) &&
            outer.bottom - outer.top == scale(328),
        "window at 314,164, 495x328 at 96 dpi, scaled", Describe(outer));

  struct Expected {
    const wchar_t* class_name;
    const wchar_t* caption;
    int left, top, width, height;
  };
  const Expected expected[] = {
      {L"Static", L"进度:", 232, 208, 28, 13},
      {L"SysListView32", nullptr, 16, 24, 193, 257},
      {L"Button", L"导入文件名", 232, 24, 169, 57},
      {L"Button", L"删除目录及文件", 232, 112, 169, 65},
      {L"msctls_progress32", nullptr, 232, 232, 241, 16},
  };
  for (const Expected& e : expected) {
    HWND c = app.Control(e.class_name, e.caption);
    const std::string name = Narrow(e.class_name) + (e.caption ? " " + Narrow(e.caption) : "");
    if (!c) {
      Check(false, name + " exists");
      continue;
    }
    const RECT r = RectInParent(c);
    Check(r.left == scale(e.left) && r.top == scale(e.top) && r.right - r.left == scale(e.width) &&
              r.bottom - r.top == scale(e.height),
          name + " at its place", Describe(r));
  }

  HWND list = app.Control(L"SysListView32");
  if (list) {
    const LONG style = GetWindowLongW(list, GWL_STYLE);
    // (The list drops WS_VSCROLL while its lines fit; the import below checks it.)
    Check((style & LVS_TYPEMASK) == LVS_REPORT && (style & LVS_OWNERDATA) &&
              (style & LVS_SINGLESEL) && (style & LVS_NOCOLUMNHEADER) &&
              !(style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)),
          "list: one column of rows asked for as shown, unsorted, single selection, no header");
  }
  HWND bar = app.Control(L"msctls_progress32");
  if (bar) {
    Check(SendMessageW(bar, PBM_GETRANGE, TRUE, 0) == 0 &&
              SendMessageW(bar, PBM_GETRANGE, FALSE, 0) == 100 &&
              SendMessageW(bar, PBM_GETPOS, 0, 0) == 0,
          "progress bar 0..100 at 0");
  }

  // Tab order while the list is empty: import, delete, and round again; neither the empty
  // list nor the bar, which show no focus, is a tab stop.
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  Check(GetNextDlgTabItem(main, import, FALSE) == remove &&
            GetNextDlgTabItem(main, remove, FALSE) == import &&
            !(GetWindowLongW(list, GWL_STYLE) & WS_TABSTOP) &&
            !(GetWindowLongW(bar, GWL_STYLE) & WS_TABSTOP),
        "tab order import, delete: not the empty list, never the bar");

  // Controls stay put when the window is resized.
  const RECT before = RectInParent(remove);
  SetWindowPos(main, nullptr, 0, 0, outer.right - outer.left + 120, outer.bottom - outer.top + 90,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT resized{};
  WaitFor(
      [&] {
        GetWindowRect(main, &resized);
        return resized.right - resized.left == outer.right - outer.left + 120;
      },
      5000);
  const RECT after = RectInParent(remove);
  Check(
      resized.right - resized.left == outer.right - outer.left + 120 && EqualRect(&before, &after),
      "controls stay put when the window is resized", Describe(after));
  SetWindowPos(main, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The application's window: visible, of zero size, unowned, no tool window (so it carries
// the task-bar button), titled with the application's title, owner of the main window.
void CheckApplicationWindow(const App& app, const std::wstring& title) {
  HWND application = app.Application();
  if (!application) {
    Check(false, "the application's window is there");
    return;
  }
  RECT r{};
  GetWindowRect(application, &r);
  const LONG style = GetWindowLongW(application, GWL_STYLE);
  const LONG ex_style = GetWindowLongW(application, GWL_EXSTYLE);
  Check((style & WS_VISIBLE) && r.right == r.left && r.bottom == r.top &&
            !GetWindow(application, GW_OWNER) && !(ex_style & WS_EX_TOOLWINDOW),
        "the application's window: visible, zero size, unowned, not a tool window",
        Describe(r) + " style " + std::to_string(style) + " ex " + std::to_string(ex_style));
  Check(TextOf(application) == title, "the application's window is titled " + Narrow(title),
        Narrow(TextOf(application)));
  Check(GetWindow(app.Main(), GW_OWNER) == application,
        "the application's window owns the main window");
}

// The program's resources: its icon, its version information and its manifest.
void CheckResources(const std::wstring& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    Check(false, "folderpurge.exe loads as data");
    return;
  }
  auto bytes_of = [module](LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
  };
  Check(!bytes_of(MAKEINTRESOURCEW(1), RT_GROUP_ICON).empty(), "folderpurge.exe has an icon");
  const std::string version = bytes_of(MAKEINTRESOURCEW(1), RT_VERSION);
  const std::wstring original = L"folderpurge.exe";
  const std::string original_bytes(reinterpret_cast<const char*>(original.data()),
                                   original.size() * sizeof(wchar_t));
  Check(version.find(original_bytes) != std::string::npos,
        "folderpurge.exe has version information naming it");
  const std::string manifest = bytes_of(MAKEINTRESOURCEW(1), RT_MANIFEST);
  Check(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
            manifest.find("PerMonitorV2") != std::string::npos,
        "its manifest asks for common controls 6 and per-monitor DPI awareness");
  FreeLibrary(module);
}

void CheckKeyboard(const App& app) {
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  Check(WaitFor([&] { return FocusOf(app.Main()) == import; }, 5000),
        "the import button has the focus at start (the list is empty)");
  const HWND order[] = {remove, import, remove, import};
  bool moved = true;
  for (HWND next : order) {
    PostMessageW(FocusOf(app.Main()), WM_KEYDOWN, VK_TAB, 1);
    moved = moved && WaitFor([&] { return FocusOf(app.Main()) == next; }, 5000);
  }
  Check(moved, "Tab moves the focus in tab order");

  // Enter, then Space, on the focused import button open the dialog.
  const struct {
    const char* name;
    WPARAM key;
  } keys[] = {{"Enter", VK_RETURN}, {"Space", VK_SPACE}};
  for (const auto& k : keys) {
    if (!WaitFor([&] { return app.Idle() && FocusOf(app.Main()) == import; })) {
      Check(false, std::string(k.name) + ": the import button has the focus");
      continue;
    }
    PostMessageW(import, WM_KEYDOWN, k.key, 1);
    if (k.key == VK_SPACE) PostMessageW(import, WM_KEYUP, k.key, 0xC0000001);
    HWND dialog = app.WaitForDialog(false);
    Check(dialog != nullptr, std::string(k.name) + " on the import button opens the dialog");
    if (dialog) {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      WaitFor([&] { return !IsWindow(dialog); });
    }
  }
  Check(WaitFor([&] { return app.Idle() && FocusOf(app.Main()) == import; }),
        "the focus comes back to the import button after the dialog");
}

// Files dropped onto the window: one list imports as the dialog does (the same box, the same
// lines, the same error box for a file that cannot be read); several files, or a folder,
// give an error box and change nothing.
void CheckDrops(const App& app, const std::wstring& lists) {
  HWND list = app.Control(L"SysListView32");
  const std::wstring path = lists + L"\\dropped.txt";
  WriteBytes(path, "drop_a\r\n\xE5\x88\xA0\xE9\x99\xA4\r\n");  // drop_a, 删除
  const std::vector<std::wstring> want = {L"drop_a", L"删除"};
  {
    auto block = DropFiles(app.Main(), {path});
    Box box = AnswerBox(app, "drop one list");
    Check(box.title == L"提示" && box.text == L"恭喜您，号码导入成功！" &&
              std::string(box.icon) == "information",
          "one list dropped: the import box", Narrow(box.title) + " / " + Narrow(box.text));
    Check(ListItems(list) == want, "one list dropped: the list shows its lines",
          Join(ListItems(list)));
  }
  const struct {
    const char* what;
    std::vector<std::wstring> paths;
  } refused[] = {
      {"two files dropped", {path, lists + L"\\list1.txt"}},
      {"a folder dropped", {lists}},
  };
  for (const auto& r : refused) {
    auto block = DropFiles(app.Main(), r.paths);
    Box box = AnswerBox(app, r.what);
    Check(box.title == L"folderpurge" && std::string(box.icon) == "error" && !box.text.empty(),
          std::string(r.what) + ": an error box", Narrow(box.title) + " / " + Narrow(box.text));
    Check(ListItems(list) == want, std::string(r.what) + ": the list is unchanged",
          Join(ListItems(list)));
  }
  const std::wstring missing = lists + L"\\没有这个.txt";
  {
    auto block = DropFiles(app.Main(), {missing});
    Box box = AnswerBox(app, "a missing file dropped");
    const std::wstring start = L"Cannot open file \"" + missing + L"\". ";
    Check(box.title == L"folderpurge" && box.text.substr(0, start.size()) == start &&
              std::string(box.icon) == "error",
          "a missing file dropped: the dialog's error box", Narrow(box.text));
    Check(ListItems(list) == want, "a missing file dropped: the list is unchanged");
  }
  DeleteFileW(path.c_str());
}

// Presses and lets go keys as the keyboard would, to the window active now: each entry a key,
// Ctrl held around those marked.
void Keys(std::initializer_list<std::pair<WORD, bool>> keys) {
  for (const auto& [key, control] : keys) {
    std::vector<INPUT> inputs;
    auto add = [&](WORD vk, bool up) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = vk;
      input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      inputs.push_back(input);
    };
    if (control) add(VK_CONTROL, false);
    add(key, false);
    add(key, true);
    if (control) add(VK_CONTROL, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

// Runs a program with its standard output into a file and its standard error into another;
// its exit code, or -1.
int RunToFile(const std::wstring& exe, const std::wstring& arguments, const std::wstring& out) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto create = [&](const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = create(out);
  HANDLE errors = create(out + L".err");
  DWORD code = static_cast<DWORD>(-1);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = file;
  si.hStdError = errors;
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + exe + L"\" " + arguments;
  if (file != INVALID_HANDLE_VALUE && errors != INVALID_HANDLE_VALUE &&
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  return static_cast<int>(code);
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Beneath `base`, a tree for a line of every outcome, and the list that names them.
std::string MakeEveryOutcome(const std::wstring& base) {
  MakeFolder(base + L"\\gone");
  WriteBytes(base + L"\\gone\\f", "g");
  MakeFolder(base + L"\\keep");
  MakeFolder(base + L"\\keep\\sub");
  WriteBytes(base + L"\\keep\\sub\\locked.txt", "ro");
  SetFileAttributesW((base + L"\\keep\\sub\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteBytes(base + L"\\keep\\other.txt", "rw");
  WriteBytes(base + L"\\plain.txt", "file");
  MakeFolder(base + L"\\real");
  MakeFolder(base + L"\\real\\inner");
  WriteBytes(base + L"\\real\\inner\\f", "r");
  return "gone\r\nmissing\r\nkeep\r\nplain.txt\r\n..\\outside\r\n.\r\n  \r\n" +
         std::string(300, 'n') + "\r\nreal\r\n";
}

HWND ProgressLabel(const App& app);

// A run with a line of every outcome. The box: the summary, the details with every line that
// did not go and its reason under its group's heading, 复制 / 保存报告… / 确定 with the focus
// on 确定; 复制 puts the runner's report on the clipboard; 保存报告… offers
// folderpurge-report.txt in the list's folder and writes the runner's report there as UTF-8
// with a byte-order mark and CR LF, the same lines folderpurge-cli gives for the same tree; the
// keyboard: Tab into the details, Ctrl+A and Ctrl+C copy them, Esc closes. The label then
// shows the totals.
void CheckReport(const App& app, const std::wstring& base, const std::wstring& lists,
                 const std::wstring& cli) {
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  const std::string list = MakeEveryOutcome(base);
  const std::wstring list_path = lists + L"\\every.txt";
  WriteBytes(list_path, list);
  // The same tree beside, for the runner.
  const std::wstring twin = OwnFolder(base) + L"\\twin";
  MakeFolder(twin);
  MakeEveryOutcome(twin);
  const std::wstring cli_out = OwnFolder(base) + L"\\cli-report.txt";

  const std::string long_name(300, 'n');
  const std::string report =
      "removed\tgone\n"
      "missing\tmissing\n"
      "left\tkeep\t3 entries left: read-only file (keep/sub/locked.txt)\n"
      "not-a-folder\tplain.txt\n"
      "rejected\t..\\outside\tpath contains '..'\n"
      "rejected\t.\tnames the program's own folder\n"
      "rejected\t" +
      long_name +
      "\tname too long\n"
      "removed\treal\n";
  const std::string details =
      "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 1 项\n"
      "keep：3 entries left: read-only file (keep/sub/locked.txt)\n\n"
      "以下名称不是目录，未作删除：共 1 项\n"
      "plain.txt\n\n"
      "以下路径超出程序所在目录，已跳过：共 1 项\n"
      "..\\outside：path contains '..'\n\n"
      "以下行指的是程序所在目录本身，已跳过：共 1 项\n"
      ".：names the program's own folder\n\n"
      "以下名称过长，不可能存在，已跳过：共 1 项\n" +
      long_name + "：name too long";
  const int cli_status =
      RunToFile(cli, L"--base \"" + twin + L"\" \"" + list_path + L"\"", cli_out);
  // Under Wine the runner's output may reach the file a moment after its process has ended.
  WaitFor([&] { return ReadBytes(cli_out).size() >= report.size(); }, 5000);
  Check(ReadBytes(cli_out) == WithCrLf(report), "the runner's report of the same tree",
        std::to_string(cli_status) + ": " + ReadBytes(cli_out) + ReadBytes(cli_out + L".err"));

  Check(ImportThroughDialog(app, import, list_path), "import the list of every outcome");
  AnswerBox(app, "import the list of every outcome");
  Check(app.Click(remove), "press delete for every outcome");
  HWND box = WaitForReportBox(app, 30000);
  if (!box) {
    Check(false, "the report box comes");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ReportView view = ReadReportBox(box);
  Check(view.title == L"提示" && std::string(view.icon) == "warning",
        "the report box: 提示, the warning icon", Narrow(view.title) + " / " + view.icon);
  Check(GetWindow(box, GW_OWNER) == app.Application() && !IsWindowEnabled(app.Main()),
        "the report box is owned by the application's window, the main window disabled");
  Check(
      WithoutSpace(view.summary).rfind(L"共 8 行，已完成 3 行，删除 6 项；未完成 5 行：\n", 0) == 0,
      "the summary counts the lines and entries", Narrow(view.summary));
  Check(Narrow(view.details) == details, "the details hold every line that did not go",
        Narrow(view.details));
  Check(view.buttons == std::vector<std::wstring>{L"复制", L"保存报告…", L"确定"},
        "the buttons 复制, 保存报告…, 确定", Join(view.buttons));
  Check(FocusOf(box) == GetDlgItem(box, IDOK), "the focus starts on 确定");

  // 复制.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  ClickIn(box, ButtonOf(box, L"复制"));
  Check(WaitFor([&] { return !ClipboardText().empty(); }, 5000) &&
            Narrow(ClipboardText()) == WithCrLf(report),
        "复制 puts the runner's report on the clipboard", Narrow(ClipboardText()));

  // 保存报告…, the name offered taken as it is.
  const std::wstring saved_path = lists + L"\\folderpurge-report.txt";
  DeleteFileW(saved_path.c_str());
  ClickIn(box, ButtonOf(box, L"保存报告…"));
  if (HWND dialog = app.WaitForDialog(false)) {
    Check(TextOf(FileNameField(dialog)) == L"folderpurge-report.txt" &&
              GetWindow(dialog, GW_OWNER) == box,
          "the save dialog offers folderpurge-report.txt, over the box",
          Narrow(TextOf(FileNameField(dialog))));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    WaitFor([&] { return !IsWindow(dialog); });
  } else {
    Check(false, "保存报告… opens the save dialog");
  }
  HWND said = nullptr;
  WaitFor([&] {
    for (HWND w : TopWindowsOf(app.Pid()))
      if (ClassOf(w) == L"#32770" && w != box && IsMessageBox(w)) said = w;
    return said != nullptr;
  });
  const std::wstring said_text = said ? TextOf(GetDlgItem(said, 0xFFFF)) : L"";
  Check(said_text == L"报告已保存到：\n" + saved_path, "the save says where the report went",
        Narrow(said_text));
  if (said) {
    PostMessageW(said, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(said, IDOK)));
    WaitFor([&] { return !IsWindow(said); });
  }
  const std::string saved = ReadBytes(saved_path);
  Check(saved == "\xEF\xBB\xBF" + WithCrLf(report),
        "the saved report: the runner's lines, UTF-8 with a byte-order mark and CR LF", saved);
  Check(saved == "\xEF\xBB\xBF" + ReadBytes(cli_out),
        "the saved report holds what folderpurge-cli says of the same tree");

  // The keyboard: Tab from 确定 into the details, Ctrl+A and Ctrl+C copy them all; Esc closes.
  WaitFor([&] { return IsWindowEnabled(box) && GetForegroundWindow() == box; }, 5000);
  Keys({{VK_TAB, false}});
  const bool in_details =
      WaitFor([&] { return FocusOf(box) == GetDlgItem(box, kReportDetailsId); }, 3000);
  Check(in_details, "Tab from 确定 goes into the details");
  Keys({{'A', true}, {'C', true}});
  Check(WaitFor([&] { return Narrow(ClipboardText()) == WithCrLf(details); }, 3000),
        "Ctrl+A and Ctrl+C in the details copy them", Narrow(ClipboardText()));
  Keys({{VK_ESCAPE, false}});
  Check(WaitFor([&] { return !IsWindow(box); }, 5000), "Esc closes the report box");
  if (IsWindow(box)) CloseReportBox(box);
  Check(WithoutSpace(TextOf(ProgressLabel(app))) == L"共删除 6 项，完成 3 / 8 行",
        "the label shows the run's totals", Narrow(TextOf(ProgressLabel(app))));
  Check(!Exists(base + L"\\gone") && !Exists(base + L"\\real") &&
            Exists(base + L"\\keep\\sub\\locked.txt") && Exists(base + L"\\plain.txt"),
        "every outcome: what was named went, what stays is kept");
}

// ---- a big list ----------------------------------------------------------------------

// Sends WM_NULL to a window every 50 ms from a thread of its own, each with a 1 s timeout,
// until stopped: the longest time between two answers.
class Probe {
 public:
  explicit Probe(HWND window) : window_(window), thread_([this] { Watch(); }) {}
  ~Probe() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long long longest_gap_ms = 0;
  int probes = 0, answered = 0;

 private:
  void Watch() {
    auto last_answer = std::chrono::steady_clock::now();
    while (!stop_) {
      DWORD_PTR result = 0;
      ++probes;
      if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result)) {
        ++answered;
        const auto now = std::chrono::steady_clock::now();
        longest_gap_ms = std::max<long long>(
            longest_gap_ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(now - last_answer).count());
        last_answer = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  HWND window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Presses the left mouse button at `from` and lets it go at `to`, moving there in steps.
void Drag(POINT from, POINT to) {
  auto button = [](DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
  };
  SetCursorPos(from.x, from.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  button(MOUSEEVENTF_LEFTDOWN);
  for (int step = 1; step <= 10; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetCursorPos(from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  button(MOUSEEVENTF_LEFTUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

HWND ProgressLabel(const App& app);
bool WaitForPreview(const App& app, DWORD timeout_ms = 60000);

// A list of 1,000,000 lines: the window answers throughout its import and its preview, the
// list holds every line, and the scroll bar's thumb dragged to the bottom shows the last line (a
// position beyond 16 bits).
void CheckBigList(const App& app, const std::wstring& lists, UINT dpi) {
  HWND list = app.Control(L"SysListView32");
  HWND import = app.Control(L"Button", L"导入文件名");
  constexpr int kLines = 1000000;
  std::string text;
  text.reserve(kLines * 14);
  for (int i = 1; i <= kLines; ++i) text += "line_" + std::to_string(i) + "\r\n";
  const std::wstring path = lists + L"\\big.txt";
  WriteBytes(path, text);

  Probe probe(app.Main());
  Check(ImportThroughDialog(app, import, path), "import 1,000,000 lines through the dialog");
  app.WaitForDialog(true, 60000);
  probe.Stop();
  std::printf("big list: %d probes (WM_NULL, 1 s), %d answered, longest gap %lld ms\n",
              probe.probes, probe.answered, probe.longest_gap_ms);
  Check(probe.answered == probe.probes && probe.longest_gap_ms < 1000,
        "the window answers every probe within 1 s while 1,000,000 lines are imported",
        std::to_string(probe.answered) + " of " + std::to_string(probe.probes) + ", longest gap " +
            std::to_string(probe.longest_gap_ms) + " ms");
  AnswerBox(app, "import 1,000,000 lines");
  Check(ListCount(list) == kLines && ListRows(list, 0, 1) == std::vector<std::wstring>{L"line_1"},
        "the list holds 1,000,000 lines", std::to_string(ListCount(list)));
  {
    // Its preview, watched for three seconds (or to its end): the window answers throughout,
    // and the rows get their marks.
    Probe preview_probe(app.Main());
    const bool ended = WaitForPreview(app, 3000);
    preview_probe.Stop();
    std::printf("big list's preview (%s): %d probes, %d answered, longest gap %lld ms\n",
                ended ? "ended" : "still going", preview_probe.probes, preview_probe.answered,
                preview_probe.longest_gap_ms);
    Check(ListRows(list, 0, 1, 1) == std::vector<std::wstring>{L"○"},
          "the preview of 1,000,000 lines marks the rows", Narrow(TextOf(ProgressLabel(app))));
    Check(preview_probe.answered == preview_probe.probes && preview_probe.longest_gap_ms < 1000,
          "the window answers every probe within 1 s while 1,000,000 lines are previewed",
          std::to_string(preview_probe.answered) + " of " + std::to_string(preview_probe.probes) +
              ", longest gap " + std::to_string(preview_probe.longest_gap_ms) + " ms");
  }

  // The thumb sits just below the scroll bar's top arrow: drag it down to the bottom arrow.
  RECT window{};
  GetWindowRect(list, &window);
  RECT client{};
  GetClientRect(list, &client);
  POINT client_origin{0, 0};
  ClientToScreen(list, &client_origin);
  const int bar_left = client_origin.x + client.right;
  const int bar_right = window.right - (client_origin.x - window.left);
  // The arrow's height at the program's DPI, which this driver does not share.
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  auto metrics_for_dpi = reinterpret_cast<MetricsForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  const int arrow = metrics_for_dpi ? metrics_for_dpi(SM_CYVSCROLL, dpi)
                                    : MulDiv(GetSystemMetrics(SM_CYVSCROLL), dpi, 96);
  const POINT from{(bar_left + bar_right) / 2, client_origin.y + arrow + 4};
  const POINT to{from.x, client_origin.y + client.bottom - arrow - 2};
  Drag(from, to);
  const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const RECT last = ListRowRect(list, kLines - 1);
  Check(last.top >= 0 && last.bottom <= client.bottom && last.bottom > last.top &&
            ListRows(list, kLines - 1, 1) == std::vector<std::wstring>{L"line_1000000"},
        "the thumb dragged to the bottom shows the last line",
        "top row " + std::to_string(top) + ", last row at " + Describe(last));
  DeleteFileW(path.c_str());
}

// ---- a long run -----------------------------------------------------------------------

// How long the long runs are: the missing lines after each of their ten trees. The first long
// run starts at kLongRunStart; when it ends sooner than kLongRunShortest seconds (a fast,
// idle machine), it is made again, larger by as much as it fell short, so that it lasts
// about kLongRunAim seconds, up to kLongRunMost lines a tree. Every long run after it (the
// stops, the close mid-run) has the size found, so that each lasts a while on this machine,
// however fast: long enough for many samples, and for a stop to land before the last tree.
constexpr int kLongRunStart = 6000;
constexpr int kLongRunMost = 100000;
constexpr double kLongRunShortest = 3.0;
constexpr double kLongRunAim = 5.0;
int long_run_missing = kLongRunStart;

// A count as the window writes it, with a comma between each three digits: 60,010.
std::wstring Grouped(long long n) {
  std::wstring digits = std::to_wstring(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, L",");
  return digits;
}

// Ten small trees, each followed by `missing_per_tree` lines naming nothing (each still
// resolved against the base folder): a run that lasts a while. Writes the list (UTF-8) and
// returns its path.
std::wstring MakeLongRun(const std::wstring& base, const std::wstring& lists,
                         int missing_per_tree) {
  std::string list;
  for (int t = 0; t < 10; ++t) {
    const std::wstring tree = base + L"\\tree_" + std::to_wstring(t);
    MakeFolder(tree);
    MakeFolder(tree + L"\\sub");
    for (int f = 0; f < 20; ++f) WriteBytes(tree + L"\\sub\\f" + std::to_wstring(f), "x");
    list += "tree_" + std::to_string(t) + "\r\n";
    for (int m = 0; m < missing_per_tree; ++m)
      list += "missing_" + std::to_string(t) + "_" + std::to_string(m) + "\r\n";
  }
  const std::wstring path = lists + L"\\long.txt";
  WriteBytes(path, list);
  return path;
}

// Per tree in list order: g gone, p partly removed, w whole.
std::string TreeStates(const std::wstring& base) {
  std::string states;
  for (int t = 0; t < 10; ++t) {
    const std::wstring tree = base + L"\\tree_" + std::to_wstring(t);
    int left = 0;
    for (int f = 0; f < 20; ++f) left += Exists(tree + L"\\sub\\f" + std::to_wstring(f));
    states += !Exists(tree) ? 'g' : left == 20 ? 'w' : 'p';
  }
  return states;
}

// Gone trees first, at most one partly removed (the one the stop came in), then whole ones:
// "^g*p?w*$" with the counts asked for.
bool StatesInOrder(const std::string& states) {
  std::size_t i = 0;
  while (i < states.size() && states[i] == 'g') ++i;
  if (i < states.size() && states[i] == 'p') ++i;
  while (i < states.size() && states[i] == 'w') ++i;
  return i == states.size();
}

// The label beneath the bar: the count as a run goes, then its totals.
HWND ProgressLabel(const App& app) {
  for (HWND c : ChildrenOf(app.Main()))
    if (ClassOf(c) == L"Static" && TextOf(c) != L"进度:") return c;
  return nullptr;
}

// The entries a label of "已删除 12,345 项…" counts, or -1.
long long LabelCount(const std::wstring& text) {
  const std::wstring start = L"已删除 ";
  if (text.rfind(start, 0) != 0) return -1;
  long long n = -1;
  for (std::size_t i = start.size(); i < text.size(); ++i) {
    if (text[i] == L',') continue;
    if (text[i] < L'0' || text[i] > L'9') break;
    n = (n < 0 ? 0 : n * 10) + (text[i] - L'0');
  }
  return n;
}

// Watches the window from another thread while a run goes on, as the system does to tell a
// hung program: every 50 ms a WM_NULL sent with a 250 ms timeout, the bar's position, the
// buttons' state and the label read; until a message box comes up. A run is under way while
// the import button is disabled and the delete button, enabled, reads 停止.
class RunWatch {
 public:
  RunWatch(const App& app, HWND import, HWND remove, HWND bar)
      : app_(app),
        import_(import),
        remove_(remove),
        bar_(bar),
        label_(ProgressLabel(app)),
        thread_([this] { Watch(); }) {}
  ~RunWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int probes = 0;
  int answered = 0;              // within 250 ms
  long long longest_gap_ms = 0;  // between two answers, the watch's own work included
  long long slowest_answer_ms = 0;
  std::vector<int> positions;     // the bar's, while the run reads as under way
  int samples_idle = 0;           // samples not so after the run had started
  std::vector<long long> counts;  // the label's, while the run reads as under way
  double seconds = 0;

 private:
  void Watch() {
    const auto start = std::chrono::steady_clock::now();
    auto last_answer = start;
    bool started = false;
    while (!stop_ && !app_.WaitForDialog(true, 0)) {
      const auto now = std::chrono::steady_clock::now();
      if (now - start > std::chrono::seconds(120)) break;
      DWORD_PTR result = 0;
      ++probes;
      if (SendMessageTimeoutW(app_.Main(), WM_NULL, 0, 0, SMTO_NORMAL, 250, &result)) {
        ++answered;
        const auto t = std::chrono::steady_clock::now();
        slowest_answer_ms = std::max<long long>(
            slowest_answer_ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count());
        longest_gap_ms = std::max<long long>(
            longest_gap_ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(t - last_answer).count());
        last_answer = t;
      }
      DWORD_PTR position = 0;
      const bool read =
          SendMessageTimeoutW(bar_, PBM_GETPOS, 0, 0, SMTO_NORMAL, 250, &position) != 0;
      const bool running =
          !IsWindowEnabled(import_) && IsWindowEnabled(remove_) && TextOf(remove_) == L"停止";
      if (running) started = true;
      if (started && !running && !app_.WaitForDialog(true, 0)) ++samples_idle;
      if (read && running) positions.push_back(static_cast<int>(position));
      if (running && label_) counts.push_back(LabelCount(TextOf(label_)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto end = std::chrono::steady_clock::now();
    longest_gap_ms = std::max<long long>(
        longest_gap_ms,
        std::chrono::duration_cast<std::chrono::milliseconds>(end - last_answer).count() - 50);
    seconds = std::chrono::duration<double>(end - start).count();
  }

  const App& app_;
  HWND import_, remove_, bar_, label_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A run that lasts a while: the window answers every probe within 250 ms, the bar advances,
// the import button is disabled and clicks on it or a dropped list start nothing, the delete
// button reads 停止, the label counts the entries removed as they go; then the closing box as
// before, the delete button as it was, the label with the totals. Made again, larger, while it
// ends too soon on this machine (see long_run_missing): the checks are those of the last one.
void CheckLongRun(const App& app, const std::wstring& base, const std::wstring& lists) {
  HWND list = app.Control(L"SysListView32");
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND bar = app.Control(L"msctls_progress32");
  for (;;) {
    const std::wstring long_list = MakeLongRun(base, lists, long_run_missing);
    Check(ImportThroughDialog(app, import, long_list), "import the long list");
    AnswerBox(app, "import the long list", 60000);
    const LRESULT lines = ListCount(list);

    Check(app.Click(remove), "press delete for the long run");
    RunWatch watch(app, import, remove, bar);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Clicks as the window would get them from the import button, and as the button itself
    // takes them: none may start an import.
    PostMessageW(app.Main(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(import), BN_CLICKED),
                 reinterpret_cast<LPARAM>(import));
    PostMessageW(import, BM_CLICK, 0, 0);
    // Nor may a list dropped onto the window: no import box comes before the closing one.
    auto dropped = DropFiles(app.Main(), {lists + L"\\list1.txt"});
    Box done = AnswerBox(app, "the long run", 120000);
    watch.Stop();
    // The bar is full from the run before until the run's first position reaches the window.
    const auto reset =
        std::find_if(watch.positions.begin(), watch.positions.end(), [](int p) { return p < 100; });
    watch.positions.erase(watch.positions.begin(), reset);
    std::printf(
        "long run of %ld lines: %d probes (WM_NULL, 250 ms), %d answered, longest gap %lld ms, "
        "slowest answer %lld ms, %.1f s; bar read %zu times, from %d to %d\n",
        static_cast<long>(lines), watch.probes, watch.answered, watch.longest_gap_ms,
        watch.slowest_answer_ms, watch.seconds, watch.positions.size(),
        watch.positions.empty() ? -1 : watch.positions.front(),
        watch.positions.empty() ? -1 : watch.positions.back());
    std::fflush(stdout);
    if (watch.seconds < kLongRunShortest && long_run_missing < kLongRunMost) {
      // Too soon over on this machine: again, as much larger as it fell short of the aim.
      const double scale = kLongRunAim / std::max(watch.seconds, 0.1);
      long_run_missing =
          static_cast<int>(std::min<double>(kLongRunMost, std::max(2.0, scale) * long_run_missing));
      std::printf("the long run ended too soon: again, with %d missing lines a tree\n",
                  long_run_missing);
      WaitFor([&] { return app.Idle(); }, 5000);
      continue;
    }
    Check(watch.seconds >= kLongRunShortest, "the long run lasts a while",
          std::to_string(watch.seconds) + " s");
    Check(watch.probes > 0 && watch.answered == watch.probes,
          "the window answers every probe within 250 ms during the run",
          std::to_string(watch.answered) + " of " + std::to_string(watch.probes) +
              ", longest gap " + std::to_string(watch.longest_gap_ms) + " ms");
    std::vector<int> distinct = watch.positions;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    Check(std::is_sorted(watch.positions.begin(), watch.positions.end()) && distinct.size() >= 3,
          "the bar read from outside advances during the run",
          std::to_string(distinct.size()) + " distinct positions");
    Check(!watch.positions.empty() && watch.samples_idle == 0,
          "during the run the import button is disabled, the delete button enabled as 停止");
    // The label may still show the run before's totals for a moment as the run starts.
    watch.counts.erase(watch.counts.begin(), std::find_if(watch.counts.begin(), watch.counts.end(),
                                                          [](long long n) { return n >= 0; }));
    // And it shows this run's totals once the run has ended, just before the closing box.
    while (!watch.counts.empty() && watch.counts.back() < 0) watch.counts.pop_back();
    std::vector<long long> counts = watch.counts;
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::string read;
    for (const long long n : counts) read += (read.empty() ? "" : " ") + std::to_string(n);
    Check(std::is_sorted(watch.counts.begin(), watch.counts.end()) && counts.size() >= 2 &&
              counts.front() >= 0,
          "the label read from outside counts up during the run",
          std::to_string(counts.size()) + " distinct counts: " + read);
    Check(done.title == L"提示" && FirstLine(done.text) == L"已经删除指定的文件！",
          "the closing box after the long run, and no other window",
          Narrow(done.title) + " / " + Narrow(done.text));
    Check(WaitFor(
              [&] {
                return app.Idle() && IsWindowEnabled(import) && IsWindowEnabled(remove) &&
                       TextOf(remove) == L"删除目录及文件";
              },
              5000),
          "both buttons as they were after the run");
    // Ten trees of 20 files in a sub-folder: 22 entries each; the missing lines after each.
    const std::wstring all = Grouped(10LL * (long_run_missing + 1));
    Check(WithoutSpace(TextOf(ProgressLabel(app))) ==
              L"共删除 220 项，完成 " + all + L" / " + all + L" 行",
          "the label shows the totals after the run", Narrow(TextOf(ProgressLabel(app))));
    Check(ListCount(list) == lines, "the list is unchanged by the run");
    Check(SendMessageW(bar, PBM_GETPOS, 0, 0) == 100, "the bar is full after the long run");
    Check(TreeStates(base) == "gggggggggg", "the long run removed every tree", TreeStates(base));
    return;
  }
}

// ---- the bar as lines end ---------------------------------------------------------------

// A list whose first line names by far its biggest tree, then eight folders of one file each.
// The big tree starts at kBarFirstFiles files; while a run that did not show what is checked
// took less than kBarShortest seconds to remove it (a fast, idle machine), the tree is made
// again, as much larger as it fell short, up to kBarMostFiles: the checks are those of the last.
constexpr int kBarFirstFiles = 4000;
constexpr int kBarMostFiles = 200000;
constexpr double kBarShortest = 2.0;

// Writes the trees and the list (UTF-8); returns the list's path.
std::wstring MakeBigFirst(const std::wstring& base, const std::wstring& lists, int files) {
  const std::wstring big = base + L"\\big_first";
  MakeFolder(big);
  for (int d = 0; d * 100 < files; ++d) {
    const std::wstring folder = big + L"\\d" + std::to_wstring(d);
    MakeFolder(folder);
    for (int f = 0; f < 100 && d * 100 + f < files; ++f)
      WriteBytes(folder + L"\\f" + std::to_wstring(f), "x");
  }
  std::string list = "big_first\r\n";
  for (int s = 0; s < 8; ++s) {
    const std::wstring small = base + L"\\small_" + std::to_wstring(s);
    MakeFolder(small);
    WriteBytes(small + L"\\f", "x");
    list += "small_" + std::to_string(s) + "\r\n";
  }
  const std::wstring path = lists + L"\\big_first.txt";
  WriteBytes(path, list);
  return path;
}

// The bar moves as lines end, not as they are reported in list order: read from outside
// while the first line's big tree is still there, it shows a position beyond that line's own
// (1 of 100), as the small lines after it end beside it.
void CheckBarAsLinesEnd(const App& app, const std::wstring& base, const std::wstring& lists) {
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND bar = app.Control(L"msctls_progress32");
  const std::wstring big = base + L"\\big_first";
  for (int files = kBarFirstFiles;;) {
    const std::wstring list = MakeBigFirst(base, lists, files);
    Check(ImportThroughDialog(app, import, list), "import the list whose first tree is biggest");
    AnswerBox(app, "import the list whose first tree is biggest", 60000);
    Check(app.Click(remove), "press delete for the list whose first tree is biggest");
    // Until the closing box: the bar read first, then the tree looked at, so that a position
    // read while the tree is there was shown while it was.
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> while_there;  // the distinct positions read while the big tree was there
    double big_seconds = -1;       // when the big tree was first seen gone
    while (!app.WaitForDialog(true, 0) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
      DWORD_PTR position = 0;
      const bool read =
          SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 250, &position) != 0;
      const bool there = Exists(big);
      if (!there && big_seconds < 0)
        big_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (read && there && (while_there.empty() || while_there.back() != int(position)))
        while_there.push_back(static_cast<int>(position));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Box done = AnswerBox(app, "the run of the list whose first tree is biggest", 120000);
    std::string read;
    for (const int p : while_there) read += (read.empty() ? "" : " ") + std::to_string(p);
    std::printf(
        "big first tree of %d files: gone after %.1f s; the bar read while it was there: %s\n",
        files, big_seconds, read.c_str());
    std::fflush(stdout);
    // The bar of the run before (full) may show until the run's first position arrives.
    const bool moved =
        std::any_of(while_there.begin(), while_there.end(), [](int p) { return p > 1 && p < 100; });
    if (!moved && big_seconds < kBarShortest && files < kBarMostFiles) {
      files = static_cast<int>(std::min<double>(
          kBarMostFiles, files * std::max(2.0, 1.5 * kBarShortest / std::max(big_seconds, 0.1))));
      std::printf("the big tree went too soon: again, with %d files\n", files);
      WaitFor([&] { return app.Idle(); }, 5000);
      continue;
    }
    Check(moved,
          "the bar, read from outside, moves beyond the first line's position while its tree "
          "is still there",
          read);
    Check(done.title == L"提示" && FirstLine(done.text) == L"已经删除指定的文件！",
          "the closing box after the list whose first tree is biggest",
          Narrow(done.title) + " / " + Narrow(done.text));
    bool all_gone = !Exists(big);
    for (int s = 0; s < 8; ++s)
      all_gone = all_gone && !Exists(base + L"\\small_" + std::to_wstring(s));
    Check(all_gone, "the list whose first tree is biggest removed every tree");
    Check(WaitFor([&] { return app.Idle() && SendMessageW(bar, PBM_GETPOS, 0, 0) == 100; }, 5000),
          "the bar is full after the list whose first tree is biggest");
    return;
  }
}

// Stopping a run without closing the window: 停止 clicked (then Esc, in a second run) while
// the run is under way; the window stays, the closing box lists the lines not reached, the
// trees after the stop are whole, and the delete button is itself again.
void CheckStop(const App& app, const std::wstring& base, const std::wstring& lists) {
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  const struct {
    const char* how;
    bool by_escape;
  } stops[] = {{"停止 clicked", false}, {"Esc pressed", true}};
  for (const auto& stop : stops) {
    const std::string what = std::string("a run stopped by ") + stop.how;
    const std::wstring long_list = MakeLongRun(base, lists, long_run_missing);
    Check(ImportThroughDialog(app, import, long_list), what + ": import the long list");
    AnswerBox(app, what + ": import", 60000);
    Check(app.Click(remove), what + ": press delete");
    // Under way: the first tree gone (the bar may still show where the run before stopped).
    const bool mid_run =
        WaitFor([&] { return TreeStates(base).front() == 'g' || !app.Idle(); }, 60000) &&
        TreeStates(base).front() == 'g';
    Check(
        mid_run && TextOf(remove) == L"停止" && IsWindowEnabled(remove) && !IsWindowEnabled(import),
        what + ": under way, the delete button enabled as 停止",
        TreeStates(base) + ", " + Narrow(TextOf(remove)));
    if (stop.by_escape) {
      PostMessageW(FocusOf(app.Main()) ? FocusOf(app.Main()) : app.Main(), WM_KEYDOWN, VK_ESCAPE,
                   1);
    } else {
      PostMessageW(app.Main(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(remove), BN_CLICKED),
                   reinterpret_cast<LPARAM>(remove));
    }
    HWND box = WaitForReportBox(app, 30000);
    if (!box) {
      Check(false, what + ": the closing box comes");
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The details of a stop hold tens of thousands of lines: only their ends are read.
    const std::wstring summary = TextOf(GetDlgItem(box, 0xFFFF));
    const std::wstring heading = L"以下目录未处理（已停止）：共 ";
    Check(summary.rfind(L"已停止。", 0) == 0 && summary.find(heading) != std::wstring::npos,
          what + ": the summary says the run was stopped, and counts the lines not reached",
          Narrow(summary));
    // The lines not reached, under their heading, down to the list's last.
    HWND details = GetDlgItem(box, kReportDetailsId);
    const int rows = ListCount(details);
    const std::vector<std::wstring> first = ListRows(details, 0, 12);
    const bool has_heading = std::any_of(first.begin(), first.end(), [&](const std::wstring& r) {
      return r.rfind(heading, 0) == 0;
    });
    const std::wstring last = L"missing_9_" + std::to_wstring(long_run_missing - 1);
    Check(has_heading && rows > long_run_missing &&
              ListRows(details, rows - 1, 1) == std::vector<std::wstring>{last},
          what + ": the details list the lines not reached, to the last",
          std::to_string(rows) + " rows, from " + Join(first));
    const std::string states = TreeStates(base);
    Check(StatesInOrder(states) && states.front() == 'g' && states.back() == 'w',
          what + ": the trees before the stop are gone, those after it whole", states);
    CloseReportBox(box);
    Check(IsWindow(app.Main()) && WaitForSingleObject(app.Process(), 0) == WAIT_TIMEOUT,
          what + ": the window stays");
    Check(WaitFor([&] { return app.Idle() && TextOf(remove) == L"删除目录及文件"; }, 5000) &&
              IsWindowEnabled(import),
          what + ": the delete button is itself again", Narrow(TextOf(remove)));
    Check(TextOf(ProgressLabel(app)).rfind(L"已停止：共删除 ", 0) == 0,
          what + ": the label says the run stopped", Narrow(TextOf(ProgressLabel(app))));
  }
}

// Folders named by their long names and by their 8.3 short names (and one beneath a folder
// named through its parent's short name), through the window at its default jobs: each goes
// once, the total counts each entry once, and the runner at one job reports the same.
void MakeShortNameTrees(const std::wstring& base) {
  // 64 entries in the one, 43 in the two, themselves included.
  MakeFolder(base + L"\\longfoldername_one");
  MakeFolder(base + L"\\longparentname_two");
  for (const wchar_t* d : {L"one\\a", L"one\\b", L"one\\c", L"two\\sub", L"two\\other"}) {
    const std::wstring folder =
        base + (d[1] == L'n' ? L"\\longfoldername_" : L"\\longparentname_") + d;
    MakeFolder(folder);
    for (int i = 0; i < 20; ++i) WriteBytes(folder + L"\\f" + std::to_wstring(i), "x");
  }
}

std::wstring ShortNameOf(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const std::wstring full(buffer, n);
  return full.substr(full.find_last_of(L'\\') + 1);
}

void CheckShortNames(const App& app, const std::wstring& base, const std::wstring& lists,
                     const std::wstring& cli) {
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  MakeShortNameTrees(base);
  const std::wstring one = ShortNameOf(base + L"\\longfoldername_one");
  const std::wstring two = ShortNameOf(base + L"\\longparentname_two");
  if (one.empty() || one == L"longfoldername_one" || two.empty()) {
    std::printf("skip short names: no 8.3 names on this file system\n");
    RemoveTestTree(base + L"\\longfoldername_one");
    RemoveTestTree(base + L"\\longparentname_two");
    return;
  }
  const std::wstring list_path = lists + L"\\short.txt";
  WriteBytes(list_path, Narrow(L"longfoldername_one\r\n" + one + L"\r\n" + two +
                               L"\\sub\r\nlongparentname_two\r\n" + two + L"\r\n" + two +
                               L"\\other\r\nlongfoldername_one\\a\r\n"));
  Check(ImportThroughDialog(app, import, list_path), "short names: import the list");
  AnswerBox(app, "short names: import");
  Check(app.Click(remove), "short names: press delete");
  const Box done = AnswerBox(app, "short names: delete", 60000);
  Check(FirstLine(done.text) == L"已经删除指定的文件！",
        "short names: every line removed or missing", Narrow(done.text));
  Check(WaitFor([&] { return app.Idle(); }, 5000) &&
            WithoutSpace(TextOf(ProgressLabel(app))) == L"共删除 107 项，完成 7 / 7 行",
        "short names: each of the 107 entries counted once", Narrow(TextOf(ProgressLabel(app))));
  Check(!Exists(base + L"\\longfoldername_one") && !Exists(base + L"\\longparentname_two"),
        "short names: the folders are gone");
  // The runner, one line at a time, on the same trees made again.
  MakeShortNameTrees(base);
  const std::wstring out = OwnFolder(base) + L"\\short-report.txt";
  const int status =
      RunToFile(cli, L"--jobs 1 --base \"" + base + L"\" \"" + list_path + L"\"", out);
  // Under Wine the runner's output may reach the file a moment after its process has ended.
  WaitFor([&] { return ReadBytes(out + L".err").find("entries removed") != std::string::npos; },
          5000);
  Check(status == 0 && ReadBytes(out + L".err").find("; 107 entries removed") != std::string::npos,
        "short names: the runner at one job counts the same 107",
        ReadBytes(out) + ReadBytes(out + L".err"));
}

// Closes the main window as the user does and waits (15 s at most) for the program to end:
// whether it did, whether a box came up meanwhile, how long it took and its exit code.
struct Closed {
  bool ended = false;
  bool box = false;
  long long took_ms = 0;
  DWORD exit_code = 1234;
};
Closed CloseAndWait(App& app) {
  Closed c;
  const auto closed = std::chrono::steady_clock::now();
  PostMessageW(app.Main(), WM_CLOSE, 0, 0);
  c.ended = WaitFor(
      [&] {
        c.box = c.box || app.WaitForDialog(true, 0);
        return WaitForSingleObject(app.Process(), 0) == WAIT_OBJECT_0;
      },
      15000);
  c.took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - closed)
                  .count();
  if (c.ended) GetExitCodeProcess(app.Process(), &c.exit_code);
  return c;
}

// Closing the window mid-run asks nothing and shows no box: exit code 0 within 2 s, the trees
// not reached still whole, nothing outside touched.
void CheckCloseMidRun(const std::wstring& exe, const std::wstring& base,
                      const std::wstring& lists) {
  const std::wstring long_list = MakeLongRun(base, lists, long_run_missing);
  MakeFolder(base + L"\\..\\folderpurge-e2e-outside");
  const std::wstring outside = base + L"\\..\\folderpurge-e2e-outside\\keep.txt";
  WriteBytes(outside, "out");
  App app;
  if (!app.Start(exe, base)) {
    Check(false, "folderpurge.exe starts again");
    return;
  }
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND bar = app.Control(L"msctls_progress32");
  Check(ImportThroughDialog(app, import, long_list), "import the long list again");
  AnswerBox(app, "import the long list again", 60000);
  Check(app.Click(remove), "press delete, to close the window mid-run");
  DWORD_PTR position = 0;
  const bool mid_run = WaitFor(
      [&] {
        return SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 250, &position) &&
               position >= 25 && position < 90;
      },
      60000);
  Check(mid_run, "the run is under way", std::to_string(position));
  const auto [ended, box, took, exit_code] = CloseAndWait(app);
  std::printf("closed mid-run at %d %%: ended in %lld ms with exit code %lu\n",
              static_cast<int>(position), took, exit_code);
  Check(ended && exit_code == 0 && took < 2000 && !box,
        "closing the window mid-run ends the program with 0 within 2 s, no box",
        std::to_string(took) + " ms, exit code " + std::to_string(exit_code));
  const std::string states = TreeStates(base);
  Check(StatesInOrder(states) && states.front() == 'g' && states.back() == 'w',
        "the trees not reached stay whole, those reached are gone", states);
  Check(Exists(outside) && Exists(base + L"\\folderpurge.exe") && Exists(long_list),
        "nothing outside the run is touched");
  DeleteFileW(outside.c_str());
  RemoveDirectoryW((base + L"\\..\\folderpurge-e2e-outside").c_str());
}

// ---- the preview ----------------------------------------------------------------------

// Every entry beneath `folder`: its path from there, its kind, size and attributes, one a
// line, sorted.
std::string TreeSnapshot(const std::wstring& folder) {
  std::vector<std::string> entries;
  std::vector<std::wstring> pending = {L""};
  while (!pending.empty()) {
    const std::wstring relative = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((folder + relative + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = relative + L"\\" + name;
      const bool is_folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entries.push_back(Narrow(path) + (is_folder ? " folder " : " file ") +
                        std::to_string(is_folder ? 0 : fd.nFileSizeLow) + " " +
                        std::to_string(fd.dwFileAttributes));
      if (is_folder && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        pending.push_back(path);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const std::string& e : entries) all += e + "\n";
  return all;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction at `link` (a new folder) to the folder `target` (a full path); false when this
// system makes none (Wine 8 refuses FSCTL_SET_REPARSE_POINT).
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (h != INVALID_HANDLE_VALUE) {
    // The substitute name is an NT path; the print name what tools show.
    const std::wstring nt_target = L"\\??\\" + target;
    const std::size_t names = (nt_target.size() + 1 + target.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(16 + names);
    auto put16 = [&](std::size_t at, std::size_t v) {
      buffer[at] = static_cast<unsigned char>(v);
      buffer[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::copy_n(reinterpret_cast<const unsigned char*>(&tag), 4, buffer.begin());
    put16(4, 8 + names);                                  // ReparseDataLength
    put16(10, nt_target.size() * sizeof(wchar_t));        // SubstituteNameLength
    put16(12, (nt_target.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    put16(14, target.size() * sizeof(wchar_t));           // PrintNameLength
    const auto* names_at = reinterpret_cast<const unsigned char*>(nt_target.c_str());
    std::copy_n(names_at, (nt_target.size() + 1) * sizeof(wchar_t), buffer.begin() + 16);
    std::copy_n(reinterpret_cast<const unsigned char*>(target.c_str()),
                (target.size() + 1) * sizeof(wchar_t),
                buffer.begin() + 16 + (nt_target.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) &&
           IsReparsePoint(link);
    CloseHandle(h);
  }
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

// The pixels on the screen where a row's sign goes, for which `counted` holds of their red,
// green and blue: the row's start, half as wide as the row is high, so none of its text (which
// starts after the widest sign and a space) whatever the font.
int SignCellPixels(HWND list, int row, const std::function<bool(const int (&)[3])>& counted) {
  RECT cell = ListRowRect(list, row);
  cell.right = cell.left + (cell.bottom - cell.top) / 2;
  MapWindowPoints(list, HWND_DESKTOP, reinterpret_cast<POINT*>(&cell), 2);
  int count = 0;
  for (const std::uint32_t p : Pixels(cell, nullptr, 0)) {
    const int c[3] = {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
                      static_cast<int>(p & 0xFF)};
    count += counted(c);
  }
  return count;
}

// Dark pixels where a row's sign goes: a sign drawn there, not the blank of the window.
int SignInk(HWND list, int row) {
  return SignCellPixels(list, row,
                        [](const int(&c)[3]) { return c[0] < 160 && c[1] < 160 && c[2] < 160; });
}

// Waits for the preview of the list imported last to end: Label2 then gives its totals.
bool WaitForPreview(const App& app, DWORD timeout_ms) {
  HWND label = ProgressLabel(app);
  return WaitFor([&] { return TextOf(label).rfind(L"预览：", 0) == 0; }, timeout_ms);
}

// The preview of a list of every outcome: once imported, every row shows the mark of what its
// line would do and, as its tooltip, the same words folderpurge-cli --dry-run gives for the
// same tree; Label2 the preview's totals, whole in its tooltip; nothing in the tree changed.
// The tooltips come up where the pointer rests. After the run, the marks and words are the
// run's.
void CheckPreviewMarks(const App& app, const std::wstring& base, const std::wstring& lists,
                       const std::wstring& cli) {
  HWND list = app.Control(L"SysListView32");
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND label = ProgressLabel(app);
  // What the report's run left stays: gone, and made again.
  RemoveTestTree(base + L"\\keep");
  DeleteFileW((base + L"\\plain.txt").c_str());
  std::string list_text = MakeEveryOutcome(base);
  // A line through a junction, where this system makes one.
  MakeFolder(base + L"\\target");
  MakeFolder(base + L"\\target\\inner");
  const bool junction = MakeJunction(base + L"\\linked", base + L"\\target");
  if (junction)
    list_text += "linked\\inner\r\n";
  else
    std::printf("preview: no line through a junction, this system makes none\n");
  const std::wstring list_path = lists + L"\\preview.txt";
  WriteBytes(list_path, list_text);

  // What the runner's dry run says of the same tree.
  const std::wstring twin = OwnFolder(base) + L"\\preview-twin";
  MakeFolder(twin);
  MakeEveryOutcome(twin);
  if (junction) {
    MakeFolder(twin + L"\\target");
    MakeFolder(twin + L"\\target\\inner");
    MakeJunction(twin + L"\\linked", twin + L"\\target");
  }
  const std::string long_name(300, 'n');
  const std::string dry_report =
      "would-remove\tgone\n"
      "missing\tmissing\n"
      "would-leave\tkeep\t3 entries left: read-only file (keep/sub/locked.txt)\n"
      "not-a-folder\tplain.txt\n"
      "rejected\t..\\outside\tpath contains '..'\n"
      "rejected\t.\tnames the program's own folder\n"
      "rejected\t" +
      long_name +
      "\tname too long\n"
      "would-remove\treal\n" +
      (junction ? "rejected\tlinked\\inner\tpath passes through a link\n" : "");
  const std::wstring cli_out = OwnFolder(base) + L"\\preview-cli.txt";
  const int cli_status =
      RunToFile(cli, L"--dry-run --base \"" + twin + L"\" \"" + list_path + L"\"", cli_out);
  WaitFor([&] { return ReadBytes(cli_out).size() >= dry_report.size(); }, 5000);
  Check(ReadBytes(cli_out) == WithCrLf(dry_report), "preview: the runner's dry run of the tree",
        std::to_string(cli_status) + ": " + ReadBytes(cli_out) + ReadBytes(cli_out + L".err"));

  // The rows as that dry run has them: a sign, and the reason in the runner's words.
  const std::wstring long_wide(300, L'n');
  std::vector<RowMarkView> preview = {
      {L"√", L"将删除，共 2 项"},
      {L"○", L"不存在，无需删除"},
      {L"▲", L"不能完全删除：3 entries left: read-only file (keep/sub/locked.txt)"},
      {L"□", L"不是目录，不会删除"},
      {L"×", L"将跳过：path contains '..'"},
      {L"×", L"将跳过：names the program's own folder"},
      {L"", L""},  // the blank line
      {L"×", L"将跳过：name too long"},
      {L"√", L"将删除，共 3 项"},
  };
  std::vector<RowMarkView> after_run = {
      {L"√", L"已删除，共 2 项"},
      {L"○", L"不存在，无需删除"},
      {L"▲", L"未能完全删除：3 entries left: read-only file (keep/sub/locked.txt)"},
      {L"□", L"不是目录，未作删除"},
      {L"×", L"已跳过：path contains '..'"},
      {L"×", L"已跳过：names the program's own folder"},
      {L"", L""},
      {L"×", L"已跳过：name too long"},
      {L"√", L"已删除，共 3 项"},
  };
  if (junction) {
    preview.push_back({L"×", L"将跳过：path passes through a link"});
    after_run.push_back({L"×", L"已跳过：path passes through a link"});
  }
  const std::string tree_before = TreeSnapshot(base);

  Check(ImportThroughDialog(app, import, list_path), "preview: import the list of every outcome");
  AnswerBox(app, "preview: import");
  Check(WaitForPreview(app), "preview: it ends", Narrow(TextOf(label)));
  const std::vector<RowMarkView> shown = ListMarks(list);
  Check(shown == preview, "preview: every row's mark and tooltip say what the dry run says",
        Describe(shown));
  const std::wstring totals =
      junction ? L"预览：将删除 2 行，共 6 项；另有 7 行：不存在 1，不能完全删除 "
                 L"1，不是目录 1，跳过 4"
               : L"预览：将删除 2 行，共 6 项；另有 6 行：不存在 1，不能完全删除 "
                 L"1，不是目录 1，跳过 3";
  Check(WithoutSpace(TextOf(label)) == totals && WithoutSpace(HintOf(app.Main(), label)) == totals,
        "preview: Label2 gives its totals, whole in its tooltip",
        Narrow(TextOf(label)) + " / " + Narrow(HintOf(app.Main(), label)));
  {
    // The signs drawn before the text: the start of row 0 (√, drawn green) holds green ink,
    // of row 4 (×, red) red ink, of the blank row neither.
    SetCursorPos(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Pixels of a colour's ink: that channel well above the other two.
    const auto ink = [&](int row, int channel) {
      return SignCellPixels(list, row, [channel](const int(&c)[3]) {
        return c[channel] - std::max(c[(channel + 1) % 3], c[(channel + 2) % 3]) > 40;
      });
    };
    const int green = ink(0, 1), red = ink(4, 0), blank = ink(6, 0) + ink(6, 1);
    Check(green > 0 && red > 0 && blank == 0,
          "preview: each row's sign is drawn before its text, in its colour",
          std::to_string(green) + " green, " + std::to_string(red) + " red, " +
              std::to_string(blank) + " in the blank row");
  }
  Check(TreeSnapshot(base) == tree_before, "preview: the tree is unchanged (names, kinds, sizes)",
        TreeSnapshot(base));

  // The tooltips where the pointer rests: a row's, then another's, then Label2's.
  for (const int row : {2, 4}) {
    const RECT r = ListRowRect(list, row);
    const std::wstring tip = TooltipAt(app.Main(), list, {40, (r.top + r.bottom) / 2});
    Check(tip == preview[static_cast<std::size_t>(row)].tip,
          "preview: the pointer on row " + std::to_string(row) + " shows its tooltip", Narrow(tip));
  }
  {
    const RECT r = ListRowRect(list, 2), next = ListRowRect(list, 3);
    TooltipAt(app.Main(), list, {40, (r.top + r.bottom) / 2});
    POINT at{40, (next.top + next.bottom) / 2};
    ClientToScreen(list, &at);
    SetCursorPos(at.x, at.y);  // straight on to the next row, the tooltip still up
    HWND tooltip = TooltipOf(app.Main());
    Check(
        WaitFor([&] { return IsWindowVisible(tooltip) && TextOf(tooltip) == preview[3].tip; },
                5000),
        "preview: the tooltip follows the pointer from row to row",
        Narrow(TextOf(tooltip)) + " at " + [&] {
          RECT t{};
          GetWindowRect(tooltip, &t);
          POINT c{};
          GetCursorPos(&c);
          return Describe(t) + ", pointer " + std::to_string(c.x) + "," + std::to_string(c.y);
        }());
  }
  const std::wstring label_tip = TooltipAt(app.Main(), label, {10, 5});
  Check(WithoutSpace(label_tip) == totals, "preview: the pointer on Label2 shows its whole text",
        Narrow(label_tip));
  SetCursorPos(0, 0);

  Check(app.Click(remove), "preview: press delete");
  if (HWND box = WaitForReportBox(app, 30000)) {
    CloseReportBox(box);
  } else {
    Check(false, "preview: the closing box comes");
  }
  WaitFor([&] { return app.Idle(); }, 5000);
  const std::vector<RowMarkView> outcome = ListMarks(list);
  Check(outcome == after_run, "preview: after the run every row's mark and tooltip are the run's",
        Describe(outcome));
  // What stays goes, for the tests after.
  RemoveTestTree(base + L"\\keep");
  DeleteFileW((base + L"\\plain.txt").c_str());
  RemoveDirectoryW((base + L"\\linked").c_str());
  RemoveTestTree(base + L"\\target");
}

// Label2 while a run goes on, sampled from the moment the run is under way until a box comes:
// the texts it showed and its tooltip's, and whether any said a preview was going.
struct RunLabels {
  std::vector<std::wstring> texts;  // each text once, in the order first seen
  std::vector<std::wstring> tips;   // its tooltip's, the same way
  bool any_preview = false;
};

RunLabels WatchRunLabels(const App& app, HWND remove, DWORD timeout_ms = 120000) {
  RunLabels seen;
  HWND label = ProgressLabel(app);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool started = false;  // from the moment the delete button reads 停止
  while (!app.WaitForDialog(true, 0) && !FindReportBox(app.Pid()) &&
         std::chrono::steady_clock::now() < end) {
    started = started || TextOf(remove) == L"停止";
    if (!started) continue;
    const std::wstring text = TextOf(label);
    const std::wstring tip = HintOf(app.Main(), label);
    if (seen.texts.empty() || seen.texts.back() != text) seen.texts.push_back(text);
    if (seen.tips.empty() || seen.tips.back() != tip) seen.tips.push_back(tip);
    seen.any_preview = seen.any_preview || text.find(L"预览") != std::wstring::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

bool AnyHas(const std::vector<std::wstring>& texts, const std::wstring& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::wstring& t) { return t.find(part) != std::wstring::npos; });
}

std::string JoinSome(const std::vector<std::wstring>& texts) {
  std::vector<std::wstring> some(texts.begin(),
                                 texts.begin() + std::min<std::size_t>(texts.size(), 6));
  return Join(some) + (texts.size() > 6 ? " | …" : "");
}

// The rows of the long list after a run that removed everything: each tree's √ with its 22
// entries, each missing line's ○ (a few read, from both ends).
bool LongRunMarked(HWND list, int lines) {
  const int per_tree = long_run_missing + 1;
  const std::vector<RowMarkView> head = ListMarks(list, 0, 2);
  const std::vector<RowMarkView> tail = ListMarks(list, lines - per_tree - 1, 3);
  const RowMarkView tree{L"√", L"已删除，共 22 项"}, missing{L"○", L"不存在，无需删除"};
  return head == std::vector<RowMarkView>{tree, missing} &&
         tail == std::vector<RowMarkView>{missing, tree, missing};
}

// Delete pressed while the preview of a long list goes on: the preview stops there (Label2
// shows the run's count, never the preview again, and no time left, there being no finished
// preview), and the run removes everything, its result that of a run without a preview.
void CheckDeleteDuringPreview(const App& app, const std::wstring& base, const std::wstring& lists) {
  HWND list = app.Control(L"SysListView32");
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND label = ProgressLabel(app);
  const std::wstring long_list = MakeLongRun(base, lists, long_run_missing);
  Check(ImportThroughDialog(app, import, long_list), "delete during a preview: import");
  AnswerBox(app, "delete during a preview: import", 60000);
  const int lines = ListCount(list);
  const std::wstring before = TextOf(label);
  Check(before.rfind(L"预览中 ", 0) == 0 && ListRows(list, lines - 1, 1, 1)[0].empty(),
        "delete during a preview: the preview is under way, the last row not yet judged",
        Narrow(before));
  Check(app.Click(remove), "delete during a preview: press delete");
  const RunLabels seen = WatchRunLabels(app, remove);
  Box done = AnswerBox(app, "delete during a preview: the run", 120000);
  Check(!seen.any_preview && !seen.texts.empty() && seen.texts.front().rfind(L"已删除 ", 0) == 0,
        "delete during a preview: the preview stops, Label2 counts the run", JoinSome(seen.texts));
  Check(!AnyHas(seen.texts, L"剩余") && !AnyHas(seen.texts, L" / 220 项"),
        "delete during a preview: no time left without a finished preview", JoinSome(seen.texts));
  const std::wstring all = Grouped(10LL * (long_run_missing + 1));
  Check(FirstLine(done.text) == L"已经删除指定的文件！" &&
            WaitFor([&] { return app.Idle(); }, 5000) &&
            WithoutSpace(TextOf(label)) == L"共删除 220 项，完成 " + all + L" / " + all + L" 行" &&
            TreeStates(base) == "gggggggggg",
        "delete during a preview: the run removes everything, as without a preview",
        Narrow(done.text) + " / " + Narrow(TextOf(label)) + " / " + TreeStates(base));
  Check(LongRunMarked(list, lines), "delete during a preview: the rows show the run's outcomes",
        Describe(ListMarks(list, 0, 2)));
}

// A long run after a finished preview: Label2 counts the entries removed out of those the
// preview found, and once the run has gone a second the time left; its tooltip, up while the
// pointer rests on it, takes each new text as it comes.
void CheckTimeLeft(const App& app, const std::wstring& base, const std::wstring& lists) {
  HWND list = app.Control(L"SysListView32");
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND label = ProgressLabel(app);
  const std::wstring long_list = MakeLongRun(base, lists, long_run_missing);
  Check(ImportThroughDialog(app, import, long_list), "time left: import");
  AnswerBox(app, "time left: import", 60000);
  const int lines = ListCount(list);
  const std::wstring all = Grouped(10LL * (long_run_missing + 1));
  Check(WaitForPreview(app, 120000) &&
            WithoutSpace(TextOf(label)) == L"预览：将删除 10 行，共 220 项；另有 " +
                                               Grouped(10LL * long_run_missing) + L" 行：不存在 " +
                                               Grouped(10LL * long_run_missing),
        "time left: the preview ends, with its totals", Narrow(TextOf(label)));
  // The list's end in sight: its rows take the run's marks late in the run, each drawn then.
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(lines - 1), FALSE);
  // The pointer on Label2, its tooltip up, through the run.
  TooltipAt(app.Main(), label, {10, 5});
  HWND tooltip = TooltipOf(app.Main());
  std::vector<std::wstring> shown;
  std::atomic<bool> stop{false};
  std::thread watch_tip([&] {
    while (!stop) {
      if (IsWindowVisible(tooltip)) {
        const std::wstring t = TextOf(tooltip);
        if (shown.empty() || shown.back() != t) shown.push_back(t);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Check(app.Click(remove), "time left: press delete");
  const RunLabels seen = WatchRunLabels(app, remove);
  stop = true;
  watch_tip.join();
  SetCursorPos(0, 0);
  AnswerBox(app, "time left: the run", 120000);
  // "已删除 22 / 220 项，剩余约 9 秒": the count out of the preview's, then the time left.
  Check(AnyHas(seen.texts, L" / 220 项，剩余约 ") && AnyHas(seen.tips, L" / 220 项，剩余约 ") &&
            seen.texts.front().rfind(L"已删除 ", 0) == 0 &&
            seen.texts.front().find(L" / 220 项") != std::wstring::npos,
        "time left: Label2 and its tooltip count out of the preview's entries, with the time left",
        JoinSome(seen.texts));
  const long long with_time_left =
      std::count_if(shown.begin(), shown.end(),
                    [](const std::wstring& t) { return t.find(L"剩余约") != std::wstring::npos; });
  Check(with_time_left >= 1 && shown.size() >= 2,
        "time left: Label2's tooltip, up during the run, takes each new text",
        std::to_string(shown.size()) + " texts: " + JoinSome(shown));
  Check(WaitFor([&] { return app.Idle(); }, 5000) &&
            WithoutSpace(TextOf(label)) == L"共删除 220 项，完成 " + all + L" / " + all + L" 行" &&
            TreeStates(base) == "gggggggggg",
        "time left: the run removes everything, Label2 its totals", Narrow(TextOf(label)));
  Check(LongRunMarked(list, lines), "time left: the rows show the run's outcomes",
        Describe(ListMarks(list, 0, 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int last_ink = SignInk(list, lines - 1), before_ink = SignInk(list, lines - 2);
  Check(last_ink > 0 && before_ink > 0,
        "time left: the rows in sight at the list's end show the signs the run gave them",
        std::to_string(before_ink) + " and " + std::to_string(last_ink) + " dark pixels");
}

// Closing the window while a preview goes on ends the program at once, with 0, no box, the
// tree untouched. The list is four times the long run's, so that its preview lasts well
// beyond the time allowed for the program to end.
void CheckCloseDuringPreview(const std::wstring& exe, const std::wstring& base,
                             const std::wstring& lists) {
  const std::wstring long_list = MakeLongRun(base, lists, 4 * long_run_missing);
  App app;
  if (!app.Start(exe, base)) {
    Check(false, "close during a preview: folderpurge.exe starts");
    return;
  }
  HWND import = app.Control(L"Button", L"导入文件名");
  Check(ImportThroughDialog(app, import, long_list), "close during a preview: import");
  AnswerBox(app, "close during a preview: import", 60000);
  const std::wstring label = TextOf(ProgressLabel(app));
  Check(label.rfind(L"预览中 ", 0) == 0, "close during a preview: the preview is under way",
        Narrow(label));
  const auto [ended, box, took, exit_code] = CloseAndWait(app);
  std::printf("closed during a preview: ended in %lld ms with exit code %lu\n", took, exit_code);
  Check(ended && exit_code == 0 && took < 2000 && !box,
        "close during a preview: the program ends with 0 within 2 s, no box",
        std::to_string(took) + " ms, exit code " + std::to_string(exit_code));
  Check(TreeStates(base) == "wwwwwwwwww", "close during a preview: every tree is whole",
        TreeStates(base));
  for (int t = 0; t < 10; ++t) RemoveTestTree(base + L"\\tree_" + std::to_wstring(t));
}

// A run that leaves 600 folders (each holds a read-only file) and rejects a line of 300
// characters, on the screen this driver was started on (WIDTHxHEIGHT, checked): the report
// box lies wholly on the monitor's work area, its summary and every group's heading show,
// and the long line is whole in the details.
int CheckReportFits(const std::wstring& exe_argument, const std::wstring& screen) {
  const std::wstring exe = WindowsPath(exe_argument);
  const std::wstring base = TempBase();
  const std::wstring lists = base + L"\\lists";
  MakeFolder(lists);
  CopyFileW(exe.c_str(), (base + L"\\folderpurge.exe").c_str(), FALSE);
  std::string list;
  for (int i = 0; i < 600; ++i) {
    const std::wstring name = L"keep_" + std::to_wstring(i);
    MakeFolder(base + L"\\" + name);
    WriteBytes(base + L"\\" + name + L"\\ro.txt", "r");
    SetFileAttributesW((base + L"\\" + name + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    list += Narrow(name) + "\r\n";
  }
  const std::string long_line(300, 'n');
  list += long_line + "\r\n";
  WriteBytes(base + L"\\plain.txt", "p");
  list += "plain.txt\r\n..\\outside\r\n";
  WriteBytes(lists + L"\\fit.txt", list);

  App app;
  if (!app.Start(base + L"\\folderpurge.exe", base)) {
    Check(false, "folderpurge.exe starts");
    RemoveTestTree(OwnFolder(base));
    return 1;
  }
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  Check(ImportThroughDialog(app, import, lists + L"\\fit.txt"), "import the list");
  AnswerBox(app, "import");
  Check(app.Click(remove), "press delete");
  HWND box = WaitForReportBox(app, 60000);
  Check(box != nullptr, "the report box comes");
  if (box) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& m = monitor.rcMonitor;
    const std::wstring size =
        std::to_wstring(m.right - m.left) + L"x" + std::to_wstring(m.bottom - m.top);
    Check(size == screen, "the monitor is " + Narrow(screen), Narrow(size));
    RECT r{};
    GetWindowRect(box, &r);
    const RECT& work = monitor.rcWork;
    std::printf("report box at %s on a work area of %s\n", Describe(r).c_str(),
                Describe(work).c_str());
    Check(r.left >= work.left && r.top >= work.top && r.right <= work.right &&
              r.bottom <= work.bottom,
          "the report box lies wholly on the work area", Describe(r) + " in " + Describe(work));
    RECT client{};
    GetClientRect(box, &client);
    bool inside = true;
    for (HWND c : ChildrenOf(box)) {
      const RECT cr = RectInParent(c);
      inside = inside && cr.left >= 0 && cr.top >= 0 && cr.right <= client.right &&
               cr.bottom <= client.bottom && cr.right > cr.left && cr.bottom > cr.top;
    }
    Check(inside, "every part of the box lies within it");
    const ReportView view = ReadReportBox(box);
    Check(view.details.find(L"\n" + std::wstring(long_line.size(), L'n') + L"：name too long") !=
              std::wstring::npos,
          "the 300-character line is whole in the details");
    // Every group's heading is in the summary, and the summary's control holds it whole: as
    // tall and wide as its lines in the window's font (MS Shell Dlg 2, 11 pixels at 96 dpi).
    bool headings = true;
    for (const wchar_t* heading :
         {L"以下目录未能完全删除（可能含有只读或正在使用的文件）：共 600 项",
          L"以下名称不是目录，未作删除：共 1 项", L"以下名称过长，不可能存在，已跳过：共 1 项",
          L"以下路径超出程序所在目录，已跳过：共 1 项"})
      headings = headings && view.summary.find(heading) != std::wstring::npos;
    Check(headings, "every group's heading is in the summary", Narrow(view.summary));
    HWND summary = GetDlgItem(box, 0xFFFF);
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg 2");
    const HGDIOBJ old_font = SelectObject(dc, font);
    RECT needed{0, 0, 0, 0};
    DrawTextW(dc, view.summary.c_str(), static_cast<int>(view.summary.size()), &needed,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old_font);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    const RECT shown = RectInParent(summary);
    Check(shown.bottom - shown.top >= needed.bottom && shown.right - shown.left >= needed.right,
          "the summary shows whole", Describe(shown) + " for " + Describe(needed));
    CloseReportBox(box);
  }
  app.Close();
  WaitForSingleObject(app.Process(), 15000);
  RemoveTestTree(OwnFolder(base));
  return failed == 0 ? 0 : 1;
}

// folderpurge-cli.exe of the same build: in cli\ beside folderpurge.exe.
std::wstring CliBeside(const std::wstring& exe) {
  return exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"cli\\folderpurge-cli.exe";
}

int Run(const std::wstring& exe_argument, const std::wstring& shots, UINT dpi) {
  const std::wstring exe = WindowsPath(exe_argument);
  const std::wstring base = TempBase();
  const std::wstring lists = base + L"\\lists";
  MakeFolder(lists);
  Check(CopyFileW(exe.c_str(), (base + L"\\folderpurge.exe").c_str(), FALSE) != 0,
        "copy folderpurge.exe into the base folder", Narrow(exe));

  // Small trees: two listed in the Unicode list, one kept, one with a read-only file, one
  // with a name in the ANSI code page.
  MakeFolder(base + L"\\del_a");
  MakeFolder(base + L"\\del_a\\sub");
  WriteBytes(base + L"\\del_a\\x.txt", "x");
  WriteBytes(base + L"\\del_a\\sub\\y.txt", "y");
  MakeFolder(base + L"\\删除目录");
  WriteBytes(base + L"\\删除目录\\文件.txt", "z");
  MakeFolder(base + L"\\keep_me");
  WriteBytes(base + L"\\keep_me\\k.txt", "k");
  MakeFolder(base + L"\\ro_dir");
  WriteBytes(base + L"\\ro_dir\\other.txt", "o");
  WriteBytes(base + L"\\ro_dir\\ro.txt", "r");
  SetFileAttributesW((base + L"\\ro_dir\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  MakeFolder(base + L"\\甲乙");
  WriteBytes(base + L"\\甲乙\\a.txt", "a");

  // A UTF-8 list (no byte-order mark) with a blank line and missing names, longer than the
  // list box shows.
  const std::wstring list1 = lists + L"\\list1.txt";
  std::vector<std::wstring> want1 = {L"del_a", L"删除目录", L""};
  for (int i = 1; i <= 24; ++i) want1.push_back(L"missing_" + std::to_wstring(i));
  std::wstring list1_text;
  for (const auto& line : want1) list1_text += line + L"\r\n";
  WriteBytes(list1, Narrow(list1_text));
  // An ANSI list: the read-only tree, a name in the code page, and a file.
  const std::wstring list2 = lists + L"\\list2.txt";
  WriteBytes(list2, Narrow(L"ro_dir\r\n甲乙\r\nkeep_me\\k.txt\r\n", CP_ACP));

  DpiSetting dpi_setting(dpi);
  if (dpi) Check(dpi_setting.Set(), "set the DPI to " + std::to_string(dpi));
  App app;
  if (!app.Start(base + L"\\folderpurge.exe", base)) {
    Check(false, "folderpurge.exe starts and shows its window");
    RemoveTestTree(OwnFolder(base));
    return 1;
  }
  Check(true, "folderpurge.exe starts and shows its window");
  CheckResources(base + L"\\folderpurge.exe");
  CheckApplicationWindow(app, L"folderpurge");
  CheckLayout(app, dpi);
  CheckKeyboard(app);

  HWND list = app.Control(L"SysListView32");
  HWND import = app.Control(L"Button", L"导入文件名");
  HWND remove = app.Control(L"Button", L"删除目录及文件");
  HWND bar = app.Control(L"msctls_progress32");

  // Import through the dialog.
  Check(ImportThroughDialog(app, import, list1), "import list1 through the open dialog");
  Box imported = AnswerBox(app, "import");
  Check(imported.title == L"提示" && imported.text == L"恭喜您，号码导入成功！",
        "import box: 提示 / 恭喜您，号码导入成功！",
        Narrow(imported.title) + " / " + Narrow(imported.text));
  Check(std::string(imported.icon) == "information", "imported box shows the information icon",
        imported.icon);
  Check(ListItems(list) == want1, "the list shows list1's lines", Join(ListItems(list)));
  Check((GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) != 0,
        "the list shows a vertical scroll bar for a long list");
  {
    const int row_dpi = static_cast<int>(dpi ? dpi : DpiOfWindow(app.Main()));
    const RECT first = ListRowRect(list, 0), second = ListRowRect(list, 1);
    RECT client{};
    GetClientRect(list, &client);
    Check(first.bottom - first.top == MulDiv(13, row_dpi, 96) && second.top == first.bottom &&
              first.left == 0 && first.right == client.right,
          "list rows 13 high at 96 dpi, scaled, as wide as the list",
          Describe(first) + ", client " + Describe(client));
    // With lines, the list is a tab stop again, with a row to show the focus on.
    Check(GetNextDlgTabItem(app.Main(), remove, FALSE) == list &&
              GetNextDlgTabItem(app.Main(), list, FALSE) == import &&
              SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) == 0,
          "tab order list, import, delete once the list has lines, its first row focused");
  }
  // The preview of list1: both folders would go, the rest names nothing.
  Check(WaitForPreview(app) &&
            WithoutSpace(TextOf(ProgressLabel(app))) ==
                L"预览：将删除 2 行，共 6 项；另有 24 行：不存在 24" &&
            ListRows(list, 0, 3, 1) == std::vector<std::wstring>{L"√", L"√", L""},
        "list1's preview: its totals in Label2, each row's mark",
        Narrow(TextOf(ProgressLabel(app))) + " / " + Join(ListRows(list, 0, 3, 1)));
  if (!shots.empty()) {
    // The shot shows a row's tooltip too: the pointer rests on the first row.
    const RECT first = ListRowRect(list, 0);
    TooltipAt(app.Main(), list, {60, (first.top + first.bottom) / 2});
  }
  ShotPoint(shots, L"main", {app.Main()});
  SetCursorPos(0, 0);

  // Cancel keeps the list; the last file is offered again.
  std::wstring offered;
  {
    if (app.Click(import)) {
      if (HWND dialog = app.WaitForDialog(false)) {
        offered = TextOf(FileNameField(dialog));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        Check(WaitFor([&] { return !IsWindow(dialog); }), "cancel closes the dialog");
      }
    }
    const std::wstring tail = L"list1.txt";
    Check(offered.size() >= tail.size() && offered.substr(offered.size() - tail.size()) == tail,
          "the dialog offers the last file again", Narrow(offered));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Check(app.Idle() && ListItems(list) == want1, "cancel: no box, the list unchanged",
          Join(ListItems(list)));
  }

  // Delete: the closing box, the full bar, the listed trees gone and the others kept.
  const HWND focus_before = FocusOf(app.Main());
  Check(app.Click(remove), "press delete");
  Box done = AnswerBox(app, "delete");
  Check(done.title == L"提示" && FirstLine(done.text) == L"已经删除指定的文件！",
        "delete box: 提示 / 已经删除指定的文件！", Narrow(done.title) + " / " + Narrow(done.text));
  Check(std::string(done.icon) == "information", "done box shows the information icon", done.icon);
  Check(SendMessageW(bar, PBM_GETPOS, 0, 0) == 100, "the bar is full after the run");
  Check(WaitFor([&] { return app.Idle() && FocusOf(app.Main()) == focus_before; }, 5000),
        "the focus is back where it was after the box");
  Check(!Exists(base + L"\\del_a") && !Exists(base + L"\\删除目录"), "listed folders are gone");
  Check(Exists(base + L"\\keep_me\\k.txt") && Exists(base + L"\\ro_dir\\ro.txt") &&
            Exists(base + L"\\甲乙\\a.txt") && Exists(list1) && Exists(base + L"\\folderpurge.exe"),
        "everything not listed is kept");

  // The ANSI list: a read-only file stays, a file named as a folder is not deleted.
  Check(ImportThroughDialog(app, import, list2), "import list2 through the open dialog");
  AnswerBox(app, "import list2");
  const std::vector<std::wstring> want2 = {L"ro_dir", L"甲乙", L"keep_me\\k.txt"};
  Check(ListItems(list) == want2, "ANSI lines are shown through the code page",
        Join(ListItems(list)));
  Check(app.Click(remove), "press delete for list2");
  if (!shots.empty()) {
    if (HWND box = WaitForReportBox(app)) ShotPoint(shots, L"done", {app.Main(), box});
  }
  Box warning = AnswerBox(app, "delete list2");
  // The report box's summary, where a message box has its text.
  const std::wstring expected_warning =
      L"共 3 行，已完成 1 行，删除 3 项；未完成 2 行：\n\n"
      L"以下目录未能完全删除（可能含有只读或正在使用的文件）：共 1 项\n  ro_dir\n\n"
      L"以下名称不是目录，未作删除：共 1 项\n  keep_me\\k.txt";
  Check(warning.title == L"提示" && WithoutSpace(warning.text) == expected_warning,
        "the closing box names what was left and what is not a folder",
        Narrow(warning.title) + " / " + Narrow(warning.text));
  Check(std::string(warning.icon) == "warning", "warning box shows the warning icon", warning.icon);
  Check(SendMessageW(bar, PBM_GETPOS, 0, 0) == 100, "the bar is full after the second run");
  Check(Exists(base + L"\\ro_dir\\ro.txt") && !Exists(base + L"\\ro_dir\\other.txt") &&
            !Exists(base + L"\\甲乙") && Exists(base + L"\\keep_me\\k.txt"),
        "read-only file and named file kept, the rest removed");

  // A UTF-16 list (byte-order mark), with a character beyond the BMP: shown as it is.
  const std::wstring list3 = lists + L"\\list3.txt";
  const std::vector<std::wstring> want3 = {L"目录\U0001F4C1", L"plain"};
  {
    std::wstring text = L"\xFEFF";
    for (const auto& line : want3) text += line + L"\r\n";
    WriteBytes(list3, std::string(reinterpret_cast<const char*>(text.data()),
                                  text.size() * sizeof(wchar_t)));
  }
  Check(ImportThroughDialog(app, import, list3), "import list3 through the open dialog");
  AnswerBox(app, "import list3");
  Check(ListItems(list) == want3, "UTF-16 lines are shown as they are", Join(ListItems(list)));

  // A typed name that does not exist: the error box, the list unchanged.
  const std::wstring missing = lists + L"\\没有这个.txt";
  Check(ImportThroughDialog(app, import, missing), "type a missing name into the dialog");
  Box error = AnswerBox(app, "missing file");
  // The reason is the system's own text for "file not found", in the system's language,
  // stripped of its trailing blanks and its final full stop; the box adds a "." after any character
  // above ".".
  std::wstring reason = SystemText(ERROR_FILE_NOT_FOUND);
  reason = WithoutFullStop(reason);
  std::wstring expected_error = L"Cannot open file \"" + missing + L"\". " + reason;
  if (!expected_error.empty() && expected_error.back() > L'.') expected_error += L'.';
  // The title comes from folderpurge.exe: cut at the first ".", lower case after the first.
  Check(error.title == L"folderpurge" && error.text == expected_error && !reason.empty(),
        "error box: folderpurge / Cannot open file \"...\". and the system's reason",
        Narrow(error.title) + " / " + Narrow(error.text) + " / wanted " + Narrow(expected_error));
  Check(std::string(error.icon) == "error", "error box shows the error icon", error.icon);
  Check(ListItems(list) == want3, "the list is unchanged after the error", Join(ListItems(list)));

  // A typed name in a folder that does not exist: the system's text for that, error 3, not
  // the one for a missing file.
  const std::wstring no_folder = lists + L"\\没有这个目录\\list.txt";
  Check(ImportThroughDialog(app, import, no_folder), "type a name in a missing folder");
  error = AnswerBox(app, "missing folder");
  reason = SystemText(ERROR_PATH_NOT_FOUND);
  reason = WithoutFullStop(reason);
  expected_error = L"Cannot open file \"" + no_folder + L"\". " + reason;
  if (!expected_error.empty() && expected_error.back() > L'.') expected_error += L'.';
  Check(error.text == expected_error && reason != SystemText(ERROR_FILE_NOT_FOUND),
        "error box: the system's own text for a missing folder (error 3)",
        Narrow(error.text) + " / wanted " + Narrow(expected_error));

  // A list without a byte-order mark that is both valid GBK and valid UTF-8: the GBK list of
  // 图片 is the UTF-8 list of "ͼƬ". Beside the program is 图片: the list box shows it, and the
  // run removes it.
  MakeFolder(base + L"\\图片");
  WriteBytes(base + L"\\图片\\p.txt", "p");
  const std::wstring list4 = lists + L"\\list4.txt";
  WriteBytes(list4, "\xCD\xBC\xC6\xAC\r\n");
  Check(ImportThroughDialog(app, import, list4), "import the ambiguous list4 through the dialog");
  AnswerBox(app, "import list4");
  Check(ListItems(list) == std::vector<std::wstring>{L"图片"},
        "an ambiguous list is shown in the reading that names a folder", Join(ListItems(list)));
  Check(app.Click(remove), "press delete for list4");
  Box done4 = AnswerBox(app, "delete list4");
  Check(FirstLine(done4.text) == L"已经删除指定的文件！" && !Exists(base + L"\\图片"),
        "the ambiguous list's folder is removed", Narrow(done4.text));
  // With both 图片 and "ͼƬ" there, no reading is safe to take: the line is rejected, both
  // stay, and the closing box names it by both readings.
  for (const wchar_t* folder : {L"图片", L"\u037C\u01AC"}) {
    MakeFolder(base + L"\\" + folder);
    WriteBytes(base + L"\\" + folder + L"\\p.txt", "p");
  }
  Check(app.Click(remove), "press delete for list4 with both readings there");
  Box done5 = AnswerBox(app, "delete list4 with both readings there");
  Check(done5.text.find(L"\u037C\u01AC / 图片（两种读法都有对应的项目，未作删除）") !=
                std::wstring::npos &&
            Exists(base + L"\\图片\\p.txt") && Exists(base + L"\\\u037C\u01AC\\p.txt"),
        "a line both of whose readings name a folder is rejected, both named in the box",
        Narrow(done5.text));

  CheckReport(app, base, lists, CliBeside(exe));
  CheckPreviewMarks(app, base, lists, CliBeside(exe));
  CheckDrops(app, lists);
  CheckBigList(app, lists, dpi ? dpi : DpiOfWindow(app.Main()));
  CheckLongRun(app, base, lists);
  CheckBarAsLinesEnd(app, base, lists);
  CheckDeleteDuringPreview(app, base, lists);
  CheckTimeLeft(app, base, lists);
  CheckStop(app, base, lists);
  CheckShortNames(app, base, lists, CliBeside(exe));

  // Closing the window ends the program with exit code 0.
  WaitFor([&] { return app.Idle(); });
  app.Close();
  DWORD exit_code = 1234;
  const bool ended = WaitForSingleObject(app.Process(), 15000) == WAIT_OBJECT_0;
  if (ended) GetExitCodeProcess(app.Process(), &exit_code);
  Check(ended && exit_code == 0, "closing the window ends the program with 0",
        std::to_string(exit_code));

  CheckCloseMidRun(base + L"\\folderpurge.exe", base, lists);
  CheckCloseDuringPreview(base + L"\\folderpurge.exe", base, lists);

  // The title lower-cases every letter after the first, not only ASCII ones.
  {
    const std::wstring renamed = base + L"\\\u00C4PFEL\u00D6L.exe";  // ÄPFELÖL.exe
    CopyFileW((base + L"\\folderpurge.exe").c_str(), renamed.c_str(), FALSE);
    App other;
    if (other.Start(renamed, base)) {
      WaitFor([&] { return other.Application() != nullptr; }, 5000);
      CheckApplicationWindow(other, L"\u00C4pfel\u00F6l");  // Äpfelöl
      other.Close();
      WaitForSingleObject(other.Process(), 15000);
    } else {
      Check(false, "ÄPFELÖL.exe starts");
    }
    DeleteFileW(renamed.c_str());
  }

  RemoveTestTree(OwnFolder(base));
  return failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: e2e_driver FOLDERPURGE.EXE [--shots FOLDER] [--dpi N] [--fit-on WxH]\n");
    return 2;
  }
  std::wstring shots, screen;
  UINT dpi = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    if (option == L"--shots") {
      shots = WindowsPath(argv[i + 1]);
    } else if (option == L"--fit-on") {
      screen = argv[i + 1];
    } else if (option == L"--dpi") {
      dpi = static_cast<UINT>(_wtoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "e2e_driver: unknown option %s\n", Narrow(option).c_str());
      return 2;
    }
  }
  int rc = 1;
  try {
    rc = screen.empty() ? Run(argv[1], shots, dpi) : CheckReportFits(argv[1], screen);
  } catch (const std::exception& e) {
    Check(false, std::string("no error in the driver: ") + e.what());
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && rc == 0 ? 0 : 1;
}
