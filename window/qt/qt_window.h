// The Qt side of the window layer, for the program's start-up and the window tests: the
// widget behind a form. Nothing outside window/qt and tests/qt includes it.
#pragma once

#include <QWidget>

#include "window/controls.h"

namespace folderpurge::ui::qt {

// The form's top-level window; nullptr before the form's window is built.
QWidget* FormWidget(const TForm& form);

// The role under which the list's model gives a row's mark as the sign shown before its text
// (RowMarkSign): "" for none.
inline constexpr int kRowSignRole = Qt::UserRole + 1;

}  // namespace folderpurge::ui::qt
