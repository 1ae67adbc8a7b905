/*
 * Queues messages and shows them one by one near the bottom of the window. showMessage() starts
 * the chain when nothing is on screen, and each timeout calls next(), which takes the following
 * text or hides the bar.
 */
#include "ui/overlay/messenger.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

namespace tavro::ui {

namespace {
QPointer<Messenger> &installed() {
  static QPointer<Messenger> messenger;
  return messenger;
}
constexpr int snackWidth = 480;
constexpr int snackPadding = 16;
}  // namespace

Messenger::Messenger(QWidget *window) : QWidget(window), timer_(new QTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_->setSingleShot(true);
  timer_->setInterval(showMs);
  connect(timer_, &QTimer::timeout, this, &Messenger::next);
  // The bar is placed relative to the window, so it has to follow the window's resizes.
  window->installEventFilter(this);
  hide();
  installed() = this;
}

Messenger::~Messenger() {
  // A newer messenger may have taken over; it must stay current when this one goes.
  if (installed() == this) {
    installed() = nullptr;
  }
}

Messenger *Messenger::current() { return installed(); }

void Messenger::showMessage(const QString &text) {
  queue_.push_back(text);
  // Empty text means that no bar is up; otherwise the message waits for next().
  if (currentText_.isEmpty()) {
    next();
  }
}

void Messenger::next() {
  // A call by hand may come before the timeout, and with an empty queue nothing else would stop
  // the timer.
  timer_->stop();
  if (queue_.isEmpty()) {
    currentText_.clear();
    hide();
    return;
  }
  // Set before place(), since sizeHint() measures this text.
  currentText_ = queue_.takeFirst();
  place();
  show();
  raise();
  update();
  timer_->start();
}

QSize Messenger::sizeHint() const {
  const TextStyle &style = TavroTheme::current().text(TavroTheme::snackBar.text);
  const StyledText text(currentText_, style, 3);
  // Keeps 16 px free on both sides: a 400 px window gives a bar of 368 and text of 336.
  const int width = parentWidget() != nullptr ? qMin(snackWidth, parentWidget()->width() - 32) : snackWidth;
  return QSize(width, static_cast<int>(text.heightForWidth(width - 2 * snackPadding)) + 2 * 14);
}

void Messenger::place() {
  if (parentWidget() == nullptr) {
    return;
  }
  const QSize size = sizeHint();
  // A 480 by 48 bar in a 1280 by 720 window lands at (400, 648).
  setGeometry((parentWidget()->width() - size.width()) / 2, parentWidget()->height() - size.height() - 24,
              size.width(), size.height());
}

void Messenger::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(argb(TavroTheme::snackBar.background));
  painter.drawRoundedRect(rect(), TavroTheme::snackBar.radius, TavroTheme::snackBar.radius);
  const StyledText text(currentText_, TavroTheme::current().text(TavroTheme::snackBar.text), 3);
  text.paint(painter, QPointF(snackPadding, 14), width() - 2 * snackPadding);
}

bool Messenger::eventFilter(QObject *watched, QEvent *event) {
  // A hidden bar can wait, as next() places it before showing.
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void showSnack(const QString &text) {
  if (Messenger *messenger = Messenger::current()) {
    messenger->showMessage(text);
  }
}

}  // namespace tavro::ui
