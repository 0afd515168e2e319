// The window's preview, timed: the real form (offscreen Qt) imports a list as a drop would and
// previews it; prints the seconds from the drop until the preview's end reached the window, and
// Label2's totals on stderr. bench/preview.sh sets it beside folderpurge-cli --dry-run.
//
//   QT_QPA_PLATFORM=offscreen preview BASE LIST
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "window/Unit1.h"
#include "window/controls.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: preview BASE LIST\n");
    return 2;
  }
  int qt_argc = 1;
  QApplication qt_application(qt_argc, argv);
  folderpurge::ui::TApplication application;
  application.Initialize();
  auto* form = application.CreateForm<folderpurge::ui::TForm1>();
  form->SetBaseFolder(argv[1]);
  // The import's box, answered as soon as it is up (the preview goes on meanwhile).
  QTimer answer;
  answer.setInterval(1);
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->done(0);
  });
  answer.start();
  QElapsedTimer clock;
  QTimer ended;
  ended.setInterval(1);
  QObject::connect(&ended, &QTimer::timeout, [&] {
    if (form->Previewing()) return;
    std::printf("%.6f\n", static_cast<double>(clock.nsecsElapsed()) / 1e9);
    std::fprintf(stderr, "%s\n", form->Label2->Caption().c_str());
    QApplication::quit();
  });
  QTimer::singleShot(0, [&] {
    clock.start();
    form->FormDropFiles(nullptr, {argv[2]});  // returns once the box is answered
    ended.start();
  });
  return QApplication::exec();
}
