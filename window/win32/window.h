// A native window as a C++ object: one static window procedure finds the object a window
// belongs to and forwards each message to its member handler, so that a window's state
// lives in its object. No C++ exception ever leaves the procedure.
#pragma once

#include <windows.h>

#include <string>

namespace folderpurge::ui::win32 {

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();  // destroys the native window if it is still there

  HWND Handle() const { return hwnd_; }

 protected:
  // Registers a window class served by this procedure, once per process.
  static void RegisterWindowClass(const wchar_t* class_name, HICON icon, HICON small_icon,
                                  HBRUSH background);
  // Creates the native window of this object; throws when Windows refuses.
  void CreateNative(const wchar_t* class_name, const std::wstring& title, DWORD style,
                    DWORD ex_style, int left, int top, int width, int height, HWND owner);

  // Destroys the native window without telling this object (used by destructors).
  void DestroyNative() noexcept;

  // The object's message handler. May throw: the procedure catches.
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Default(UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  HWND hwnd_ = nullptr;
};

}  // namespace folderpurge::ui::win32
