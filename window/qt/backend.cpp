// The Qt 6 Widgets backend of the window layer (native.h): the application and its event
// loop, timers, calls onto the window's thread, the file dialogs, the message box, the
// clipboard and the texts; the form's window is in form_window.cpp, the report box in
// report_box.cpp. Qt types stay in this folder.
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "window/native.h"
#include "window/qt/backend.h"
#include "window/qt/qt_window.h"

namespace folderpurge::ui {
namespace {

using qt::BoxOwner;
using qt::FromUtf8;

// The layer's filter, "description|patterns|description|patterns" with patterns separated by
// ";", as Qt name filters: "description (patterns)", or the patterns alone when they are
// their own description.
QStringList NameFilters(const std::string& filter) {
  const QStringList parts = FromUtf8(filter).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts).join(u' ');
    filters << (parts[i] == patterns ? patterns
                                     : QStringLiteral("%1 (%2)").arg(parts[i], patterns));
  }
  return filters;
}

// How each of the message box's icon flags looks: in a QMessageBox, and as the pixmap the
// report dialog shows beside its summary.
struct IconLook {
  unsigned flag;
  QMessageBox::Icon box;
  QStyle::StandardPixmap pixmap;
};
constexpr IconLook kIconLooks[] = {
    {kMbIconError, QMessageBox::Critical, QStyle::SP_MessageBoxCritical},
    {0x20 /* MB_ICONQUESTION */, QMessageBox::Question, QStyle::SP_MessageBoxQuestion},
    {kMbIconWarning, QMessageBox::Warning, QStyle::SP_MessageBoxWarning},
    {kMbIconInformation, QMessageBox::Information, QStyle::SP_MessageBoxInformation},
};

// The look of the icon `flags` name; none for no icon.
const IconLook* IconLookOf(unsigned flags) {
  for (const IconLook& look : kIconLooks)
    if ((flags & 0xF0) == look.flag) return &look;
  return nullptr;
}

QMessageBox::Icon BoxIcon(unsigned flags) {
  const IconLook* look = IconLookOf(flags);
  return look ? look->box : QMessageBox::NoIcon;
}

bool IsValidUtf8(std::string_view bytes) {
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoding happens when the result becomes a QString.
  const QString decoded =
      utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !utf8.hasError();
}

QWidget* MainWindow() {
  if (!Application || !Application->MainForm()) return nullptr;
  return qt::FormWidget(*Application->MainForm());
}

}  // namespace

namespace qt {

// The report dialog always shows an icon: information when its flags name none.
QStyle::StandardPixmap IconPixmap(unsigned flags) {
  const IconLook* look = IconLookOf(flags);
  return look ? look->pixmap : QStyle::SP_MessageBoxInformation;
}

QWidget* BoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return MainWindow();
}

}  // namespace qt

namespace native {

void InitializeApplication() {
  if (!QApplication::instance()) {
    // A host that made no QApplication of its own gets one without command-line options.
    static int argc = 1;
    static char name[] = "folderpurge";
    static char* argv[] = {name, nullptr};
    static std::optional<QApplication> application;
    application.emplace(argc, argv);
  }
  // Qt's own texts (the file dialog's labels and buttons) in the user's language, when Qt's
  // translations are installed.
  static QTranslator qt_texts;
  if (qt_texts.isEmpty() && qt_texts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qt_texts);
}

int RunMessageLoop(TForm& main_form) {
  if (QWidget* window = qt::FormWidget(main_form)) window->show();
  // Closing the last window ends the loop (quitOnLastWindowClosed).
  return QApplication::exec();
}

void TimerChanged(TTimer& timer) {
  // One Qt timer per enabled layer timer; deleting it takes its pending tick with it.
  static std::map<TTimer*, std::unique_ptr<QTimer>> timers;
  if (!timer.Enabled()) {
    timers.erase(&timer);
    return;
  }
  std::unique_ptr<QTimer>& qt_timer = timers[&timer];
  if (!qt_timer) {
    qt_timer = std::make_unique<QTimer>();
    QObject::connect(qt_timer.get(), &QTimer::timeout, [t = &timer] { t->Tick(); });
  }
  qt_timer->start(static_cast<int>(std::min<unsigned>(timer.Interval(), 1u << 30)));
}

void CallOnWindowThread(std::function<void()> call) {
  // A queued call on the application object: run by the event loop of the thread it lives
  // on, the window's; dropped with the application's queue when the loop has ended.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

namespace {

// Offers the layer's `filter` in `file_dialog`, the one at `index` (from 1) chosen; the Qt
// filters, in the layer's order.
QStringList OfferFilters(QFileDialog& file_dialog, const std::string& filter, int index) {
  const QStringList filters = NameFilters(filter);
  file_dialog.setNameFilters(filters);
  if (index >= 1 && index <= filters.size()) file_dialog.selectNameFilter(filters[index - 1]);
  return filters;
}

// Runs `file_dialog`; when a file was chosen, its name goes to `file_name` (path text) and the
// filter it was chosen under to `index`. False when none was.
bool RunFileDialog(QFileDialog& file_dialog, const QStringList& filters, std::string& file_name,
                   int& index) {
  if (file_dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = file_dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  file_name = QFile::encodeName(chosen.front()).toStdString();
  const qsizetype filter = filters.indexOf(file_dialog.selectedNameFilter());
  if (filter >= 0) index = static_cast<int>(filter) + 1;
  return true;
}

}  // namespace

bool ExecuteOpenDialog(TOpenDialog& dialog, TForm& owner) {
  QFileDialog file_dialog(qt::FormWidget(owner));
  // AnyFile: a typed name that does not exist is accepted, and its loading reports it.
  file_dialog.setFileMode(QFileDialog::AnyFile);
  file_dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const QStringList filters = OfferFilters(file_dialog, dialog.Filter, dialog.FilterIndex);
  if (!dialog.FileName.empty()) {
    const QString last = QFile::decodeName(QByteArray::fromStdString(dialog.FileName));
    file_dialog.setDirectory(QFileInfo(last).absolutePath());
    file_dialog.selectFile(last);
  }
  return RunFileDialog(file_dialog, filters, dialog.FileName, dialog.FilterIndex);
}

bool ExecuteSaveDialog(TSaveDialog& dialog) {
  QFileDialog file_dialog(BoxOwner());
  file_dialog.setFileMode(QFileDialog::AnyFile);
  file_dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
  const QStringList filters = OfferFilters(file_dialog, dialog.Filter, dialog.FilterIndex);
  if (!dialog.InitialDir.empty())
    file_dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(dialog.InitialDir)));
  if (!dialog.FileName.empty())
    file_dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(dialog.FileName)));
  return RunFileDialog(file_dialog, filters, dialog.FileName, dialog.FilterIndex);
}

int ShowMessageBox(std::string_view text, std::string_view caption, unsigned flags) {
  QMessageBox box(BoxIcon(flags), FromUtf8(caption), FromUtf8(text), QMessageBox::NoButton,
                  BoxOwner());
  box.setTextFormat(Qt::PlainText);  // listed names are shown as they are, never as markup
  QPushButton* ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return 1;  // IDOK: the box's one button
}

void SetClipboardText(std::string_view utf8) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw std::runtime_error("The clipboard cannot be opened");
  clipboard->setText(FromUtf8(utf8));
}

std::string PlainTextFile(std::string_view utf8) { return std::string(utf8); }

std::string LowerCase(std::string_view utf8) { return FromUtf8(utf8).toLower().toStdString(); }

std::string DisplayText(std::string_view line, TextEncoding encoding) {
  if (IsUnicode(encoding) || IsValidUtf8(line)) return std::string(line);
  // Display only: the bytes stay as read for the removal. GB18030 covers every byte
  // sequence of the Chinese code pages the lists come from.
  QStringDecoder gb18030("GB18030");
  const QByteArrayView bytes(line.data(), static_cast<qsizetype>(line.size()));
  QString text;
  if (gb18030.isValid())
    text = gb18030.decode(bytes);
  else
    text = QString::fromUtf8(bytes);
  return text.toStdString();
}

}  // namespace native
}  // namespace folderpurge::ui
