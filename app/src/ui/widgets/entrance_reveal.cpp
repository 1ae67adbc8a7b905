/*
 * Lets a child widget rise into place once per id, sliding up while a veil above it clears. The
 * constructor decides whether the rise happens at all; if it does, a scheduled delay leads to
 * start(), which runs one animation from 0 to 1. Each animation value passes through apply(), the
 * single place that positions the child and fades the veil, and a resize calls it again with the
 * stored progress. The wrapper has no layout of its own, so it hands the child's size wishes on to
 * whatever layout holds it.
 */
#include "ui/widgets/entrance_reveal.h"

#include "services/settings_service.h"
#include "ui/scroll/curves.h"
#include "ui/theme/palette.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace tavro::ui {

namespace {
// Picked up by a reveal when it is constructed, so setting it later does not move reveals that are
// already waiting.
Scheduler *revealScheduler = nullptr;
}

// The page-background veil over the rising child; clears as the child arrives.
class EntranceReveal::Cover : public QWidget {
 public:
  explicit Cover(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void setAlpha(qreal alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    update();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    if (alpha_ <= 0) return;
    QPainter painter(this);
    QColor veil = argb(palette::background);
    veil.setAlphaF(static_cast<float>(std::clamp(alpha_, 0.0, 1.0)));
    painter.fillRect(rect(), veil);
  }

 private:
  qreal alpha_ = 1;
};

void EntranceReveal::setScheduler(Scheduler *scheduler) { revealScheduler = scheduler; }

// Index 3 waits 3 * 85 = 255 ms; index 7 and anything above it wait 595 ms, and a negative index
// does not wait.
int EntranceReveal::delayFor(int index) { return std::clamp(index, 0, kLastSlot) * kStaggerMs; }

EntranceReveal::EntranceReveal(QWidget *child, const QString &revealId, QSet<QString> &revealed, int index,
                               QWidget *parent)
    : QWidget(parent), child_(child), revealId_(revealId) {
  if (child_) {
    child_->setParent(this);
    child_->show();
    setSizePolicy(child_->sizePolicy());
  }
  // Read once: a later change of the flag applies to reveals built afterwards.
  const bool done = SettingsService::reduceEffects || revealed.contains(revealId_);
  // Without a cover or controller, the resize handler's apply(1) simply gives the child the full
  // area.
  if (done) {
    progress_ = 1;
    return;
  }
  // Recorded before the delay starts, so a page rebuilt while this one still waits shows the shelf
  // at once.
  revealed.insert(revealId_);
  progress_ = 0;
  cover_ = new Cover(this);
  controller_ = new QVariantAnimation(this);
  controller_->setDuration(kDurationMs);
  controller_->setStartValue(0.0);
  controller_->setEndValue(1.0);
  connect(controller_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { apply(v.toReal()); });
  connect(controller_, &QVariantAnimation::finished, this, [this] { apply(1); });
  apply(0);
  scheduler_ = revealScheduler ? revealScheduler : &systemScheduler();
  QPointer<EntranceReveal> self(this);
  pending_ = scheduler_->after(std::chrono::milliseconds(delayFor(index)), [self] {
    if (self) self->start();
  });
}

EntranceReveal::~EntranceReveal() {
  if (pending_ && scheduler_) scheduler_->cancel(pending_);
}

bool EntranceReveal::isAnimating() const {
  return controller_ && controller_->state() == QAbstractAnimation::Running;
}

void EntranceReveal::start() {
  // The token is spent; zero tells the destructor that there is nothing left to cancel.
  pending_ = 0;
  controller_->start();
}

void EntranceReveal::apply(qreal value) {
  progress_ = value;
  const int h = height();
  // The offset shrinks from 0.14 of the height to 0: at a height of 300 the child starts 42 px
  // down. It keeps its full size, so its lower part is cut off by this widget until it arrives.
  const qreal slide = kRise * h * (1 - curves::easeOutCubic().valueForProgress(value));
  const qreal fade = curves::easeOut().valueForProgress(value);
  if (child_) child_->setGeometry(0, qRound(slide), width(), h);
  if (cover_) {
    cover_->setGeometry(rect());
    cover_->raise();
    cover_->setAlpha(1 - fade);
    if (value >= 1) {
      // Nothing left to cover: the cover goes, so paints of the child cost nothing extra.
      cover_->deleteLater();
      cover_ = nullptr;
    }
  }
}

QSize EntranceReveal::sizeHint() const { return child_ ? child_->sizeHint() : QSize(); }

QSize EntranceReveal::minimumSizeHint() const { return child_ ? child_->minimumSizeHint() : QSize(); }

bool EntranceReveal::hasHeightForWidth() const { return child_ && child_->hasHeightForWidth(); }

int EntranceReveal::heightForWidth(int width) const { return child_ ? child_->heightForWidth(width) : -1; }

bool EntranceReveal::event(QEvent *event) {
  if (event->type() == QEvent::LayoutRequest) {
    // The child's size wishes are ours.
    if (child_) setSizePolicy(child_->sizePolicy());
    // Passes the request on, so the outer layout measures this wrapper again.
    updateGeometry();
  }
  return QWidget::event(event);
}

void EntranceReveal::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Keeps the current progress: a resize in mid-rise rescales the offset without restarting the
  // animation.
  apply(progress_);
}

}  // namespace tavro::ui
