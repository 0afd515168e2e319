// The Qt 6 Widgets backend of the window layer (native.h): builds a form's window from its
// description with absolutely placed widgets, and gives the layer its list, progress bar,
// labels, timers, file dialogs, clipboard, message boxes and report box. Qt types stay in
// this folder.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QStringListModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "window/native.h"
#include "window/qt/qt_window.h"

namespace folderpurge::ui {

// What the backend keeps per form and per control.
struct NativeControl {
  QPointer<QWidget> widget;
  // A form's window is deleted with its NativeControl; a control's widget belongs to the
  // form's window, which may already be gone when the control is destroyed.
  bool owns_widget = false;
  QStringListModel* list_model = nullptr;  // list box: the lines shown
};

void NativeDeleter::operator()(NativeControl* n) const {
  if (n->owns_widget) delete n->widget.data();
  delete n;
}

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The form's top-level window. It keeps the description's outer size, frame included: the
// frame's size is known only once the window manager has framed the window, so the client
// area is shrunk by it then (under no window manager there is no frame to allow for). Esc
// clicks the form's cancel button; local files dropped anywhere on it go to the form.
class FormWindow final : public QWidget {
 public:
  FormWindow(TForm& form, QSize outer_size) : form_(form), outer_size_(outer_size) {
    setAcceptDrops(static_cast<bool>(form.OnDropFiles));
  }

  // Enables or disables a control. A control disabled while it has the focus gets it back
  // when it is enabled again, unless the user has put the focus elsewhere meanwhile; of
  // several disabled in turn, the first.
  void EnableChild(QWidget* child, bool enabled) {
    if (!enabled) {
      const bool had_focus = child->hasFocus();
      child->setEnabled(false);  // Qt moves the focus on from a disabled widget
      if (!had_focus) return;
      if (!disabled_focus_) disabled_focus_ = child;
      focus_moved_to_ = QApplication::focusWidget();
      return;
    }
    child->setEnabled(true);
    if (child != disabled_focus_.data()) return;
    if (QApplication::focusWidget() == focus_moved_to_.data() || !QApplication::focusWidget())
      child->setFocus(Qt::OtherFocusReason);
    disabled_focus_ = nullptr;
    focus_moved_to_ = nullptr;
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
        FitOuterSize();
        break;
      default:
        break;
    }
    return QWidget::event(e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      if (TButton* cancel = form_.CancelButton()) {
        e->accept();
        if (!e->isAutoRepeat()) cancel->Click();
        return;
      }
    }
    QWidget::keyPressEvent(e);
  }

  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!DroppedPaths(e->mimeData()).empty()) e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (!DroppedPaths(e->mimeData()).empty()) e->acceptProposedAction();
  }

  void dropEvent(QDropEvent* e) override {
    std::vector<std::string> paths = DroppedPaths(e->mimeData());
    if (paths.empty()) return;
    e->acceptProposedAction();
    // Handled once the drop is over: the import's boxes must not run inside the drag's own
    // event handling, where the source still waits for the drop's answer.
    QPointer<FormWindow> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, paths = std::move(paths)] {
          if (self) self->form_.DropFiles(paths);
        },
        Qt::QueuedConnection);
  }

 private:
  // The local files of a drop, as path text; empty when something dropped is not one.
  static std::vector<std::string> DroppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) return {};
      paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
  }

  void FitOuterSize() {
    if (fitted_ || !isVisible()) return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) return;  // not framed (yet)
    fitted_ = true;
    resize(outer_size_ - frame);
  }

  TForm& form_;
  QSize outer_size_;
  bool fitted_ = false;
  QPointer<QWidget> disabled_focus_;
  QPointer<QWidget> focus_moved_to_;
};

// A label on one line: its caption cut with "…" at the end where it is wider than the label.
class ElidedLabel final : public QLabel {
 public:
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    SetFullText(text);
  }
  void SetFullText(const QString& text) {
    full_ = text;
    Elide();
  }
  const QString& FullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    Elide();
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange) Elide();
  }

 private:
  void Elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()));
    if (shown != text()) setText(shown);
  }
  QString full_;
};

// Every row of the list the description's item height.
class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// The form's font: the description's family at its character height in pixels (scaled from
// the description's pixels per inch to Qt's 96-dpi device-independent pixels). A family the
// system lacks falls back through fontconfig to a sans-serif font; glyphs the font lacks,
// Chinese ones among them, come from fontconfig's fallback fonts.
QFont FormFont(const FormDescription& d) {
  QFont font(QString::fromStdString(d.font_name));
  font.setStyleHint(QFont::SansSerif);
  const int ppi = d.pixels_per_inch > 0 ? d.pixels_per_inch : 96;
  // A negative height is the character height; a positive one the cell height, for which Qt
  // has no setting: taken as the character height too.
  const int height = d.font_height < 0 ? -d.font_height : d.font_height;
  if (height > 0) font.setPixelSize(std::max(1, height * 96 / ppi));
  return font;
}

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

// The report dialog always shows an icon: information when its flags name none.
QStyle::StandardPixmap IconPixmap(unsigned flags) {
  const IconLook* look = IconLookOf(flags);
  return look ? look->pixmap : QStyle::SP_MessageBoxInformation;
}

// A command button: Enter on the focused button presses it, as Space does (and as on
// Windows). A plain QPushButton outside a dialog takes Enter only as a default button.
class CommandButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        e->modifiers() == Qt::NoModifier) {
      if (!e->isAutoRepeat()) animateClick();
      e->accept();
      return;
    }
    QPushButton::keyPressEvent(e);
  }
};

bool IsValidUtf8(std::string_view bytes) {
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoding happens when the result becomes a QString.
  const QString decoded =
      utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !utf8.hasError();
}

QWidget* MakeControlWidget(const ControlDescription& c, TControl& control, QWidget* window) {
  switch (c.kind) {
    case ControlKind::label:
      return new ElidedLabel(FromUtf8(control.Caption()), window);
    case ControlKind::list_box: {
      auto* view = new QListView(window);
      view->setSelectionMode(QAbstractItemView::SingleSelection);
      view->setEditTriggers(QAbstractItemView::NoEditTriggers);
      view->setUniformItemSizes(true);  // thousands of lines lay out at once
      if (c.item_height > 0) view->setItemDelegate(new FixedHeightDelegate(c.item_height, view));
      // Unsorted: the model keeps the lines in list order.
      view->setModel(new QStringListModel(view));
      return view;
    }
    case ControlKind::button: {
      auto* button = new CommandButton(FromUtf8(control.Caption()), window);
      auto* t_button = static_cast<TButton*>(&control);
      QObject::connect(button, &QPushButton::clicked, button, [t_button] { t_button->Click(); });
      return button;
    }
    case ControlKind::progress_bar: {
      auto* bar = new QProgressBar(window);
      bar->setRange(c.min, c.max);
      bar->setValue(std::clamp(static_cast<TProgressBar&>(control).Position(), c.min, c.max));
      bar->setTextVisible(false);  // a plain bar, as on Windows
      return bar;
    }
  }
  return nullptr;
}

// Tab stops take the keyboard focus from Tab; the list also from a click.
Qt::FocusPolicy TabStopPolicy(ControlKind kind) {
  switch (kind) {
    case ControlKind::list_box:
    case ControlKind::button:
      return Qt::StrongFocus;
    default:
      return Qt::TabFocus;
  }
}

QWidget* MainWindow() {
  if (!Application || !Application->MainForm()) return nullptr;
  return qt::FormWidget(*Application->MainForm());
}

// The window a box or dialog opened now belongs to: the modal one up (the report box, when
// one of its buttons opens it), else the main window.
QWidget* BoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return MainWindow();
}

void ApplyTabStop(QWidget* widget, const TControl& control) {
  widget->setFocusPolicy(control.TabStop() ? TabStopPolicy(control.Description().kind)
                                           : Qt::NoFocus);
}

// The largest box the report box makes: one that fits on a 1,024 x 600 work area with room
// for the window manager's frame.
constexpr QSize kLargestReportBox(1000, 560);

// The report box's details: as wide as the longest line and as tall as up to twenty lines
// would like, whatever room the box then gives it.
// A long text goes in by parts from the event loop (QPlainTextEdit lays out some 2.5 us a
// line: a million lines would hold the window up for seconds), the first part at once; its
// "complete" property turns true with the last.
class DetailsText final : public QPlainTextEdit {
 public:
  explicit DetailsText(QWidget* parent) : QPlainTextEdit(parent) { setProperty("complete", false); }
  QSize preferred;
  QSize sizeHint() const override { return preferred; }

  void SetText(QString text) {
    rest_ = std::move(text);
    next_ = 0;
    setPlainText(NextPart(kFirstPartLines));
    moveCursor(QTextCursor::Start);
    AppendLater();
  }

 private:
  static constexpr int kFirstPartLines = 2000;
  static constexpr int kPartLines = 5000;

  // Up to `lines` lines from where the last part ended, without its line end.
  QString NextPart(int lines) {
    qsizetype end = next_;
    for (int n = 0; n < lines && end >= 0; ++n) {
      end = rest_.indexOf(u'\n', end);
      if (end >= 0 && n + 1 < lines) ++end;
    }
    if (end < 0) end = rest_.size();
    QString part = rest_.mid(next_, end - next_);
    next_ = end < rest_.size() ? end + 1 : rest_.size();
    return part;
  }

  void AppendLater() {
    if (next_ >= rest_.size()) {
      rest_.clear();
      setProperty("complete", true);
      return;
    }
    QTimer::singleShot(0, this, [this] {
      // At the document's end, with a cursor of its own: what the user sees and selects stays.
      QTextCursor end(document());
      end.movePosition(QTextCursor::End);
      end.insertText(u'\n' + NextPart(kPartLines));
      AppendLater();
    });
  }

  QString rest_;
  qsizetype next_ = 0;
};

// The report box: icon and summary, the details beneath in a read-only text that scrolls both
// ways (every line whole, never wrapped), the actions' buttons and 确定. Sized to its texts
// within the work area of the screen it comes up on, and centred there.
class ReportDialog final : public QDialog {
 public:
  ReportDialog(const ReportBoxDescription& d, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ReportBox"));
    setWindowTitle(FromUtf8(d.caption));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(IconPixmap(d.icon), nullptr, this).pixmap(icon_size));
    icon->setAlignment(Qt::AlignTop);
    auto* summary = new QLabel(FromUtf8(d.summary), this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setTextFormat(Qt::PlainText);  // names as they are, never as markup
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addWidget(summary, 1);

    details_ = new DetailsText(this);
    details_->setObjectName(QStringLiteral("details"));
    details_->setReadOnly(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QString details = FromUtf8(d.details);
    details_->setTabChangesFocus(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (const ReportBoxAction& action : d.actions) {
      auto* button = new QPushButton(FromUtf8(action.caption), this);
      button->setAutoDefault(false);
      auto run = action.run;
      connect(button, &QPushButton::clicked, this, [run] {
        if (run) RunHandler(run);
      });
      buttons->addWidget(button);
    }
    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(details_, 1);
    layout->addLayout(buttons);

    // The details' room: the longest line and up to twenty lines, at least eight; the box as a
    // whole then held within the work area.
    const QFontMetrics metrics(details_->font());
    int widest = 0;
    int lines = 0;
    for (qsizetype at = 0; at <= details.size() && lines < 200; ++lines) {
      qsizetype end = details.indexOf(u'\n', at);
      if (end < 0) end = details.size();
      widest = std::max(widest, metrics.horizontalAdvance(details.mid(at, end - at)));
      at = end + 1;
    }
    const int frame =
        2 * details_->frameWidth() + 8 + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    details_->setMinimumSize(200, 8 * metrics.lineSpacing() + frame);
    details_->preferred =
        QSize(widest + frame, std::clamp(lines, 8, 20) * metrics.lineSpacing() + frame);
    details_->SetText(details);
    ok->setFocus();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (placed_) return;
    placed_ = true;
    QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kLargestReportBox);
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize largest = area.size().boundedTo(kLargestReportBox) - frame;
    const QSize size = sizeHint().boundedTo(largest);
    resize(size);
    const QSize outer = size + frame;
    move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
         area.top() + std::max(0, (area.height() - outer.height()) / 2));
  }

 private:
  DetailsText* details_;
  bool placed_ = false;
};

}  // namespace

namespace qt {

QWidget* FormWidget(const TForm& form) { return form.Native() ? form.Native()->widget : nullptr; }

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

void CreateFormWindow(TForm& form) {
  const FormDescription& d = form.Description();
  auto window = std::make_unique<FormWindow>(form, QSize(d.width, d.height));
  window->setObjectName(QString::fromStdString(d.name));
  window->setWindowTitle(FromUtf8(d.caption));
  window->setFont(FormFont(d));
  // Outer position; the outer size follows once the frame is known (FormWindow).
  window->move(d.left, d.top);
  window->resize(d.width, d.height);

  // Absolute places: no layout, so controls stay put when the window is resized.
  std::vector<std::pair<int, QWidget*>> tab_stops;
  for (TControl* control : form.Controls()) {
    const ControlDescription& c = control->Description();
    QWidget* widget = MakeControlWidget(c, *control, window.get());
    widget->setObjectName(QString::fromStdString(c.name));
    widget->setGeometry(c.left, c.top, c.width, c.height);
    ApplyTabStop(widget, *control);
    if (c.tab_order >= 0) tab_stops.emplace_back(c.tab_order, widget);
    auto n = NativePtr(new NativeControl);
    n->widget = widget;
    if (auto* view = qobject_cast<QListView*>(widget))
      n->list_model = static_cast<QStringListModel*>(view->model());
    control->SetNative(std::move(n));
    if (c.kind == ControlKind::list_box) ListChanged(static_cast<TListBox&>(*control));
  }
  std::stable_sort(tab_stops.begin(), tab_stops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tab_stops.size(); ++i)
    QWidget::setTabOrder(tab_stops[i - 1].second, tab_stops[i].second);
  for (const auto& [order, widget] : tab_stops) {
    if (widget->focusPolicy() & Qt::TabFocus) {
      widget->setFocus();
      break;
    }
  }

  auto n = NativePtr(new NativeControl);
  n->widget = window.release();
  n->owns_widget = true;
  form.SetNative(std::move(n));
}

int RunMessageLoop(TForm& main_form) {
  if (QWidget* window = qt::FormWidget(main_form)) window->show();
  // Closing the last window ends the loop (quitOnLastWindowClosed).
  return QApplication::exec();
}

void ListChanged(TListBox& list) {
  NativeControl* n = list.Native();
  if (!n || !n->list_model) return;
  const TStrings& items = list.Items;
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(items.Count()));
  for (const std::string& line : items.Lines())
    rows << FromUtf8(DisplayText(line, items.Encoding()));
  // One model reset: the view lays out and redraws once, whatever the number of lines.
  n->list_model->setStringList(std::move(rows));
  if (auto* view = qobject_cast<QListView*>(n->widget.data())) view->scrollToTop();
}

void PositionChanged(TProgressBar& bar) {
  NativeControl* n = bar.Native();
  auto* widget = n ? qobject_cast<QProgressBar*>(n->widget.data()) : nullptr;
  if (!widget) return;
  // QProgressBar ignores a value outside its range; a position past the maximum shows full.
  widget->setValue(std::clamp(bar.Position(), widget->minimum(), widget->maximum()));
  // Painted now, so that the last position is on the screen before the closing box.
  widget->repaint();
}

void EnabledChanged(TControl& control) {
  NativeControl* n = control.Native();
  QWidget* widget = n ? n->widget.data() : nullptr;
  if (!widget) return;
  if (auto* form = dynamic_cast<FormWindow*>(widget->window()))
    form->EnableChild(widget, control.Enabled());
  else
    widget->setEnabled(control.Enabled());
}

void CaptionChanged(TControl& control) {
  NativeControl* n = control.Native();
  QWidget* widget = n ? n->widget.data() : nullptr;
  if (auto* label = dynamic_cast<ElidedLabel*>(widget)) {
    label->SetFullText(FromUtf8(control.Caption()));
    label->repaint();  // drawn now, as the bar is: the run's end follows at once
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(FromUtf8(control.Caption()));
  }
}

void TabStopChanged(TControl& control) {
  NativeControl* n = control.Native();
  if (QWidget* widget = n ? n->widget.data() : nullptr) ApplyTabStop(widget, control);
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

void ShowReportBox(const ReportBoxDescription& description) {
  ReportDialog box(description, BoxOwner());
  box.exec();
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
