/*
 * Paints a half-transparent black layer with a three-quarter ring and a translated line of text
 * under it. Showing the widget fetches the text and starts a timer, each tick turns the ring and
 * repaints only its square, and hiding stops the timer.
 */
#include "features/next_episode/advancing_layer.h"

#include "app_localizations.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QPainter>
#include <QTimerEvent>

namespace tavro::next_episode {
namespace {

constexpr int kRing = 48;

}  // namespace

AdvancingLayer::AdvancingLayer(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("upnext-advancing"));
  // The dim layer holds no controls: the pointer and keys pass to the player.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

bool AdvancingLayer::event(QEvent *event) {
  // Polish and a language change both refetch the text, so a switch made while the layer is up
  // shows at once.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::Polish) {
    text_ = AppLocalizations::of(this).findingNextEpisode();
    update();
  }
  return QWidget::event(event);
}

void AdvancingLayer::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  text_ = AppLocalizations::of(this).findingNextEpisode();
  if (timer_ == 0) timer_ = startTimer(16);
}

void AdvancingLayer::hideEvent(QHideEvent *event) {
  if (timer_ != 0) killTimer(timer_);
  timer_ = 0;
  QWidget::hideEvent(event);
}

void AdvancingLayer::timerEvent(QTimerEvent *event) {
  if (event->timerId() != timer_) return QWidget::timerEvent(event);
  // 6 degrees every 16 ms makes 60 steps, about one turn a second.
  angle_ = (angle_ + 6) % 360;
  // The 4 pixel margin covers the half of the 4 pixel pen that falls outside the ring, plus
  // rounding.
  update(QRect((width() - kRing) / 2 - 4, height() / 2 - kRing - 4, kRing + 8, kRing + 8));
}

void AdvancingLayer::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(0, 0, 0, 150));
  const QRectF ring((width() - kRing) / 2.0, height() / 2.0 - kRing, kRing, kRing);
  painter.setPen(QPen(ui::argb(ui::palette::accent), 4, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, counter-clockwise; the negative start turns the ring
  // clockwise.
  painter.drawArc(ring, -angle_ * 16, 270 * 16);
  painter.setFont(ui::TavroTheme::current().text(ui::TextRole::TitleMedium).font);
  painter.setPen(ui::argb(ui::palette::textPrimary));
  painter.drawText(QRectF(24, ring.bottom() + 18, width() - 48, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   text_);
}

}  // namespace tavro::next_episode
