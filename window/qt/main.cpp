// Start-up of the Linux program: Qt's application object, then the window layer's
// application with its one form, running until the window is closed.
//
// The program is started from the folder it cleans, which holds other people's files: Qt
// takes nothing from there. Its paths come from the qt.conf compiled into the program
// (:/qt/etc/qt.conf, read before any beside the executable), its plugins only from its own
// plugin folder, and it sees no command-line option.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include "window/Unit1.h"
#include "window/controls.h"

namespace {

// Plugins from Qt's own plugin folder only. Qt adds the executable's folder to the paths it
// loads plugins from when the application object is made, and loads the platform plugin right
// then; paths set before are replayed as a change to the defaults of that moment, so the
// executable's folder is removed only if it was among the defaults when they were set. It is
// put there for that moment through QT_PLUGIN_PATH (whatever the user's environment said is
// dropped with it).
void UseQtPluginsOnly() {
  const QString exe_folder =
      QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
  qputenv("QT_PLUGIN_PATH", QFile::encodeName(exe_folder));
  QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
  qunsetenv("QT_PLUGIN_PATH");
}

}  // namespace

int main(int, char**) {
  UseQtPluginsOnly();  // before the application object, which loads the platform plugin
  // The program reads no argument: Qt gets the program's name only, so none of its options
  // (-platform, -qwindowgeometry, -style, ...) applies. It outlives the forms, which are
  // destroyed with `application`.
  static char name[] = "folderpurge";
  int qt_argc = 1;
  char* qt_argv[] = {name, nullptr};
  QApplication qt_application(qt_argc, qt_argv);
  folderpurge::ui::TApplication application;
  application.Initialize();  // sets folderpurge::ui::Application
  folderpurge::ui::Application->CreateForm<folderpurge::ui::TForm1>();
  return folderpurge::ui::Application->Run();
}
