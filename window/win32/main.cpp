// Start-up of folderpurge.exe: the application, its one form, and the message loop.
#include <windows.h>

#include <exception>

#include "window/Unit1.h"

namespace {

// The program is started from the folder it cleans, full of other people's files: a DLL that
// the open dialog, the shell or a system DLL loads by name is taken from System32 only, never
// from the program's folder. SetDefaultDllDirectories is looked up, since Windows 7 without
// its update lacks it; there, SetDllDirectoryW(L"") at least takes the current folder out.
void LoadDllsFromSystemOnly() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (!set_default_dll_directories || !set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32))
    SetDllDirectoryW(L"");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  LoadDllsFromSystemOnly();  // first, before any window or dialog
  using folderpurge::ui::TApplication;
  using folderpurge::ui::TForm1;
  TApplication application;
  try {
    application.Initialize();
    folderpurge::ui::Application->CreateForm<TForm1>();
    folderpurge::ui::Application->Run();
    return 0;
  } catch (const std::exception& e) {
    // Start-up failed (the window could not be made): say so, and fail.
    try {
      application.ShowException(e);
    } catch (...) {
    }
    return 1;
  }
}
