// The report box on Win32: a dialog of the backend's own, built from the layer's
// ReportBoxDescription (icon, summary, the details in a read-only scrolling text, the
// actions' buttons and 确定), sized to the work area it is centred on.
#pragma once

#include <windows.h>

#include "window/controls.h"

namespace folderpurge::ui::win32 {

// Runs the box modally, owned by `owner`, centred on `work_area` and kept within it; returns
// when it is closed. The caller disables the program's other windows.
void RunReportBox(const ReportBoxDescription& box, HWND owner, const RECT& work_area);

}  // namespace folderpurge::ui::win32
