#pragma once
// The video view: the controller's texture scaled into the space given, over
// black, with the engine's subtitle text drawn on top. No controls of its own.
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_texture.h"
#include "reelkit_video/wakelock.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPainter>
#include <QRegion>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace tavro {

enum class VideoFit { Contain, Cover, Fill };

struct SubtitleViewConfiguration {
  bool visible = true;
  // The size a 1920x1080 area draws; smaller areas scale it down.
  QFont font = [] {
    QFont f;
    f.setPixelSize(48);
    return f;
  }();
  QColor color = Qt::white;
  // Drawn behind each line; transparent draws none.
  QColor background = Qt::transparent;
  // Line box height as a multiple of the font size; 0 keeps the font's own.
  double lineHeight = 0;
  // One shadow under the text, centred on it; a transparent colour draws none.
  QColor shadowColor = Qt::transparent;
  double shadowBlurRadius = 0;
  Qt::Alignment textAlign = Qt::AlignHCenter;
  QMargins padding{48, 0, 48, 56};
};

class SubtitleView : public QWidget {
  Q_OBJECT
 public:
  SubtitleView(VideoController *controller, std::shared_ptr<const SubtitleViewConfiguration> configuration,
               QWidget *parent = nullptr);
  void setConfiguration(std::shared_ptr<const SubtitleViewConfiguration> configuration);

  // The lines shown: each trimmed, empty ones dropped.
  QString text() const;
  // sqrt(W*H / 1920*1080), clamped to at most 1.
  double textScaleFactor() const;

  const SubtitleViewConfiguration &configuration() const { return *configuration_; }
  // Extra room below the text, over the padding (controls shown over the picture).
  void setBottomLift(int pixels);
  int bottomLift() const { return lift_; }
  // Where the text (with its background and shadow) is drawn; empty when nothing is.
  QRect textRect() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  // The text is laid out and its shadow blurred once per change, not per
  // frame: the view repaints with every video frame below it.
  void ensureRendered() const;

  QStringList subtitle_;
  std::shared_ptr<const SubtitleViewConfiguration> configuration_;
  mutable bool renderedValid_ = false;
  mutable QImage rendered_;
  mutable QPoint renderedAt_;
  int lift_ = 0;
};

class Video : public QWidget {
  Q_OBJECT
 public:
  Video(VideoController *controller, VideoFit fit = VideoFit::Contain,
        std::shared_ptr<const SubtitleViewConfiguration> subtitles = nullptr, bool wakelock = true,
        QWidget *parent = nullptr);
  ~Video() override;

  VideoFit fit() const { return fit_; }
  // Applied one frame later, like any rebuild.
  void setFit(VideoFit fit);
  void setSubtitleViewConfiguration(std::shared_ptr<const SubtitleViewConfiguration> configuration);
  SubtitleView *subtitleView() const { return subtitleView_; }
  // Where the texture is drawn, in widget coordinates; empty when nothing is.
  QRect textureRect() const;
  const Wakelock &wakelock() const { return wakelock_; }

 signals:
  // A frame came and its repaint is asked for: what else changes with the
  // frame, changed now, is repainted in the same pass.
  void frameArrived();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void onTextureChanged();
  void updateTargetSize();
  void setVideoSize(std::optional<qint64> width, std::optional<qint64> height);
  // A due frame rendered by the engine straight into the window's buffer, when
  // this view owns the picture's rows there and repaints all of them now.
  enum class InPlace { Rendered, NoFrame, NotWhole, NotPossible };
  InPlace paintInPlace(QPainter &painter, const QRect &target, const QRegion &region);
  // The texture's buffer copied into the window (brought up to date first).
  bool paintCopy(QPainter &painter, const QRect &target, const QRegion &region);

  QPointer<VideoController> controller_;
  VideoFit fit_;
  QColor fill_ = Qt::black;
  bool wakelockWanted_;
  Wakelock wakelock_;
  std::shared_ptr<VideoTexture> texture_;
  QMetaObject::Connection frameConnection_;
  qint64 width_ = 0;
  qint64 height_ = 0;
  bool visible_ = false;
  // Parts of the picture repainted alone lately (layers over it that change
  // between frames): kept from each frame rendered in place, so repainting
  // them again copies those parts instead of rendering the whole frame.
  QRegion recentPartial_;
  QRegion olderPartial_;
  int framesSinceTurn_ = 0;
  SubtitleView *subtitleView_;
  std::vector<StreamSubscription<std::optional<qint64>>> sizeSubscriptions_;
  std::optional<StreamSubscription<bool>> playingSubscription_;
};

}  // namespace tavro
