#pragma once
// The base of every focusable toolkit control: hover, focus and pressed states
// animated over 140 ms, a focus ring only in keyboard mode, activation on
// key-down of Return, Enter, Space and Select, and a press ripple.
#include <QColor>
#include <QPointF>
#include <QWidget>

#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

#include <optional>

class QPainterPath;
class QVariantAnimation;

namespace tavro::ui {

class TvControl : public QWidget {
  Q_OBJECT
 public:
  static constexpr int stateMs = 140;

  explicit TvControl(QWidget *parent = nullptr);

  // 0..1, animated.
  qreal hoverLevel() const { return hover_; }
  qreal focusLevel() const { return focus_; }
  qreal pressLevel() const { return press_; }
  bool isHovered() const { return hovered_; }
  bool isPressed() const { return pressed_; }
  // Focused while the interface is in keyboard mode.
  bool showsFocusRing() const;

  // For assistive technology: a toggle reports its state.
  void setToggled(std::optional<bool> toggled);
  std::optional<bool> toggled() const { return toggled_; }

  // Runs the activation as a click would (tests, accessibility).
  void activate();

 signals:
  void activated();

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

  // A ring of `width` drawn inside the edge of `shape`'s box.
  static void paintRing(QPainter &painter, const QRectF &box, qreal radius, qreal width, const QColor &color);
  // The expanding press circle, clipped to `clip`.
  void paintRipple(QPainter &painter, const QPainterPath &clip, const QColor &color) const;

 private:
  void animate(QVariantAnimation *animation, qreal &value, bool on);
  bool hovered_ = false;
  bool pressed_ = false;
  qreal hover_ = 0;
  qreal focus_ = 0;
  qreal press_ = 0;
  QVariantAnimation *hoverAnimation_;
  QVariantAnimation *focusAnimation_;
  QVariantAnimation *pressAnimation_;
  QVariantAnimation *rippleAnimation_;
  QPointF rippleCentre_;
  qreal ripple_ = 0;
  std::optional<bool> toggled_;
};

// Filled, outlined, text and icon buttons with the theme's focus rings.
class TvButton : public TvControl {
  Q_OBJECT
 public:
  enum class Kind { Filled, Outlined, Text, Icon };
  TvButton(Kind kind, const QString &text, std::optional<Icon> icon = std::nullopt, QWidget *parent = nullptr);
  Kind kind() const { return kind_; }
  QString text() const { return text_; }
  void setText(const QString &text);
  // A toggle shown by its glyph keeps its widget, and with it the focus.
  void setIcon(std::optional<Icon> icon);
  std::optional<Icon> icon() const { return icon_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Kind kind_;
  QString text_;
  std::optional<Icon> icon_;
};

// A chip: a 1 px hairline when idle, the gold ring when focused.
class TvChip : public TvControl {
  Q_OBJECT
 public:
  explicit TvChip(const QString &text, QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  // The fill behind a selected chip.
  void setSelectedFill(QRgb fill);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString text_;
  bool selected_ = false;
  std::optional<QRgb> selectedFill_;
};

}  // namespace tavro::ui
