// The report box in the Qt backend: a dialog of its own, built from the layer's
// ReportBoxDescription (icon, summary, the details in a read-only text that scrolls both ways,
// the actions' buttons and 确定), sized to its texts within the work area it is centred on. A
// long report's details are laid out in parts from the event loop.
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "window/native.h"
#include "window/qt/backend.h"

namespace folderpurge::ui {
namespace {

using qt::FromUtf8;
using qt::IconPixmap;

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

namespace native {

void ShowReportBox(const ReportBoxDescription& description) {
  ReportDialog box(description, qt::BoxOwner());
  box.exec();
}

}  // namespace native
}  // namespace folderpurge::ui
