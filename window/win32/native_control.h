// The Win32 backend's per-control data behind the layer's NativeControl: the control's
// window, and for a form the object that owns the form's window.
#pragma once

#include <windows.h>

#include <memory>

#include "window/win32/form_window.h"

namespace folderpurge::ui {

struct NativeControl {
  HWND hwnd = nullptr;                      // a control's window (owned by its form)
  std::unique_ptr<win32::FormWindow> form;  // set for a form only
};

}  // namespace folderpurge::ui
