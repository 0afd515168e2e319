// The window procedure shared by every window class of the backend, and the object a native
// window belongs to.
#include "window/win32/window.h"

#include <exception>
#include <stdexcept>

#include "window/controls.h"

namespace folderpurge::ui::win32 {
namespace {

// An error that escaped a handler ends in the default error box, never in Windows' frames
// (which C++ unwinding cannot cross).
void ReportEscapedError(const std::exception& e) noexcept {
  try {
    // ShowException may itself throw; the catch-all swallows that, since an exception leaving a
    // noexcept function would end the program.
    if (Application) Application->ShowException(e);
  } catch (...) {
  }
}

void ReportUnknownError() noexcept {
  try {
    ReportEscapedError(std::runtime_error("Unknown error"));
  } catch (...) {
  }
}

}  // namespace

// By now the derived part of the object is gone, so no message may reach a derived HandleMessage
// any more.
Window::~Window() { DestroyNative(); }

void Window::DestroyNative() noexcept {
  if (!hwnd_) return;
  HWND hwnd = hwnd_;
  // Unlinking comes before DestroyWindow, which sends WM_DESTROY and WM_NCDESTROY synchronously:
  // Procedure then finds no object and gives them to DefWindowProcW.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  DestroyWindow(hwnd);
}

void Window::RegisterWindowClass(const wchar_t* class_name, HICON icon, HICON small_icon,
                                 HBRUSH background) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The first registration of a name wins: later calls return here and their icons and background
  // are ignored.
  if (GetClassInfoExW(instance, class_name, &existing)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &Window::Procedure;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hIconSm = small_icon;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = background;
  wc.lpszClassName = class_name;
  if (!RegisterClassExW(&wc)) throw std::runtime_error("Cannot register the window class");
}

void Window::CreateNative(const wchar_t* class_name, const std::wstring& title, DWORD style,
                          DWORD ex_style, int left, int top, int width, int height, HWND owner) {
  // `this` travels as the creation parameter to Procedure, which sets hwnd_ at WM_NCCREATE, so
  // handlers can use the handle before this call returns.
  HWND hwnd = CreateWindowExW(ex_style, class_name, title.c_str(), style, left, top, width, height,
                              owner, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) throw std::runtime_error("Cannot create the window");
}

LRESULT Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return Default(message, wparam, lparam);
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE, when no object is
  // linked yet.
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);

  // Stays 0 when the handler throws; for WM_NCCREATE that means FALSE and cancels the creation.
  LRESULT result = 0;
  try {
    result = self->HandleMessage(message, wparam, lparam);
  } catch (const std::exception& e) {
    ReportEscapedError(e);
  } catch (...) {
    ReportUnknownError();
  }
  // Cleared only after the handler ran, because Default needs hwnd_. The object must outlive this
  // message, so its handler must not delete it.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
  }
  return result;
}

}  // namespace folderpurge::ui::win32
