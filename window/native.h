// What a window backend provides to the layer in controls.h. One implementation per
// platform: win32/ (real Win32 controls) and qt/ (Qt 6 Widgets), picked by build target.
//
// Besides these calls, a backend calls into the layer: a button's click (TButton::Click);
// Esc in a form with no box up clicks form.CancelButton() when there is one; files dropped
// onto a form whose OnDropFiles is set go to TForm::DropFiles; a timer's tick to
// TTimer::Tick. A control is built with its Caption() and TabStop(), not the description's.
// Everything here is called on the window's thread, but CallOnWindowThread and DisplayText,
// which a run's own thread calls too (for the lines of its report).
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
void CaptionChanged(TControl& control);   // show control.Caption() (a label cut to its width)
void TabStopChanged(TControl& control);   // make it a tab stop or not, as control.TabStop()
// Redraw the marks of `count` rows from `first` on (list.Mark); rows scrolled out of sight may
// wait until they are shown.
void MarksChanged(TListBox& list, std::size_t first, std::size_t count);
// Show control.Hint() as the control's tooltip from now on (none when empty); a tooltip
// showing now takes the new text. A list row's own tooltip (TListBox::OnRowTip) comes first.
void HintChanged(TControl& control);
// Starts (restarting the period) or stops the timer's native timer, as timer.Enabled() and
// timer.Interval() say; each tick calls timer.Tick() on the window's thread. Called with the
// timer disabled before it is destroyed: no tick may reach it after that, one already queued
// included.
void TimerChanged(TTimer& timer);
// From any thread: has `call` run soon on the window's thread, from its message loop (or a
// modal box's). Calls still queued when the loop has ended are dropped unrun.
void CallOnWindowThread(std::function<void()> call);
bool ExecuteOpenDialog(TOpenDialog& dialog, TForm& owner);
bool ExecuteSaveDialog(TSaveDialog& dialog);  // as TSaveDialog says
int ShowMessageBox(std::string_view text, std::string_view caption, unsigned flags);
// The report box, built as ReportBoxDescription says; returns when it is closed.
void ShowReportBox(const ReportBoxDescription& box);
// Puts UTF-8 text ('\n' line ends) on the system's clipboard as text, for every program to
// paste (on Windows as CF_UNICODETEXT with CR LF). Throws std::runtime_error, with words for
// the user, when the clipboard cannot be had.
void SetClipboardText(std::string_view utf8);
// The bytes of a plain-text file holding UTF-8 text with '\n' line ends, as the platform's
// editors expect it: on Linux the text as it is; on Windows a UTF-8 byte-order mark, then the
// text with CR LF line ends.
std::string PlainTextFile(std::string_view utf8);
// UTF-8 text in lower case by the platform's own rule (every letter, not only ASCII ones).
std::string LowerCase(std::string_view utf8);
// A list line as UTF-8 for display: Unicode lists as they are; others from the ANSI code
// page on Windows, from GB18030 on Linux when not valid UTF-8.
std::string DisplayText(std::string_view line, TextEncoding encoding);

}  // namespace folderpurge::ui::native
