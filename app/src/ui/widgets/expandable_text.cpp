/*
 * Shows a text cut to a few lines and lets a left click open or close it. A change of text or
 * state first notes the present height, then updates the line limit and calls animateTo(). While
 * the animation runs, each tick asks the surrounding layout to measure again, and heightForWidth()
 * answers with a height between the old and the new one. The box therefore grows only in a parent
 * layout that respects height for width.
 */
#include "ui/widgets/expandable_text.h"

#include "services/settings_service.h"
#include "ui/scroll/curves.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>

namespace tavro::ui {

namespace {
TextStyle bodyStyle() {
  TextStyle style = TavroTheme::current().text(TextRole::BodyMedium);
  style.lineHeight = ExpandableText::kLineHeight;
  style.color = argb(palette::textSecondary);
  return style;
}
}  // namespace

ExpandableText::ExpandableText(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent), text_(text, bodyStyle(), std::max(1, maxLines)), maxLines_(std::max(1, maxLines)),
      size_(new QVariantAnimation(this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  size_->setDuration(kResizeMs);
  size_->setEasingCurve(curves::easeOut());
  size_->setStartValue(0.0);
  size_->setEndValue(1.0);
  connect(size_, &QVariantAnimation::valueChanged, this, [this] { updateGeometry(); update(); });
  connect(size_, &QVariantAnimation::finished, this, [this] { updateGeometry(); });
}

void ExpandableText::setText(const QString &text) {
  if (text == text_.text()) return;
  // Must be read before the text changes, as it is the height the animation starts from.
  from_ = height();
  text_.setText(text);
  setAccessibleName(text);
  const bool was = expanded_;
  expanded_ = false;
  text_.setMaxLines(maxLines_);
  animateTo();
  // Emitted last, so a listener that reads this widget finds the new text and the closed state.
  if (was) emit expandedChanged(false);
}

void ExpandableText::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  from_ = height();
  expanded_ = expanded;
  // Zero lifts the line limit.
  text_.setMaxLines(expanded_ ? 0 : maxLines_);
  animateTo();
  emit expandedChanged(expanded_);
}

void ExpandableText::animateTo() {
  // Stopping first restarts the progress at 0. Since from_ holds the height at that moment, a
  // click in mid-animation turns back from there without a jump.
  size_->stop();
  if (!SettingsService::reduceEffects && isVisible()) size_->start();
  updateGeometry();
  update();
}

bool ExpandableText::isAnimating() const { return size_->state() == QAbstractAnimation::Running; }

int ExpandableText::shownLines() const { return text_.lineCount(width()); }

qreal ExpandableText::targetHeight(qreal width) const { return text_.heightForWidth(width); }

int ExpandableText::heightForWidth(int width) const {
  const qreal target = targetHeight(width);
  if (!isAnimating()) return qCeil(target);
  const qreal p = size_->currentValue().toReal();
  // The progress already has its easing applied. From 60 to a target of 200, a progress of 0.5
  // gives 130.
  return qCeil(from_ + (target - from_) * p);
}

QSize ExpandableText::sizeHint() const {
  // Before the first layout there may be no width yet, so 480 stands in for measuring.
  const int w = width() > 0 ? width() : 480;
  return QSize(w, heightForWidth(w));
}

QSize ExpandableText::minimumSizeHint() const { return QSize(0, heightForWidth(width() > 0 ? width() : 480)); }

void ExpandableText::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Line breaks depend on the width alone; the height changes made by the animation need no new
  // measurement.
  if (event->oldSize().width() != width()) updateGeometry();
}

void ExpandableText::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setClipRect(rect());  // the growing box reveals the text from the top
  text_.paint(painter, QPointF(0, 0), width());
}

void ExpandableText::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    // Accepting the press keeps it from going to the parent and brings the matching release here.
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ExpandableText::mouseReleaseEvent(QMouseEvent *event) {
  // Releasing outside the widget leaves the state as it was.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    toggle();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace tavro::ui
