// The Win32 backend's per-control data behind the layer's NativeControl: the control's
// window, for a list whether its rows show marks, and for a form the object that owns the
// form's window.
#pragma once

#include <windows.h>

#include <memory>

namespace folderpurge::ui {

// Named only: the form window's code reaches its controls through this data, so the data
// does not include it. The one place that deletes a NativeControl (the backend's
// NativeDeleter) includes form_window.h.
namespace win32 {
class FormWindow;
}

struct NativeControl {
  HWND hwnd = nullptr;                      // a control's window (owned by its form)
  bool marked = false;                      // a list: some row has a mark, so rows leave room
  std::unique_ptr<win32::FormWindow> form;  // set for a form only
};

}  // namespace folderpurge::ui
