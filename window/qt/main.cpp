// Start-up of the Linux program: Qt's application object, then the window layer's
// application with its one form, running until the window is closed.
#include <QApplication>

#include "window/Unit1.h"
#include "window/controls.h"

int main(int argc, char** argv) {
  // Created here rather than by the layer so that Qt sees its own command-line options
  // (-platform, -style, ...). It outlives the forms, which are destroyed with `application`.
  QApplication qt_application(argc, argv);
  folderpurge::ui::TApplication application;
  application.Initialize();  // sets folderpurge::ui::Application
  folderpurge::ui::Application->CreateForm<folderpurge::ui::TForm1>();
  return folderpurge::ui::Application->Run();
}
