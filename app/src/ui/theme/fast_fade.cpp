/*
 * Runs a page transition by animating one opaque cover widget above the host's pages. enter() and
 * leave() arrange the pages and call start(), the animation then drives step(), and finish() hides
 * the cover and emits finished(). The pages themselves are only shown, hidden or raised.
 */
#include "ui/theme/fast_fade.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace tavro::ui {

class FastFadeTransition::Cover : public QWidget {
 public:
  explicit Cover(QWidget *parent) : QWidget(parent) { hide(); }
  int alpha = 0;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    QColor color = argb(palette::background);
    color.setAlpha(alpha);
    painter.fillRect(rect(), color);
  }
};

FastFadeTransition::FastFadeTransition(QWidget *host)
    : QObject(host), host_(host), cover_(new Cover(host)), animation_(new QVariantAnimation(this)) {
  // The value runs from 0 to the duration in a straight line, so step() receives the elapsed
  // milliseconds.
  animation_->setStartValue(0);
  animation_->setEndValue(TavroTheme::routeMs);
  animation_->setDuration(TavroTheme::routeMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { step(value.toInt()); });
  connect(animation_, &QVariantAnimation::finished, this, &FastFadeTransition::finish);
  host->installEventFilter(this);
}

FastFadeTransition::~FastFadeTransition() {
  if (host_) {
    host_->removeEventFilter(this);
  }
}

bool FastFadeTransition::isRunning() const { return animation_->state() == QAbstractAnimation::Running; }

int FastFadeTransition::coverAlpha() const { return cover_->isVisible() ? cover_->alpha : 0; }

void FastFadeTransition::enter(QWidget *page) {
  // Jumping to the end runs finish() at once, so the earlier transition shows its page and emits
  // finished() before the new one changes any state.
  if (isRunning()) {
    animation_->setCurrentTime(animation_->duration());
  }
  beneath_ = nullptr;
  if (page != nullptr) {
    page->show();
    page->raise();
  }
  start(true);
}

void FastFadeTransition::leave(QWidget *page, QWidget *beneath) {
  if (isRunning()) {
    animation_->setCurrentTime(animation_->duration());
  }
  if (page != nullptr) {
    page->hide();
  }
  beneath_ = beneath;
  start(false);
}

void FastFadeTransition::start(bool entering) {
  entering_ = entering;
  cover_->setGeometry(host_->rect());
  cover_->alpha = 255;
  // Raised after enter() has raised the page, otherwise the page would lie above the cover.
  cover_->raise();
  cover_->show();
  cover_->update();
  animation_->stop();
  animation_->start();
}

void FastFadeTransition::step(int ms) {
  if (!entering_) {
    return;  // the cover holds until the end
  }
  int alpha = 0;
  // Ease-out: halfway through fadeInMs the curve is at 0.875, so alpha is 255 * 0.125, rounded to
  // 32. From fadeInMs on, alpha is 0, but finished() still waits for the animation's end.
  if (ms < TavroTheme::fadeInMs) {
    static const QEasingCurve curve(QEasingCurve::OutCubic);
    alpha = qRound(255 * (1 - curve.valueForProgress(static_cast<qreal>(ms) / TavroTheme::fadeInMs)));
  }
  if (alpha == 0) {
    cover_->hide();
  } else if (alpha != cover_->alpha) {
    cover_->alpha = alpha;
    cover_->update();
  }
}

void FastFadeTransition::finish() {
  cover_->hide();
  if (!entering_ && beneath_ && !beneath_->isVisible()) {
    beneath_->show();
  }
  // Cleared before the signal, so a slot that calls leave() right away keeps the page it sets.
  beneath_ = nullptr;
  emit finished();
}

bool FastFadeTransition::eventFilter(QObject *watched, QEvent *event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    cover_->setGeometry(host_->rect());
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tavro::ui
