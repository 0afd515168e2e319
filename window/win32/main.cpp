// Start-up of folderpurge.exe: the application, its one form, and the message loop.
#include <windows.h>

#include <exception>

#include "window/Unit1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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
