/*
 * Turns hover, focus and press into levels between 0 and 1 that the button and chip painters blend
 * into fills and rings. Input handlers start an animation through animate(), each step stores its
 * level and asks for a repaint, and paintEvent reads the levels back. Keys, a completed left click
 * and the accessibility press action meet in activate(), which emits the signal. The ring also
 * depends on the input mode, so a focused control repaints when that mode changes.
 */
#include "ui/focus/tv_control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/theme/alpha.h"
#include "services/settings_service.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"

#include <cmath>

namespace tavro::ui {

namespace {

// Presents a control to assistive tools as a button with one press action. It becomes checkable
// once toggled() holds a value, whether true or false.
class ControlAccessible : public QAccessibleWidget {
 public:
  explicit ControlAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // The unchecked cast holds because controlFactory creates this interface for a TvControl
    // alone.
    const auto *control = static_cast<const TvControl *>(widget());
    if (control->toggled()) {
      s.checkable = true;
      s.checked = *control->toggled();
    }
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString &name) override {
    if (name == pressAction()) {
      static_cast<TvControl *>(widget())->activate();
    }
  }
};

// Returning null for other objects leaves them to Qt's remaining factories.
QAccessibleInterface *controlFactory(const QString &, QObject *object) {
  if (auto *control = qobject_cast<TvControl *>(object)) {
    return new ControlAccessible(control);
  }
  return nullptr;
}

}  // namespace

TvControl::TvControl(QWidget *parent)
    : QWidget(parent),
      hoverAnimation_(new QVariantAnimation(this)),
      focusAnimation_(new QVariantAnimation(this)),
      pressAnimation_(new QVariantAnimation(this)),
      rippleAnimation_(new QVariantAnimation(this)) {
  // A static local runs its initialiser once per process, so the factory is installed by the first
  // control and not again by later ones.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(controlFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  // Each animation writes through a pointer to its own level member. Start and end values are
  // missing here because animate() sets them on each run.
  for (auto [animation, value] : {std::pair{hoverAnimation_, &hover_}, std::pair{focusAnimation_, &focus_},
                                  std::pair{pressAnimation_, &press_}}) {
    animation->setDuration(stateMs);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, value](const QVariant &v) {
      *value = v.toReal();
      update();
    });
  }
  rippleAnimation_->setDuration(300);
  rippleAnimation_->setStartValue(0.0);
  rippleAnimation_->setEndValue(1.0);
  connect(rippleAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    ripple_ = v.toReal();
    update();
  });
  // Back to 0 so that the next press starts from no circle; paintRipple draws nothing at either
  // end of the range.
  connect(rippleAnimation_, &QVariantAnimation::finished, this, [this] {
    ripple_ = 0;
    update();
  });
  // Gaining or losing the ring through a mode change brings no focus event, so the focused control
  // must be repainted here.
  connect(&DesktopInputMode::instance(), &DesktopInputMode::modeChanged, this, [this] {
    if (hasFocus()) {
      update();
    }
  });
  TvFocusEngine::instance();
}

// The focus level animates in pointer mode too, so painters must ask this before they use it for a
// ring.
bool TvControl::showsFocusRing() const { return hasFocus() && DesktopInputMode::isKeyboard(); }

// No value means the control is not a toggle. Going from true to no value repaints but sends no
// accessibility event.
void TvControl::setToggled(std::optional<bool> toggled) {
  if (toggled == toggled_) {
    return;
  }
  toggled_ = toggled;
  if (toggled) {
    QAccessible::State changed;
    // In a change event a set bit means that this state changed, not that it is now on. It is
    // therefore true when switching off as well; the new value is read through state().
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  update();
}

void TvControl::activate() { emit activated(); }

// Starts from the present level, so a reversal halfway does not jump: leaving at hover 0.6 runs
// from 0.6 to 0. Stopping first also keeps a running animation from overwriting the level set
// directly under reduced effects.
void TvControl::animate(QVariantAnimation *animation, qreal &value, bool on) {
  animation->stop();
  if (SettingsService::reduceEffects) {
    value = on ? 1.0 : 0.0;  // still forms
    update();
    return;
  }
  animation->setStartValue(value);
  animation->setEndValue(on ? 1.0 : 0.0);
  animation->start();
}

bool TvControl::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
      hovered_ = true;
      animate(hoverAnimation_, hover_, true);
      break;
    case QEvent::HoverLeave:
      hovered_ = false;
      animate(hoverAnimation_, hover_, false);
      break;
    default:
      break;
  }
  // The base still has to see every event, since it dispatches keys, mouse and focus to the
  // handlers below.
  return QWidget::event(event);
}

void TvControl::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      // A held key activates once. Its repeats are still accepted, so they do not travel on to a
      // parent.
      if (!event->isAutoRepeat()) {
        activate();
      }
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TvControl::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  animate(pressAnimation_, press_, true);
  rippleCentre_ = event->position();
  // Starting a running animation does nothing, so without the stop a second press within 300 ms
  // would not restart the circle at its new centre.
  rippleAnimation_->stop();
  if (!SettingsService::reduceEffects) {
    rippleAnimation_->start();
  }
  event->accept();
}

void TvControl::mouseReleaseEvent(QMouseEvent *event) {
  // A release counts only after a left press that began on this control.
  if (event->button() != Qt::LeftButton || !pressed_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  pressed_ = false;
  animate(pressAnimation_, press_, false);
  // Releasing outside the control cancels the click. The pressed state is already reset by now, so
  // slots of activated() see the control released.
  if (rect().contains(event->position().toPoint())) {
    activate();
  }
}

void TvControl::focusInEvent(QFocusEvent *event) {
  animate(focusAnimation_, focus_, true);
  QWidget::focusInEvent(event);
}

void TvControl::focusOutEvent(QFocusEvent *event) {
  animate(focusAnimation_, focus_, false);
  QWidget::focusOutEvent(event);
}

void TvControl::paintRing(QPainter &painter, const QRectF &box, qreal radius, qreal width, const QColor &color) {
  if (width <= 0 || color.alpha() == 0) {
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(color, width));
  // A pen is centred on its path, so the path moves in by half the width to keep the stroke inside
  // the box. Width 2 and radius 20 give an inset of 1 and a radius of 19.
  const qreal inset = width / 2;
  painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), qMax<qreal>(0, radius - inset),
                          qMax<qreal>(0, radius - inset));
  painter.restore();
}

void TvControl::paintRipple(QPainter &painter, const QPainterPath &clip, const QColor &color) const {
  if (ripple_ <= 0 || ripple_ >= 1) {
    return;
  }
  // The distance from the press to the farthest corner, so the circle covers the whole control at
  // the end. A press at (30, 10) in a 100 by 40 control gives hypot(70, 30), about 76.
  const qreal reach = std::hypot(qMax(rippleCentre_.x(), width() - rippleCentre_.x()),
                                 qMax(rippleCentre_.y(), height() - rippleCentre_.y()));
  QColor fill = color;
  // The circle fades as it grows: at half its reach it has half the alpha of the given colour.
  fill.setAlphaF(color.alphaF() * (1 - ripple_));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(clip);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(rippleCentre_, reach * ripple_, reach * ripple_);
  painter.restore();
}

TvButton::TvButton(Kind kind, const QString &text, std::optional<Icon> icon, QWidget *parent)
    : TvControl(parent), kind_(kind), text_(text), icon_(icon) {
  // The text names the button for assistive tools even when the Icon kind does not draw it.
  setAccessibleName(text);
  setFont(TavroTheme::current().text(TextRole::LabelLarge).font);
}

void TvButton::setText(const QString &text) {
  text_ = text;
  setAccessibleName(text);
  // The size hint depends on the text, so the layout has to ask for it again.
  updateGeometry();
  update();
}

void TvButton::setIcon(std::optional<Icon> icon) {
  icon_ = icon;
  updateGeometry();
  update();
}

QSize TvButton::sizeHint() const {
  if (kind_ == Kind::Icon) {
    return QSize(40, 40);
  }
  const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text_);
  // 48 is the padding of 24 on both sides, and 26 an 18 px glyph with a gap of 8. Text 60.3 wide
  // with an icon gives 134.3, rounded up to 135. The painter uses the same numbers, so change them
  // together.
  return QSize(qCeil(textWidth + 48 + (icon_ ? 26 : 0)), 40);
}

void TvButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const qreal radius = box.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  const bool filled = kind_ == Kind::Filled;
  const RingStyle ring = filled ? TavroTheme::filledRing : TavroTheme::outlinedRing;
  // Hover counts for half at most, so keyboard focus can outshine it: full hover with focus at 0.3
  // gives 0.5, and with focus at 1 gives 1.
  const qreal lit = qMax(hoverLevel() * 0.5, showsFocusRing() ? focusLevel() : 0.0);
  if (filled) {
    painter.fillPath(shape, argb(palette::accent));
  } else if (kind_ == Kind::Outlined) {
    paintRing(painter, box, radius, 1, argb(palette::hairline));
  }
  if (lit > 0) {
    painter.fillPath(shape, withAlpha(ring.overlay, lit));
  }
  // The OR sets a bit in the overlay's alpha rather than replacing it: an alpha of 0x14 would
  // become 0x34, and none ends below 0x20.
  paintRipple(painter, shape, QColor::fromRgba(ring.overlay | 0x20000000));
  const QColor ink = filled ? argb(palette::onAccent) : argb(kind_ == Kind::Icon ? palette::textPrimary : palette::accent);
  if (kind_ == Kind::Icon) {
    if (icon_) {
      paintIcon(painter, *icon_, box, 22, ink);
    }
  } else {
    QRectF textBox = box.adjusted(24, 0, -24, 0);
    if (icon_) {
      paintIcon(painter, *icon_, QRectF(textBox.left(), box.center().y() - 9, 18, 18), 18, ink);
      // The text is centred in what the glyph and its gap leave over, not in the whole button.
      textBox.setLeft(textBox.left() + 26);
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(textBox, Qt::AlignCenter, text_);
  }
  // Drawn last, so that fill, ripple and text cannot cover the ring.
  if (showsFocusRing()) {
    paintRing(painter, box, radius, ring.width, withAlpha(ring.color, focusLevel()));
  }
}

TvChip::TvChip(const QString &text, QWidget *parent) : TvControl(parent), text_(text) {
  setAccessibleName(text);
  setFont(TavroTheme::current().text(TextRole::LabelLarge).font);
}

void TvChip::setText(const QString &text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void TvChip::setSelectedFill(QRgb fill) {
  selectedFill_ = fill;
  update();
}

void TvChip::setSelected(bool selected) {
  selected_ = selected;
  update();
}

QSize TvChip::sizeHint() const {
  // 32 is 16 px of room on each side; text 50.2 wide gives 82.2, rounded up to 83.
  return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text_) + 32), 36);
}

void TvChip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const qreal radius = 10;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  if (selected_) {
    painter.fillPath(shape, selectedFill_ ? argb(*selectedFill_) : withAlpha(palette::accent, 0.15));
  }
  if (hoverLevel() > 0) {
    painter.fillPath(shape, withAlpha(0x14FFFFFF, hoverLevel()));
  }
  paintRipple(painter, shape, QColor::fromRgba(0x33F2C14E));
  // The ring replaces the idle border instead of lying over it. On gaining keyboard focus the
  // border goes at once while the ring fades in.
  if (showsFocusRing()) {
    paintRing(painter, box, radius, TavroTheme::chipRing.width, withAlpha(TavroTheme::chipRing.color, focusLevel()));
  } else {
    paintRing(painter, box, radius, TavroTheme::chipIdleBorder.width, argb(TavroTheme::chipIdleBorder.color));
  }
  painter.setPen(argb(selected_ ? palette::accentLight : palette::textPrimary));
  painter.setFont(font());
  painter.drawText(box, Qt::AlignCenter, text_);
}

}  // namespace tavro::ui
