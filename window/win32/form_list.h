// What the form window's files share about its list (form_window.cpp makes it, form_list.cpp
// draws it and answers for its rows): the controls' ids, the list's columns and its wrapped
// procedure. Nothing outside window/win32 includes it.
#pragma once

#include <windows.h>

namespace folderpurge::ui::win32 {

constexpr int kFirstControlId = 1000;  // above IDOK and IDCANCEL, which Enter and Esc send

// The list's columns: the row's text, drawn across the whole list; then, of no width and
// never drawn, the row's sign and its tooltip's words, for whoever reads the list's rows (a
// screen reader, a test).
constexpr int kTextColumn = 0;
constexpr int kSignColumn = 1;
constexpr int kTipColumn = 2;

// The list view's own procedure, wrapped (form_list.cpp), which CreateChild puts on the list:
// the form window object comes as `form`.
LRESULT CALLBACK ListSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                              DWORD_PTR form);

}  // namespace folderpurge::ui::win32
