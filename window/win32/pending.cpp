// Stand-in for the part of native.h the Win32 backend does not implement yet: the report box
// shown as a plain message box of its summary. It goes when the real one comes.
#include <windows.h>

#include "window/native.h"

namespace folderpurge::ui::native {

void ShowReportBox(const ReportBoxDescription& box) {
  ShowMessageBox(box.summary, box.caption, box.icon);
}

}  // namespace folderpurge::ui::native
