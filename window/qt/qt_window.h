// The Qt side of the window layer, for the program's start-up and the window tests: the
// widget behind a form or a control. Nothing outside window/qt and tests/qt includes it.
#pragma once

#include <QWidget>

#include "window/controls.h"

namespace folderpurge::ui::qt {

// The form's top-level window; nullptr before the form's window is built.
QWidget* FormWidget(const TForm& form);
// The control's widget, a child of its form's window; nullptr before it is built.
QWidget* ControlWidget(const TControl& control);

}  // namespace folderpurge::ui::qt
