#pragma once
// The small pieces of the player's layers. They sit over the video, so each
// repaints with every frame: none uses a graphics effect, fades paint their
// alpha themselves, and backgrounds come from pixmaps cached per size.
#include "ui/focus/tv_control.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStaticText>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tavro::player {

// Material glyphs of the player.
namespace glyph {
inline constexpr char32_t pause = 0xE034;
inline constexpr char32_t play = 0xE037;
inline constexpr char32_t replay10 = 0xE059;
inline constexpr char32_t forward10 = 0xE056;
inline constexpr char32_t skipNext = 0xE044;
inline constexpr char32_t volumeOff = 0xE04F;
inline constexpr char32_t volumeDown = 0xE04D;
inline constexpr char32_t volumeUp = 0xE050;
inline constexpr char32_t chapters = 0xE241;
inline constexpr char32_t audio = 0xE3A1;
inline constexpr char32_t subtitles = 0xE048;
inline constexpr char32_t crop = 0xE3BE;
inline constexpr char32_t expand = 0xE56B;
inline constexpr char32_t fitScreen = 0xEA10;
inline constexpr char32_t tune = 0xE429;
inline constexpr char32_t fullscreen = 0xE5D0;
inline constexpr char32_t fullscreenExit = 0xE5D1;
inline constexpr char32_t arrowBack = 0xE5C4;
inline constexpr char32_t warning = 0xE002;
inline constexpr char32_t collection = 0xE04A;
inline constexpr char32_t check = 0xE5CA;
inline constexpr char32_t close = 0xE5CD;
}  // namespace glyph

void paintGlyph(QPainter &painter, char32_t glyph, const QRectF &box, qreal px, const QColor &color);

// Tabular figures: every digit takes the width of the widest one, so changing
// numbers do not shift the text.
qreal tabularWidth(const QFont &font, const QString &text);
// Draws `text` from `origin` (left end of the baseline) with tabular figures.
void drawTabular(QPainter &painter, QPointF origin, const QString &text);

// A layer that fades its whole subtree over 220 ms by painting with an alpha:
// children read it through layerOpacity(). While faded out it takes no pointer
// input, and once gone it hides (so nothing in it takes focus).
class FadeLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int fadeMs = 220;
  explicit FadeLayer(QWidget *parent = nullptr);
  qreal opacity() const { return opacity_; }
  // `visible`: fade towards 1 or 0; `present`: keep it on screen at all.
  void setShown(bool visible, bool present);
  bool targetVisible() const { return visible_; }

 signals:
  void opacityChanged();

 private:
  QVariantAnimation *animation_;
  qreal opacity_ = 1;
  bool visible_ = true;
};

// The alpha of the nearest fading layer above `widget` (1 when none).
qreal layerOpacity(const QWidget *widget);

// What a small layer painted, kept while its look is unchanged: every video
// frame repaints the layers over the picture, and antialiased shapes and icon
// glyphs cost far more to draw again than to copy. `Look` holds what the
// picture depends on and compares exactly; building it must cost next to
// nothing, since it is built on every frame.
template <typename Look>
class PaintCache {
 public:
  // Draws the kept picture at the painter's opacity, painting it anew through
  // `paint` (at full opacity) when `look` or the widget's size changed.
  template <typename Paint>
  void draw(const QWidget *widget, QPainter &painter, const Look &look, const Paint &paint) {
    const qreal dpr = widget->devicePixelRatioF();
    const QSize size = widget->size() * dpr;
    if (!look_ || !(*look_ == look) || pixmap_.size() != size || pixmap_.devicePixelRatio() != dpr) {
      look_ = look;
      if (pixmap_.size() != size) pixmap_ = QPixmap(size);
      pixmap_.setDevicePixelRatio(dpr);
      pixmap_.fill(Qt::transparent);
      QPainter cached(&pixmap_);
      cached.setFont(widget->font());
      paint(cached);
    }
    painter.drawPixmap(QPoint(0, 0), pixmap_);
  }

 private:
  std::optional<Look> look_;
  QPixmap pixmap_;
};

// Widgets of a layer that seldom change, painted by the layer (the host) from
// one kept picture while none of them changes. Every video frame repaints what
// lies over the picture, and Qt's own work per painted widget (clip, painter,
// event) cost more than drawing them: kept parts have their updates off, so
// that pass skips them and their children. Input, focus, showing or moving in
// them, a change of the input mode, markChanged() or the host's touch() make
// them paint themselves again; once settled (no animation in them running),
// they are kept anew.
//
//   kept_ = new KeptParts(this);
//   kept_->setParts({back_, ...});
//   connect(kept_, &KeptParts::keptChanged, this, [this] { cache_ = {}; update(); });
//   // in paintEvent, while kept(): kept_->render(cachePainter, area)
class KeptParts : public QObject {
  Q_OBJECT
 public:
  static constexpr int settleMs = 1000;

  explicit KeptParts(QWidget *host);
  void setParts(const QList<QWidget *> &parts);
  bool kept() const { return kept_; }
  // Something in the parts is about to change: they paint themselves a while.
  void touch();
  // Draws the shown parts meeting `area` (host coordinates), with their
  // children, into `painter`, whose origin stands for the area's top left.
  // Whole parts with children are drawn only from the keptChanged(true)
  // handler, before their updates go off.
  void render(QPainter &painter, const QRect &area) const;
  // Repaints `widget` after its look changed, also while it is kept.
  static void markChanged(QWidget *widget);

 signals:
  // The host drops what it painted of the parts and repaints (while handling
  // keptChanged(true), it may paint them into its picture now).
  void keptChanged(bool kept);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void keep();
  bool settled() const;

  QWidget *host_;
  QList<QPointer<QWidget>> parts_;
  QTimer settle_;
  bool kept_ = false;
  mutable bool rendering_ = false;
  mutable bool touchedWhileRendering_ = false;
};

// A kept picture drawn at `at` (host coordinates), the part of it in `dirty`.
// In bands: a large image draw under a cut clip goes to the raster engine's
// thread pool in pieces, and those hand-offs cost more than the blend.
void drawKeptPicture(QPainter &painter, const QPoint &at, const QImage &picture, const QRect &dirty);

// A round icon button or a text pill of the display.
class OsdButton : public ui::TvControl {
  Q_OBJECT
 public:
  OsdButton(char32_t glyph, const QString &tooltip, QWidget *parent = nullptr);
  void setGlyph(char32_t glyph);
  char32_t glyph() const { return glyph_; }
  // A text button instead of an icon (the speed button).
  void setText(const QString &text);
  QString text() const { return text_; }
  void setDiameter(int px);
  // A translucent round background (the back button).
  void setBacked(bool backed);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  bool event(QEvent *event) override;

 private:
  void paintLook(QPainter &painter);
  char32_t glyph_;
  QString text_;
  int diameter_ = 40;
  bool backed_ = false;
  struct Look {
    char32_t glyph;
    QString text;
    bool backed;
    qreal hover;
    qreal focus;
    qreal press;
    bool ring;
    bool enabled;
    bool pressed;
    bool operator==(const Look &) const = default;
  };
  PaintCache<Look> cache_;
  // A press ripples for a moment: painted directly meanwhile.
  QElapsedTimer lastInput_;
};

// One line of text cut to a width with an ellipsis, laid out and drawn once
// into a picture in the painter's pen colour: the layers over the video
// repaint with every frame, and shaping or even drawing the same glyphs each
// time costs more than the frame itself.
class ElidedLine {
 public:
  void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text, const QFont &font);

 private:
  QString text_;
  QFont font_;
  qreal width_ = -1;
  QStaticText line_;
  QColor ink_;
  qreal dpr_ = 0;
  QPixmap picture_;
};

// One row of a list panel.

class PanelRowWidget : public ui::TvControl {
  Q_OBJECT
 public:
  PanelRowWidget(const QString &label, bool selected, bool muted, QWidget *parent = nullptr);
  QString label() const { return label_; }
  bool isSelected() const { return selected_; }
  bool isMuted() const { return muted_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;

 private:
  QString label_;
  ElidedLine line_;
  bool selected_;
  bool muted_;
};

// A small upper-case heading between rows.
class PanelSection : public QWidget {
  Q_OBJECT
 public:
  explicit PanelSection(const QString &label, QWidget *parent = nullptr);
  QString label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString label_;
};

// The frosted look of side panels and the shortcuts overlay.
namespace glassLook {
inline constexpr QRgb tint = 0xB00E1220;
inline constexpr qreal radius = 18;
}  // namespace glassLook

// The amber buffering ring, with the swarm line below it for torrents.
class BufferingIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit BufferingIndicator(QWidget *parent = nullptr);
  void setSwarmLine(const std::optional<QString> &line);
  QString swarmLine() const { return line_; }
  void setSpinning(bool spinning);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void timerEvent(QTimerEvent *event) override;

 private:
  QString line_;
  int timer_ = 0;
  int angle_ = 0;
};

// A rounded pill of text that never takes the pointer: the message pill and
// the resume chip (the chip is amber and can be clicked).
class Pill : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { Message, Resume };
  explicit Pill(Kind kind, QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  Kind kind_;
  QString text_;
};

// The statistics box at the top left: "name  value" lines.
class StatsBox : public QWidget {
  Q_OBJECT
 public:
  explicit StatsBox(QWidget *parent = nullptr);
  void setRows(const QList<QPair<QString, QString>> &rows);
  QStringList lines() const { return lines_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QStringList lines_;
};

}  // namespace tavro::player
