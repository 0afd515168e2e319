// The native window of a form: built from the form's description on real Win32 controls,
// laid out at the window's DPI, with dialog-style keyboard handling (Tab order, Enter and
// Space on the focused button) and the buttons' clicks handed to their TButton.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "window/controls.h"
#include "window/win32/window.h"

namespace folderpurge::ui::win32 {

class FormWindow : public Window {
 public:
  explicit FormWindow(TForm& form) : form_(form) {}
  ~FormWindow() override;

  // Creates the window and every control of the description; throws when Windows refuses.
  void Build();
  // Enables or disables a control. A control disabled while it has the focus gets it back
  // when it is enabled again, unless the user has put the focus elsewhere meanwhile.
  void EnableChild(HWND child, bool enabled);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  struct Child {
    TControl* control;
    HWND hwnd;
  };

  int Scale(int value) const;
  void CreateChild(TControl& control, int id);
  void ApplyFont();  // (re)creates the form's font at the current DPI and hands it out
  void Layout();     // places every control at the current DPI
  void OnCommand(WPARAM wparam, LPARAM lparam);
  // The list: its row height, its rows drawn, and a row's text for whoever asks.
  void OnMeasureItem(MEASUREITEMSTRUCT& item);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  LRESULT OnNotify(const NMHDR& header);
  void OnDropFiles(HDROP drop);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void FocusNextControl(WPARAM wparam, LPARAM lparam);
  void MarkDefaultButton(HWND button, bool is_default);
  const Child* FindChild(HWND hwnd) const;

  TForm& form_;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  HWND saved_focus_ = nullptr;     // the control to give the focus back to on activation
  HWND disabled_focus_ = nullptr;  // a control disabled while it had the focus
  HWND focus_moved_to_ = nullptr;  // where the focus went then
  std::vector<Child> children_;
};

// The application's own window (it owns the forms and the boxes), or null before it is made.
HWND ApplicationWindowHandle();
// The form window object of a native window, or null when it is none.
FormWindow* FormWindowOf(HWND hwnd);
// The window of a form, or null before it is built.
HWND FormHandle(const TForm& form);
// The window of a control, or null.
HWND ControlHandle(const TControl& control);

// DPI helpers that use the per-monitor functions when this Windows has them.
UINT WindowDpi(HWND hwnd);
UINT SystemDpi();

}  // namespace folderpurge::ui::win32
