// The form's window in the Qt backend: built from the form's description with absolutely
// placed widgets (an eliding label, the list with a sign per row's mark, command buttons, the
// progress bar), and the layer's changes to its controls (list, marks, position, enabled,
// caption, tab stop, tooltip) carried to them. Esc, drops and the focus of a control disabled
// and enabled again are kept by the window.
#include <QAbstractListModel>
#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/native.h"
#include "window/qt/backend.h"
#include "window/qt/qt_window.h"

namespace folderpurge::ui {

// What the backend keeps per form and per control.
struct NativeControl {
  QPointer<QWidget> widget;
  // A form's window is deleted with its NativeControl; a control's widget belongs to the
  // form's window, which may already be gone when the control is destroyed.
  bool owns_widget = false;
  class ListModel* list_model = nullptr;  // list box: its lines and marks as the view asks
};

void NativeDeleter::operator()(NativeControl* n) const {
  if (n->owns_widget) delete n->widget.data();
  delete n;
}

namespace {

using qt::FromUtf8;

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

// Tooltip text shown as it is: Qt takes text that looks like markup for markup, and a list
// line or a path in a reason may look like it.
QString PlainTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace

// The list box's rows as the view asks for them, from the TListBox itself: each row's text
// (its line as display text, made only for the rows shown), its mark's sign (kSignRole) and
// its tooltip (OnRowTip). So a list of a million lines costs no copy of its text here.
class ListModel final : public QAbstractListModel {
 public:
  static constexpr int kSignRole = qt::kRowSignRole;
  ListModel(TListBox& list, QObject* parent) : QAbstractListModel(parent), list_(list) {}
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    return rows_;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
      case Qt::DisplayRole:
        return FromUtf8(native::DisplayText(list_.Items[row], list_.Items.Encoding()));
      case kSignRole:
        return FromUtf8(RowMarkSign(list_.Mark(row)));
      case Qt::AccessibleTextRole: {
        // A screen reader gets the sign with the line, and the tooltip's words.
        const QString text =
            FromUtf8(native::DisplayText(list_.Items[row], list_.Items.Encoding()));
        const QString sign = FromUtf8(RowMarkSign(list_.Mark(row)));
        return sign.isEmpty() ? text : sign + u' ' + text;
      }
      case Qt::AccessibleDescriptionRole:
      case Qt::ToolTipRole: {
        if (!list_.OnRowTip) return {};
        const std::string tip = list_.OnRowTip(row);
        if (tip.empty()) return {};
        return FromUtf8(tip);
      }
      default:
        return {};
    }
  }
  // The lines were replaced: one reset, so the view lays out and redraws once.
  void Reset() {
    beginResetModel();
    rows_ = static_cast<int>(std::min<std::size_t>(list_.Items.Count(), INT_MAX));
    endResetModel();
  }
  void RowsChanged(std::size_t first, std::size_t count) {
    if (count == 0 || first >= static_cast<std::size_t>(rows_)) return;
    const std::size_t last = std::min(first + count, static_cast<std::size_t>(rows_)) - 1;
    emit dataChanged(
        index(static_cast<int>(first)), index(static_cast<int>(last)),
        {kSignRole, Qt::ToolTipRole, Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole});
  }

 private:
  TListBox& list_;
  int rows_ = 0;
};

namespace {

// Every row of the list the description's item height, its mark's sign in a column of its
// own before its text (a sign, not a colour: it reads the same to everyone), and its tooltip
// shown as plain text.
class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width() + SignColumn(option), height_ > 0 ? height_ : size.height()};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's background, selection and focus over the whole row, with no text.
    const QString text = opt.text;
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const int column = SignColumn(opt);
    const QPalette::ColorRole role =
        (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    const bool enabled = opt.state & QStyle::State_Enabled;
    const QString sign = index.data(ListModel::kSignRole).toString();
    if (!sign.isEmpty()) {
      style->drawItemText(painter,
                          QRect(opt.rect.left(), opt.rect.top(), column, opt.rect.height()),
                          Qt::AlignCenter, opt.palette, enabled, sign, role);
    }
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect text_rect = opt.rect.adjusted(column + margin, 0, -margin, 0);
    const QString shown = opt.fontMetrics.elidedText(text, opt.textElideMode, text_rect.width());
    style->drawItemText(painter, text_rect, Qt::AlignLeft | Qt::AlignVCenter, opt.palette, enabled,
                        shown, role);
  }
  bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (e->type() != QEvent::ToolTip) {
      return QStyledItemDelegate::helpEvent(e, view, option, index);
    }
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (tip.isEmpty()) {
      // The list's own tooltip, when it has one, comes after the row's.
      if (view->toolTip().isEmpty()) QToolTip::hideText();
      return false;
    }
    QToolTip::showText(e->globalPos(), PlainTip(tip), view->viewport(), option.rect);
    return true;
  }

 private:
  // The sign's column: wide enough for the widest sign, and there on every row, so that the
  // rows' texts line up whether marked or not.
  static int SignColumn(const QStyleOptionViewItem& option) {
    int widest = 0;
    for (RowMark mark : {RowMark::removed, RowMark::left, RowMark::missing, RowMark::not_a_folder,
                         RowMark::rejected, RowMark::stopped})
      widest = std::max(widest, option.fontMetrics.horizontalAdvance(FromUtf8(RowMarkSign(mark))));
    return widest + 4;
  }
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

QWidget* MakeControlWidget(const ControlDescription& c, TControl& control, QWidget* window) {
  switch (c.kind) {
    case ControlKind::label:
      return new ElidedLabel(FromUtf8(control.Caption()), window);
    case ControlKind::list_box: {
      auto* view = new QListView(window);
      view->setSelectionMode(QAbstractItemView::SingleSelection);
      view->setEditTriggers(QAbstractItemView::NoEditTriggers);
      view->setUniformItemSizes(true);  // thousands of lines lay out at once
      view->setItemDelegate(new RowDelegate(c.item_height, view));
      // Unsorted: the model gives the lines in list order.
      view->setModel(new ListModel(static_cast<TListBox&>(control), view));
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

void ApplyTabStop(QWidget* widget, const TControl& control) {
  widget->setFocusPolicy(control.TabStop() ? TabStopPolicy(control.Description().kind)
                                           : Qt::NoFocus);
}
}  // namespace

namespace qt {

QWidget* FormWidget(const TForm& form) { return form.Native() ? form.Native()->widget : nullptr; }

}  // namespace qt

namespace native {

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
      n->list_model = static_cast<ListModel*>(view->model());
    if (!control->Hint().empty()) widget->setToolTip(PlainTip(FromUtf8(control->Hint())));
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

void ListChanged(TListBox& list) {
  NativeControl* n = list.Native();
  if (!n || !n->list_model) return;
  // One model reset: the view lays out and redraws once, whatever the number of lines.
  n->list_model->Reset();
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

void MarksChanged(TListBox& list, std::size_t first, std::size_t count) {
  NativeControl* n = list.Native();
  if (n && n->list_model) n->list_model->RowsChanged(first, count);
}

void HintChanged(TControl& control) {
  NativeControl* n = control.Native();
  QWidget* widget = n ? n->widget.data() : nullptr;
  if (!widget) return;
  const QString tip = control.Hint().empty() ? QString() : PlainTip(FromUtf8(control.Hint()));
  widget->setToolTip(tip);
  // A tooltip showing now for the control takes the new text.
  if (QToolTip::isVisible() && widget->underMouse()) {
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(QCursor::pos(), tip, widget);
  }
}

}  // namespace native
}  // namespace folderpurge::ui
