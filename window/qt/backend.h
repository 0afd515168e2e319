// What the Qt backend's own files share (backend.cpp, form_window.cpp, report_box.cpp): the
// layer's UTF-8 text as a QString, the window a box belongs to, and the pixmap of a box's
// icon flags. Nothing outside window/qt includes it.
#pragma once

#include <QString>
#include <QStyle>
#include <QWidget>
#include <string_view>

namespace folderpurge::ui::qt {

inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The window a box or dialog opened now belongs to: the modal one up (the report box, when
// one of its buttons opens it), else the main window.
QWidget* BoxOwner();

// The pixmap of the icon a box's flags name, for the report box, which always shows one:
// information when its flags name none. (The message box takes the same flags' icons from
// the same table, or none.)
QStyle::StandardPixmap IconPixmap(unsigned flags);

}  // namespace folderpurge::ui::qt
