// The runner's platform needs on Windows: the C runtime's argv is in the ANSI code page,
// which cannot hold every name, so the arguments come from the UTF-16 command line; Ctrl+C,
// Ctrl+Break and the console closing arrive on a thread of their own through the console
// control handler.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "cli/platform.h"
#include "cli/status_line.h"
#include "cli/stream_write.h"
#include "purge/text.h"

namespace folderpurge::cli {
namespace {

// Started from the folder it cleans: a DLL loaded by name comes from System32 only, never from
// there. Done while the program starts, before main; SetDllDirectoryW(L"") where Windows lacks
// SetDefaultDllDirectories.
const bool kDllsFromSystemOnly = [] {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto set_default_dll_directories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  return (set_default_dll_directories &&
          set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) ||
         SetDllDirectoryW(L"");
}();

}  // namespace

// A closed standard handle is no descriptor another open could take: nothing to do.
bool OpenStandardStreams() { return true; }

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf16::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

std::atomic<int> g_status{0};  // the exit status the first event asks for
std::optional<std::stop_source> g_source;
HANDLE g_done = nullptr;  // set when the run is over, for the console's closing

BOOL WINAPI OnControl(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  int none = 0;
  // A second event goes on to the default handler, which ends the process at once.
  if (!g_status.compare_exchange_strong(none, interrupt ? 130 : 143)) return FALSE;
  g_source->request_stop();
  // The system ends the process once this returns from a closing event: give the run the
  // few seconds the system allows to stop and print its report.
  if (!interrupt && g_done) WaitForSingleObject(g_done, 4000);
  return TRUE;
}

// Writes UTF-16 text to the console behind standard handle `which`: true when all of it went.
bool ToConsole(DWORD which, std::wstring_view text) {
  DWORD written = 0;
  return WriteConsoleW(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
         written == text.size();
}

// To a console as UTF-16; elsewhere the UTF-8 bytes, through the C runtime's text-mode
// stream (each line end written as CR LF).
bool Write(std::FILE* stream, DWORD which, std::string_view text) {
  std::fflush(stream);
  errno = 0;
  if (IsConsole(which)) {
    const std::wstring wide = utf16::Widen(text);
    if (wide.empty() || ToConsole(which, wide)) return true;
    errno = EIO;
    return false;
  }
  return WriteStream(stream, text);
}

}  // namespace

bool WriteOut(std::string_view utf8) { return Write(stdout, STD_OUTPUT_HANDLE, utf8); }
bool WriteErr(std::string_view utf8) { return Write(stderr, STD_ERROR_HANDLE, utf8); }

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

std::size_t TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<std::size_t>(columns);
  }
  return 80;
}

// Through WriteConsoleW, so that any name shows whatever the console's code page, and padded
// with blanks over what the last one drew, as a console may not take terminal sequences.
void DrawStatus(std::string_view text) {
  std::fflush(stderr);
  const std::wstring wide = utf16::Widen(text);
  const std::size_t columns = TerminalColumns();
  std::wstring line = L"\r" + wide;
  // Wide characters take two columns: pad by the text's own count, enough to cover.
  const std::size_t used = DisplayColumns(text);
  if (used + 1 < columns) line.append(columns - 1 - used, L' ');
  ToConsole(STD_ERROR_HANDLE, line);
}

void ClearStatus() {
  std::fflush(stderr);
  const std::size_t columns = TerminalColumns();
  const std::wstring line = L"\r" + std::wstring(columns > 1 ? columns - 1 : 0, L' ') + L"\r";
  ToConsole(STD_ERROR_HANDLE, line);
}

StopOnSignals::StopOnSignals(std::stop_source source) {
  g_source = std::move(source);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopOnSignals::~StopOnSignals() {
  if (g_done) SetEvent(g_done);
}

int StopOnSignals::ExitStatus() const { return g_status.load(); }

}  // namespace folderpurge::cli
