#pragma once
// Frosted glass for overlays: the panel blurs what lies behind it, then lays its
// fill, a faint top highlight and a hairline border over that. With reduce
// effects there is no backdrop work at all, only a nearly opaque fill.
//
//   auto *bar = new GlassPanel(controls, {.borderRadius = 18, .padding = {16, 12, 16, 12}});
#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QRgb>
#include <QWidget>

namespace tavro::ui {

// Implemented by a widget that knows what lies under its descendants without
// rendering them (the player's video surface): the nearest such ancestor of a
// glass panel gives it its pixels.
class BackdropSource {
 public:
  virtual ~BackdropSource() = default;
  // Draws what lies under `region` (this widget's coordinates, logical pixels)
  // scaled into `target` of `painter`. False when there is nothing to show yet.
  virtual bool paintBackdrop(QPainter &painter, const QRectF &target, const QRect &region) = 0;
  // Changes whenever the pixels change; panels keep their blur until it does.
  virtual quint64 backdropStamp() const = 0;
};

struct GlassConfig {
  qreal blur = 18;  // Gaussian sigma
  QRgb color = 0xB00E1220;
  qreal borderRadius = 0;
  QMargins padding{};
  bool border = true;
};

class GlassPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDownscale = 4;  // the blur runs on a quarter-scale copy

  explicit GlassPanel(QWidget *child, GlassConfig config = {}, QWidget *parent = nullptr);

  QWidget *child() const { return child_; }
  const GlassConfig &config() const { return config_; }
  // Built while reduce effects was on: fill only.
  bool isStill() const { return still_; }
  // The fill of the still form: `color` over an almost opaque version of itself.
  static QRgb stillFill(QRgb color);
  // Drops the cached blur (a source without a stamp changed its pixels).
  void invalidateBackdrop();

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void clipChild();
  QWidget *sourceWidget(BackdropSource **source) const;
  bool captureSiblings(QImage &small, const QRect &region);
  void buildComposite(const QImage &blurred, const QRect &regionInPanel);

  QWidget *child_;
  GlassConfig config_;
  bool still_;
  bool capturing_ = false;
  // The finished look (blur, fill, highlight, border) at the panel's size.
  QImage composite_;
  bool compositeValid_ = false;
  quint64 stamp_ = 0;
  QRect region_;
  qreal dpr_ = 0;
};

}  // namespace tavro::ui
