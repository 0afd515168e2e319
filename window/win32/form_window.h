// The native window of a form: built from the form's description on real Win32 controls,
// laid out at the window's DPI, with dialog-style keyboard handling (Tab order, Enter and
// Space on the focused button), the buttons' clicks handed to their TButton, the list rows'
// marks, and one tooltip control for every control's tooltip and the list rows' own.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <string>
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
  // Redraws the marks of `count` list rows from `first` on: those in sight now (the others
  // are drawn when they come into sight), and the whole list when its rows start or stop
  // leaving room for a sign.
  void MarksChanged(TListBox& list, std::size_t first, std::size_t count);
  // The control's tooltip takes control.Hint() (a list's is shown where its row has none),
  // also while it is shown.
  void HintChanged(TControl& control);
  // From the list's own procedure, as the pointer moves over it or the list scrolls under
  // it: a row tooltip showing takes the words of the row now under the pointer.
  void ListPointerMoved(HWND list);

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
  // A list row's tooltip words: the row's own, else the list's tooltip.
  std::wstring RowTip(const TListBox& list, int row) const;
  // The list row under the pointer now, or -1.
  static int RowUnderPointer(HWND list);
  // The tooltip asks for the list's words as it comes up (TTN_GETDISPINFOW, from OnNotify).
  void OnTipGetDispInfo(const NMHDR& header);
  void CreateTooltips();
  bool TipShownFor(HWND control) const;  // whether the tooltip shows that control's now
  void RefreshRowTip(HWND list);         // a row tooltip showing asks for its words again
  void OnDropFiles(HDROP drop);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void FocusNextControl(WPARAM wparam, LPARAM lparam);
  void MarkDefaultButton(HWND button, bool is_default);
  const Child* FindChild(HWND hwnd) const;

  TForm& form_;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT sign_font_ = nullptr;      // the list rows' signs: the form's font, bold
  HWND saved_focus_ = nullptr;     // the control to give the focus back to on activation
  HWND disabled_focus_ = nullptr;  // a control disabled while it had the focus
  HWND focus_moved_to_ = nullptr;  // where the focus went then
  std::vector<Child> children_;
  HWND tooltip_ = nullptr;  // every control's tooltip (a window of its own, owned by the form)
  int pointer_row_ = -1;    // the list row the pointer was last seen on, or -1
  std::wstring tip_text_;   // the words handed to the tooltip last, kept while it shows them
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
