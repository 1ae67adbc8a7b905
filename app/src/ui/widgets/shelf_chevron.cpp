/*
 * Paints a fading arrow strip at one end of a scrolling list and turns a click on it into a
 * callback. setShown drives opacity, visibility and mouse handling together, so a strip on its way
 * out already lets clicks through. EdgeState works out from the view's offset which directions
 * remain, and nudgeList performs the animated move.
 */
#include "ui/widgets/shelf_chevron.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "services/settings_service.h"
#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"

namespace tavro::ui {

namespace {
constexpr int nudgeMs = 420;
}

EdgeChevron::EdgeChevron(bool left, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), left_(left), onTap_(std::move(onTap)), fade_(new QVariantAnimation(this)) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  fade_->setDuration(fadeMs);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    opacity_ = value.toReal();
    update();
  });
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    // A finished fade-in ends up here too, so only a strip that is still unwanted is hidden.
    if (!shown_) {
      hide();
    }
  });
  hide();  // nothing to paint until shown
}

void EdgeChevron::setShown(bool shown) {
  if (shown == shown_) {
    return;
  }
  shown_ = shown;
  setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
  if (!shown) {
    // Drops a press that began before hiding, so its release cannot fire the callback.
    pressed_ = false;
  }
  fade_->stop();
  const qreal target = shown ? 1.0 : 0.0;
  if (SettingsService::reduceEffects) {
    opacity_ = target;
    update();
    if (!shown) {
      hide();
    }
  } else {
    // Continues from the present opacity, so reversing in mid-fade does not flash.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    fade_->start();
  }
  if (shown) {
    show();
    raise();
  }
}

void EdgeChevron::placeIn(const QRect &area) {
  // QRect::right() is the last pixel inside: an area 1200 wide from 0 reports 1199, and the added
  // 1 makes the strip end flush with it.
  setGeometry(left_ ? area.left() : area.right() + 1 - stripWidth, area.top(), stripWidth, area.height());
}

void EdgeChevron::paintEvent(QPaintEvent *) {
  if (opacity_ <= 0) {
    return;
  }
  QPainter painter(this);
  painter.setOpacity(opacity_);
  const QRectF box = rect();
  // The gradient runs from the outer edge inwards, so the cards fade out towards the end of the
  // row.
  QLinearGradient shade(left_ ? box.topLeft() : box.topRight(), left_ ? box.topRight() : box.topLeft());
  QColor edge = argb(palette::background);
  edge.setAlphaF(0.92);
  QColor inward = edge;
  inward.setAlphaF(0);
  shade.setColorAt(0, edge);
  shade.setColorAt(1, inward);
  painter.fillRect(box, shade);
  const QRectF glyph(box.center() - QPointF(glyphSize / 2.0, glyphSize / 2.0), QSizeF(glyphSize, glyphSize));
  paintIcon(painter, left_ ? Icon::ChevronLeft : Icon::ChevronRight, glyph, glyphSize, argb(palette::textPrimary));
}

void EdgeChevron::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !shown_) {
    event->ignore();
    return;
  }
  pressed_ = true;
  event->accept();
}

void EdgeChevron::mouseReleaseEvent(QMouseEvent *event) {
  // A tap needs both press and release on the strip; dragging off before releasing cancels it.
  const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (tap && shown_ && onTap_) {
    onTap_();
  }
}

bool EdgeState::update(const ScrollView &view) {
  // Without content the flags keep their values and no change is reported.
  if (view.content() == nullptr) {
    return false;
  }
  // Offsets within the threshold of an end count as being at that end, so a tiny remainder offers
  // no arrow.
  const bool left = view.offset() > threshold;
  const bool right = view.offset() < view.maxExtent() - threshold;
  const bool changed = left != canLeft || right != canRight;
  canLeft = left;
  canRight = right;
  return changed;
}

void nudgeList(ScrollView &view, qreal delta) {
  // The step is added to the offset at the time of the tap, not to an earlier target: a second 608
  // px tap at offset 300 aims for 908.
  view.animateTo(view.offset() + delta, nudgeMs, curves::easeOutCubic());
}

}  // namespace tavro::ui
