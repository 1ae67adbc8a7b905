#include "ui/widgets/glass_panel.h"

#include "services/settings_service.h"
#include "ui/theme/blur.h"
#include "ui/theme/palette.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavro::ui {

namespace {

constexpr QRgb kHighlight = 0x14FFFFFF;  // white at 8 %
constexpr QRgb kBorder = 0x1AFFFFFF;     // white at 10 %
constexpr int kStillAlpha = 0xF0;

// The finished look is drawn in bands of a few rows: the raster engine hands a
// large image draw to its thread pool in pieces, and over moving video (a new
// blend on every frame) those hand-offs cost more than the blend itself.
constexpr int kBandRows = 8;

void drawInBands(QPainter &painter, const QRect &wanted, const QImage &image) {
  const qreal dpr = image.devicePixelRatio();
  const QRect area = wanted & QRect(QPoint(0, 0), (QSizeF(image.size()) / dpr).toSize());
  for (int y = area.top(); y <= area.bottom(); y += kBandRows) {
    const QRect band(area.left(), y, area.width(), std::min(kBandRows, area.bottom() + 1 - y));
    painter.drawImage(band, image, QRectF(QPointF(band.topLeft()) * dpr, QSizeF(band.size()) * dpr));
  }
}

// Panels capturing their siblings right now: a panel met inside a capture
// paints its fill only.
int captureDepth = 0;

QPainterPath roundedPath(const QRectF &box, qreal radius) {
  QPainterPath path;
  if (radius > 0) {
    path.addRoundedRect(box, radius, radius);
  } else {
    path.addRect(box);
  }
  return path;
}

void paintBorder(QPainter &painter, const QRectF &box, qreal radius) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(argb(kBorder), 1));
  const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
  if (radius > 0) {
    painter.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
  } else {
    painter.drawRect(inner);
  }
}

}  // namespace

QRgb GlassPanel::stillFill(QRgb color) {
  const double top = qAlpha(color) / 255.0;
  const double under = kStillAlpha / 255.0;
  const double alpha = top + under * (1 - top);
  return qRgba(qRed(color), qGreen(color), qBlue(color), static_cast<int>(std::lround(alpha * 255)));
}

GlassPanel::GlassPanel(QWidget *child, GlassConfig config, QWidget *parent)
    : QWidget(parent), child_(child), config_(config), still_(SettingsService::reduceEffects) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(config_.padding);
  layout->setSpacing(0);
  if (child_) {
    layout->addWidget(child_);
    child_->installEventFilter(this);
  }
}

bool GlassPanel::eventFilter(QObject *watched, QEvent *event) {
  if (watched == child_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) clipChild();
  return QWidget::eventFilter(watched, event);
}

// The panel's corners clip the child where the padding lets it reach them.
void GlassPanel::clipChild() {
  const QMargins &p = config_.padding;
  const qreal radius = config_.borderRadius;
  if (!child_ || radius <= 0 || std::min({p.left(), p.top(), p.right(), p.bottom()}) >= radius) return;
  const QPainterPath shape = roundedPath(QRectF(rect()).translated(-child_->pos()), radius);
  child_->setMask(QRegion(shape.toFillPolygon().toPolygon()) & QRegion(child_->rect()));
}

void GlassPanel::invalidateBackdrop() {
  compositeValid_ = false;
  update();
}

QWidget *GlassPanel::sourceWidget(BackdropSource **source) const {
  for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
    if (auto *s = dynamic_cast<BackdropSource *>(w)) {
      *source = s;
      return w;
    }
  }
  *source = nullptr;
  return nullptr;
}

// Renders the parent's own background and the siblings stacked below this panel
// into `small` (region in the parent's coordinates, scaled down).
bool GlassPanel::captureSiblings(QImage &small, const QRect &region) {
  QWidget *parent = parentWidget();
  if (!parent) return false;
  capturing_ = true;
  ++captureDepth;
  {
    QPainter painter(&small);
    painter.scale(qreal(small.width()) / region.width(), qreal(small.height()) / region.height());
    painter.translate(-region.topLeft());
    parent->render(&painter, region.topLeft(), QRegion(region), QWidget::DrawWindowBackground);
    for (QObject *object : parent->children()) {
      if (object == this) break;  // the rest lie above
      auto *sibling = qobject_cast<QWidget *>(object);
      if (!sibling || !sibling->isVisible() || sibling->isWindow()) continue;
      const QRect overlap = sibling->geometry() & region;
      if (overlap.isEmpty()) continue;
      sibling->render(&painter, overlap.topLeft(), QRegion(overlap.translated(-sibling->pos())),
                      QWidget::DrawChildren);
    }
  }
  --captureDepth;
  capturing_ = false;
  return true;
}

void GlassPanel::buildComposite(const QImage &blurred, const QRect &regionInPanel) {
  const QSize device = (QSizeF(size()) * dpr_).toSize();
  // The last composite's buffer is reused: a new frame under the panel every
  // repaint must not cost an allocation each time.
  QImage out = std::move(composite_);
  compositeValid_ = false;
  if (out.size() != device || out.format() != QImage::Format_ARGB32_Premultiplied) {
    out = QImage(device, QImage::Format_ARGB32_Premultiplied);
  }
  out.setDevicePixelRatio(dpr_);
  QPainter painter(&out);
  const QRectF box(QPointF(0, 0), QSizeF(size()));
  if (still_) {
    out.fill(argb(stillFill(config_.color)));
  } else if (blurred.isNull()) {
    out.fill(argb(config_.color));
  } else {
    if (!QRectF(regionInPanel).contains(box)) out.fill(Qt::transparent);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(regionInPanel), blurred);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(box, argb(config_.color));
  }
  if (!still_) {
    QLinearGradient highlight(0, 0, 0, box.height() * 0.45);
    highlight.setColorAt(0, argb(kHighlight));
    highlight.setColorAt(1, argb(kHighlight & 0x00FFFFFF));
    painter.fillRect(QRectF(0, 0, box.width(), box.height() * 0.45), highlight);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  if (config_.borderRadius > 0) {
    // Only the corners lie outside the shape: clearing them is cheaper than a
    // clip.
    QPainterPath outside;
    outside.addRect(box);
    outside = outside.subtracted(roundedPath(box, config_.borderRadius));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outside, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  if (config_.border) paintBorder(painter, box, config_.borderRadius);
  painter.end();
  composite_ = std::move(out);
  compositeValid_ = true;
}

void GlassPanel::paintEvent(QPaintEvent *event) {
  if (capturing_ || size().isEmpty()) return;
  QPainter painter(this);
  const qreal dpr = devicePixelRatioF();
  const QSize device = (QSizeF(size()) * dpr).toSize();
  if (captureDepth > 0) {
    // Inside another panel's capture: the fill stands for the glass.
    painter.fillRect(rect(), argb(config_.color));
    return;
  }
  if (still_) {
    if (!compositeValid_ || composite_.size() != device) {
      dpr_ = dpr;
      buildComposite({}, {});
    }
    drawInBands(painter, event->rect(), composite_);
    return;
  }

  const int margin = qCeil(3 * config_.blur);  // what the blur pulls in from outside
  BackdropSource *source = nullptr;
  QWidget *owner = sourceWidget(&source);
  QWidget *frame = owner ? owner : parentWidget();
  const QRect mine = frame ? QRect(mapTo(frame, QPoint(0, 0)), size()) : QRect(QPoint(0, 0), size());
  QRect region = mine.adjusted(-margin, -margin, margin, margin);
  if (frame && !owner) region &= frame->rect();
  // A source says when its pixels change; siblings do not, so they are read
  // again.
  const quint64 stamp = source ? source->backdropStamp() : 0;
  const bool reuse = compositeValid_ && source && stamp == stamp_ && region == region_ && dpr == dpr_ &&
                     composite_.size() == device;
  if (!reuse) {
    stamp_ = stamp;
    region_ = region;
    dpr_ = dpr;
    QImage small;
    if (!region.isEmpty()) {
      const QSize smallSize(qMax(1, qCeil(region.width() * dpr / kDownscale)),
                            qMax(1, qCeil(region.height() * dpr / kDownscale)));
      small = QImage(smallSize, QImage::Format_ARGB32_Premultiplied);
      small.fill(argb(palette::background));
      bool drawn = false;
      if (source) {
        QPainter into(&small);
        into.setRenderHint(QPainter::SmoothPixmapTransform);
        drawn = source->paintBackdrop(into, QRectF(QPointF(0, 0), QSizeF(smallSize)), region);
      } else {
        drawn = captureSiblings(small, region);
      }
      if (drawn) {
        blurImage(small, config_.blur * dpr / kDownscale);
      } else {
        small = QImage();
      }
    }
    buildComposite(small, region.translated(-mine.topLeft()));
  }
  drawInBands(painter, event->rect(), composite_);
}

}  // namespace tavro::ui
