/*
 * Draws the controls that lie over the video: fading layers, buttons, panel rows, pills, the
 * buffering ring and the statistics box. KeptParts watches chosen child widgets; once their
 * animations have ended, it tells the host that one picture can stand in for them and turns their
 * updates off. Later input, layout or state events reach its filter, which turns updates on again
 * and restarts the wait. A look changed by code inside a kept part must therefore go through
 * KeptParts::markChanged. Fades are separate: FadeLayer holds an opacity that buttons look up
 * through their parents while painting.
 */
#include "features/player_ui/player_widgets.h"

#include "ui/focus/desktop_input_mode.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavro::player {

using ui::argb;
namespace palette = ui::palette;

namespace {

// The factor scales the alpha the colour already has: 0x2EFFFFFF at 0.5 drops from 46 to about 23
// of 255. fromRgba is needed because a QColor built from a plain QRgb ignores its alpha.
QColor alpha(QRgb rgba, qreal factor) {
  QColor c = QColor::fromRgba(rgba);
  c.setAlphaF(c.alphaF() * factor);
  return c;
}

}  // namespace

// Relies on ui::Icon values being the code points themselves, as the cast passes the number on
// unchanged.
void paintGlyph(QPainter &painter, char32_t glyph, const QRectF &box, qreal px, const QColor &color) {
  ui::paintIcon(painter, static_cast<ui::Icon>(glyph), box, px, color);
}

// Gives each digit the width of the widest of 0 to 9, as drawTabular does, so changing digits do
// not change the width. With a widest digit of 8 px, "1:11" and "0:00" both take 24 px plus the
// colon.
qreal tabularWidth(const QFont &font, const QString &text) {
  const QFontMetricsF metrics(font);
  qreal digit = 0;
  for (QChar c = u'0'; c <= u'9'; c = QChar(c.unicode() + 1)) digit = std::max(digit, metrics.horizontalAdvance(c));
  qreal width = 0;
  for (const QChar c : text) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
  return width;
}

// The origin is the left end of the baseline. The font must already be set on the painter, since
// the digit cells are measured from it.
void drawTabular(QPainter &painter, QPointF origin, const QString &text) {
  const QFontMetricsF metrics(painter.font());
  qreal digit = 0;
  for (QChar c = u'0'; c <= u'9'; c = QChar(c.unicode() + 1)) digit = std::max(digit, metrics.horizontalAdvance(c));
  qreal x = origin.x();
  QString run;
  const auto flush = [&] {
    if (run.isEmpty()) return;
    painter.drawText(QPointF(x, origin.y()), run);
    x += metrics.horizontalAdvance(run);
    run.clear();
  };
  for (const QChar c : text) {
    if (!c.isDigit()) {
      run += c;
      continue;
    }
    // The waiting run goes out first, as flush both draws it and moves x to the start of this
    // digit's cell.
    flush();
    // A "1" that is 5 px wide starts 1.5 px into an 8 px cell, and x still moves on by 8.
    const qreal w = metrics.horizontalAdvance(c);
    painter.drawText(QPointF(x + (digit - w) / 2, origin.y()), QString(c));
    x += digit;
  }
  // Text that ends in a non-digit still has its last run waiting here.
  flush();
}

// FadeLayer ------------------------------------------------------------------

FadeLayer::FadeLayer(QWidget *parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  animation_->setDuration(fadeMs);
  // The opacity is stored before the signal and the repaint, so both work with the new value.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    opacity_ = v.toReal();
    emit opacityChanged();
    update();
  });
}

// The visible flag drives the fade, and present keeps the widget on screen while it fades out.
// With both false the layer hides at once, even if the fade has not finished.
void FadeLayer::setShown(bool visible, bool present) {
  setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
  if (visible != visible_) {
    visible_ = visible;
    animation_->stop();
    // Starting from the current opacity avoids a jump when a fade turns back halfway, say at 0.4.
    animation_->setStartValue(opacity_);
    animation_->setEndValue(visible ? 1.0 : 0.0);
    animation_->start();
  }
  setVisible(present || visible);
}

// The nearest layer counts, beginning with the widget itself. Nested layers are not multiplied,
// and a widget outside any layer paints at full opacity.
qreal layerOpacity(const QWidget *widget) {
  for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
    if (const auto *layer = qobject_cast<const FadeLayer *>(w)) return layer->opacity();
  }
  return 1;
}

// KeptParts ------------------------------------------------------------------

namespace {

// Registered at run time, so it is no compile-time constant and changesKeptLook has to test it in
// the default branch instead of a case.
const QEvent::Type keptLookChangedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Events after which a kept part may look different.
bool changesKeptLook(QEvent::Type type) {
  switch (type) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
    case QEvent::LayoutRequest:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::ContentsRectChange:
    case QEvent::ActivationChange:
    case QEvent::Timer:
      return true;
    default:
      return type == keptLookChangedEvent;
  }
}

}  // namespace

// As a child of the host this object is deleted with it. touch() restarts the single-shot timer,
// which makes settleMs a quiet period counted from the last change.
KeptParts::KeptParts(QWidget *host) : QObject(host), host_(host) {
  settle_.setSingleShot(true);
  settle_.setInterval(settleMs);
  connect(&settle_, &QTimer::timeout, this, &KeptParts::keep);
  // The focus ring shows in keyboard mode only.
  connect(&ui::DesktopInputMode::instance(), &ui::DesktopInputMode::modeChanged, this, &KeptParts::touch);
  host_->installEventFilter(this);
}

// touch() must run before the list is replaced: it walks the old parts to turn their updates on
// again, and a part dropped while kept would otherwise stay frozen.
void KeptParts::setParts(const QList<QWidget *> &parts) {
  touch();
  parts_.clear();
  for (QWidget *part : parts) parts_.append(part);
}

void KeptParts::touch() {
  if (rendering_) {
    // Rendering sends the parts their pending events (layout, polish); the
    // host is painting its picture right now, so it changes after that.
    touchedWhileRendering_ = true;
    return;
  }
  settle_.start();
  if (!kept_) return;
  // Cleared before the parts are handled, so a nested call stops at the test above.
  kept_ = false;
  for (const QPointer<QWidget> &part : parts_) {
    if (part) part->setUpdatesEnabled(true);
  }
  emit keptChanged(false);
}

// A running animation would be frozen in the picture. On the host only its direct child animations
// count, such as the one a FadeLayer owns; inside the parts they count at any depth.
bool KeptParts::settled() const {
  const auto running = [](const QObject *owner, Qt::FindChildOptions options) {
    const QList<QAbstractAnimation *> animations = owner->findChildren<QAbstractAnimation *>(options);
    return std::any_of(animations.begin(), animations.end(),
                       [](const QAbstractAnimation *a) { return a->state() == QAbstractAnimation::Running; });
  };
  if (running(host_, Qt::FindDirectChildrenOnly)) return false;
  return std::none_of(parts_.begin(), parts_.end(), [&](const QPointer<QWidget> &part) {
    return part && running(part, Qt::FindChildrenRecursively);
  });
}

void KeptParts::keep() {
  // A hidden host is not kept; its Show event calls touch() and starts the wait again.
  if (kept_ || !host_->isVisible()) return;
  if (!settled()) {
    // Nothing here reports the end of an animation, so the check repeats every settleMs until none
    // is running.
    settle_.start();
    return;
  }
  // Anything in the parts that changes from now on passes here first.
  for (const QPointer<QWidget> &part : parts_) {
    if (!part) continue;
    part->installEventFilter(this);
    // A child's events do not pass through its parent's filter, so each widget needs its own.
    // Installing the same filter again does not add a second one. A child created later raises
    // ChildAdded, which ends the kept state, and the next round covers it.
    for (QWidget *widget : part->findChildren<QWidget *>()) widget->installEventFilter(this);
  }
  kept_ = true;
  // The host paints its picture while the parts still draw their children.
  emit keptChanged(true);
  // Turning updates off also stops the children, so the parts stay still until touch() turns them
  // on.
  for (const QPointer<QWidget> &part : parts_) {
    if (part) part->setUpdatesEnabled(false);
  }
}

// Draws the parts into a picture that covers area, given in host coordinates: with area starting
// at (0, 480), a part at (30, 500) lands at (30, 20). Parts that are hidden or outside area are
// skipped. The flags leave out the window background, so the picture stays transparent where the
// parts draw nothing.
void KeptParts::render(QPainter &painter, const QRect &area) const {
  // An empty picture (a layer not laid out yet) has no painter to render with.
  if (!painter.isActive()) return;
  rendering_ = true;
  for (const QPointer<QWidget> &part : parts_) {
    if (!part || !part->isVisibleTo(host_)) continue;
    const QRect geometry(part->mapTo(host_, QPoint(0, 0)), part->size());
    if (!geometry.intersects(area)) continue;
    part->render(&painter, geometry.topLeft() - area.topLeft(), QRegion(), QWidget::DrawChildren);
  }
  rendering_ = false;
  if (std::exchange(touchedWhileRendering_, false)) {
    // Queued so that it runs after the host has finished its picture; a direct call would emit
    // keptChanged(false) in the middle of painting. The cast is needed because render() is const.
    QMetaObject::invokeMethod(const_cast<KeptParts *>(this), &KeptParts::touch, Qt::QueuedConnection);
  }
}

// update() has no effect while updates are off, so a kept widget also gets a private event. It
// passes the filter, whose touch() turns the updates on again before this returns.
void KeptParts::markChanged(QWidget *widget) {
  widget->update();
  if (widget->updatesEnabled()) return;
  QEvent changed(keptLookChangedEvent);
  QCoreApplication::sendEvent(widget, &changed);
}

bool KeptParts::eventFilter(QObject *watched, QEvent *event) {
  if (watched == host_) {
    if (event->type() == QEvent::Show) touch();
  } else if (changesKeptLook(event->type())) {
    // A hidden widget shows nothing until it shows.
    const auto *widget = qobject_cast<const QWidget *>(watched);
    // A widget is already invisible when its Hide event arrives, so the visibility test alone
    // would miss it and leave the widget in the picture.
    if (event->type() == QEvent::Hide || widget == nullptr || widget->isVisible()) touch();
  }
  return QObject::eventFilter(watched, event);
}

void drawKeptPicture(QPainter &painter, const QPoint &at, const QImage &picture, const QRect &dirty) {
  // Under 96 rows the engine keeps a draw on its own thread.
  constexpr int kBandRows = 64;
  const qreal dpr = picture.devicePixelRatio();
  const QRect area = dirty & QRect(at, (QSizeF(picture.size()) / dpr).toSize());
  for (int y = area.top(); y <= area.bottom(); y += kBandRows) {
    // QRect::bottom() is the last row and not one past it, hence the + 1: 150 rows give bands of
    // 64, 64 and 22. An empty area has its bottom above its top, so the loop draws nothing.
    const QRect band(area.left(), y, area.width(), std::min(kBandRows, area.bottom() + 1 - y));
    // The source rectangle is in the picture's own pixels: at a ratio of 2, a band 64 rows down
    // reads from row 128 and is 128 rows high if full.
    painter.drawImage(band, picture, QRectF(QPointF(band.topLeft() - at) * dpr, QSizeF(band.size()) * dpr));
  }
}

// OsdButton ------------------------------------------------------------------

OsdButton::OsdButton(char32_t glyph, const QString &tooltip, QWidget *parent) : TvControl(parent), glyph_(glyph) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setFont(roleFont(ui::TextRole::LabelLarge));
}

void OsdButton::setGlyph(char32_t glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  // The button may lie in a kept part, where a plain update() would do nothing.
  KeptParts::markChanged(this);
}

void OsdButton::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  // A tooltip, when there is one, stays the accessible name.
  if (toolTip().isEmpty()) setAccessibleName(text);
  updateGeometry();
  KeptParts::markChanged(this);
}

void OsdButton::setDiameter(int px) {
  diameter_ = px;
  updateGeometry();
}

void OsdButton::setBacked(bool backed) {
  backed_ = backed;
  KeptParts::markChanged(this);
}

// Without text the hint is a square, which the half-height radius in paintLook turns into a
// circle. Text adds its own width plus 12 px on each side, at the same height.
QSize OsdButton::sizeHint() const {
  if (!text_.isEmpty()) return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text_) + 24), diameter_);
  return QSize(diameter_, diameter_);
}

// Only notes the time and passes the event on; paintEvent uses it to choose between direct and
// cached drawing.
bool OsdButton::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      lastInput_.start();
      break;
    default:
      break;
  }
  return TvControl::event(event);
}

void OsdButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setOpacity(layerOpacity(this));
  // paintLook also draws the ripple, whose progress the Look key does not hold, so a cached
  // picture could show a wrong stage of it. For 800 ms after the last press, release or key event
  // the button is painted directly.
  if (lastInput_.isValid() && lastInput_.elapsed() < 800) {
    paintLook(painter);
    return;
  }
  // State that paintLook reads belongs in this key, or a change could leave an old picture in use.
  // The layer opacity stays out because it is set on the outer painter.
  const Look look{glyph_,           text_,       backed_,    hoverLevel(), focusLevel(), pressLevel(),
                  showsFocusRing(), isEnabled(), isPressed()};
  cache_.draw(this, painter, look, [this](QPainter &p) { paintLook(p); });
}

void OsdButton::paintLook(QPainter &painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const qreal radius = box.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  if (backed_) painter.fillPath(shape, QColor(0, 0, 0, 90));
  // The stronger of hover and focus counts, not their sum. A hover level of 1 alone gives 0.6, and
  // focus counts only while its ring shows.
  const qreal lit = std::max(hoverLevel() * 0.6, showsFocusRing() ? focusLevel() : 0.0);
  if (lit > 0) painter.fillPath(shape, alpha(0x2EFFFFFF, lit));
  paintRipple(painter, shape, QColor::fromRgba(0x33FFFFFF));
  const QColor ink = isEnabled() ? argb(palette::textPrimary) : argb(palette::textTertiary);
  // Text replaces the glyph, whose size follows the height: 24 px in a button 40 px high.
  if (text_.isEmpty()) {
    paintGlyph(painter, glyph_, box, std::round(box.height() * 0.6), ink);
  } else {
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text_);
  }
  if (showsFocusRing()) {
    paintRing(painter, box, radius, ui::TavroTheme::outlinedRing.width,
              alpha(ui::TavroTheme::outlinedRing.color, focusLevel()));
  }
}

// PanelRowWidget -------------------------------------------------------------

PanelRowWidget::PanelRowWidget(const QString &label, bool selected, bool muted, QWidget *parent)
    : TvControl(parent), label_(label), selected_(selected), muted_(muted) {
  setAccessibleName(label);
  // An unselected row has no toggle state at all, rather than one that is off.
  setToggled(selected ? std::optional<bool>(true) : std::nullopt);
  setFont(roleFont(ui::TextRole::BodyLarge));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Keeps two results: the elided layout, which depends on text, font and width, and its picture,
// which also depends on ink and pixel ratio. A new colour thus redraws the picture without
// measuring again. The painter's pen must be set beforehand, as its colour is the ink.
void ElidedLine::draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text,
                      const QFont &font) {
  if (text != text_ || font != font_ || box.width() != width_) {
    text_ = text;
    font_ = font;
    width_ = box.width();
    // Without this QStaticText guesses the format and could read markup in a label as formatting.
    line_.setTextFormat(Qt::PlainText);
    line_.setText(QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
    line_.prepare(QTransform(), font);
    // A null picture forces the redraw below even when ink and pixel ratio are unchanged.
    picture_ = QPixmap();
  }
  // Glyphs may reach a little beyond the line's box.
  constexpr int kBleed = 2;
  const QColor ink = painter.pen().color();
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QSizeF size = line_.size();
  if (picture_.isNull() || ink != ink_ || dpr != dpr_) {
    ink_ = ink;
    dpr_ = dpr;
    const QSize logical(qCeil(size.width()) + 2 * kBleed, qCeil(size.height()) + 2 * kBleed);
    picture_ = QPixmap(logical * dpr);
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    p.setRenderHints(painter.renderHints());
    p.setPen(ink);
    p.setFont(font);
    p.drawStaticText(QPointF(kBleed, kBleed), line_);
  }
  qreal x = box.left();
  if (alignment & Qt::AlignRight) x = box.right() - size.width();
  if (alignment & Qt::AlignHCenter) x = box.left() + (box.width() - size.width()) / 2;
  // On whole pixels: a picture between pixels would be resampled.
  const QPoint origin(qRound(x), qRound(box.top() + (box.height() - size.height()) / 2));
  // Moved back by the margin, so that the text and not the picture's edge lies at the origin.
  painter.drawPixmap(origin - QPoint(kBleed, kBleed), picture_);
}

QSize PanelRowWidget::sizeHint() const { return QSize(200, 44); }

void PanelRowWidget::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // 4 px between rows.
  const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
  const qreal radius = 10;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  // Focus lights the row whenever it has it, while OsdButton asks showsFocusRing() first.
  const qreal lit = std::max(hoverLevel(), hasFocus() ? focusLevel() : 0.0);
  if (lit > 0) painter.fillPath(shape, alpha(0x1FFFFFFF, lit));
  paintRipple(painter, shape, QColor::fromRgba(0x24F2C14E));
  if (hasFocus()) paintRing(painter, box, radius, 2, alpha(palette::accent, focusLevel()));

  const QColor ink = selected_ ? argb(palette::accent) : muted_ ? argb(palette::textSecondary) : argb(palette::textPrimary);
  // A selected row gives up 40 px on the right. The 20 px check mark starts 34 px from the edge,
  // which leaves 6 px after the text and 14 px beyond the mark.
  QRectF textBox = box.adjusted(14, 0, selected_ ? -40 : -14, 0);
  painter.setFont(font());
  painter.setPen(ink);
  line_.draw(painter, textBox, Qt::AlignLeft, label_, font());
  if (selected_) {
    paintGlyph(painter, glyph::check, QRectF(box.right() - 34, box.center().y() - 10, 20, 20), 20, ink);
  }
}

void PanelRowWidget::focusInEvent(QFocusEvent *event) {
  TvControl::focusInEvent(event);
  // Keeps the focused row in sight when focus moves through a list longer than its panel.
  ui::scrollIntoView(this, 0.5, 140, QEasingCurve::OutCubic);
}

// PanelSection ---------------------------------------------------------------

PanelSection::PanelSection(const QString &label, QWidget *parent) : QWidget(parent), label_(label) {
  QFont f = roleFont(ui::TextRole::LabelSmall);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  setFont(f);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PanelSection::sizeHint() const { return QSize(200, 30); }

void PanelSection::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(argb(palette::textTertiary));
  // The 8 px top inset centres the text in the lower 22 of the 30 px. Upper case is applied only
  // for drawing, and label_ keeps the given text.
  painter.drawText(rect().adjusted(14, 8, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, label_.toUpper());
}

// BufferingIndicator ---------------------------------------------------------

BufferingIndicator::BufferingIndicator(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(roleFont(ui::TextRole::BodyMedium));
}

// No line and an empty line count as the same, and both leave just the ring.
void BufferingIndicator::setSwarmLine(const std::optional<QString> &line) {
  const QString text = line.value_or(QString());
  if (text == line_) return;
  line_ = text;
  updateGeometry();
  update();
}

// timer_ is 0 while stopped, so repeated calls neither start a second timer nor kill one twice.
void BufferingIndicator::setSpinning(bool spinning) {
  if (spinning && timer_ == 0) {
    timer_ = startTimer(16);
  } else if (!spinning && timer_ != 0) {
    killTimer(timer_);
    timer_ = 0;
  }
}

// With a line the height is 54 for the ring, 14 for the gap and 32 for the pill, 100 in all.
// paintEvent repeats these figures, so they must change together.
QSize BufferingIndicator::sizeHint() const {
  const int lineWidth = line_.isEmpty() ? 0 : qCeil(QFontMetricsF(font()).horizontalAdvance(line_) + 32);
  return QSize(std::max(54, lineWidth), line_.isEmpty() ? 54 : 54 + 14 + 32);
}

void BufferingIndicator::timerEvent(QTimerEvent *event) {
  if (event->timerId() != timer_) return QWidget::timerEvent(event);
  // Six degrees per 16 ms tick make a full turn in 60 ticks, a little under a second. Only the
  // ring's square is repainted, as the pill does not move.
  angle_ = (angle_ + 6) % 360;
  update(QRect((width() - 54) / 2, 0, 54, 54));
}

void BufferingIndicator::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 48 px circle sits 3 px inside its 54 px square, because half of the 4 px pen falls outside
  // the circle.
  const QRectF ring((width() - 54) / 2.0 + 3, 3, 48, 48);
  painter.setPen(QPen(argb(palette::accent), 4, Qt::SolidLine, Qt::RoundCap));
  // Qt measures arcs counterclockwise in sixteenths of a degree, so the negative start makes a
  // growing angle turn clockwise. The span of 270 degrees leaves a quarter open.
  painter.drawArc(ring, -angle_ * 16, 270 * 16);
  if (line_.isEmpty()) return;
  const QRectF pill(0, 54 + 14, width(), 32);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 170));
  painter.drawRoundedRect(pill, 16, 16);
  painter.setPen(argb(palette::textPrimary));
  painter.setFont(font());
  painter.drawText(pill, Qt::AlignCenter, line_);
}

// Pill -----------------------------------------------------------------------

Pill::Pill(Kind kind, QWidget *parent) : QWidget(parent), kind_(kind) {
  setFont(roleFont(kind == Kind::Resume ? ui::TextRole::LabelLarge : ui::TextRole::BodyLarge));
  // A message lets clicks through to whatever lies beneath it.
  if (kind == Kind::Message) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  } else {
    setCursor(Qt::PointingHandCursor);
  }
}

void Pill::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize Pill::sizeHint() const {
  return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text_) + 40), kind_ == Kind::Resume ? 40 : 44);
}

void Pill::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kind_ == Kind::Resume ? argb(palette::accent) : QColor(0, 0, 0, 190));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.setPen(kind_ == Kind::Resume ? argb(palette::onAccent) : QColor(Qt::white));
  painter.setFont(font());
  painter.drawText(box, Qt::AlignCenter, text_);
}

void Pill::mouseReleaseEvent(QMouseEvent *event) {
  // The release must fall inside the pill, so dragging off before letting go cancels the click.
  // Kinds other than Resume do not emit clicked().
  if (kind_ == Kind::Resume && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

// StatsBox -------------------------------------------------------------------

StatsBox::StatsBox(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f = roleFont(ui::TextRole::BodySmall);
  ui::setPixelSizeF(f, 12.5);
  setFont(f);
}

void StatsBox::setRows(const QList<QPair<QString, QString>> &rows) {
  QStringList lines;
  for (const auto &[name, value] : rows) lines << name + QStringLiteral("  ") + value;
  if (lines == lines_) return;
  lines_ = lines;
  updateGeometry();
  // adjustSize() takes the new size from sizeHint(), which measures lines_, so the lines must be
  // stored first.
  adjustSize();
  update();
}

// An empty box keeps the height of one line. The extra 28 and 20 px are the margins used in
// paintEvent, 14 at each side and 10 above and below: three lines spaced 16 px apart give a height
// of 68.
QSize StatsBox::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal width = 0;
  for (const QString &line : lines_) width = std::max(width, tabularWidth(font(), line));
  return QSize(qCeil(width + 28), qCeil(std::max<qsizetype>(1, lines_.size()) * metrics.lineSpacing() + 20));
}

void StatsBox::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(argb(palette::hairline), 1));
  painter.setBrush(QColor(0, 0, 0, 160));
  // The half-pixel inset puts the 1 px outline on pixel centres and keeps it inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.setPen(Qt::white);
  painter.setFont(font());
  const QFontMetricsF metrics(font());
  // Text is placed by its baseline, so the first line lies one ascent below the 10 px margin.
  qreal y = 10 + metrics.ascent();
  for (const QString &line : lines_) {
    drawTabular(painter, QPointF(14, y), line);
    y += metrics.lineSpacing();
  }
}

}  // namespace tavro::player
