/*
 * Paints loading placeholders, most of them with a highlight sweeping across. A shimmer attaches
 * to the shared clock when shown and detaches when hidden; each tick schedules a repaint of its
 * shimmerRegion, and paintEvent then reads the clock and passes the value to the virtual
 * paintShimmer. Box skeletons go through SkeletonBox::paintBox and its shared sprite list, while a
 * wrapped child is painted from a cached picture. The reduce-effects setting is read once, at
 * construction. The poster grid at the end stands apart from the clock and does not move.
 */
#include "ui/widgets/skeleton.h"

#include "services/settings_service.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/widgets/queued_artwork.h"

#include <QAccessible>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavro::ui {

namespace {

constexpr QRgb kSkeletonHighlight = 0x1FFFFFFF;  // white at about 12 %
// White with zero alpha, so the highlight fades in opacity without shifting towards another
// colour.
constexpr QRgb kClear = 0x00FFFFFF;

// One sprite per box size, redrawn once per clock value.
struct Sprite {
  QSizeF size;
  qreal radius = 0;
  qreal dpr = 1;
  QRgb under = 0;
  // The clock value the pixmap was drawn for. Clock values lie from 0 up to 1, so -1 forces the
  // first drawing.
  qreal t = -1;
  QPixmap pixmap;
};
std::vector<Sprite> &sprites() {
  static std::vector<Sprite> all;
  return all;
}

// Leaves its pen and brush set on the painter, so a caller with a borrowed painter must save and
// restore it.
void fillBox(QPainter &painter, const QRectF &box, qreal radius) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(argb(SkeletonBox::kFill));
  if (radius > 0) {
    painter.drawRoundedRect(box, radius, radius);
  } else {
    painter.drawRect(box);
  }
}

// The moving diagonal highlight over `box` at clock value `t`.
QBrush highlightBrush(const QRectF &box, qreal t) {
  // The shift runs from -0.5 to 1.5 box widths: for a 152 px box from -76 px at t = 0 to nearly
  // 228 px, with the band centred on the box at t = 0.25.
  const qreal dx = box.width() * (2 * t - 0.5);
  QLinearGradient gradient(box.topLeft() + QPointF(dx, 0), box.bottomRight() + QPointF(dx, 0));
  gradient.setColorAt(0, argb(kClear));
  // The band fills the middle 30 % of the diagonal. Both end stops are clear because a gradient
  // extends its end colours beyond its line.
  gradient.setColorAt(0.35, argb(kClear));
  gradient.setColorAt(0.5, argb(kSkeletonHighlight));
  gradient.setColorAt(0.65, argb(kClear));
  gradient.setColorAt(1, argb(kClear));
  return QBrush(gradient);
}

}  // namespace

// ---------------------------------------------------------------- the clock

ShimmerClock &ShimmerClock::instance() {
  // Created on first use and never deleted, so a shimmer destroyed late can still detach.
  static auto *clock = new ShimmerClock;
  return *clock;
}

ShimmerClock::ShimmerClock() {
  timer_.setInterval(kFrameMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ShimmerClock::tick);
  elapsed_.start();
}

// Taken from elapsed time rather than counted ticks, so late frames do not slow the sweep. For
// example, 1950 ms leaves 650 of 1300, giving 0.5; the result stays below 1.
qreal ShimmerClock::value() const {
  return qreal(elapsed_.elapsed() % kPeriodMs) / kPeriodMs;
}

// A second attach of the same shimmer is ignored. A running timer is left alone, since starting it
// again would restart its interval.
void ShimmerClock::attach(Shimmer *shimmer) {
  if (std::find(shown_.begin(), shown_.end(), shimmer) != shown_.end()) return;
  shown_.push_back(shimmer);
  if (!timer_.isActive()) timer_.start();
}

// Detaching an unknown shimmer does nothing; removing the last one stops the timer.
void ShimmerClock::detach(Shimmer *shimmer) {
  std::erase(shown_, shimmer);
  if (shown_.empty()) timer_.stop();
}

void ShimmerClock::tick() {
  // update() only schedules a paint, so the list does not change during the loop.
  for (Shimmer *shimmer : shown_) shimmer->update(shimmer->shimmerRegion());
}

// ---------------------------------------------------------------- Shimmer

Shimmer::Shimmer(QWidget *child, QWidget *parent)
    : QWidget(parent), child_(child), still_(SettingsService::reduceEffects) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_) {
    QSizePolicy policy = child_->sizePolicy();
    // The child is hidden while the shimmer moves, and a layout normally gives hidden widgets no
    // space; this keeps the wrapper at the child's size.
    policy.setRetainSizeWhenHidden(true);
    child_->setSizePolicy(policy);
    layout->addWidget(child_);
    // Moving, the child is painted through the highlight from a picture of it.
    if (!still_) child_->hide();
  }
}

// The unused bool only tells this constructor from the one that takes a child. With no child, the
// base paintShimmer draws nothing.
Shimmer::Shimmer(QWidget *parent, bool) : QWidget(parent), still_(SettingsService::reduceEffects) {
  setAccessibleName(QString());
}

// By now a hide event no longer reaches this class's handler, so the clock's raw pointer has to be
// removed here.
Shimmer::~Shimmer() {
  if (attached_) ShimmerClock::instance().detach(this);
}

void Shimmer::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The flag keeps attach and detach paired even if show events repeat.
  if (!still_ && !attached_) {
    attached_ = true;
    ShimmerClock::instance().attach(this);
  }
}

void Shimmer::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  if (attached_) {
    attached_ = false;
    ShimmerClock::instance().detach(this);
  }
}

void Shimmer::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  childImage_ = QImage();
}

void Shimmer::paintHighlight(QPainter &painter, const QRectF &box, qreal t) {
  painter.fillRect(box, highlightBrush(box, t));
}

void Shimmer::paintShimmer(QPainter &painter, qreal t, const QRegion &) {
  // A still shimmer leaves its child visible, and the child paints itself.
  if (!child_ || still_) return;
  const qreal dpr = devicePixelRatioF();
  // The size is compared in device pixels: 200 x 100 at a ratio of 1.5 needs a 300 x 150 picture.
  // A resize or a new ratio therefore causes a fresh one.
  if (childImage_.isNull() || childImage_.size() != (QSizeF(size()) * dpr).toSize()) {
    childImage_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    childImage_.setDevicePixelRatio(dpr);
    childImage_.fill(Qt::transparent);
    // Drawing children without the window background leaves the gaps transparent, which the
    // masking below depends on.
    child_->render(&childImage_, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  // Each frame works on a copy; otherwise highlights would pile up in the cached picture.
  QImage layer = childImage_.copy();
  layer.setDevicePixelRatio(dpr);
  {
    QPainter p(&layer);
    // SourceAtop keeps the layer's own alpha, so the highlight lands only where the child painted.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    paintHighlight(p, QRectF(QPointF(0, 0), QSizeF(size())), t);
  }
  painter.drawImage(QPointF(0, 0), layer);
}

void Shimmer::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintShimmer(painter, still_ ? 0 : ShimmerClock::instance().value(), event->region());
}

// ---------------------------------------------------------------- SkeletonBox

SkeletonBox::SkeletonBox(qreal width, qreal height, qreal radius, QWidget *parent)
    : Shimmer(parent, true), width_(width), height_(height), radius_(radius) {
  // Fractional sizes round up so the box fits: 100.5 px gives a 101 px widget, while the box is
  // still painted 100.5 px wide.
  setFixedSize(qCeil(width_), qCeil(height_));
}

QSize SkeletonBox::sizeHint() const { return QSize(qCeil(width_), qCeil(height_)); }

void SkeletonBox::paintShimmer(QPainter &painter, qreal t, const QRegion &) {
  paintBox(painter, QRectF(0, 0, width_, height_), radius_, t, isStill());
}

// A still box is drawn directly. A moving one is drawn into a sprite keyed by size, radius, pixel
// ratio and backing colour, then copied to its place.
void SkeletonBox::paintBox(QPainter &painter, const QRectF &box, qreal radius, qreal t, bool still, QRgb under) {
  if (still) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fillBox(painter, box, radius);
    painter.restore();
    return;
  }
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  auto &all = sprites();
  auto it = std::find_if(all.begin(), all.end(), [&](const Sprite &s) {
    return s.size == box.size() && s.radius == radius && s.dpr == dpr && s.under == under;
  });
  if (it == all.end()) {
    // The list holds at most 16 sprites; the one added earliest goes first, however recently it
    // was used.
    if (all.size() >= 16) all.erase(all.begin());
    all.push_back(Sprite{box.size(), radius, dpr, under, -1, {}});
    it = all.end() - 1;
  }
  // A shelf passes one clock value to all its boxes, so the first poster draws the sprite and the
  // other nine reuse it.
  if (it->t != t) {
    // With a backing colour the sprite needs no alpha channel. Its rounded corners then show that
    // colour, so it must match what lies behind the box.
    QImage image((box.size() * dpr).toSize(), under ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(under ? argb(under) : QColor(Qt::transparent));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF local(QPointF(0, 0), box.size());
    fillBox(p, local, radius);
    // Atop the box: only where the box paints (a filled shape, cheaper than a clip).
    QPainterPath shape;
    shape.addRoundedRect(local, radius, radius);
    p.fillPath(shape, highlightBrush(local, t));
    // The painter must finish before its image is moved into the pixmap.
    p.end();
    it->pixmap = QPixmap::fromImage(std::move(image));
    it->t = t;
  }
  painter.drawPixmap(box.topLeft(), it->pixmap);
}

// ---------------------------------------------------------------- ShelfSkeleton

namespace {
constexpr qreal kShelfInset = 32;
constexpr qreal kTitleGap = 14;
// 12 px more than a poster's height, which leaves that much space below the posters.
constexpr qreal kRowHeight = 240;
constexpr int kShelfPosters = 10;
constexpr qreal kPosterWidth = 152;
constexpr qreal kPosterHeight = 228;
constexpr qreal kPosterGap = 16;
}  // namespace

ShelfSkeleton::ShelfSkeleton(QWidget *parent) : Shimmer(parent, true) {
  // Qt no longer clears the background, so paintShimmer must cover the whole dirty region itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(qCeil(26 + kTitleGap + kRowHeight));
}

QSize ShelfSkeleton::sizeHint() const {
  // 64 px of insets, 1520 px of posters and 144 px of gaps make 1728 px.
  return QSize(qCeil(2 * kShelfInset + kShelfPosters * kPosterWidth + (kShelfPosters - 1) * kPosterGap),
               qCeil(26 + kTitleGap + kRowHeight));
}

// Zero width lets the shelf shrink below its hint and cut posters off at the right.
QSize ShelfSkeleton::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

std::vector<QRectF> ShelfSkeleton::boxes() {
  std::vector<QRectF> out;
  out.emplace_back(kShelfInset, 0, 220, 26);
  const qreal top = 26 + kTitleGap;
  for (int i = 0; i < kShelfPosters; ++i) {
    // Posters start every 168 px: the first at 32, the second at 200, the last at 1544.
    out.emplace_back(kShelfInset + i * (kPosterWidth + kPosterGap), top, kPosterWidth, kPosterHeight);
  }
  return out;
}

// One rectangle around every box: the painter's clip stays a plain rectangle,
// far faster to blit through than the boxes' many-rectangle region.
QRegion ShelfSkeleton::shimmerRegion() const {
  QRect bounds;
  for (const QRectF &box : boxes()) bounds |= box.toAlignedRect();
  return bounds & rect();
}

void ShelfSkeleton::paintShimmer(QPainter &painter, qreal t, const QRegion &dirty) {
  for (const QRect &r : dirty) painter.fillRect(r, argb(palette::background));
  const auto all = boxes();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The boxes come in order of their left edge, so the first one outside ends the work. At a
    // width of 720 the poster at 704 is still drawn, and the one at 872 stops the loop.
    if (all[i].left() >= width()) break;
    SkeletonBox::paintBox(painter, all[i], i == 0 ? 8 : 12, t, isStill(), palette::background);
  }
}

// ---------------------------------------------------------------- HeroSkeleton

HeroSkeleton::HeroSkeleton(QWidget *parent) : Shimmer(parent, true) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
}

QSize HeroSkeleton::sizeHint() const { return QSize(720, kHeight); }
QSize HeroSkeleton::minimumSizeHint() const { return QSize(0, kHeight); }

// The rows start at 180, 244 and 288, and the last one ends at 340 of the 430 px height. The
// second box of that row starts at 32 + 160 + 12 = 204.
std::vector<std::pair<QRectF, qreal>> HeroSkeleton::boxes() {
  const qreal left = 32;
  qreal top = 180;
  std::vector<std::pair<QRectF, qreal>> out;
  out.emplace_back(QRectF(left, top, 420, 48), 10);
  top += 48 + 16;
  out.emplace_back(QRectF(left, top, 260, 18), 6);
  top += 18 + 26;
  out.emplace_back(QRectF(left, top, 160, 52), 12);
  out.emplace_back(QRectF(left + 160 + 12, top, 130, 52), 12);
  return out;
}

// The boxes span 420 x 160 px, so the empty space above and below them is not repainted on each
// frame.
QRegion HeroSkeleton::shimmerRegion() const {
  QRect bounds;
  for (const auto &[box, radius] : boxes()) bounds |= box.toAlignedRect();
  return bounds & rect();
}

void HeroSkeleton::paintShimmer(QPainter &painter, qreal t, const QRegion &dirty) {
  for (const QRect &r : dirty) painter.fillRect(r, argb(palette::background));
  for (const auto &[box, radius] : boxes()) {
    SkeletonBox::paintBox(painter, box, radius, t, isStill(), palette::background);
  }
}

// ---------------------------------------------------------------- SliverPosterPlaceholders

SliverPosterPlaceholders::SliverPosterPlaceholders(QWidget *parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Cells say nothing to assistive technology.
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Counts by cell width alone, without gaps, and stays within 1 to 20: a width of 1050 gives 7
// cells.
int SliverPosterPlaceholders::cellCountFor(qreal width) {
  return std::clamp(static_cast<int>(std::ceil(width / kMaxCell)), 1, 20);
}

// Counts the gap as part of each cell, so it can be lower than the cell count: 1050 / 188 rounds
// up to 6, and the seventh cell starts a second row.
int SliverPosterPlaceholders::columnsFor(qreal width) {
  return std::max(1, static_cast<int>(std::ceil(width / (kMaxCell + kColumnGap))));
}

qreal SliverPosterPlaceholders::innerWidth(qreal width) const {
  return std::max<qreal>(0, width - 2 * PvSpace::pageOf(this));
}

int SliverPosterPlaceholders::cellCount() const { return cellCountFor(innerWidth(width())); }

std::vector<QRectF> SliverPosterPlaceholders::cellsFor(qreal width) const {
  const qreal inner = innerWidth(width);
  const int count = cellCountFor(inner);
  const int columns = columnsFor(inner);
  // Columns share what the gaps leave: at 1050 that is (1050 - 80) / 6, about 161.7 px, which
  // makes a cell about 285 px high.
  const qreal cellWidth = std::max<qreal>(0, (inner - (columns - 1) * kColumnGap) / columns);
  const qreal cellHeight = cellWidth / kAspect;
  const qreal left = PvSpace::pageOf(this);
  std::vector<QRectF> out;
  for (int i = 0; i < count; ++i) {
    const int row = i / columns, column = i % columns;
    out.emplace_back(left + column * (cellWidth + kColumnGap), row * (cellHeight + kRowGap), cellWidth, cellHeight);
  }
  return out;
}

std::vector<QRectF> SliverPosterPlaceholders::cells() const { return cellsFor(width()); }

int SliverPosterPlaceholders::heightForWidth(int width) const {
  const auto all = cellsFor(width);
  // Cells have equal height and run row by row, so the last one is also the lowest.
  return all.empty() ? qCeil(kBottom) : qCeil(all.back().bottom() + kBottom);
}

QSize SliverPosterPlaceholders::sizeHint() const {
  // Before the first layout there is no width, so 720 stands in.
  const int w = width() > 0 ? width() : 720;
  return QSize(w, heightForWidth(w));
}

void SliverPosterPlaceholders::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The height follows from the width alone, so a change of height only must not ask for another
  // layout pass.
  if (event->oldSize().width() != width()) updateGeometry();
}

void SliverPosterPlaceholders::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const QRectF &cell : cells()) {
    // Takes off a 12 px gap, the 12 px bar and 22 px below it; a 285 px cell keeps 249 - 10 = 239
    // px for the artwork.
    const qreal artHeight = std::max<qreal>(0, cell.height() - 12 - 12 - 22);
    paintArtworkPlaceholder(painter, QRectF(cell.left(), cell.top(), cell.width(), artHeight), 12);
    const qreal barWidth = cell.width() * 0.65;
    painter.fillRect(QRectF(cell.left() + (cell.width() - barWidth) / 2, cell.top() + artHeight + 12, barWidth, 12),
                     argb(SkeletonBox::kFill));
  }
}

}  // namespace tavro::ui
