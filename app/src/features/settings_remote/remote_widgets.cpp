/*
 * Draws a thin progress bar and a bordered code box, and tracks whether the application is active.
 * The bar paints a given fraction, or else a block placed by a looping animation that runs only
 * while the bar is shown. The foreground state merges the platform's report with an override and
 * signals only when the combined answer changes.
 */
#include "features/settings_remote/remote_widgets.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace tavro::remote {

ThinBar::ThinBar(QWidget *parent) : QWidget(parent), sweep_(new QVariantAnimation(this)) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  sweep_->setStartValue(0.0);
  sweep_->setEndValue(1.0);
  sweep_->setDuration(1200);
  sweep_->setLoopCount(-1);
  connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    phase_ = v.toReal();
    update();
  });
}

// Without a fraction the sweep starts here only if the bar is visible; a hidden bar leaves that to
// showEvent, so nothing ticks out of sight.
void ThinBar::setFraction(std::optional<qreal> fraction) {
  fraction_ = fraction;
  if (fraction_ || !isVisible()) {
    sweep_->stop();
  } else {
    sweep_->start();
  }
  update();
}

void ThinBar::showEvent(QShowEvent *) {
  if (!fraction_) sweep_->start();
}
void ThinBar::hideEvent(QHideEvent *) { sweep_->stop(); }

void ThinBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const qreal r = box.height() / 2;
  QPainterPath track;
  track.addRoundedRect(box, r, r);
  painter.fillPath(track, ui::argb(ui::palette::raised));
  painter.setClipPath(track);
  const QColor fill = ui::argb(ui::palette::accent);
  if (fraction_) {
    painter.fillRect(QRectF(0, 0, box.width() * *fraction_, box.height()), fill);
  } else {
    // The block starts wholly left of the bar and ends wholly right of it, which hides the
    // restart: at width 200 it is 60 wide, and its left edge goes from -60 through 70 at phase 0.5
    // to 200.
    const qreal w = box.width() * 0.3;
    painter.fillRect(QRectF(-w + (box.width() + w) * phase_, 0, w, box.height()), fill);
  }
}

CodeBox::CodeBox(qreal pixelSize, QWidget *parent) : QWidget(parent), pixelSize_(pixelSize) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void CodeBox::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  // The size hint is measured from the text, so the layout must ask for it again.
  updateGeometry();
  update();
}

QFont CodeBox::font() const {
  QFont f = ui::TavroTheme::current().text(ui::TextRole::HeadlineMedium).font;
  f.setPixelSize(qRound(pixelSize_));
  f.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize_ * 0.18);
  return f;
}

QSize CodeBox::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_) + 40, metrics.height() + 20);
}

void CodeBox::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(QPen(ui::argb(ui::palette::accent), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, 12, 12);
  painter.setFont(font());
  painter.setPen(ui::argb(ui::palette::accentLight));
  painter.drawText(box, Qt::AlignCenter, text_);
}

Foreground &Foreground::instance() {
  static Foreground *one = new Foreground();
  return *one;
}

Foreground::Foreground() : QObject(qApp) {
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    const bool now = state == Qt::ApplicationActive;
    if (now == resumed_) return;
    // Recorded even under an override, so that lifting the override returns to the platform's
    // latest state; only the signal is held back.
    resumed_ = now;
    if (!override_) emit resumedChanged();
  });
}

void Foreground::setOverride(std::optional<bool> resumed) {
  const bool before = this->resumed();
  override_ = resumed;
  if (this->resumed() != before) emit resumedChanged();
}

}  // namespace tavro::remote
