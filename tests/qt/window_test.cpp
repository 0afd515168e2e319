// The Qt window in-process (offscreen): TForm1 over real temporary trees, its buttons pressed,
// its modal dialog and boxes answered from a timer, and the list, the bar, the boxes and the
// file system checked afterwards.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "window/Unit1.h"
#include "window/application_text.h"
#include "window/controls.h"
#include "window/native.h"
#include "window/qt/qt_window.h"
#include "window/report_text.h"

namespace ui = folderpurge::ui;

namespace {

// A walk held at a known point: once armed, the removal of a file named kHoldName (the
// backend's unlinkat reaches the kernel through the wrapper below) waits until the test lets
// it go, so that a stop can be asked while a given line is under way, without a race.
constexpr const char* kHoldName = "hold_here";
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  std::atomic<bool> reached{false};
  bool released = false;

  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
Hold g_hold;

// A preview held at will: while the gate is shut (once the calls it was told to let through
// have gone), every faccessat of the backend waits until the test opens it. A dry run asks it once
// for each folder it looks into, and a real run never does, so a shut gate holds every thread of
// a preview, and the calls counted say how far a preview went on.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool shut = false;
  long open_for = 0;  // calls let through before the gate holds them
  std::atomic<int> waiting{0};
  std::atomic<long> calls{0};

  // Shut, once `let_through` more calls have gone.
  void Shut(long let_through = 0) {
    std::lock_guard lock(mutex);
    shut = true;
    open_for = let_through;
  }
  void Open() {
    std::lock_guard lock(mutex);
    shut = false;
    changed.notify_all();
  }
};
Gate g_gate;

// Opens the gate and lets a held walk go when a test ends, however it ends.
struct LetGo {
  LetGo() = default;
  LetGo(const LetGo&) = delete;
  LetGo& operator=(const LetGo&) = delete;
  ~LetGo();
};

}  // namespace

extern "C" {
int __real_faccessat(int dirfd, const char* path, int mode, int flags);

int __wrap_faccessat(int dirfd, const char* path, int mode, int flags) {
  g_gate.calls.fetch_add(1);
  {
    std::unique_lock lock(g_gate.mutex);
    if (g_gate.shut && g_gate.open_for > 0) {
      --g_gate.open_for;
    } else if (g_gate.shut) {
      g_gate.waiting.fetch_add(1);
      g_gate.changed.wait(lock, [] { return !g_gate.shut; });
      g_gate.waiting.fetch_sub(1);
    }
  }
  return __real_faccessat(dirfd, path, mode, flags);
}

int __real_unlinkat(int dirfd, const char* path, int flags);

int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  if (!(flags & AT_REMOVEDIR) && std::strcmp(path, kHoldName) == 0) {
    std::unique_lock lock(g_hold.mutex);
    if (g_hold.armed) {
      g_hold.armed = false;
      g_hold.reached.store(true);
      g_hold.changed.wait(lock, [] { return g_hold.released; });
    }
  }
  return __real_unlinkat(dirfd, path, flags);
}
}

namespace {

// What a test saw of a message box before pressing its button.
struct BoxSeen {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QPointer<QWidget> owner;  // the window the box belongs to
  bool application_modal = false;
};

// A text of the window without the space freed in it ("，释放 1.2 MB"), for the tests of
// other things, whose trees take whatever their file system makes of them.
QString WithoutSpace(QString text) {
  return text.remove(QRegularExpression(QString::fromUtf8("，释放 [0-9.]+ [KMGTPE]?B")));
}

// The space `paths` take as stat gives it to the test (st_blocks x 512), before a run.
std::uint64_t StatBlocks(const QStringList& paths) {
  std::uint64_t total = 0;
  for (const QString& path : paths) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

// What a test saw of the open-file dialog before answering it.
struct DialogSeen {
  bool seen = false;
  QStringList name_filters;
  QStringList offered_files;  // the file name filled in when it opened
};

// Answers the modal windows that a command opens, one step per window in order, from a
// timer that runs inside their own event loops. A watchdog closes whatever modal window is
// left after the deadline, so that a test that would hang fails instead.
class ModalScript {
 public:
  using Step = std::function<QString(QWidget* modal)>;  // returns a failure, or empty

  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start();
    clock_.start();
  }

  // Every step ran and no modal window is left up, or something failed: the command and
  // whatever it started on the window's thread are over.
  bool Settled() const {
    return !failure_.isEmpty() || (next_ >= steps_.size() && !QApplication::activeModalWidget());
  }

  // Empty when every step ran and nothing failed.
  QString Failure() const {
    if (!failure_.isEmpty()) return failure_;
    if (next_ < steps_.size())
      return QStringLiteral("%1 of %2 modal windows never came")
          .arg(steps_.size() - next_)
          .arg(steps_.size());
    return {};
  }

 private:
  static constexpr qint64 kDeadlineMs = 30000;

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (clock_.elapsed() > kDeadlineMs) {
      Fail(QStringLiteral("watchdog: after %1 ms, %2 \"%3\" was still open (step %4 of %5)")
               .arg(kDeadlineMs)
               .arg(modal ? modal->metaObject()->className() : "no modal window",
                    modal ? modal->windowTitle() : QString())
               .arg(next_)
               .arg(steps_.size()));
      while ((modal = QApplication::activeModalWidget())) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
          dialog->done(QDialog::Rejected);
        else
          modal->close();
      }
      poll_.stop();
      return;
    }
    if (!modal || modal == handled_.data() || !modal->isVisible()) return;
    handled_ = modal;
    if (next_ >= steps_.size()) {
      Fail(QStringLiteral("unexpected modal window \"%1\"").arg(modal->windowTitle()));
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
      return;
    }
    Fail(steps_[next_++](modal));
  }

  void Fail(const QString& why) {
    if (failure_.isEmpty()) failure_ = why;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QPointer<QWidget> handled_;
  QTimer poll_;
  QElapsedTimer clock_;
  QString failure_;
};

// The dialog's file name field, with the keyboard focus as when the user types into it
// (the dialog follows typing only then: it drops the file it offered in favour of the typed
// one); nullptr if the dialog has no such field.
QLineEdit* FocusedFileNameField(QFileDialog* dialog) {
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!field) return nullptr;
  QApplication::setActiveWindow(dialog);
  field->setFocus();
  return field->hasFocus() ? field : nullptr;
}

// Fills in the dialog's file name field and confirms, as a user who pastes the name.
ModalScript::Step ChooseFile(const QString& path, DialogSeen* seen = nullptr) {
  return [path, seen](QWidget* modal) -> QString {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog)
      return QStringLiteral("expected the open-file dialog, got ") + modal->windowTitle();
    if (seen) *seen = {true, dialog->nameFilters(), dialog->selectedFiles()};
    QLineEdit* field = FocusedFileNameField(dialog);
    if (!field) return QStringLiteral("the open-file dialog's file name field took no focus");
    field->setText(path);
    static_cast<QDialog*>(dialog)->accept();  // public as a QDialog slot
    if (dialog->isVisible()) return QStringLiteral("the open-file dialog did not take ") + path;
    return {};
  };
}

// Types the name into the dialog's file name field key by key and presses Enter.
ModalScript::Step TypeFileName(const QString& path) {
  return [path](QWidget* modal) -> QString {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog)
      return QStringLiteral("expected the open-file dialog, got ") + modal->windowTitle();
    QLineEdit* field = FocusedFileNameField(dialog);
    if (!field) return QStringLiteral("the open-file dialog's file name field took no focus");
    field->selectAll();
    QTest::keyClicks(field, path);
    if (field->text() != path) return QStringLiteral("typing gave ") + field->text();
    QTest::keyClick(field, Qt::Key_Return);
    if (dialog->isVisible()) return QStringLiteral("Enter did not close the open-file dialog");
    return {};
  };
}

ModalScript::Step CancelDialog() {
  return [](QWidget* modal) -> QString {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog)
      return QStringLiteral("expected the open-file dialog, got ") + modal->windowTitle();
    dialog->reject();
    return {};
  };
}

ModalScript::Step PressBoxButton(BoxSeen* seen) {
  return [seen](QWidget* modal) -> QString {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return QStringLiteral("expected a message box, got ") + modal->windowTitle();
    seen->seen = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    const auto buttons = box->buttons();
    for (QAbstractButton* b : buttons) seen->buttons << b->text();
    seen->owner = box->parentWidget();
    seen->application_modal = box->windowModality() == Qt::ApplicationModal;
    if (buttons.isEmpty()) return QStringLiteral("the message box has no button");
    buttons.front()->click();
    return {};
  };
}

// What a test saw of the report box that ends a run which could not do everything.
struct ReportSeen {
  bool seen = false;
  QString title;
  QString summary;
  QString details;
  QStringList buttons;
  QRect frame;   // the box, frame included
  QRect screen;  // the work area of its screen
  int details_fully_visible_lines = 0;
  QString focus;  // the object name or text of the widget with the focus
};

QPushButton* ReportButton(QWidget* box, const char* caption) {
  for (QPushButton* b : box->findChildren<QPushButton*>())
    if (b->text() == QString::fromUtf8(caption)) return b;
  return nullptr;
}

// Reads the report box, then presses `press` (when given) once the step is over.
ModalScript::Step ReadReportBox(ReportSeen* seen, const char* press = nullptr) {
  return [seen, press](QWidget* modal) -> QString {
    if (modal->objectName() != QStringLiteral("ReportBox"))
      return QStringLiteral("expected the report box, got ") + modal->windowTitle();
    auto* summary = modal->findChild<QLabel*>(QStringLiteral("summary"));
    auto* details = modal->findChild<QPlainTextEdit*>(QStringLiteral("details"));
    if (!summary || !details) return QStringLiteral("the report box lacks its texts");
    // A long text goes in by parts while the box is up.
    QElapsedTimer filling;
    filling.start();
    while (!details->property("complete").toBool() && filling.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!details->property("complete").toBool())
      return QStringLiteral("the report box's details never came whole");
    seen->seen = true;
    seen->title = modal->windowTitle();
    seen->summary = summary->text();
    seen->details = details->toPlainText();
    for (QPushButton* b : modal->findChildren<QPushButton*>()) seen->buttons << b->text();
    seen->frame = modal->frameGeometry();
    seen->screen = modal->screen()->availableGeometry();
    seen->details_fully_visible_lines =
        details->viewport()->height() / QFontMetrics(details->font()).lineSpacing();
    if (QWidget* focus = modal->focusWidget())
      seen->focus = qobject_cast<QPushButton*>(focus) ? static_cast<QPushButton*>(focus)->text()
                                                      : focus->objectName();
    if (!press) return {};
    QPushButton* button = ReportButton(modal, press);
    if (!button) return QStringLiteral("no button ") + QString::fromUtf8(press);
    QTimer::singleShot(0, button, &QPushButton::click);
    return {};
  };
}

// Presses one of the report box's buttons once the step is over.
ModalScript::Step PressReportButton(const char* caption) {
  return [caption](QWidget* modal) -> QString {
    QPushButton* button = ReportButton(modal, caption);
    if (!button)
      return QStringLiteral("no button %1 on %2")
          .arg(QString::fromUtf8(caption), modal->windowTitle());
    QTimer::singleShot(0, button, &QPushButton::click);
    return {};
  };
}

// Runs a command with its modal windows answered by the steps, the event loop turning until
// the last one has been answered (a purge run shows its box once it has ended); fails the
// test if a step failed or a window did not come.
#define RUN_WITH_MODALS(command, ...)                   \
  do {                                                  \
    ModalScript script_({__VA_ARGS__});                 \
    command;                                            \
    QTRY_VERIFY_WITH_TIMEOUT(script_.Settled(), 40000); \
    const QString failure_ = script_.Failure();         \
    QVERIFY2(failure_.isEmpty(), qPrintable(failure_)); \
  } while (false)

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray Bytes(const std::string& s) { return QByteArray::fromStdString(s); }

// The window of one test: a fresh application and TForm1 over a temporary base folder.
struct Window {
  Window() {
    application = std::make_unique<ui::TApplication>();
    application->Initialize();
    form = application->CreateForm<ui::TForm1>();
    form->SetBaseFolder(Base().toStdString());
    widget = ui::qt::FormWidget(*form);
    widget->show();
    exposed = QTest::qWaitForWindowExposed(widget);
  }
  // The tree goes by the bytes of its names: QTemporaryDir cannot remove a name that is no
  // valid text to Qt (one in GB18030 bytes), and would leave the folder in $TMPDIR.
  ~Window() {
    ::nftw(
        QFile::encodeName(root.path()).constData(),
        [](const char* path, const struct stat*, int, FTW*) { return ::remove(path), 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  // The base folder, with its trailing separator as the executable's folder has.
  QString Base() const { return root.path() + QStringLiteral("/base/"); }
  QString Path(const QString& relative) const { return Base() + relative; }
  bool Exists(const QString& relative) const { return QFileInfo::exists(Path(relative)); }

  QListView* List() const { return widget->findChild<QListView*>(QStringLiteral("lst_dir")); }
  QProgressBar* Bar() const {
    return widget->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
  }
  QLabel* Label2() const { return widget->findChild<QLabel*>(QStringLiteral("Label2")); }
  QStringList ShownLines() const {
    QStringList lines;
    const QAbstractItemModel* model = List()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      lines << model->index(row, 0).data().toString();
    return lines;
  }
  // Whether an entry is there, by the bytes of its name, without following a link.
  bool ExistsBytes(const QByteArray& relative) const {
    struct stat st;
    return ::lstat((QFile::encodeName(Base()) + relative).constData(), &st) == 0;
  }

  QTemporaryDir root;
  std::unique_ptr<ui::TApplication> application;
  ui::TForm1* form = nullptr;
  QWidget* widget = nullptr;
  bool exposed = false;
};

// Records the bar's value at each paint: what the user saw, in order.
class PaintRecorder final : public QObject {
 public:
  explicit PaintRecorder(QProgressBar* bar) : bar_(bar) { bar->installEventFilter(this); }
  std::vector<int> values;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == bar_ && e->type() == QEvent::Paint) values.push_back(bar_->value());
    return false;
  }

 private:
  QProgressBar* bar_;
};

// Beneath the base folder, something for every outcome a line can have: a tree that goes
// (gone), one that stays for its read-only file (keep), and one three parts down (logs/2025/11),
// a file (plain.txt), a link to a folder (link, to real), a file named in GB18030 bytes, and a
// folder beside the base.
void MakeTreeOfEveryOutcome(Window& w) {
  WriteFile(w.Path("gone/f"), "g");
  WriteFile(w.Path("keep/sub/locked.txt"), "ro");
  WriteFile(w.Path("keep/other.txt"), "rw");
  WriteFile(w.Path("logs/2025/11/sub/locked.txt"), "ro");
  WriteFile(w.Path("logs/2025/11/free.txt"), "rw");
  // Read-only for everyone: kept even when the test runs as root.
  QVERIFY(::chmod(QFile::encodeName(w.Path("keep/sub/locked.txt")).constData(), 0444) == 0);
  QVERIFY(::chmod(QFile::encodeName(w.Path("logs/2025/11/sub/locked.txt")).constData(), 0444) == 0);
  WriteFile(w.Path("plain.txt"), "file");
  WriteFile(w.Path("real/inner/f"), "r");
  QVERIFY(QFile::link(w.Path("real"), w.Path("link")));
  const QByteArray gb_name = QFile::encodeName(w.Base()) + "\xD6\xD0\xCE\xC4";
  const int gb_fd = ::open(gb_name.constData(), O_CREAT | O_WRONLY, 0644);
  QVERIFY(gb_fd >= 0);
  ::close(gb_fd);
  WriteFile(w.Path("../outside/file"), "out");
  WriteFile(w.Path(QString::fromUtf8("v\uFFFDi/f")), "v");  // what a substitution would name
}

// Imports `list_path` through the dialog and answers the success box.
void Import(Window& w, const QString& list_path) {
  BoxSeen box;
  RUN_WITH_MODALS(w.form->Button1->Click(), ChooseFile(list_path), PressBoxButton(&box));
  QCOMPARE(box.text, QString::fromUtf8(ui::kImportedText));
}

// A run that lasts a few seconds: ten small trees, each followed by many lines naming
// nothing (each still resolved against the base folder), and a file outside the base. Returns
// the list's path.
QString WriteLongRun(Window& w, int missing_per_tree) {
  QByteArray list;
  for (int t = 0; t < 10; ++t) {
    for (int f = 0; f < 20; ++f)
      WriteFile(w.Path(QStringLiteral("tree_%1/sub/f%2").arg(t).arg(f)), "x");
    list += "tree_" + QByteArray::number(t) + "\n";
    for (int m = 0; m < missing_per_tree; ++m)
      list += "missing_" + QByteArray::number(t) + "_" + QByteArray::number(m) + "\n";
  }
  WriteFile(w.root.path() + QStringLiteral("/outside/keep.txt"), "out");
  const QString list_path = w.root.path() + QStringLiteral("/long.txt");
  WriteFile(list_path, list);
  return list_path;
}

LetGo::~LetGo() {
  g_gate.Open();
  g_hold.Release();
}

// Every entry beneath `root` (itself left out), one line each: its path from `root`, its kind,
// size and mode, sorted. The same before and after: nothing was changed.
QStringList TreeState(const QString& root) {
  static QStringList* entries;
  static std::size_t root_length;
  QStringList found;
  entries = &found;
  const QByteArray top = QFile::encodeName(root);
  root_length = static_cast<std::size_t>(top.size());
  ::nftw(
      top.constData(),
      [](const char* path, const struct stat* st, int, FTW*) {
        if (std::strlen(path) <= root_length) return 0;
        entries->append(QStringLiteral("%1 %2 %3 %4")
                            .arg(QString::fromLocal8Bit(path + root_length))
                            .arg(st->st_mode & S_IFMT, 0, 8)
                            .arg(S_ISDIR(st->st_mode) ? 0 : st->st_size)
                            .arg(st->st_mode & 07777, 0, 8));
        return 0;
      },
      16, FTW_PHYS);
  found.sort();
  return found;
}

// `folders` folders of `files_each` empty files under `name` in the base folder, made with
// plain system calls (quicker than QFile for many).
void MakeWideTree(Window& w, const QString& name, int folders, int files_each) {
  const QByteArray top = QFile::encodeName(w.Path(name));
  QVERIFY(QDir().mkpath(w.Base()));
  QVERIFY(::mkdir(top.constData(), 0755) == 0);
  for (int d = 0; d < folders; ++d) {
    const QByteArray folder = top + "/d" + QByteArray::number(d);
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    for (int f = 0; f < files_each; ++f) {
      const int fd = ::open((folder + "/f" + QByteArray::number(f)).constData(),
                            O_CREAT | O_WRONLY | O_EXCL, 0644);
      QVERIFY(fd >= 0);
      ::close(fd);
    }
  }
}

// The space the entries at and beneath `path` take, as stat gives it (st_blocks x 512): what
// removing them frees, a file with other links counting nothing.
std::uint64_t Allocated(const QString& path) {
  static std::uint64_t total;
  total = 0;
  ::nftw(
      QFile::encodeName(path).constData(),
      [](const char*, const struct stat* st, int, FTW*) {
        if (S_ISDIR(st->st_mode) || st->st_nlink == 1)
          total += static_cast<std::uint64_t>(st->st_blocks) * 512;
        return 0;
      },
      16, FTW_PHYS);
  return total;
}

QString Space(std::uint64_t bytes) { return QString::fromStdString(folderpurge::SpaceText(bytes)); }

// A row as the list shows it: the sign of its mark and its tooltip.
struct RowSeen {
  QString sign;
  QString tip;
  bool operator==(const RowSeen&) const = default;
};

std::vector<RowSeen> ShownRows(const Window& w) {
  std::vector<RowSeen> rows;
  const QAbstractItemModel* model = w.List()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    rows.push_back(
        {index.data(ui::qt::kRowSignRole).toString(), index.data(Qt::ToolTipRole).toString()});
  }
  return rows;
}

QString RowsText(const std::vector<RowSeen>& rows) {
  QString text;
  for (const RowSeen& r : rows) text += QStringLiteral("[%1|%2] ").arg(r.sign, r.tip);
  return text;
}

#define COMPARE_ROWS(actual, expected)                                                          \
  do {                                                                                          \
    const std::vector<RowSeen> a_ = (actual), e_ = (expected);                                  \
    QVERIFY2(a_ == e_, qPrintable(QStringLiteral("rows differ\n  actual:   %1\n  expected: %2") \
                                      .arg(RowsText(a_), RowsText(e_))));                       \
  } while (false)

// Counts the calls queued for the window's thread (delivered to the application object, as
// the layer's deliveries are) while it lives.
class QueuedCallCounter final : public QObject {
 public:
  QueuedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == QCoreApplication::instance() && e->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

// The longest stretch between two ticks of a timer on the window's thread: how long the
// window went without handling its events.
class TickGap {
 public:
  TickGap() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
      ++ticks_;
    });
    clock_.start();
    timer_.start();
  }
  void Stop() {
    timer_.stop();
    longest_ = std::max(longest_, clock_.elapsed() - last_);
  }
  qint64 Longest() const { return longest_; }
  int Ticks() const { return ticks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  int ticks_ = 0;
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void TheWindowIsBuiltAsDescribed() {
    Window w;
    QVERIFY(w.exposed);
    // The designed window, written out here rather than read from the description the window
    // is built from: a control moved, resized or re-captioned there fails this test.
    QCOMPARE(w.widget->objectName(), QStringLiteral("Form1"));
    QCOMPARE(w.widget->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(w.widget->frameGeometry(), QRect(314, 164, 495, 328));
    QCOMPARE(w.widget->font().pixelSize(), 11);
    QCOMPARE(w.widget->font().family(), QStringLiteral("MS Shell Dlg 2"));

    struct Designed {
      const char* name;
      const char* class_name;
      QRect place;
      const char* caption;  // nullptr: none
    };
    const Designed designed[] = {
        {"Label1", "QLabel", {232, 208, 28, 13}, "进度:"},
        {"lst_dir", "QListView", {16, 24, 193, 257}, nullptr},
        {"Button1", "QPushButton", {232, 24, 169, 57}, "导入文件名"},
        {"Button2", "QPushButton", {232, 112, 169, 65}, "删除目录及文件"},
        {"ProgressBar1", "QProgressBar", {232, 232, 241, 16}, nullptr},
        {"Label2", "QLabel", {232, 256, 241, 13}, ""},  // empty before the first import
    };
    // Once a list is imported Label2 shows its preview (PreviewIsTheRunnersDryRun).
    bool imported = false;
    auto check_places = [&] {
      for (const Designed& c : designed) {
        QWidget* control = w.widget->findChild<QWidget*>(QString::fromLatin1(c.name));
        QVERIFY2(control, c.name);
        QVERIFY2(control->inherits(c.class_name), c.name);
        QCOMPARE(control->geometry(), c.place);
        if (auto* button = qobject_cast<QPushButton*>(control))
          QCOMPARE(button->text(), QString::fromUtf8(c.caption));
        if (auto* label = qobject_cast<QLabel*>(control);
            label && !(imported && c.name == std::string_view("Label2")))
          QCOMPARE(label->text(), QString::fromUtf8(c.caption));
      }
    };
    check_places();
    QCOMPARE(w.List()->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(w.Bar()->minimum(), 0);
    QCOMPARE(w.Bar()->maximum(), 100);
    QCOMPARE(w.Bar()->value(), 0);

    // Tab stops only where there is something to act on: the buttons, and the list once it
    // holds lines; neither the labels nor the bar. The focus starts on the first of them.
    QApplication::setActiveWindow(w.widget);
    auto check_tab_order = [](const QStringList& order) {
      QTRY_VERIFY(QApplication::focusWidget() &&
                  QApplication::focusWidget()->objectName() == order.front());
      for (qsizetype i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i % order.size()]);
      }
    };
    check_tab_order({"Button1", "Button2"});
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "one\n");
    Import(w, list_path);
    imported = true;
    QApplication::setActiveWindow(w.widget);
    w.List()->setFocus();
    check_tab_order({"lst_dir", "Button1", "Button2"});

    // Resizing the window leaves every control where it was.
    w.widget->resize(800, 600);
    QTRY_COMPARE(w.widget->size(), QSize(800, 600));
    check_places();
  }

  // The application's title from the program's file name, lower case after the first letter
  // by Qt's rule: every letter, not only ASCII ones.
  void TheTitleLowersEveryLetterAfterTheFirst() {
    const std::pair<const char*, const char*> cases[] = {
        {"\xC3\x84PFEL\xC3\x96L.exe", "\xC3\x84pfel\xC3\xB6l"},  // ÄPFELÖL.exe: Äpfelöl
        {"\xC3\xA4PFEL", "\xC3\xA4pfel"},                        // the first one kept as it is
        {"FolderPurge.window-tests", "Folderpurge"},
        {"\xCE\xA3\xCE\xA3\xCE\xA3.exe", "\xCE\xA3\xCF\x83\xCF\x83"},  // ΣΣΣ: Σσσ
    };
    for (const auto& [file, title] : cases)
      QCOMPARE(QString::fromStdString(ui::TitleFromExecutableName(file, &ui::native::LowerCase)),
               QString::fromUtf8(title));
  }

  // Tab to a button and Enter presses it, as Space does (and as on Windows).
  void EnterOrSpaceOnAFocusedButtonPressesIt_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << static_cast<int>(Qt::Key_Return);
    QTest::newRow("keypad Enter") << static_cast<int>(Qt::Key_Enter);
    QTest::newRow("Space") << static_cast<int>(Qt::Key_Space);
  }

  void EnterOrSpaceOnAFocusedButtonPressesIt() {
    QFETCH(int, key);
    Window w;
    QVERIFY(w.exposed);
    QApplication::setActiveWindow(w.widget);
    QTRY_VERIFY(QApplication::focusWidget());
    QWidget* import = QApplication::focusWidget();  // the first tab stop: the list is empty
    QCOMPARE(import->objectName(), QStringLiteral("Button1"));
    RUN_WITH_MODALS(
        {
          QTest::keyClick(import, static_cast<Qt::Key>(key));
          // The press is animated: the click comes from the event loop.
          QTest::qWait(400);
        },
        CancelDialog());
  }

  // Every character of the captions has a glyph in the window's font or in a font that
  // fontconfig falls back to: none is drawn as the missing-glyph box.
  void ChineseCaptionsHaveGlyphs() {
    Window w;
    QVERIFY(w.exposed);
    for (const ui::ControlDescription& c : ui::Form1Description().controls) {
      if (c.caption.empty()) continue;
      QWidget* control = w.widget->findChild<QWidget*>(QString::fromStdString(c.name));
      QTextLayout layout(QString::fromStdString(c.caption), control->font());
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      int glyphs = 0;
      for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes()) {
          QVERIFY2(glyph != 0, qPrintable(QStringLiteral("%1 in %2 of %3")
                                              .arg(QString::fromStdString(c.caption),
                                                   run.rawFont().familyName(),
                                                   QString::fromStdString(c.name))));
          ++glyphs;
        }
      }
      QCOMPARE(glyphs, QString::fromStdString(c.caption).size());
    }
  }

  void ImportShowsTheLinesAndTheSuccessBox_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArray>("kept_line_1");  // Items keep the second line's bytes

    QTest::newRow("ascii, CR LF, order kept, blank line kept")
        << QByteArray("zeta\r\nalpha\r\n\r\nmid\r\n") << QStringList{"zeta", "alpha", "", "mid"}
        << QByteArray("alpha");
    QTest::newRow("utf-8 chinese, last line without line end")
        << QByteArray("a\n\xE4\xB8\xAD\xE6\x96\x87") << QStringList{"a", QString::fromUtf8("中文")}
        << QByteArray("\xE4\xB8\xAD\xE6\x96\x87");
    QTest::newRow("gb18030 shown decoded, bytes kept")
        << QByteArray("a\r\n\xD6\xD0\xCE\xC4\r\n") << QStringList{"a", QString::fromUtf8("中文")}
        << QByteArray("\xD6\xD0\xCE\xC4");
    QTest::newRow("utf-16le with byte-order mark")
        << QByteArray(
               "\xFF\xFE"
               "a\0\r\0\n\0\x2D\x4E\x87\x65",
               12)
        << QStringList{"a", QString::fromUtf8("中文")} << QByteArray("\xE4\xB8\xAD\xE6\x96\x87");
  }

  void ImportShowsTheLinesAndTheSuccessBox() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, shown);
    QFETCH(QByteArray, kept_line_1);
    Window w;
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, file);
    QSignalSpy resets(w.List()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(w.List()->model(), &QAbstractItemModel::rowsInserted);

    DialogSeen dialog;
    BoxSeen box;
    RUN_WITH_MODALS(w.form->Button1->Click(), ChooseFile(list_path, &dialog), PressBoxButton(&box));

    QVERIFY(dialog.seen);
    QCOMPARE(dialog.name_filters, QStringList{"*.txt"});
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString::fromUtf8("提示"));
    QCOMPARE(box.text, QString::fromUtf8("恭喜您，号码导入成功！"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QStringList{QString::fromUtf8("确定")});
    QCOMPARE(box.owner.data(), w.widget);
    QVERIFY(box.application_modal);

    QCOMPARE(w.ShownLines(), shown);
    QCOMPARE(w.form->lst_dir->Items.Count(), static_cast<std::size_t>(shown.size()));
    QCOMPARE(Bytes(w.form->lst_dir->Items[1]), kept_line_1);
    QCOMPARE(w.form->dlgOpen1->FileName, QFile::encodeName(list_path).toStdString());
    // Replaced in one go: one reset of the list, no row-by-row insertion.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
  }

  void ImportOfAMissingFileShowsTheErrorBoxAndKeepsTheList() {
    Window w;
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "one\ntwo\n");
    Import(w, list_path);

    const QString missing = w.root.path() + QStringLiteral("/no such list.txt");
    BoxSeen box;
    RUN_WITH_MODALS(w.form->Button1->Click(), TypeFileName(missing), PressBoxButton(&box));

    QVERIFY(box.seen);
    // The executable is FolderPurge.window-tests: cut at the ".", lower case after the first.
    QCOMPARE(box.title, QStringLiteral("Folderpurge"));
    QCOMPARE(box.text, QStringLiteral("Cannot open file \"%1\". %2.")
                           .arg(missing, QString::fromLocal8Bit(std::strerror(ENOENT))));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{QString::fromUtf8("确定")});
    QCOMPARE(box.owner.data(), w.widget);
    QCOMPARE(w.ShownLines(), (QStringList{"one", "two"}));
    QCOMPARE(w.form->lst_dir->Items.Count(), std::size_t{2});
  }

  void CancellingTheDialogKeepsTheList() {
    Window w;
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "one\ntwo\n");
    Import(w, list_path);
    QSignalSpy resets(w.List()->model(), &QAbstractItemModel::modelReset);

    RUN_WITH_MODALS(w.form->Button1->Click(), CancelDialog());

    QCOMPARE(w.ShownLines(), (QStringList{"one", "two"}));
    QCOMPARE(w.form->lst_dir->Items.Count(), std::size_t{2});
    QCOMPARE(resets.count(), 0);
  }

  void ASecondImportReplacesTheFirstAndOffersTheLastFile() {
    Window w;
    const QString first = w.root.path() + QStringLiteral("/lists/first.txt");
    const QString second = w.root.path() + QStringLiteral("/second.txt");
    WriteFile(first, "a\nb\nc\n");
    WriteFile(second, "x\ny\n");
    Import(w, first);
    QCOMPARE(w.ShownLines(), (QStringList{"a", "b", "c"}));

    DialogSeen dialog;
    BoxSeen box;
    RUN_WITH_MODALS(w.form->Button1->Click(), ChooseFile(second, &dialog), PressBoxButton(&box));

    QCOMPARE(dialog.offered_files, QStringList{first});
    QCOMPARE(box.text, QString::fromUtf8(ui::kImportedText));
    QCOMPARE(w.ShownLines(), (QStringList{"x", "y"}));
    QCOMPARE(w.form->lst_dir->Items.Count(), std::size_t{2});
  }

  void DeletingRemovesTheListedTreesOnlyAndShowsTheDoneBox() {
    Window w;
    WriteFile(w.Path("one/file.txt"), "1");
    WriteFile(w.Path("one/deep/er/file.bin"), "2");
    WriteFile(w.Path("two/x"), "3");
    WriteFile(w.Path("nested/inner/y"), "4");
    WriteFile(w.Path("nested/kept/z"), "5");
    WriteFile(w.Path("unlisted/w"), "6");
    QVERIFY(QDir().mkpath(w.Path("empty")));
    // The space the box gives: a file of 100,000 bytes, a sparse one, a link, and a file with
    // another name outside the listed trees, which frees nothing.
    WriteFile(w.Path("two/big"), QByteArray(100000, 'b'));
    WriteFile(w.Path("two/linked"), QByteArray(3000, 'l'));
    QCOMPARE(::link(QFile::encodeName(w.Path("two/linked")).constData(),
                    QFile::encodeName(w.Path("unlisted/linked")).constData()),
             0);
    WriteFile(w.Path("one/sparse"), "s");
    QVERIFY(QFile(w.Path("one/sparse")).resize(8 << 20));
    QVERIFY(QFile::link(QStringLiteral("file.txt"), w.Path("one/link")));
    QStringList removed;
    for (const char* rel :
         {"one", "one/file.txt", "one/deep", "one/deep/er", "one/deep/er/file.bin", "one/sparse",
          "one/link", "two", "two/x", "two/big", "nested/inner", "nested/inner/y", "empty"})
      removed << w.Path(rel);
    const std::uint64_t space = StatBlocks(removed);
    QVERIFY(space >= 100000 && space < (8 << 20));
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    // A missing name counts as done; surrounding blanks are trimmed.
    WriteFile(list_path, "one\n  two  \nnested/inner\nnot-there\nempty\n");
    Import(w, list_path);

    PaintRecorder painted(w.Bar());
    BoxSeen box;
    std::vector<int> painted_before_box;
    ModalScript::Step press = PressBoxButton(&box);
    RUN_WITH_MODALS(w.form->Button2->Click(), [&](QWidget* modal) {
      painted_before_box = painted.values;
      return press(modal);
    });

    QCOMPARE(box.title, QString::fromUtf8("提示"));
    QCOMPARE(box.text, QString::fromUtf8("已经删除指定的文件！\n已删除 14 项，释放 ") +
                           QString::fromStdString(folderpurge::SpaceText(space)));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QStringList{QString::fromUtf8("确定")});
    QVERIFY(!w.Exists("one"));
    QVERIFY(!w.Exists("two"));
    QVERIFY(!w.Exists("nested/inner"));
    QVERIFY(!w.Exists("empty"));
    QVERIFY(w.Exists("nested/kept/z"));
    QVERIFY(w.Exists("unlisted/w"));
    QVERIFY(w.Exists("unlisted/linked"));
    QVERIFY(QFileInfo::exists(list_path));
    // Lines 0..4 of 5: 0 first, then trunc(i / 4 * 100 + 1); 101 is drawn as a full bar.
    // The window shows the latest position as it comes (it may skip some), never going
    // back, and the last one is painted before the closing box.
    QVERIFY(!painted_before_box.empty());
    QVERIFY(std::is_sorted(painted_before_box.begin(), painted_before_box.end()));
    QCOMPARE(painted_before_box.back(), 100);
    QCOMPARE(w.form->ProgressBar1->Position(), 101);
    QCOMPARE(w.Bar()->value(), w.Bar()->maximum());
  }

  void TheBarIsDrawnFullAfterTheRun() {
    Window w;
    QVERIFY(w.exposed);
    const QImage empty = w.Bar()->grab().toImage();
    QVERIFY(QDir().mkpath(w.Path("only")));
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "only\n");  // one line: 0 / 0 gives 101
    Import(w, list_path);
    BoxSeen box;
    RUN_WITH_MODALS(w.form->Button2->Click(), PressBoxButton(&box));

    QCOMPARE(w.form->ProgressBar1->Position(), 101);
    QCOMPARE(w.Bar()->value(), 100);
    const QImage full = w.Bar()->grab().toImage();
    // The far end of the groove is filled now: it differs from the empty bar's.
    const QPoint far_end(full.width() - 4, full.height() / 2);
    QVERIFY(full.pixel(far_end) != empty.pixel(far_end));
    const QPoint near_end(4, full.height() / 2);
    QCOMPARE(full.pixel(far_end), full.pixel(near_end));
  }

  // One list line of each kind that does not go, each alone beside one that goes: the box's
  // details name it under the heading of its own outcome or reason, with the runner's reason.
  void TheClosingBoxGroupsEachLineByItsReason_data() {
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QByteArrayList>("kept");   // names as bytes, relative to the base
    QTest::addColumn<int>("removed");           // entries
    QTest::addColumn<QString>("summary_name");  // the line as the summary shows it

    QTest::newRow("read-only file keeps its folder")
        << QByteArray("gone\nkeep\n")
        << QString::fromUtf8(
               "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 1 项\n"
               "keep：3 entries left: read-only file (keep/sub/locked.txt)")
        << QByteArrayList{"keep/sub/locked.txt"} << 3 << QStringLiteral("keep");
    // A sub-path line's reason names the file from the base folder, where the user finds it,
    // whichever separators the line was written with.
    QTest::newRow("a sub-path line two parts deep")
        << QByteArray("gone\nkeep/sub\n")
        << QString::fromUtf8(
               "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 1 项\n"
               "keep/sub：2 entries left: read-only file (keep/sub/locked.txt)")
        << QByteArrayList{"keep/sub/locked.txt", "keep/other.txt"} << 2
        << QStringLiteral("keep/sub");
    QTest::newRow("a sub-path line three parts deep")
        << QByteArray("gone\nlogs\\2025\\11\n")
        << QString::fromUtf8(
               "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 1 项\n"
               "logs\\2025\\11：3 entries left: read-only file (logs/2025/11/sub/locked.txt)")
        << QByteArrayList{"logs/2025/11/sub/locked.txt"} << 3 << QStringLiteral("logs\\2025\\11");
    QTest::newRow("a file is not a folder")
        << QByteArray("gone\nplain.txt\n")
        << QString::fromUtf8("以下名称不是目录，未作删除：共 1 项\nplain.txt")
        << QByteArrayList{"plain.txt"} << 2 << QStringLiteral("plain.txt");
    QTest::newRow("a gb18030 file name is reported decoded")
        << QByteArray("gone\n\xD6\xD0\xCE\xC4\n")
        << QString::fromUtf8("以下名称不是目录，未作删除：共 1 项\n中文")
        << QByteArrayList{"\xD6\xD0\xCE\xC4"} << 2 << QString::fromUtf8("中文");
    QTest::newRow("a path out of the base folder")
        << QByteArray("gone\n../outside\n")
        << QString::fromUtf8(
               "以下路径超出程序所在目录，已跳过：共 1 项\n../outside：path contains '..'")
        << QByteArrayList{"../outside/file"} << 2 << QStringLiteral("../outside");
    QTest::newRow("a path through a link")
        << QByteArray("gone\nlink/inner\n")
        << QString::fromUtf8(
               "以下路径经过链接，已跳过：共 1 项\nlink/inner：path passes through a link")
        << QByteArrayList{"real/inner/f"} << 2 << QStringLiteral("link/inner");
    QTest::newRow("a name too long")
        << (QByteArray("gone\n") + QByteArray(256, 'n') + "\n")
        << QString::fromUtf8("以下名称过长，不可能存在，已跳过：共 1 项\n") + QString(256, u'n') +
               QString::fromUtf8("：name too long")
        // Cut in the middle to the summary's 72 columns, its indent included.
        << QByteArrayList{} << 2 << QString(34, u'n') + QString::fromUtf8("…") + QString(35, u'n');
    // Half a surrogate pair: shown with U+FFFD, and never taken for the folder of that name.
    QTest::newRow("a utf-16 line that does not decode")
        << QByteArray(
               "\xFF\xFE"
               "g\0o\0n\0e\0\n\0v\0\x00\xD8i\0",
               18)
        << QString::fromUtf8(
               "以下行不是有效的 UTF-16 文本，已跳过：共 1 项\nv\uFFFDi：not valid UTF-16")
        << QByteArrayList{"v\xEF\xBF\xBDi/f"} << 2 << QString::fromUtf8("v\uFFFDi");
  }

  void TheClosingBoxGroupsEachLineByItsReason() {
    QFETCH(QByteArray, list);
    QFETCH(QString, details);
    QFETCH(QByteArrayList, kept);
    QFETCH(int, removed);
    QFETCH(QString, summary_name);
    Window w;
    MakeTreeOfEveryOutcome(w);
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, list);
    Import(w, list_path);

    ReportSeen box;
    RUN_WITH_MODALS(w.form->Button2->Click(), ReadReportBox(&box, "确定"));

    QCOMPARE(box.title, QString::fromUtf8("提示"));
    QCOMPARE(box.buttons, (QStringList{"复制", "保存报告…", "确定"}));
    QCOMPARE(box.details, details);
    QCOMPARE(WithoutSpace(box.summary),
             QString::fromUtf8("共 2 行，已完成 1 行，删除 %1 项；未完成 1 行：\n\n").arg(removed) +
                 details.section(u'\n', 0, 0) + QStringLiteral("\n  ") + summary_name);
    QCOMPARE(box.focus, QString::fromUtf8("确定"));
    QVERIFY(!w.Exists("gone"));
    for (const QByteArray& k : kept) QVERIFY2(w.ExistsBytes(k), k.constData());
    QCOMPARE(w.Bar()->value(), w.Bar()->maximum());
  }

  // A run with a line of every outcome: the box's details hold every line that did not go,
  // with its reason; 复制 puts the runner's report of the run on the clipboard; 保存报告…
  // offers folderpurge-report.txt in the list's folder and writes that report there.
  void TheClosingBoxTellsCopiesAndSavesTheWholeReport() {
    Window w;
    MakeTreeOfEveryOutcome(w);
    const QString list_path = w.root.path() + QStringLiteral("/lists/names.txt");
    WriteFile(list_path, "gone\nmissing\nkeep\nplain.txt\n../outside\nlink/inner\n.\n  \n" +
                             QByteArray(300, 'n') + "\nreal\n");
    Import(w, list_path);
    QGuiApplication::clipboard()->clear();

    const QString report = QStringLiteral(
                               "removed\tgone\n"
                               "missing\tmissing\n"
                               "left\tkeep\t3 entries left: read-only file (keep/sub/locked.txt)\n"
                               "not-a-folder\tplain.txt\n"
                               "rejected\t../outside\tpath contains '..'\n"
                               "rejected\tlink/inner\tpath passes through a link\n"
                               "rejected\t.\tnames the program's own folder\n"
                               "rejected\t") +
                           QString(300, u'n') +
                           QStringLiteral(
                               "\tname too long\n"
                               "removed\treal\n");
    const QString details = QString::fromUtf8(
                                "以下目录未能完全删除（可能含有只读或正在使用的文件）：共 1 项\n"
                                "keep：3 entries left: read-only file (keep/sub/locked.txt)\n\n"
                                "以下名称不是目录，未作删除：共 1 项\n"
                                "plain.txt\n\n"
                                "以下路径超出程序所在目录，已跳过：共 1 项\n"
                                "../outside：path contains '..'\n\n"
                                "以下路径经过链接，已跳过：共 1 项\n"
                                "link/inner：path passes through a link\n\n"
                                "以下行指的是程序所在目录本身，已跳过：共 1 项\n"
                                ".：names the program's own folder\n\n"
                                "以下名称过长，不可能存在，已跳过：共 1 项\n") +
                            QString(300, u'n') + QString::fromUtf8("：name too long");

    ReportSeen box;
    QString clipboard;
    DialogSeen save;
    BoxSeen saved;
    const QString report_path = w.root.path() + QStringLiteral("/lists/folderpurge-report.txt");
    RUN_WITH_MODALS(
        w.form->Button2->Click(),
        [&](QWidget* modal) -> QString {
          if (QString failure = ReadReportBox(&box)(modal); !failure.isEmpty()) return failure;
          ReportButton(modal, "复制")->click();
          clipboard = QGuiApplication::clipboard()->text();
          // The save dialog runs from the button's click: once this step is over.
          QTimer::singleShot(0, ReportButton(modal, "保存报告…"), &QPushButton::click);
          return {};
        },
        [&](QWidget* modal) -> QString {
          auto* dialog = qobject_cast<QFileDialog*>(modal);
          if (!dialog)
            return QStringLiteral("expected the save dialog, got ") + modal->windowTitle();
          save = {true, dialog->nameFilters(), dialog->selectedFiles()};
          if (dialog->acceptMode() != QFileDialog::AcceptSave)
            return QStringLiteral("the save dialog is not one");
          return ChooseFile(report_path)(modal);
        },
        PressBoxButton(&saved), PressReportButton("确定"));

    QCOMPARE(box.details, details);
    QCOMPARE(clipboard, report);
    QCOMPARE(save.offered_files, QStringList{report_path});
    QCOMPARE(saved.text, QString::fromUtf8("报告已保存到：\n") + report_path);
    QCOMPARE(saved.icon, QMessageBox::Information);
    QFile file(report_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), report);
    QVERIFY(!w.Exists("gone") && !w.Exists("real"));
    QVERIFY(w.Exists("keep/sub/locked.txt"));
    QCOMPARE(WithoutSpace(QString::fromStdString(w.form->Label2->Caption())),
             QString::fromUtf8("共删除 6 项，完成 3 / 9 行"));
  }

  // The report box by keyboard: the focus starts on 确定, Tab goes through the details and the
  // buttons, Ctrl+A and Ctrl+C in the details copy them, and Esc closes the box (as Enter does).
  void TheReportBoxWorksByKeyboard() {
    Window w;
    MakeTreeOfEveryOutcome(w);
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "plain.txt\n../outside\n");
    Import(w, list_path);
    QGuiApplication::clipboard()->clear();
    QStringList focus_order;
    QString copied;
    bool closed_by_escape = false;
    RUN_WITH_MODALS(w.form->Button2->Click(), [&](QWidget* modal) -> QString {
      QApplication::setActiveWindow(modal);
      auto* details = modal->findChild<QPlainTextEdit*>(QStringLiteral("details"));
      auto name = [](QWidget* f) {
        auto* b = qobject_cast<QPushButton*>(f);
        return !f ? QStringLiteral("none") : b ? b->text() : f->objectName();
      };
      focus_order << name(modal->focusWidget());
      for (int i = 0; i < 4; ++i) {
        QTest::keyClick(modal->focusWidget(), Qt::Key_Tab);
        focus_order << name(modal->focusWidget());
      }
      details->setFocus();
      QTest::keyClick(details, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(details, Qt::Key_C, Qt::ControlModifier);
      copied = QGuiApplication::clipboard()->text();
      QTest::keyClick(details, Qt::Key_Escape);
      closed_by_escape = !modal->isVisible();
      return {};
    });
    QCOMPARE(focus_order, (QStringList{"确定", "details", "复制", "保存报告…", "确定"}));
    QCOMPARE(copied, QString::fromUtf8("以下名称不是目录，未作删除：共 1 项\nplain.txt\n\n"
                                       "以下路径超出程序所在目录，已跳过：共 1 项\n"
                                       "../outside：path contains '..'"));
    QVERIFY(closed_by_escape);
  }

  // A save that cannot be written says why, and the box stays for another try.
  void ASaveThatFailsSaysWhy() {
    Window w;
    MakeTreeOfEveryOutcome(w);
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "plain.txt\n");
    Import(w, list_path);
    const QString into_nothing = w.root.path() + QStringLiteral("/no such folder/report.txt");
    BoxSeen failed;
    RUN_WITH_MODALS(
        w.form->Button2->Click(),
        [&](QWidget* modal) -> QString {
          QTimer::singleShot(0, ReportButton(modal, "保存报告…"), &QPushButton::click);
          return {};
        },
        [&](QWidget* modal) -> QString {
          auto* dialog = qobject_cast<QFileDialog*>(modal);
          if (!dialog) return QStringLiteral("expected the save dialog");
          // Past the dialog's own checks: the folder goes between the choice and the write.
          QDir().mkpath(QFileInfo(into_nothing).absolutePath());
          QString failure = ChooseFile(into_nothing)(modal);
          QDir().rmdir(QFileInfo(into_nothing).absolutePath());
          return failure;
        },
        PressBoxButton(&failed), PressReportButton("确定"));
    QCOMPARE(failed.icon, QMessageBox::Critical);
    QCOMPARE(failed.text, QString::fromUtf8("无法保存报告“%1”：%2")
                              .arg(into_nothing, QString::fromLocal8Bit(std::strerror(ENOENT))));
  }

  // 600 lines left and one of 300 characters: the box lies wholly on the screen of the window,
  // on a 1,024 x 768 and on a 1,024 x 600 one (the test's two screens); every group's heading
  // is in the summary, the long line whole in the details.
  void TheClosingBoxFitsOnTheScreenWhateverTheList() {
    Window w;
    QByteArray list;
    for (int i = 0; i < 600; ++i) {
      const QString name = QStringLiteral("keep_%1").arg(i);
      WriteFile(w.Path(name + QStringLiteral("/ro")), "ro");
      QVERIFY(::chmod(QFile::encodeName(w.Path(name + QStringLiteral("/ro"))).constData(), 0444) ==
              0);
      list += name.toUtf8() + "\n";
    }
    // A line of 300 characters that stays: its reason names the read-only file at its end, by
    // its path from the base folder.
    const QByteArray long_line = QByteArray(150, 'a') + "/" + QByteArray(149, 'b');
    WriteFile(w.Path(QString::fromLatin1(long_line + "/ro")), "ro");
    QVERIFY(::chmod(QFile::encodeName(w.Path(QString::fromLatin1(long_line + "/ro"))).constData(),
                    0444) == 0);
    list += long_line + "\n";
    WriteFile(w.Path("plain.txt"), "f");
    list += "plain.txt\n../up\n" + QByteArray(300, 'z') + "\n";
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, list);
    Import(w, list_path);

    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens[0]->geometry(), QRect(0, 0, 1024, 768));
    QCOMPARE(screens[1]->geometry(), QRect(1024, 0, 1024, 600));
    ReportSeen box;
    for (QScreen* screen : screens) {
      // The window onto the screen, then a run (the trees that stay give the same box again).
      w.widget->move(screen->geometry().topLeft() + QPoint(314, 164));
      QTRY_COMPARE(w.widget->screen(), screen);
      box = {};
      RUN_WITH_MODALS(w.form->Button2->Click(), ReadReportBox(&box, "确定"));
      qInfo("box %dx%d at %d,%d on a screen of %dx%d", box.frame.width(), box.frame.height(),
            box.frame.x(), box.frame.y(), screen->geometry().width(), screen->geometry().height());
      QVERIFY2(screen->availableGeometry().contains(box.frame),
               qPrintable(QStringLiteral("%1x%2")
                              .arg(screen->geometry().width())
                              .arg(screen->geometry().height())));
    }
    for (const char* heading :
         {"以下目录未能完全删除（可能含有只读或正在使用的文件）：共 601 项",
          "以下名称不是目录，未作删除：共 1 项", "以下路径超出程序所在目录，已跳过：共 1 项",
          "以下名称过长，不可能存在，已跳过：共 1 项"})
      QVERIFY2(box.summary.contains(QString::fromUtf8(heading)), heading);
    QVERIFY(box.summary.split(u'\n').size() <= ui::kReportSummaryMaxLines);
    QVERIFY(box.details.contains(u'\n' + QString(300, u'z') + QString::fromUtf8("：")));
    QVERIFY(box.details.contains(u'\n' + QString::fromLatin1(long_line) +
                                 QString::fromUtf8("：2 entries left: read-only file (") +
                                 QString::fromLatin1(long_line) + QStringLiteral("/ro)\n")));
    QCOMPARE(box.details.count(QStringLiteral("read-only file")), 601);
    QVERIFY(box.details_fully_visible_lines >= 8);
  }

  // The run goes on off the window's thread: the window's events keep coming (a timer on its
  // thread never stalls), the bar advances, Label2 counts the entries removed and names the
  // line in progress, Button1 is disabled and a click on it starts nothing, Button2 reads
  // 停止, the list stays; then the closing box, the totals, and the buttons as they were.
  void TheWindowStaysLiveThroughALongRun() {
    Window w;
    QVERIFY(w.exposed);
    const QString list_path = WriteLongRun(w, 50000);
    Import(w, list_path);
    const std::size_t lines = w.form->lst_dir->Items.Count();
    QPushButton* import = w.widget->findChild<QPushButton*>(QStringLiteral("Button1"));
    QPushButton* remove = w.widget->findChild<QPushButton*>(QStringLiteral("Button2"));

    std::vector<int> positions;      // the bar's value, sampled during the run
    std::vector<qulonglong> counts;  // the label's count, sampled during the run
    std::set<QString> lines_shown;   // the lines in progress it named
    bool label_fits = true;
    QString label_misfit;  // the caption and the text shown, the first time either was wrong
    int samples_while_running = 0;
    bool disabled_throughout = true;
    bool list_kept = true;
    QTimer sampler;
    sampler.setInterval(50);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      if (!w.form->Running()) return;
      ++samples_while_running;
      positions.push_back(w.Bar()->value());
      disabled_throughout = disabled_throughout && !import->isEnabled() && remove->isEnabled() &&
                            remove->text() == QString::fromUtf8("停止") &&
                            !w.form->Button1->Enabled();
      const QString label = w.Label2()->text();
      const bool fits = w.Label2()->fontMetrics().horizontalAdvance(label) <= w.Label2()->width();
      // The count, and the line in progress while there is one (none once the last line is
      // done and the run is ending).
      const QRegularExpressionMatch m =
          QRegularExpression(QString::fromUtf8("^已删除 ([0-9,]+) 项(?:：(.*))?$"))
              .match(QString::fromStdString(w.form->Label2->Caption()));
      if (m.hasMatch()) {
        counts.push_back(m.captured(1).remove(u',').toULongLong());
        if (m.hasCaptured(2)) lines_shown.insert(m.captured(2));
      }
      if ((!fits || !m.hasMatch()) && label_fits) {
        label_fits = false;
        label_misfit =
            QString::fromStdString(w.form->Label2->Caption()) + QStringLiteral(" / ") + label;
      }
      list_kept = list_kept && w.form->lst_dir->Items.Count() == lines &&
                  static_cast<std::size_t>(w.List()->model()->rowCount()) == lines;
      // Clicks by mouse and straight at the command: none starts anything (a dialog would
      // show as a modal window before the closing box).
      QTest::mouseClick(import, Qt::LeftButton);
      w.form->Button1->Click();
    });

    TickGap gap;
    QueuedCallCounter queued;
    BoxSeen box;
    ModalScript::Step press = PressBoxButton(&box);
    bool running_at_box = true;
    int queued_at_box = 0;
    RUN_WITH_MODALS(
        {
          w.form->Button2->Click();
          sampler.start();
        },
        [&](QWidget* modal) {
          gap.Stop();
          queued_at_box = queued.count;
          running_at_box = w.form->Running();
          return press(modal);
        });
    sampler.stop();
    qInfo(
        "run of %zu lines: %d samples, %d timer ticks, longest gap between ticks %lld ms, %d "
        "calls queued for the window's thread",
        lines, samples_while_running, gap.Ticks(), static_cast<long long>(gap.Longest()),
        queued_at_box);

    QVERIFY2(
        samples_while_running >= 10,
        qPrintable(QStringLiteral("the run lasted %1 samples only").arg(samples_while_running)));
    QVERIFY2(gap.Longest() <= 250,
             qPrintable(QStringLiteral("the window stalled %1 ms").arg(gap.Longest())));
    QVERIFY(std::is_sorted(positions.begin(), positions.end()));
    QVERIFY2(std::set<int>(positions.begin(), positions.end()).size() >= 3,
             "the bar did not advance during the run");
    // Half a million positions, coalesced: at most one call per distinct position (0 to 101)
    // and the completion reach the window's queue (with room for a few of Qt's own).
    QVERIFY2(queued_at_box > 0 && queued_at_box <= 120,
             qPrintable(QStringLiteral("%1 calls queued").arg(queued_at_box)));
    QVERIFY(disabled_throughout);
    QVERIFY(list_kept);
    QVERIFY(!running_at_box);
    // Ten trees of 22 entries each, removed one after the other: a count that grows.
    QVERIFY(std::is_sorted(counts.begin(), counts.end()));
    QVERIFY2(std::set<qulonglong>(counts.begin(), counts.end()).size() >= 3,
             "the label's count did not grow during the run");
    QVERIFY(counts.back() <= 220);
    QVERIFY(lines_shown.size() >= 3);
    QVERIFY2(label_fits, qPrintable(label_misfit));
    QCOMPARE(box.text.section(u'\n', 0, 0), QString::fromUtf8(ui::kDeletedText));
    QCOMPARE(w.Bar()->value(), 100);
    QCOMPARE(WithoutSpace(QString::fromStdString(w.form->Label2->Caption())),
             QString::fromUtf8("共删除 220 项，完成 500,010 / 500,010 行"));
    QVERIFY(import->isEnabled() && remove->isEnabled());
    QCOMPARE(remove->text(), QString::fromUtf8("删除目录及文件"));
    for (int t = 0; t < 10; ++t) QVERIFY(!w.Exists(QStringLiteral("tree_%1").arg(t)));
    QVERIFY(QFileInfo::exists(w.root.path() + QStringLiteral("/outside/keep.txt")));
  }

  // 停止 (clicked, or Esc) in a long run: the window stays, the run stops, the box tells the
  // lines not reached (and nothing after the stop is removed), and Button2 is itself again.
  void StopEndsTheRunAndTheWindowStays_data() {
    QTest::addColumn<bool>("by_escape");
    QTest::newRow("click") << false;
    QTest::newRow("Esc") << true;
  }

  void StopEndsTheRunAndTheWindowStays() {
    QFETCH(bool, by_escape);
    Window w;
    QVERIFY(w.exposed);
    const QString list_path = WriteLongRun(w, 20000);
    Import(w, list_path);
    QPushButton* remove = w.widget->findChild<QPushButton*>(QStringLiteral("Button2"));

    QTimer stopper;
    stopper.setInterval(20);
    std::unique_ptr<TickGap> gap;  // from the stop until the box holds every line
    int stopped_at = -1;
    QString caption_at_stop;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      if (!w.form->Running() || w.Bar()->value() < 25) return;
      gap = std::make_unique<TickGap>();
      stopped_at = w.Bar()->value();
      caption_at_stop = remove->text();
      stopper.stop();
      if (by_escape) {
        QApplication::setActiveWindow(w.widget);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : w.widget, Qt::Key_Escape);
      } else {
        QTest::mouseClick(remove, Qt::LeftButton);
      }
    });
    ReportSeen box;
    QString caption_at_box;
    ModalScript::Step read = ReadReportBox(&box, "确定");
    RUN_WITH_MODALS(
        {
          w.form->Button2->Click();
          stopper.start();
        },
        [&](QWidget* modal) {
          caption_at_box = remove->text();
          QString failure = read(modal);
          if (gap) gap->Stop();
          return failure;
        });

    QVERIFY2(stopped_at >= 25, "the run was not stopped mid-run");
    QCOMPARE(caption_at_stop, QString::fromUtf8("停止"));
    QVERIFY(w.widget->isVisible());
    QVERIFY(!w.form->Running());
    QCOMPARE(remove->text(), QString::fromUtf8("删除目录及文件"));
    QVERIFY(remove->isEnabled() && w.form->Button1->Enabled());

    // In list order: trees gone, at most one partly removed (the one the stop came in, left),
    // then whole trees only, every one of them not reached.
    QString states;
    QStringList not_reached;
    for (int t = 0; t < 10; ++t) {
      int left = 0;
      for (int f = 0; f < 20; ++f)
        left += w.Exists(QStringLiteral("tree_%1/sub/f%2").arg(t).arg(f));
      states += !w.Exists(QStringLiteral("tree_%1").arg(t)) ? u'g' : left == 20 ? u'w' : u'p';
    }
    qInfo(
        "stopped at %d %%; trees after the stop: %s; the window's longest stall from the stop "
        "until the box held every line: %lld ms",
        stopped_at, qPrintable(states), static_cast<long long>(gap ? gap->Longest() : -1));
    QVERIFY2(gap && gap->Longest() <= 250,
             qPrintable(QStringLiteral("the window stalled %1 ms").arg(gap ? gap->Longest() : -1)));
    QVERIFY2(QRegularExpression(QStringLiteral("^g+p?w+$")).match(states).hasMatch(),
             qPrintable(states));
    // The stopped group: every line from the first one not reached to the end of the list.
    const QString heading = QString::fromUtf8("以下目录未处理（已停止）：共 ");
    const qsizetype at = box.details.indexOf(heading);
    QVERIFY2(at >= 0, qPrintable(box.details.left(500)));
    const QStringList stopped = box.details.mid(at).split(u'\n');
    const qsizetype count =
        stopped.front().mid(heading.size()).chopped(2).remove(u',').toLongLong();
    QCOMPARE(count, stopped.size() - 1);
    QCOMPARE(stopped.back(), QStringLiteral("missing_9_19999"));
    const qsizetype first_whole = states.indexOf(u'w');
    QVERIFY(stopped.contains(QStringLiteral("tree_%1").arg(first_whole)));
    QVERIFY(!stopped.contains(QStringLiteral("tree_%1").arg(first_whole - 1)));
    QVERIFY(box.summary.startsWith(QString::fromUtf8("已停止。共 200,010 行")));
    QVERIFY(box.summary.contains(heading + stopped.front().mid(heading.size())));
    QVERIFY(QString::fromStdString(w.form->Label2->Caption())
                .startsWith(QString::fromUtf8("已停止：共删除 ")));
    QVERIFY(QFileInfo::exists(w.root.path() + QStringLiteral("/outside/keep.txt")));
  }

  // A stop that comes when every line has started still ends the run early: the box's summary
  // and Label2 say 已停止. The last line's walk is held at a file until 停止 is pressed, after
  // the first line was reported; the held file is removed, nothing after it.
  void AStopAfterEveryLineStartedIsCalledAStop() {
    Window w;
    QVERIFY(w.exposed);
    WriteFile(w.Path("first/f"), "f");
    WriteFile(w.Path(QStringLiteral("held/") + QString::fromLatin1(kHoldName)), "h");
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "first\nheld\n");
    Import(w, list_path);
    {
      std::lock_guard lock(g_hold.mutex);
      g_hold.armed = true;
      g_hold.reached.store(false);
      g_hold.released = false;
    }

    QTimer stopper;
    stopper.setInterval(10);
    bool running_at_stop = false;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      // The first line reported (the bar past 0), the second held inside its walk.
      if (!g_hold.reached.load() || w.Bar()->value() < 1) return;
      stopper.stop();
      running_at_stop = w.form->Running();
      QTest::mouseClick(w.widget->findChild<QPushButton*>(QStringLiteral("Button2")),
                        Qt::LeftButton);
      g_hold.Release();
    });
    ReportSeen box;
    RUN_WITH_MODALS(
        {
          w.form->Button2->Click();
          stopper.start();
        },
        ReadReportBox(&box, "确定"));
    g_hold.Release();  // whatever happened, no walk stays held

    QVERIFY(running_at_stop);
    QCOMPARE(WithoutSpace(box.summary),
             QString::fromUtf8("已停止。共 2 行，已完成 1 行，删除 3 项；未完成 1 行：\n\n"
                               "以下目录未能完全删除（可能含有只读或正在使用的文件）："
                               "共 1 项\n  held"));
    QCOMPARE(box.details, QString::fromUtf8("以下目录未能完全删除（可能含有只读或正在使用的文件）："
                                            "共 1 项\nheld：stopped; 1 entry left"));
    QCOMPARE(WithoutSpace(QString::fromStdString(w.form->Label2->Caption())),
             QString::fromUtf8("已停止：共删除 3 项，完成 1 / 2 行"));
    QVERIFY(!w.Exists("first"));
    QVERIFY(w.Exists("held"));
    QVERIFY(!w.Exists(QStringLiteral("held/") + QString::fromLatin1(kHoldName)));
  }

  // A list dropped onto the window (on the list, or on the form beside it) is imported as the
  // dialog would; two files, or a folder, give the error box and change nothing. Sent as the
  // drop events Qt makes of a drag from a file manager.
  void ADroppedListIsImported() {
    Window w;
    QVERIFY(w.exposed);
    const QString first = w.root.path() + QStringLiteral("/first.txt");
    const QString second = w.root.path() + QStringLiteral("/second.txt");
    WriteFile(first, "a\r\nb\r\n");
    WriteFile(second, "x\ny\nz\n");
    auto drop = [&](QWidget* target, const QStringList& paths) {
      QList<QUrl> urls;
      for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
      auto* data = new QMimeData;
      data->setUrls(urls);
      const QPointF at(target->width() / 2, target->height() / 2);
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &dropped);
      return dropped.isAccepted();
    };

    BoxSeen box;
    RUN_WITH_MODALS(QVERIFY(drop(w.List(), {first})), PressBoxButton(&box));
    QCOMPARE(box.text, QString::fromUtf8(ui::kImportedText));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(w.ShownLines(), (QStringList{"a", "b"}));
    QCOMPARE(w.form->dlgOpen1->FileName, QFile::encodeName(first).toStdString());

    QWidget* beside = w.widget->findChild<QWidget*>(QStringLiteral("Label1"));
    RUN_WITH_MODALS(QVERIFY(drop(beside, {second})), PressBoxButton(&box));
    QCOMPARE(w.ShownLines(), (QStringList{"x", "y", "z"}));

    for (const QStringList& wrong : {QStringList{first, second}, QStringList{w.root.path()}}) {
      box = {};
      RUN_WITH_MODALS(QVERIFY(drop(w.widget, wrong)), PressBoxButton(&box));
      QCOMPARE(box.icon, QMessageBox::Critical);
      QCOMPARE(box.text, QString::fromUtf8("请只拖入一个名单文件（文本文件）。"));
      QCOMPARE(box.title, QStringLiteral("Folderpurge"));
      QCOMPARE(w.ShownLines(), (QStringList{"x", "y", "z"}));
      QCOMPARE(w.form->dlgOpen1->FileName, QFile::encodeName(second).toStdString());
    }

    // A file that cannot be read: the dialog's error box.
    const QString missing = w.root.path() + QStringLiteral("/gone.txt");
    box = {};
    RUN_WITH_MODALS(QVERIFY(drop(w.widget, {missing})), PressBoxButton(&box));
    QCOMPARE(box.text, QStringLiteral("Cannot open file \"%1\". %2.")
                           .arg(missing, QString::fromLocal8Bit(std::strerror(ENOENT))));
    QCOMPARE(w.ShownLines(), (QStringList{"x", "y", "z"}));

    // During a run a drop does nothing: the closing box is the only window to come.
    const QString long_list = WriteLongRun(w, 5000);
    Import(w, long_list);
    const std::size_t lines = w.form->lst_dir->Items.Count();
    bool running_at_drop = false;
    box = {};
    RUN_WITH_MODALS(
        {
          w.form->Button2->Click();
          running_at_drop = w.form->Running();
          drop(w.List(), {first});
        },
        PressBoxButton(&box));
    QVERIFY(running_at_drop);
    QCOMPARE(box.text.section(u'\n', 0, 0), QString::fromUtf8(ui::kDeletedText));
    QCOMPARE(w.form->lst_dir->Items.Count(), lines);
  }

  // Closing the window mid-run asks nothing and shows no box: the run is stopped and waited
  // for when the window goes, the trees it had not reached stay, nothing outside is touched.
  void ClosingTheWindowMidRunStopsTheRun() {
    Window w;
    QVERIFY(w.exposed);
    const QString list_path = WriteLongRun(w, 50000);
    Import(w, list_path);

    QTimer closer;
    closer.setInterval(20);
    int closed_at = -1;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (w.form->Running() && w.Bar()->value() >= 25) {
        closed_at = w.Bar()->value();
        closer.stop();
        w.widget->close();
      }
    });
    QTimer::singleShot(0, w.widget, [&] {
      w.form->Button2->Click();
      closer.start();
    });
    QTimer watchdog;
    bool watchdog_fired = false;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      watchdog_fired = true;
      QApplication::exit(1);
    });
    watchdog.start(60000);
    {
      ModalScript no_box({});
      QCOMPARE(w.application->Run(), 0);
      QVERIFY(!watchdog_fired);
      QVERIFY2(closed_at >= 25, "the window was not closed mid-run");
      // The program ends with the application: the run stops and is waited for.
      QElapsedTimer ending;
      ending.start();
      w.application.reset();
      w.form = nullptr;
      w.widget = nullptr;
      qInfo("closed at %d %%; the run stopped and ended in %lld ms", closed_at,
            static_cast<long long>(ending.elapsed()));
      QVERIFY(ending.elapsed() < 2000);
      QVERIFY2(no_box.Failure().isEmpty(), qPrintable(no_box.Failure()));
    }
    // Ten trees, one per tenth of the list: closed at 25 % or more, the first is gone, the
    // last is whole. In list order: trees gone, at most one partly removed (the one the stop
    // came in), then whole trees only.
    QString states;  // per tree: g gone, p partly removed, w whole
    for (int t = 0; t < 10; ++t) {
      int left = 0;
      for (int f = 0; f < 20; ++f)
        left += w.Exists(QStringLiteral("tree_%1/sub/f%2").arg(t).arg(f));
      states += !w.Exists(QStringLiteral("tree_%1").arg(t)) ? u'g' : left == 20 ? u'w' : u'p';
    }
    qInfo("trees after the stop: %s", qPrintable(states));
    QVERIFY2(QRegularExpression(QStringLiteral("^g+p?w+$")).match(states).hasMatch(),
             qPrintable(states));
    QVERIFY(QFileInfo::exists(w.root.path() + QStringLiteral("/outside/keep.txt")));
    QVERIFY(QFileInfo::exists(list_path));
  }

  // The preview of a list with a line of every outcome: once the list is imported, every row's
  // sign and tooltip say what `folderpurge-cli --dry-run` says of its line (would-remove gone
  // 2 entries, missing, would-leave keep for its read-only file, not-a-folder, rejected three
  // ways and for a name too long, would-remove real, would-remove the link itself), Label2 the
  // totals with the whole text as its tooltip, and nothing in the tree changed. After the run
  // every row says what the run did.
  void ThePreviewSaysWhatTheDryRunSaysAndTheRunWhatItDid() {
    Window w;
    MakeTreeOfEveryOutcome(w);
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "gone\nmissing\nkeep\nplain.txt\n../outside\nlink/inner\n.\n  \n" +
                             QByteArray(300, 'n') + "\nreal\nlink\n");
    const QStringList tree_before = TreeState(w.root.path());
    QVERIFY(tree_before.size() > 10);
    const std::uint64_t gone = Allocated(w.Path("gone")), real = Allocated(w.Path("real")),
                        link = Allocated(w.Path("link")),
                        other = Allocated(w.Path("keep/other.txt"));
    Import(w, list_path);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->Previewing(), 60000);

    const QString keep_reason =
        QStringLiteral("3 entries left: read-only file (keep/sub/locked.txt)");
    auto u = [](const char* text) { return QString::fromUtf8(text); };
    const std::vector<RowSeen> previewed = {
        {u("√"), u("将删除，共 2 项，可释放 ") + Space(gone)},
        {u("○"), u("不存在，无需删除")},
        {u("▲"), u("不能完全删除：") + keep_reason},
        {u("□"), u("不是目录，不会删除")},
        {u("×"), u("将跳过：path contains '..'")},
        {u("×"), u("将跳过：path passes through a link")},
        {u("×"), u("将跳过：names the program's own folder")},
        {"", ""},  // the blank line
        {u("×"), u("将跳过：name too long")},
        {u("√"), u("将删除，共 3 项，可释放 ") + Space(real)},
        {u("√"), u("将删除，共 1 项，可释放 ") + Space(link)},
    };
    COMPARE_ROWS(ShownRows(w), previewed);
    const QString totals = u("预览：将删除 3 行，共 7 项，可释放 ") +
                           Space(gone + real + link + other) +
                           u("；另有 7 行：不存在 1，不能完全删除 1，不是目录 1，跳过 4");
    QCOMPARE(w.Label2()->toolTip(), totals);
    QCOMPARE(QString::fromStdString(w.form->Label2->Caption()), totals);  // the label cuts it
    QCOMPARE(TreeState(w.root.path()), tree_before);

    // The tooltip the user sees over a row is the row's.
    QListView* list = w.List();
    const QRect keep_row = list->visualRect(list->model()->index(2, 0));
    QHelpEvent tip_event(QEvent::ToolTip, keep_row.center(),
                         list->viewport()->mapToGlobal(keep_row.center()));
    QCoreApplication::sendEvent(list->viewport(), &tip_event);
    QTRY_COMPARE(QToolTip::text(), u("不能完全删除：") + keep_reason);
    QToolTip::hideText();

    ReportSeen box;
    RUN_WITH_MODALS(w.form->Button2->Click(), ReadReportBox(&box, "确定"));
    const std::vector<RowSeen> ran = {
        {u("√"), u("已删除，共 2 项，释放 ") + Space(gone)},
        {u("○"), u("不存在，无需删除")},
        {u("▲"), u("未能完全删除：") + keep_reason},
        {u("□"), u("不是目录，未作删除")},
        {u("×"), u("已跳过：path contains '..'")},
        {u("×"), u("已跳过：path passes through a link")},
        {u("×"), u("已跳过：names the program's own folder")},
        {"", ""},
        {u("×"), u("已跳过：name too long")},
        {u("√"), u("已删除，共 3 项，释放 ") + Space(real)},
        {u("√"), u("已删除，共 1 项，释放 ") + Space(link)},
    };
    COMPARE_ROWS(ShownRows(w), ran);
    QVERIFY(!w.Exists("gone") && !w.Exists("real") && !w.ExistsBytes("link"));
    QVERIFY(w.Exists("keep/sub/locked.txt"));
  }

  // A long list's preview reaches the window in batches, never a call per line, and marks
  // every row: 200,000 lines naming nothing.
  void ALongListIsPreviewedInBatches() {
    Window w;
    QByteArray list;
    QVERIFY(QDir().mkpath(w.Base()));
    for (int i = 0; i < 200000; ++i) list += "gone-" + QByteArray::number(i) + "\n";
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, list);
    QueuedCallCounter queued;
    Import(w, list_path);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->Previewing(), 120000);
    qInfo("calls queued for the window's thread while 200,000 lines were previewed: %d",
          queued.count);
    QVERIFY2(queued.count < 1000, qPrintable(QString::number(queued.count)));
    QCOMPARE(QString::fromStdString(w.form->Label2->Caption()),
             QString::fromUtf8(
                 "预览：将删除 0 行，共 0 项，可释放 0 B；另有 200,000 行：不存在 200,000"));
    for (std::size_t row : {std::size_t{0}, std::size_t{99999}, std::size_t{199999}})
      QCOMPARE(w.form->lst_dir->Mark(row), ui::RowMark::missing);
    QCOMPARE(w.List()->model()->index(199999, 0).data(ui::qt::kRowSignRole).toString(),
             QString::fromUtf8("○"));
  }

  // Delete pressed while a preview goes: the run starts at once and ends while every thread of
  // the preview is still held (it never waits for it); the preview, let go, ends, and what it
  // reports late never reaches the rows. The result is that of a run without a preview.
  void DeleteDuringAPreviewRunsAtOnce_data() {
    QTest::addColumn<bool>("with_preview");
    QTest::newRow("during a preview") << true;
    QTest::newRow("without a preview") << false;
  }
  void DeleteDuringAPreviewRunsAtOnce() {
    QFETCH(bool, with_preview);
    Window w;
    LetGo let_go;  // goes first: the window's work is let go before the window waits for it
    MakeWideTree(w, QStringLiteral("big"), 100, 200);  // 20,000 files in 100 folders
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "big\n");
    const std::uint64_t big = Allocated(w.Path("big"));
    if (with_preview) {
      g_gate.Shut();
      Import(w, list_path);
      QTRY_VERIFY_WITH_TIMEOUT(g_gate.waiting.load() > 0, 30000);
      QVERIFY(w.form->Previewing());
    } else {
      w.form->lst_dir->Items.Assign(folderpurge::ParseNameList("big\n"));
      QVERIFY(!w.form->Previewing());
    }
    BoxSeen done;
    RUN_WITH_MODALS(w.form->Button2->Click(), PressBoxButton(&done));
    const bool held_to_the_end = !with_preview || g_gate.waiting.load() > 0;
    g_gate.Open();
    QVERIFY2(held_to_the_end, "the run waited for the preview");
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->Previewing(), 30000);
    QCoreApplication::processEvents();  // whatever the preview still posted

    QCOMPARE(done.text.section(u'\n', 0, 0), QString::fromUtf8(ui::kDeletedText));
    QVERIFY(!w.Exists("big"));
    COMPARE_ROWS(
        ShownRows(w),
        (std::vector<RowSeen>{{QString::fromUtf8("√"),
                               QString::fromUtf8("已删除，共 20,101 项，释放 ") + Space(big)}}));
    QCOMPARE(QString::fromStdString(w.form->Label2->Caption()),
             QString::fromUtf8("共删除 20,101 项，释放 ") + Space(big) +
                 QString::fromUtf8("，完成 1 / 1 行"));
    QCOMPARE(w.Bar()->value(), w.Bar()->maximum());
  }

  // During a long run Label2 counts the entries removed out of those a finished preview found
  // and, once the run has gone a second, the time left; a run started before its preview
  // finished counts as before, with no estimate. The run is held at a known file of its last
  // tree for a second and a half, so that it lasts long enough whatever the machine.
  void TheTimeLeftComesAfterAFinishedPreviewOnly_data() {
    QTest::addColumn<bool>("preview_finished");
    QTest::newRow("after a finished preview") << true;
    QTest::newRow("before the preview finished") << false;
  }
  void TheTimeLeftComesAfterAFinishedPreviewOnly() {
    QFETCH(bool, preview_finished);
    Window w;
    LetGo let_go;  // goes first: the window's work is let go before the window waits for it
    QByteArray list;
    for (int t = 0; t < 10; ++t) {
      for (int f = 0; f < 20; ++f)
        WriteFile(w.Path(QStringLiteral("tree_%1/sub/f%2").arg(t).arg(f)), "x");
      list += "tree_" + QByteArray::number(t) + "\n";
    }
    WriteFile(w.Path(QStringLiteral("tree_9/sub/%1").arg(kHoldName)), "h");
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, list);
    // A preview that has judged part of the tree: its count is no total to count out of.
    if (!preview_finished) g_gate.Shut(4);
    std::uint64_t trees = 0;
    for (int t = 0; t < 10; ++t) trees += Allocated(w.Path(QStringLiteral("tree_%1").arg(t)));
    Import(w, list_path);
    if (preview_finished) {
      QTRY_VERIFY_WITH_TIMEOUT(!w.form->Previewing(), 60000);
      // 10 trees of 22 entries, and the held file.
      QCOMPARE(QString::fromStdString(w.form->Label2->Caption()),
               QString::fromUtf8("预览：将删除 10 行，共 221 项，可释放 ") + Space(trees));
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(g_gate.waiting.load() > 0, 30000);
    }
    {
      std::lock_guard lock(g_hold.mutex);
      g_hold.armed = true;
      g_hold.reached.store(false);
      g_hold.released = false;
    }
    QString while_held;
    QElapsedTimer held_for;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (!g_hold.reached.load()) return;
      if (!held_for.isValid()) held_for.start();
      if (held_for.elapsed() < 1500) return;
      while_held = QString::fromStdString(w.form->Label2->Caption());
      watcher.stop();
      g_hold.Release();
    });
    watcher.start();
    BoxSeen done;
    RUN_WITH_MODALS(w.form->Button2->Click(), PressBoxButton(&done));
    g_hold.Release();  // whatever happened, no walk stays held
    g_gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->Previewing(), 30000);
    QCOMPARE(done.text.section(u'\n', 0, 0), QString::fromUtf8(ui::kDeletedText));
    qInfo("Label2 while the run was held: %s", qPrintable(while_held));
    const QRegularExpression expected(
        preview_finished
            ? QString::fromUtf8("^已删除 [0-9,]+ / 221 项，剩余约 [0-9]+ (秒|分 [0-9]+ 秒)（共 ") +
                  QRegularExpression::escape(Space(trees)) + QString::fromUtf8("）$")
            : QString::fromUtf8("^已删除 [0-9,]+ 项(：tree_[0-9])?$"));
    QVERIFY2(expected.match(while_held).hasMatch(), qPrintable(while_held));
    QCOMPARE(QString::fromStdString(w.form->Label2->Caption()),
             QString::fromUtf8("共删除 221 项，释放 ") + Space(trees) +
                 QString::fromUtf8("，完成 10 / 10 行"));
  }

  // Closing the window during a preview ends the program at once: the preview, held at its
  // first entries when the window closed, makes no more than one more check per thread once let
  // go (where it would look into 100 more folders), and the tree is as it was.
  void ClosingTheWindowDuringAPreviewEndsIt() {
    Window w;
    LetGo let_go;  // goes first: the window's work is let go before the window waits for it
    MakeWideTree(w, QStringLiteral("big"), 100, 200);
    const QString list_path = w.root.path() + QStringLiteral("/names.txt");
    WriteFile(list_path, "big\n");
    const QStringList tree_before = TreeState(w.root.path());
    g_gate.Shut();
    Import(w, list_path);
    QTRY_VERIFY_WITH_TIMEOUT(g_gate.waiting.load() > 0, 30000);
    QVERIFY(w.form->Previewing());
    QTimer::singleShot(0, w.widget, [&] { w.widget->close(); });
    QTimer watchdog;
    bool watchdog_fired = false;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      watchdog_fired = true;
      QApplication::exit(1);
    });
    watchdog.start(30000);
    QCOMPARE(w.application->Run(), 0);
    QVERIFY(!watchdog_fired);
    const long calls_at_close = g_gate.calls.load();
    // The gate opens a moment after the form begins to go, which stops the preview first.
    std::thread opener([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      g_gate.Open();
    });
    w.application.reset();
    w.form = nullptr;
    w.widget = nullptr;
    opener.join();
    const long checks_after = g_gate.calls.load() - calls_at_close;
    qInfo("folders the preview looked into after the window closed: %ld", checks_after);
    QVERIFY2(checks_after <= 64, qPrintable(QString::number(checks_after)));
    QCOMPARE(TreeState(w.root.path()), tree_before);
  }

  void ClosingTheWindowEndsTheRun() {
    Window w;
    bool closed = false;
    QTimer::singleShot(0, w.widget, [&] {
      closed = true;
      w.widget->close();
    });
    // Never waits long: if the loop did not end with the window, the watchdog ends it.
    QTimer watchdog;
    bool watchdog_fired = false;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      watchdog_fired = true;
      QApplication::exit(1);
    });
    watchdog.start(30000);
    QCOMPARE(w.application->Run(), 0);
    QVERIFY(closed);
    QVERIFY(!watchdog_fired);
    QVERIFY(!w.widget->isVisible());
  }
};

int main(int argc, char** argv) {
  // In-process and headless unless told otherwise, on two screens: 1,024 x 768 and, to its
  // right, 1,024 x 600 (a small laptop's).
  QTemporaryFile screens;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if ((platform.isEmpty() || platform == "offscreen") && screens.open()) {
    screens.write(R"({"screens": [
        {"name": "large", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},
        {"name": "small", "x": 1024, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
  }
  QApplication application(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
