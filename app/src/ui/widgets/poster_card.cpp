/*
 * Draws a poster card with its title, badge, watch mark and progress, and turns mouse, long press
 * and keys into a tap or a menu. Hover and keyboard highlight both lead to one active state, whose
 * scale and glow animations drive the painting. The widget is larger than its layout slot, so
 * geometry and hit tests go by the slot. While a card with a menu has the focus it filters the
 * application's key events, to tell a short select press from a held one. A wrapper widget
 * rebuilds its card when the library's watch summary changes, and a coroutine runs the options
 * menu and carries out the choice.
 */
#include "ui/widgets/poster_card.h"

#include "async/guard.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "services/settings_service.h"
#include "services/services.h"
#include "trace/trace.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/route_scope.h"
#include "ui/overlay/options_sheet.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/shadow_cache.h"
#include "ui/theme/theme.h"
#include "ui/widgets/queued_artwork.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavro::ui {
namespace {

constexpr QRgb kGold = 0xFFF2C14E;
constexpr qreal kRadius = 12;
constexpr int kGap = 9;
// The glow colour is kGold at alpha 0x59, about 35 percent. paintEvent() cross-fades this shadow
// with kDrop by the glow level.
const ShadowSpec kGlow{kRadius, 24, 0x59F2C14E, QPointF(0, 4)};
const ShadowSpec kDrop{kRadius, 18, 0x66000000, QPointF(0, 8)};

// Null means the system scheduler. Swap it only while no hold is pending: cancelHold() passes its
// timer id to whichever scheduler is current, not to the one that issued it.
Scheduler *holdScheduler = nullptr;
Scheduler &holdClock() { return holdScheduler ? *holdScheduler : systemScheduler(); }

// Key_Return is the main key and Key_Enter the one on the keypad. Other keys, space among them,
// are not part of the hold logic and take the usual path.
bool isSelectKey(int key) {
  return key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter;
}

QString quoted(const QString &title) { return QLatin1Char('"') + title + QLatin1Char('"'); }

// The light diagonal sheen over a grown card at full glow.
void paintSheen(QPainter &painter, const QRectF &box, qreal radius, int alpha) {
  QLinearGradient sheen(box.topLeft(), box.bottomRight());
  // The sheen is strongest in the top-left corner and gone at 45 percent of the diagonal; the rest
  // of the box stays untouched.
  sheen.setColorAt(0, QColor(255, 255, 255, alpha));
  sheen.setColorAt(0.45, QColor(255, 255, 255, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sheen);
  painter.drawRoundedRect(box, radius, radius);
}

// A gradient over an antialiased rounded box costs more than the rest of the
// card together, and every grown card of a size looks the same: drawn once
// into a pixmap per size and sub-pixel offset, the glow fades it by opacity.
void paintCachedSheen(QPainter &painter, const QRectF &box, qreal radius, qreal glow) {
  const QTransform &transform = painter.transform();
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  // A pixmap made for one pixel grid fits only a shifted painter. Under scaling or rotation the
  // sheen is drawn directly, with the glow worked into its alpha: glow 0.5 gives 14 of 28.
  if (transform.type() > QTransform::TxTranslate) {
    paintSheen(painter, box, radius, int(28 * glow));
    return;
  }
  // All that changes the pixels is in the key. The glow is left out because it is applied as
  // opacity, so one pixmap serves a whole fade at a given size.
  struct Key {
    QSizeF size;
    qreal radius;
    qreal dpr;
    QPointF fraction;
    bool operator==(const Key &) const = default;
  };
  struct Entry {
    Key key;
    QPixmap pixmap;
  };
  static std::vector<Entry> entries;
  // Splits the device position into a whole pixel and a remainder. With ratio 1.5, a box at x 10.5
  // and a translation of 100, the position is 165.75: the pixmap is drawn at pixel 165 and holds
  // the 0.75 in its content.
  const QPointF at = (box.topLeft() + QPointF(transform.dx(), transform.dy())) * dpr;
  const QPointF whole(std::floor(at.x()), std::floor(at.y()));
  const Key key{box.size(), radius, dpr, at - whole};
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.key == key; });
  if (found == entries.end()) {
    // Drops the entry added first, not the one unused longest; this bounds the cache at 16
    // pixmaps.
    if (entries.size() >= 16) entries.erase(entries.begin());
    // The two extra pixels hold the sub-pixel shift and the soft edge: a box 100.4 pixels wide
    // shifted by 0.75 ends at 101.15, inside the 103 allotted.
    QImage image(QSize(static_cast<int>(std::ceil(box.width() * dpr)) + 2, static_cast<int>(std::ceil(box.height() * dpr)) + 2),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(key.fraction);
      p.scale(dpr, dpr);
      paintSheen(p, QRectF(QPointF(), box.size()), radius, 28);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);
    entries.push_back({key, std::move(pixmap)});
    // The insertion may have moved the vector's storage, so the iterator is taken anew.
    found = entries.end() - 1;
  }
  const qreal opacity = painter.opacity();
  painter.setOpacity(opacity * glow);
  // The painter adds its translation again when drawing, so it is subtracted here. In the example
  // above, 165 / 1.5 - 100 gives x 10, which lands on device pixel 165.
  painter.drawPixmap(whole / dpr - QPointF(transform.dx(), transform.dy()), found->pixmap);
  painter.setOpacity(opacity);
}

// Fills a plain rectangle; the caller sets the clip that rounds the corners.
void paintPosterFallback(QPainter &painter, const QRectF &box) {
  painter.fillRect(box, QColor::fromRgba(0xFF12161F));
  paintIcon(painter, Icon::Movie, QRectF(box.center() - QPointF(17, 17), QSizeF(34, 34)), 34,
            QColor::fromRgba(0xFF7A8494));
}

}  // namespace

// The 28 px close button in the top-right corner, for the mouse only.
class RemoveButton : public TvControl {
 public:
  explicit RemoveButton(QWidget *parent) : TvControl(parent) {
    setFixedSize(28, 28);
    // A click on the button must not take the keyboard focus from the card, and focus traversal
    // passes it by.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The alpha runs from 0xCC at rest to 0xFF at full hover: 204 + 51 = 255.
    p.setBrush(QColor(6, 7, 11, 0xCC + int(0x33 * hoverLevel())));
    p.drawEllipse(QRectF(rect()));
    paintIcon(p, Icon::Close, QRectF(rect()).adjusted(6, 6, -6, -6), 16, Qt::white);
  }
};

void PosterCard::setHoldScheduler(Scheduler *scheduler) { holdScheduler = scheduler; }

PosterCard::PosterCard(PosterCardConfig config, QWidget *parent)
    : TvControl(parent), config_(std::move(config)), scale_(new QVariantAnimation(this)), glow_(new QVariantAnimation(this)) {
  const TavroTheme &theme = TavroTheme::current();
  title_ = StyledText(config_.title, theme.text(TextRole::TitleMedium), 1);
  if (config_.subtitle) subtitle_ = StyledText(*config_.subtitle, theme.text(TextRole::BodySmall), 1);
  // The poster height follows from the width: 150 at an aspect ratio of 2/3 gives 225. The slot
  // adds the gap and one line per text, and the margin becomes 9 + 28 = 37.
  const qreal posterHeight = config_.width / config_.aspectRatio;
  qreal height = posterHeight + kGap + title_.linePitch();
  if (config_.subtitle) height += 2 + subtitle_.linePitch();
  slot_ = QSize(qCeil(config_.width), qCeil(height));
  naturalHeight_ = slot_.height();
  // The scaled poster and the glow reach beyond the slot.
  margin_ = qCeil(0.04 * posterHeight) + 28;
  // The widget exceeds the slot by the margin on all four sides, so neighbouring cards overlap.
  // Mouse handling must therefore test slotRect() and not the widget's own rectangle.
  setFixedSize(slot_ + QSize(2 * margin_, 2 * margin_));
  // Focus traversal measures the slot.
  setContentsMargins(margin_, margin_, margin_, margin_);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);

  if (config_.poster && !config_.poster->isEmpty()) {
    ArtworkOptions options;
    options.fadeInDuration = std::chrono::milliseconds(140);
    // Asks for 10 percent more device pixels than the resting width, to leave detail for the grown
    // poster: 150 at ratio 2 gives 330. The ratio is read once, here.
    options.memCacheWidth = qRound(devicePixelRatioF() * config_.width * 1.1);
    options.cornerRadius = kRadius;
    artwork_ = new QueuedArtwork(*config_.poster, ArtworkFit::Cover, std::move(options), this);
    // The card draws the artwork itself through paintInto(), so that the image follows the
    // animated box and lies beneath the marks.
    artwork_->setEmbedded(true);
    artwork_->setGeometry(posterRect().toRect());
  }
  if (config_.onRemove) {
    remove_ = new RemoveButton(this);
    // QRect::right() is the last pixel inside, hence the + 1. A slot whose last column is 186 puts
    // the button at 187 - 6 - 28 = 153, six pixels from the edge.
    remove_->move(slotRect().right() + 1 - 6 - 28, margin_ + 6);
    remove_->hide();
    connect(remove_, &TvControl::activated, this, [this] {
      if (config_.onRemove) config_.onRemove();
    });
  }
  scale_->setDuration(220);
  // OutBack runs past its target before settling, which suits the scale. The glow keeps the
  // default linear easing, because it is used as opacity and alpha and must stay within 0 to 1.
  scale_->setEasingCurve(QEasingCurve::OutBack);
  scale_->setStartValue(1.0);
  scale_->setEndValue(1.0);
  connect(scale_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  glow_->setDuration(140);
  glow_->setStartValue(0.0);
  glow_->setEndValue(0.0);
  connect(glow_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(this, &TvControl::activated, this, &PosterCard::onActivated);
  longPress_.setSingleShot(true);
  // The flag tells mouseReleaseEvent() that the menu has already been opened, so the release that
  // follows is not taken for a tap.
  connect(&longPress_, &QTimer::timeout, this, [this] {
    longPressFired_ = true;
    if (config_.onMenu) config_.onMenu(pressGlobal_);
  });
  if (config_.autofocus) {
    // The card is not yet visible while it is being constructed, so the focus waits for the next
    // turn. With the card as context, the call is dropped if the card is destroyed first.
    QTimer::singleShot(0, this, [this] {
      // A card rebuilt on a covered page (a library change under a pushed page)
      // must not pull the focus away from the page on top.
      if (isVisible() && isOnCurrentRoute(this)) setFocus(Qt::OtherFocusReason);
    });
  }
}

PosterCard::~PosterCard() {
  if (selectHandlerOn_) qApp->removeEventFilter(this);
  // A pending hold captures this card, so it has to be cancelled before the card goes.
  cancelHold();
}

// Callers give the corner of the slot, not of the widget: with a margin of 37, a slot at (100, 50)
// puts the widget at (63, 13).
void PosterCard::placeInSlot(const QPoint &slotTopLeft) { move(slotTopLeft - QPoint(margin_, margin_)); }

// Shrinks the slot to the height given, rounded down, but not beyond its natural height; a larger
// value later restores it. The texts keep their size and posterRect() gives up the difference.
void PosterCard::fitHeight(qreal height) {
  const int fitted = std::min(naturalHeight_, std::max(0, qFloor(height)));
  if (fitted == slot_.height()) return;
  slot_.setHeight(fitted);
  setFixedSize(slot_ + QSize(2 * margin_, 2 * margin_));
  if (artwork_) artwork_->setGeometry(posterRect().toRect());
  update();
}

// The poster at rest, before scaling. The texts come first: a 225 high poster with 29 of gap and
// text in a slot of 240 is cut to 211, and a slot smaller than the texts leaves it at 0.
QRectF PosterCard::posterRect() const {
  const QRect slot = slotRect();
  const qreal textHeight = kGap + title_.linePitch() + (config_.subtitle ? 2 + subtitle_.linePitch() : 0);
  const qreal height = std::min(config_.width / config_.aspectRatio, slot.height() - textHeight);
  return QRectF(slot.left(), slot.top(), config_.width, std::max<qreal>(0, height));
}

QPoint PosterCard::centreGlobal() const { return mapToGlobal(slotRect().center()); }

QString PosterCard::accessibleLabel() const {
  QStringList parts{config_.title};
  if (config_.subtitle) parts << *config_.subtitle;
  // Until the card is placed in a window no catalogue is found and the label goes without the
  // watched text; refreshTexts() sets it again on placement.
  if (config_.watched && LocalizationScope::find(this)) parts << AppLocalizations::of(this).watchedBadge();
  return parts.join(QStringLiteral(", "));
}

bool PosterCard::removeButtonShown() const { return remove_ && remove_->isVisible(); }

// Not a number, infinity, zero and negative values show no bar, and neither does a watched card.
// Values above 1 pass and are clamped when painted.
bool PosterCard::showsProgress() const {
  return !config_.watched && config_.progress && std::isfinite(*config_.progress) && *config_.progress > 0;
}

// ---------------------------------------------------------------- states

void PosterCard::setHovered(bool hovered) {
  // Mouse moves call this continually; without the early return each would restart the animations.
  if (hovered == hovered_) return;
  hovered_ = hovered;
  if (remove_) remove_->setVisible(hovered);
  updateActive();
}

void PosterCard::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  // Only the highlight scrolls. Hovering must not, or the card would move away from under the
  // pointer.
  if (highlighted) scrollIntoView(this, 0.5, 220, QEasingCurve::OutCubic);
  updateActive();
}

// Hover and highlight both end here. An active card is raised because its grown poster and glow
// reach over its siblings.
void PosterCard::updateActive() {
  const bool active = isActive();
  if (active) raise();
  const bool still = SettingsService::reduceEffects;
  for (auto *animation : {scale_, glow_}) {
    const qreal target = animation == scale_ ? (active ? kActiveScale : 1.0) : (active ? 1.0 : 0.0);
    // Starting from the present value lets a reversal go on smoothly: a card left at scale 1.02
    // shrinks from 1.02 instead of jumping.
    const qreal from = animation->currentValue().isValid() ? animation->currentValue().toReal()
                                                           : animation->startValue().toReal();
    animation->stop();
    // With reduced effects the start equals the target, so the new look shows at once.
    animation->setStartValue(still ? target : from);
    animation->setEndValue(target);
    animation->start();
  }
  update();
}

void PosterCard::refreshTexts() {
  // The catalogue is found through the window, so only once the card is placed.
  setAccessibleName(accessibleLabel());
  if (remove_ && LocalizationScope::find(this)) remove_->setToolTip(AppLocalizations::of(this).removeFromCw());
}

bool PosterCard::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::Leave:
      setHovered(false);
      break;
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::LanguageChange:
      refreshTexts();
      break;
    default:
      break;
  }
  return TvControl::event(event);
}

void PosterCard::mouseMoveEvent(QMouseEvent *event) {
  // Over the margin the pointer is still inside the widget but not on the card, so the hover ends
  // there.
  setHovered(slotRect().contains(event->position().toPoint()));
  // A pointer that wanders is no long press. The distance is the sum of both axes: 6 across and 5
  // down count as 11.
  if (longPress_.isActive() && (event->globalPosition().toPoint() - pressGlobal_).manhattanLength() >
                                   QApplication::startDragDistance()) {
    longPress_.stop();
  }
  TvControl::mouseMoveEvent(event);
}

void PosterCard::mousePressEvent(QMouseEvent *event) {
  // An ignored press goes on to the parent, so the transparent margin does not act as part of the
  // card.
  if (!slotRect().contains(event->position().toPoint())) {
    event->ignore();
    return;
  }
  longPressFired_ = false;
  pressGlobal_ = event->globalPosition().toPoint();
  if (config_.onMenu) longPress_.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  TvControl::mousePressEvent(event);
}

void PosterCard::mouseReleaseEvent(QMouseEvent *event) {
  longPress_.stop();
  if (event->button() == Qt::RightButton) {
    if (config_.onMenu && slotRect().contains(event->position().toPoint())) {
      config_.onMenu(event->globalPosition().toPoint());
    }
    event->accept();
    return;
  }
  if (longPressFired_) {
    // The long press opened the menu; this release is not a tap.
    longPressFired_ = false;
    event->accept();
    return;
  }
  // The flag is up only while the base class handles the release, so that onActivated() can log a
  // tap apart from an activation by key.
  pointerActivation_ = true;
  TvControl::mouseReleaseEvent(event);
  pointerActivation_ = false;
}

void PosterCard::onActivated() {
  Trace::log(QStringLiteral("card"), (pointerActivation_ ? QStringLiteral("tap ") : QStringLiteral("activate ")) +
                                         quoted(config_.title));
  if (config_.onTap) config_.onTap();
}

void PosterCard::keyPressEvent(QKeyEvent *event) {
  if (config_.onMenu && (event->key() == Qt::Key_Menu || event->key() == Qt::Key_M)) {
    // Repeats are swallowed without action, so holding the key down opens the menu once.
    if (!event->isAutoRepeat()) menuAtCenter();
    event->accept();
    return;
  }
  TvControl::keyPressEvent(event);
}

void PosterCard::menuAtCenter() {
  // The hold timer can fire after the card was hidden, and then no menu may open.
  if (config_.onMenu && isVisible()) config_.onMenu(centreGlobal());
}

void PosterCard::focusInEvent(QFocusEvent *event) {
  TvControl::focusInEvent(event);
  // Focus that comes from a mouse click neither highlights the card nor scrolls to it.
  setHighlighted(DesktopInputMode::isKeyboard());
  updateSelectHandler();
}

void PosterCard::focusOutEvent(QFocusEvent *event) {
  TvControl::focusOutEvent(event);
  setHighlighted(false);
  updateSelectHandler();
}

// ---------------------------------------------------------------- press machine

void PosterCard::updateSelectHandler() {
  // The filter is on only for the focused card, and only if there is a menu to open; otherwise the
  // select keys reach the control directly. Turning it off forgets the press under way, so a
  // release after the focus moved does nothing.
  const bool wanted = hasFocus() && bool(config_.onMenu);
  if (wanted == selectHandlerOn_) return;
  selectHandlerOn_ = wanted;
  if (wanted) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
    cancelHold();
    selectHeld_ = false;
    holdFired_ = false;
  }
}

// Zero stands for no timer. The hold callback also sets it to zero, so an id that has fired is not
// cancelled later.
void PosterCard::cancelHold() {
  if (holdTimer_) holdClock().cancel(holdTimer_);
  holdTimer_ = 0;
}

bool PosterCard::eventFilter(QObject *watched, QEvent *event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return TvControl::eventFilter(watched, event);
  // Seen once per event: the application filter also sees the same event on
  // its way through the parents.
  if (watched != QApplication::focusWidget()) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  if (!isSelectKey(key->key())) return false;
  if (type == QEvent::KeyPress) {
    // Repeats do not start a hold, so a key already down when the focus arrives has no effect
    // until it is pressed anew.
    if (!key->isAutoRepeat() && !selectHeld_) {
      selectHeld_ = true;
      holdFired_ = false;
      cancelHold();
      holdTimer_ = holdClock().after(std::chrono::milliseconds(kHoldMs), [this] {
        holdTimer_ = 0;
        if (!selectHandlerOn_ || !selectHeld_) return;
        holdFired_ = true;
        Trace::log(QStringLiteral("card"), QStringLiteral("options ") + quoted(config_.title));
        menuAtCenter();
      });
    }
    // Consuming the press keeps the focused control from acting on the key too; the choice between
    // tap and menu is made here alone.
    return true;
  }
  if (key->isAutoRepeat()) return true;
  // A release counts as a tap only if its press was seen here and the hold has not fired. Enter
  // pressed on another control and released on this card does nothing.
  const bool activate = selectHeld_ && !holdFired_;
  // The state is cleared before activate(), because the tap handler may move the focus or open
  // another page.
  cancelHold();
  selectHeld_ = false;
  holdFired_ = false;
  if (activate) {
    pointerActivation_ = false;
    this->activate();
  }
  return true;
}

// ---------------------------------------------------------------- painting

void PosterCard::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal scale = scale_->currentValue().isValid() ? scale_->currentValue().toReal() : 1.0;
  const qreal glow = glow_->currentValue().isValid() ? glow_->currentValue().toReal() : 0.0;
  const QRectF base = posterRect();
  const QPointF c = base.center();
  // The box grows about its centre: 150 wide at scale 1.04 becomes 156, three more on each side.
  const QRectF box(c.x() - base.width() * scale / 2, c.y() - base.height() * scale / 2, base.width() * scale,
                   base.height() * scale);

  if (glow > 0) {
    p.setOpacity(glow);
    ShadowCache::paint(p, box, kGlow);
  }
  if (glow < 1) {
    p.setOpacity(1 - glow);
    ShadowCache::paint(p, box, kDrop);
  }
  p.setOpacity(1);

  // The fallback shows both for a card without a poster address and when paintInto() returns
  // false.
  if (!artwork_ || !artwork_->paintInto(p, box)) {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius * scale, kRadius * scale);
    p.setClipPath(clip);
    paintPosterFallback(p, box);
    p.restore();
  }
  if (glow > 0) paintCachedSheen(p, box, kRadius * scale, glow);
  if (config_.watched) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x8006070B));
    p.drawRoundedRect(box, kRadius * scale, kRadius * scale);
    const QRectF mark(box.left() + 8, box.top() + 8, 24, 24);
    p.setBrush(QColor::fromRgba(0xCC06070B));
    p.setPen(QPen(QColor::fromRgba(0x8058D68D), 1));
    p.drawEllipse(mark);
    paintIcon(p, Icon::Check, mark, 16, QColor::fromRgba(0xFF58D68D));
  }
  if (config_.badge) {
    const TextStyle &style = TavroTheme::current().text(TextRole::LabelSmall);
    p.setFont(style.font);
    const QFontMetricsF fm(style.font);
    // Six pixels of padding on each side of the text; the pill is anchored at the right, so longer
    // badges grow to the left.
    const qreal w = fm.horizontalAdvance(*config_.badge) + 12;
    const QRectF pill(box.right() - 8 - w, box.top() + 8, w, fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xCC06070B));
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setPen(QColor::fromRgba(0xFFFFD97A));
    p.drawText(pill, Qt::AlignCenter, *config_.badge);
  }
  if (showsProgress()) {
    const qreal value = std::clamp(*config_.progress, 0.0, 1.0);
    const QRectF stripe(box.left(), box.bottom() - 22, box.width(), 22);
    QLinearGradient shade(stripe.topLeft(), stripe.bottomLeft());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(1, QColor::fromRgba(0xB306070B));
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius * scale, kRadius * scale);
    p.setClipPath(clip);
    p.fillRect(stripe, shade);
    p.restore();
    // The track keeps 8 from the sides and 6 from the bottom. A 150 wide poster has a track of
    // 134, and progress 0.25 fills 33.5 of it.
    const QRectF track(stripe.left() + 8, stripe.bottom() - 6 - 3.5, stripe.width() - 16, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x33FFFFFF));
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(QColor::fromRgba(kGold));
    p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * value, track.height())), 2, 2);
  }
  if (glow > 0) {
    QColor border = QColor::fromRgba(kGold);
    border.setAlphaF(glow);
    p.setPen(QPen(border, 2));
    p.setBrush(Qt::NoBrush);
    // A pen of 2 is centred on its path, so the inset of 1 puts the border's outer edge on the
    // poster's edge.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kRadius * scale, kRadius * scale);
  }

  const QColor text = isActive() ? QColor::fromRgba(0xFFEEF1F7) : QColor::fromRgba(0xFF98A2B3);
  title_.setColor(text);
  // Measured from the resting poster, not the scaled box, so the texts stay still while the poster
  // grows.
  const qreal textTop = base.bottom() + kGap;
  title_.paint(p, QPointF(base.left(), textTop), base.width());
  if (config_.subtitle) subtitle_.paint(p, QPointF(base.left(), textTop + title_.linePitch() + 2), base.width());
}

// ---------------------------------------------------------------- watch state

WatchStatePoster::WatchStatePoster(QString id, Builder builder, LibraryService *library, QWidget *parent)
    : QWidget(parent), builder_(std::move(builder)), library_(library ? library : &Services::library()) {
  // The signal can concern other titles as well. Comparing with the summary last shown avoids a
  // rebuild, which would lose the card's hover and animation.
  connect(library_, &LibraryService::changed, this, [this] {
    const std::optional<WatchSummary> summary = library_->summaryOf(id_);
    const bool same = summary.has_value() == shown_.has_value() &&
                      (!summary || (summary->watched == shown_->watched && summary->fraction == shown_->fraction));
    if (!same) rebuild();
  });
  setId(std::move(id));
}

void WatchStatePoster::setId(QString id) {
  if (id == id_ && current_) return;
  id_ = std::move(id);
  // Requested before rebuild(), which makes do with what is known now, perhaps nothing; a summary
  // that comes later is picked up by the handler above.
  library_->ensureSummaries({id_});
  rebuild();
}

void WatchStatePoster::rebuild() {
  // Read before the old card is deleted, so that its replacement can take the focus back. The
  // builder may return null, which leaves the widget empty.
  const bool hadFocus = current_ && current_->hasFocus();
  delete current_;
  shown_ = library_->summaryOf(id_);
  current_ = builder_ ? builder_(shown_) : nullptr;
  if (current_) {
    current_->setParent(this);
    // Changing the parent hides a widget, so it is shown again, and this comes before the focus is
    // given back.
    current_->show();
    setMinimumSize(current_->size());
    if (hadFocus) current_->setFocus(Qt::OtherFocusReason);
  }
}

// ---------------------------------------------------------------- menu

namespace {
// Not owned. It may be null, and then choosing the details in the menu does nothing.
Navigation *currentNavigation = nullptr;
}

Navigation *Navigation::current() { return currentNavigation; }
void Navigation::setCurrent(Navigation *navigation) { currentNavigation = navigation; }

// The texts and extra entries are taken by value because they must last across each co_await; the
// context and library are plain pointers. An error while checking the library only changes the
// label, but one from adding or removing ends up in the returned future.
Future<void> showPosterMenu(QWidget *context, QString id, QString type, QString title, std::optional<QString> poster,
                            std::vector<PosterMenuEntry> extra, LibraryService *library) {
  if (!library) library = &Services::library();
  auto alive = tavro::guardOf(context);
  bool inLibrary = false;
  try {
    inLibrary = co_await alive(library->libraryContains(id, type));
  } catch (const std::exception &) {
    inLibrary = false;  // the add entry is offered
  }
  const AppLocalizations &t = AppLocalizations::of(context);
  std::vector<OptionItem<QString>> items;
  items.push_back({QStringLiteral("library"), inLibrary ? t.removeFromLibrary() : t.addToLibrary(),
                   inLibrary ? Icon::BookmarkRemove : Icon::BookmarkAdd});
  items.push_back({QStringLiteral("details"), t.goToDetails(), Icon::Info});
  for (std::size_t i = 0; i < extra.size(); ++i) {
    // The key carries the index, not the label, so two entries with equal labels remain distinct.
    items.push_back({QStringLiteral("extra:") + QString::number(i), extra[i].label, extra[i].icon});
  }
  const std::optional<QString> chosen = co_await alive(showOptions<QString>(context, items, title));
  if (!chosen) co_return;
  if (*chosen == QLatin1String("library")) {
    // The read above decided the label, so it decides the action too.
    if (inLibrary) {
      co_await library->remove(id, type);
    } else {
      co_await library->add(id, type, title, poster);
    }
  } else if (*chosen == QLatin1String("details")) {
    if (auto *navigation = Navigation::current()) navigation->push(QStringLiteral("/details/%1/%2").arg(type, id));
  } else if (chosen->startsWith(QLatin1String("extra:"))) {
    bool ok = false;
    // Skips the six characters of the prefix: "extra:2" gives 2. The number is checked against the
    // list, and an entry without an action does nothing.
    const int index = chosen->mid(6).toInt(&ok);
    if (ok && index >= 0 && std::size_t(index) < extra.size() && extra[std::size_t(index)].action) {
      extra[std::size_t(index)].action();
    }
  }
}

}  // namespace tavro::ui
