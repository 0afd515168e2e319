// What a window backend provides to the layer in controls.h. One implementation per
// platform: win32/ (real Win32 controls) and qt/ (Qt 6 Widgets), picked by build target.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "window/controls.h"

namespace folderpurge::ui::native {

void InitializeApplication();
// Builds the form's window and its controls from the form's description.
void CreateFormWindow(TForm& form);
// Shows the main form and dispatches messages until it is closed.
int RunMessageLoop(TForm& main_form);
void ListChanged(TListBox& list);         // redraw the list once from its Items
void PositionChanged(TProgressBar& bar);  // set and draw the bar now
void EnabledChanged(TControl& control);   // enable or disable the control's window
// From any thread: has `call` run soon on the window's thread, from its message loop (or a
// modal box's). Calls still queued when the loop has ended are dropped unrun.
void CallOnWindowThread(std::function<void()> call);
bool ExecuteOpenDialog(TOpenDialog& dialog, TForm& owner);
int ShowMessageBox(std::string_view text, std::string_view caption, unsigned flags);
// UTF-8 text in lower case by the platform's own rule (every letter, not only ASCII ones).
std::string LowerCase(std::string_view utf8);
// A list line as UTF-8 for display: Unicode lists as they are; others from the ANSI code
// page on Windows, from GB18030 on Linux when not valid UTF-8.
std::string DisplayText(std::string_view line, TextEncoding encoding);
// The system's description of an error, for "Cannot open file" messages.
std::string SystemMessage(const std::error_code& ec);

}  // namespace folderpurge::ui::native
