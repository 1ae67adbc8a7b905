/*
 * Puts an error in the place of an interface element that could not be built. buildOrErrorScreen
 * runs a builder and turns a std::exception into a TavroErrorScreen, whose constructor lays out
 * the details. The details are stored raw: they pass through Trace::redact where they are shown,
 * and again as one text in buildReport. The button starts copyReport, which waits for recent trace
 * lines, has them formatted and hands the result to the clipboard writer.
 */
#include "spine/error_screen.h"

#include "async/guard.h"
#include "trace/trace.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace tavro {

TavroErrorScreen::TavroErrorScreen(ErrorDetails details, ClipboardWriter clipboard, QWidget *parent)
    : QWidget(parent), details_(std::move(details)), clipboard_(std::move(clipboard)) {
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("tavro--TavroErrorScreen { background: #0C0F16; }"));
  // A QWidget subclass does not paint its style sheet background by itself, so the palette carries
  // the same colour for autoFillBackground to use.
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0x0C, 0x0F, 0x16));
  setPalette(p);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(12);

  auto *title = new QLabel(QStringLiteral("Something broke here"), this);
  title->setStyleSheet(QStringLiteral("color: #FFD97A; font-size: 20px; font-weight: bold;"));
  layout->addWidget(title);

  exception_ = new QLabel(this);
  // QLabel guesses the format by default; plain text keeps markup inside an error message from
  // being rendered.
  exception_->setTextFormat(Qt::PlainText);
  exception_->setWordWrap(true);
  exception_->setStyleSheet(QStringLiteral("color: #EEF1F7; font-size: 14px;"));
  // At most six lines, as in the report's first line.
  QString shown = Trace::redact(details_.exception);
  // Redaction has already seen the whole text, so neither cut below can split something before it
  // is recognised.
  const QStringList lines = shown.split(QLatin1Char('\n'));
  if (lines.size() > 6) {
    shown = lines.mid(0, 6).join(QLatin1Char('\n')) + QStringLiteral("\u2026");
  }
  // One very long line is cut too.
  constexpr qsizetype kMaxShown = 600;
  // Seven lines of 200 characters leave the first cut as 1,206 characters, with breaks and
  // ellipsis, and this one as 601.
  if (shown.size() > kMaxShown) shown = shown.left(kMaxShown) + QStringLiteral("\u2026");
  exception_->setText(shown);
  layout->addWidget(exception_);

  if (details_.context) {
    auto *context = new QLabel(QStringLiteral("while ") + Trace::redact(*details_.context), this);
    context->setTextFormat(Qt::PlainText);
    context->setWordWrap(true);
    context->setStyleSheet(QStringLiteral("color: #98A2B3; font-size: 14px;"));
    layout->addWidget(context);
  }

  button_ = new QPushButton(QStringLiteral("Copy report"), this);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet(QStringLiteral("QPushButton { background: #F2C14E; color: #1C1403; border: none; "
                                        "border-radius: 10px; padding: 9px 14px; font-size: 14px; "
                                        "font-weight: 600; }"));
  connect(button_, &QPushButton::clicked, this, [this] { copyReport(); });
  layout->addWidget(button_, 0, Qt::AlignLeft);

  stack_ = new QLabel(this);
  stack_->setTextFormat(Qt::PlainText);
  stack_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stack_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  stack_->setFont(mono);
  stack_->setStyleSheet(QStringLiteral("color: #98A2B3;"));
  stack_->setText(details_.stack ? Trace::redact(*details_.stack) : QStringLiteral("(no stack)"));
  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("background: transparent;"));
  // The scroll area takes over ownership of the label.
  scroll->setWidget(stack_);
  layout->addWidget(scroll, 1);
}

QString TavroErrorScreen::buildReport(const ErrorDetails &details, const QStringList &lines) {
  QString report;
  const auto line = [&report](const QString &text) { report += text + QLatin1Char('\n'); };
  line(QStringLiteral("Tavro error report"));
  line(QStringLiteral("exception: ") + details.exception);
  line(QStringLiteral("library: ") + details.library);
  line(QStringLiteral("context: ") + details.context.value_or(QStringLiteral("-")));
  line(QString());
  line(QStringLiteral("stack:"));
  line(details.stack.value_or(QStringLiteral("(none)")));
  line(QString());
  // Counts the lines received, not the 100 that copyReport asks for: if 40 come back, the heading
  // says 40.
  line(QStringLiteral("timeline (last %1 lines):").arg(lines.size()));
  for (const QString &l : lines) {
    line(l);
  }
  return Trace::redact(report);
}

Future<void> TavroErrorScreen::copyReport() {
  // The report is still copied when the screen closes while the log is read.
  QPointer<TavroErrorScreen> self(this);
  // Copied before the first suspension, since the members are gone if the screen is destroyed
  // during the wait.
  const ErrorDetails details = details_;
  const ClipboardWriter clipboard = clipboard_;
  const QStringList lines = co_await Trace::recent(100);
  const QString report = buildReport(details, lines);
  // An empty writer is tested first because calling an empty std::function throws an error of its
  // own.
  if (!clipboard || !clipboard(report)) {
    // Reaches the unhandled-error hook; the label stays as it was.
    throw std::runtime_error("Copy report failed: clipboard unavailable");
  }
  // The report is on the clipboard by now; without the screen only the label change is skipped.
  if (!self) co_return;
  self->copied_ = true;
  self->button_->setText(QStringLiteral("Report copied \u2014 paste it to the developer"));
}

QString TavroErrorScreen::buttonText() const { return button_->text(); }
QString TavroErrorScreen::shownException() const { return exception_->text(); }
QString TavroErrorScreen::shownStack() const { return stack_->text(); }

// A null result from build is returned as it is, and anything thrown that does not derive from
// std::exception goes on to the caller. Changing the parent hides a widget, so the caller has to
// show it.
QWidget *buildOrErrorScreen(const std::function<QWidget *()> &build, const QString &context, QWidget *parent) {
  try {
    QWidget *widget = build();
    if (widget && parent) {
      widget->setParent(parent);
    }
    return widget;
  } catch (const std::exception &e) {
    // No stack is known here: the screen shows "(no stack)" and the report says "(none)".
    return new TavroErrorScreen({QString::fromUtf8(e.what()), context, QStringLiteral("widgets"), std::nullopt},
                                systemClipboardWriter(), parent);
  }
}

}  // namespace tavro
