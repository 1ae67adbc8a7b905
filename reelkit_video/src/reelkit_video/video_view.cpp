/*
 * Shows a controller's picture in a widget, with the subtitles in a transparent child laid over
 * it. Controller signals select the texture, the fit decides its rectangle, and that size goes
 * back to the texture so frames are rendered at the size they are drawn. Each paint first tries to
 * have the frame rendered straight into the window's buffer and otherwise copies from the texture,
 * filling the rest with a plain colour. The subtitle child lays its text out lazily into a cached
 * image, which a change of text, configuration, lift or size invalidates.
 */
#include "reelkit_video/video_view.h"

#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTextLayout>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace tavro {
namespace {

constexpr int kBandRows = 8;

std::shared_ptr<const SubtitleViewConfiguration> defaultConfiguration() {
  static auto configuration = std::make_shared<const SubtitleViewConfiguration>();
  return configuration;
}

// Trims each line and drops the blank ones: " Hi ", "" and "there" become two lines, so blank
// entries take no height.
QString trimmedLines(const QStringList &lines) {
  QStringList shown;
  for (const QString &line : lines) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) shown << t;
  }
  return shown.join(u'\n');
}

// A box blur run three times over the alpha channel: close to a Gaussian of
// the given radius, and cheap enough to redo whenever the text changes.
void blurAlpha(QImage &mask, int radius) {
  if (radius <= 0) return;
  const int w = mask.width();
  const int h = mask.height();
  std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
  // Blurs one row or column in place. The values are copied to line first, because the running sum
  // still needs originals that have been overwritten; step is 1 along a row and the bytes per line
  // down a column.
  const auto pass = [&](uchar *start, int count, int step) {
    for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = start[i * step];
    int sum = 0;
    const int window = 2 * radius + 1;
    // Seeds the window as if centred one place before the start, so each step adds one value and
    // drops one. Places outside count as 0, which fades the edges: with radius 1, the values 0,
    // 90, 0 become 30, 30, 30.
    for (int i = -radius - 1; i < radius; ++i) sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
    for (int i = 0; i < count; ++i) {
      const int in = i + radius;
      const int out = i - radius - 1;
      if (in < count) sum += line[static_cast<std::size_t>(in)];
      if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
      start[i * step] = static_cast<uchar>(sum / window);
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = 0; y < h; ++y) pass(mask.scanLine(y), w, 1);
    for (int x = 0; x < w; ++x) pass(mask.bits() + x, h, static_cast<int>(mask.bytesPerLine()));
  }
}

// Draws the text into an alpha mask, blurs it and uses it to cut out a sheet of the shadow colour.
// A blur radius of 10 at ratio 1 gives 10 / 1.732, rounded to a box radius of 6.
template <typename DrawText>
QImage blurredShadow(QSize size, qreal ratio, const SubtitleViewConfiguration &config, const DrawText &drawText) {
  QImage mask(size * ratio, QImage::Format_Alpha8);
  mask.setDevicePixelRatio(ratio);
  mask.fill(Qt::transparent);
  {
    // The inner scope ends this painter before blurAlpha() touches the pixels directly.
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    drawText(painter);
  }
  // Three box passes of radius r spread like a Gaussian of sigma r; the blur
  // radius of a shadow is about 1.73 sigma.
  blurAlpha(mask, static_cast<int>(std::lround(config.shadowBlurRadius * ratio / std::sqrt(3.0))));
  QImage shadow(size * ratio, QImage::Format_ARGB32_Premultiplied);
  shadow.setDevicePixelRatio(ratio);
  shadow.fill(config.shadowColor);
  QPainter painter(&shadow);
  // Keeps the colour already there, scaled by the mask's alpha, so a translucent shadow colour
  // stays translucent.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.drawImage(QPoint(0, 0), mask);
  return shadow;
}

}  // namespace

SubtitleView::SubtitleView(VideoController *controller,
                           std::shared_ptr<const SubtitleViewConfiguration> configuration, QWidget *parent)
    : QWidget(parent), configuration_(configuration ? std::move(configuration) : defaultConfiguration()) {
  // Lets clicks pass through to the widget underneath, which this view covers completely.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (controller) {
    const auto &player = controller->player();
    // Takes the current lines from the state, since the listener below is there for later changes.
    // Without a controller the view stays empty.
    subtitle_ = player.state().subtitle;
    player.stream().subtitle.listen(this, [this](const QStringList &lines) {
      if (lines == subtitle_) return;
      subtitle_ = lines;
      renderedValid_ = false;
      update();
    });
  }
}

void SubtitleView::setConfiguration(std::shared_ptr<const SubtitleViewConfiguration> configuration) {
  configuration_ = configuration ? std::move(configuration) : defaultConfiguration();
  renderedValid_ = false;
  update();
}

QString SubtitleView::text() const { return trimmedLines(subtitle_); }

// Scales by the square root of the view's area relative to 1920x1080, so the result is a length
// factor: 960x540 has a quarter of the area and gives 0.5. Larger views stay at 1.
double SubtitleView::textScaleFactor() const {
  const double area = static_cast<double>(width()) * static_cast<double>(height()) / (1920.0 * 1080.0);
  return std::sqrt(std::clamp(area, 0.0, 1.0));
}

void SubtitleView::setBottomLift(int pixels) {
  pixels = std::max(0, pixels);
  if (pixels == lift_) return;
  lift_ = pixels;
  // The lift shortens the box the text is placed in, so the cached position no longer fits.
  renderedValid_ = false;
  update();
}

void SubtitleView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  renderedValid_ = false;
}

QRect SubtitleView::textRect() const {
  ensureRendered();
  return rendered_.isNull() ? QRect() : QRect(renderedAt_, rendered_.size());
}

void SubtitleView::paintEvent(QPaintEvent *) {
  ensureRendered();
  if (rendered_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(renderedAt_, rendered_);
}

void SubtitleView::ensureRendered() const {
  if (renderedValid_) return;
  // Set before the early returns, so that having nothing to show is cached too, as a null image.
  renderedValid_ = true;
  rendered_ = QImage();
  const QString shown = text();
  const SubtitleViewConfiguration &config = *configuration_;
  // The lift comes off the bottom alone, which moves the text up because it is bottom-aligned.
  const QRect box = rect().marginsRemoved(config.padding).adjusted(0, 0, 0, -lift_);
  if (!config.visible || shown.isEmpty() || box.width() <= 0 || box.height() <= 0) return;

  QFont font = config.font;
  const double scale = textScaleFactor();
  // Qt reports a pixel size of -1 for a font set in points, so such fonts are scaled by point
  // size. Either way the result is kept at 1 or more.
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
  } else {
    font.setPointSizeF(std::max(1.0, font.pointSizeF() * scale));
  }
  const QFontMetricsF metrics(font);
  const double fontSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
  // A line height of zero or less means the font's own height. For a 40 pixel font, a factor of
  // 1.4 gives a 56 pixel box; with metrics 48 high, the lead is 4 above and below.
  const double lineBox = config.lineHeight > 0 ? fontSize * config.lineHeight : metrics.height();
  // The glyphs sit in the middle of a taller line box.
  const double lead = (lineBox - metrics.height()) / 2;

  struct Line {
    QTextLine line;
    double width;
  };
  // The layouts must live until the last drawText() call, because a QTextLine only refers to data
  // inside its layout.
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  std::vector<std::pair<QTextLayout *, Line>> lines;
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WordWrap);
  for (const QString &paragraph : shown.split(u'\n')) {
    auto layout = std::make_unique<QTextLayout>(paragraph, font);
    layout->setTextOption(option);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      // Setting the width is what breaks the line and decides where the next createLine() goes on.
      // The natural width kept beside it is what the text really occupies, used for alignment and
      // background.
      line.setLineWidth(box.width());
      lines.push_back({layout.get(), Line{line, line.naturalTextWidth()}});
    }
    layout->endLayout();
    layouts.push_back(std::move(layout));
  }
  if (lines.empty()) return;

  const bool shadow = config.shadowColor.alpha() > 0;
  // Room for the blur to spread past the glyphs, plus a pixel for rounding; a radius of 10 gives
  // 11 on each side. Without a shadow there is no margin.
  const int margin = shadow ? static_cast<int>(std::ceil(config.shadowBlurRadius)) + 1 : 0;
  const double height = lineBox * static_cast<double>(lines.size());
  const QSize size(box.width() + 2 * margin, static_cast<int>(std::ceil(height)) + 2 * margin);
  // Left edge of a line within the box; anything flagged neither left nor right is centred.
  const auto lineX = [&](double width) {
    if (config.textAlign & Qt::AlignLeft) return 0.0;
    if (config.textAlign & Qt::AlignRight) return box.width() - width;
    return (box.width() - width) / 2;
  };
  // Draws the glyphs of every line, shifted by the margin.
  const auto drawText = [&](QPainter &painter) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line &entry = lines[i].second;
      // QTextLine::draw() adds the line's own position inside its layout, so that is subtracted to
      // leave the place computed here.
      const QPointF origin(margin + lineX(entry.width) - entry.line.x(),
                           margin + lineBox * static_cast<double>(i) + lead - entry.line.y());
      entry.line.draw(&painter, origin);
    }
  };

  const qreal ratio = devicePixelRatioF();
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (config.background.alpha() > 0) {
    // Painted before the shadow and the glyphs, which must lie on top, and only as wide as each
    // line's text.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double width = lines[i].second.width;
      painter.fillRect(QRectF(margin + lineX(width), margin + lineBox * static_cast<double>(i), width, lineBox),
                       config.background);
    }
  }
  if (shadow) painter.drawImage(QPoint(0, 0), blurredShadow(size, ratio, config, drawText));
  painter.setPen(config.color);
  drawText(painter);
  painter.end();

  // The height leaves out the margins, so these may reach outside the box. With the box's last row
  // at 699, a text height of 56 and a margin of 11, the image starts at 633 and the text fills
  // rows 644 to 699.
  rendered_ = std::move(image);
  // Bottom-aligned in the padded box.
  renderedAt_ = QPoint(box.left() - margin, box.bottom() + 1 - static_cast<int>(std::ceil(height)) - margin);
}

Video::Video(VideoController *controller, VideoFit fit, std::shared_ptr<const SubtitleViewConfiguration> subtitles,
             bool wakelock, QWidget *parent)
    : QWidget(parent), controller_(controller), fit_(fit), wakelockWanted_(wakelock) {
  // Tells Qt not to clear the widget first, so paintEvent() has to cover the exposed area itself
  // with picture or fill.
  setAttribute(Qt::WA_OpaquePaintEvent);
  subtitleView_ = new SubtitleView(controller, std::move(subtitles), this);
  if (!controller) {
    return;
  }
  const Player &player = controller->player();
  setVideoSize(player.state().width, player.state().height);
  // Width and height arrive on separate streams, so each listener passes the other dimension as
  // last remembered, with 0 standing for unknown.
  sizeSubscriptions_.push_back(player.stream().width.listen(this, [this](const std::optional<qint64> &w) {
    setVideoSize(w, height_ > 0 ? std::optional<qint64>(height_) : std::nullopt);
  }));
  sizeSubscriptions_.push_back(player.stream().height.listen(this, [this](const std::optional<qint64> &h) {
    setVideoSize(width_ > 0 ? std::optional<qint64>(width_) : std::nullopt, h);
  }));
  if (wakelockWanted_) {
    // Covers a player that is already playing; the listener handles later changes.
    if (player.state().playing) wakelock_.enable();
    playingSubscription_ = player.stream().playing.listen(this, [this](const bool &playing) {
      if (playing) {
        wakelock_.enable();
      } else {
        wakelock_.disable();
      }
    });
  }
  connect(controller, &VideoController::idChanged, this, &Video::onTextureChanged);
  connect(controller, &VideoController::rectChanged, this, &Video::onTextureChanged);
  connect(controller, &VideoController::notifierChanged, this, &Video::onTextureChanged);
  // Picks up a texture the controller may already have, for which no further signal need come.
  onTextureChanged();
}

Video::~Video() {
  wakelock_.disable();
  for (auto &subscription : sizeSubscriptions_) subscription.cancel();
  if (playingSubscription_) playingSubscription_->cancel();
}

void Video::setFit(VideoFit fit) {
  if (fit == fit_) return;
  // Applied from the event loop rather than inside the caller; with this widget as context, the
  // call is dropped if the widget is destroyed first.
  QTimer::singleShot(0, this, [this, fit] {
    fit_ = fit;
    updateTargetSize();
    update();
  });
}

void Video::setSubtitleViewConfiguration(std::shared_ptr<const SubtitleViewConfiguration> configuration) {
  QTimer::singleShot(0, this, [this, configuration] { subtitleView_->setConfiguration(configuration); });
}

void Video::setVideoSize(std::optional<qint64> width, std::optional<qint64> height) {
  width_ = width.value_or(0);
  height_ = height.value_or(0);
  // Both dimensions are needed: a width of 1920 with no height yet keeps the picture hidden, and
  // the height that follows shows it. A change between two valid sizes does nothing here, as
  // placement follows the controller's rectangle.
  const bool visible = width_ > 0 && height_ > 0;
  if (visible != visible_) {
    visible_ = visible;
    updateTargetSize();
    update();
  }
}

void Video::onTextureChanged() {
  const std::optional<qint64> id = controller_ && controller_->notifier() ? controller_->id() : std::nullopt;
  std::shared_ptr<VideoTexture> texture = id ? VideoTextureRegistry::find(*id) : nullptr;
  // An unchanged texture keeps its connection. Otherwise the old one is cut first, so frames of
  // the former texture no longer trigger repaints; a null texture leaves the widget with its fill
  // alone.
  if (texture != texture_) {
    disconnect(frameConnection_);
    texture_ = texture;
    if (texture_) {
      frameConnection_ = connect(texture_.get(), &VideoTexture::frameReady, this, [this] {
        update();
        emit frameArrived();
      });
    }
  }
  updateTargetSize();
  update();
}

// Places the picture in widget coordinates, empty when there is nothing to show. For a 1920x1080
// source in an 800x600 widget, Contain gives 800x450 at (0, 75) and Cover gives 1067x600 at (-133,
// 0), so the rectangle may extend beyond the widget.
QRect Video::textureRect() const {
  if (!controller_ || !texture_ || !visible_) return {};
  const std::optional<QRectF> r = controller_->rect();
  // The one-pixel output before the first resize never shows.
  if (!r || (r->width() <= 1 && r->height() <= 1)) return {};
  const QSizeF box = r->size();
  QSizeF size;
  switch (fit_) {
    case VideoFit::Fill:
      size = QSizeF(width(), height());
      break;
    case VideoFit::Contain:
      size = box.scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
      break;
    case VideoFit::Cover:
      size = box.scaled(QSizeF(width(), height()), Qt::KeepAspectRatioByExpanding);
      break;
  }
  const QSize whole(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
  // Centred.
  return QRect(QPoint((width() - whole.width()) / 2, (height() - whole.height()) / 2), whole);
}

void Video::updateTargetSize() {
  if (!texture_) return;
  const QRect target = textureRect();
  // An empty target keeps the last size, so the renderer is not asked for a picture without
  // pixels.
  if (target.isEmpty()) return;
  // Rendered at the drawn size, so painting is a plain copy.
  texture_->setTargetSize(target.size() * devicePixelRatioF());
}

void Video::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  subtitleView_->setGeometry(rect());
  updateTargetSize();
}

void Video::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  const QRect target = textureRect();
  bool drawn = false;
  if (!target.isEmpty()) {
    const InPlace inPlace = paintInPlace(painter, target, event->region());
    // A window whose buffer cannot take frames (another pixel format, a scaled
    // or narrower picture) leaves them to the render thread, as they fall due.
    if (inPlace != InPlace::NotWhole && texture_->source()) {
      texture_->setViewTakesFrames(inPlace != InPlace::NotPossible);
    }
    // The copy path runs unless a frame was rendered in place; that includes the case where the
    // buffer is suitable but no frame is due.
    drawn = inPlace == InPlace::Rendered || paintCopy(painter, target, event->region());
  }
  // Black only where no picture lies: filling under it costs a full-window pass per frame.
  const QRegion black = drawn ? QRegion(event->rect()) - QRegion(target) : QRegion(event->rect());
  for (const QRect &r : black) painter.fillRect(r, fill_);
}

// Has the source render a due frame directly into the window's backing image, saving the copy.
// NotPossible means the buffer or geometry does not suit, NotWhole that only part of the picture
// is being repainted, and NoFrame that nothing was waiting; after any of these the caller falls
// back to paintCopy().
Video::InPlace Video::paintInPlace(QPainter &painter, const QRect &target, const QRegion &region) {
  const std::shared_ptr<VideoFrameSource> source = texture_->source();
  // The engine's device: the window's buffer the widget's painting is redirected to.
  QPaintDevice *device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
  if (!source || !device || device->devType() != QInternal::Image) return InPlace::NotPossible;
  const auto *image = static_cast<const QImage *>(device);
  const QTransform transform = painter.deviceTransform();
  // The source writes four-byte pixels that match RGB32 and cannot scale or rotate, so only a
  // plain shift between widget and buffer is accepted.
  if (image->format() != QImage::Format_RGB32 || image->devicePixelRatio() != 1.0 ||
      transform.type() > QTransform::TxTranslate) {
    return InPlace::NotPossible;
  }
  const QPoint offset(qRound(transform.dx()), qRound(transform.dy()));
  // The engine's scalers may write a row's whole stride: the picture must span
  // the buffer's full width, and every one of its pixels be repainted now.
  const QRect inBuffer = target.translated(offset);
  if (offset.x() != 0 || target.left() != 0 || target.width() != image->width() || !rect().contains(target) ||
      !image->rect().contains(inBuffer)) {
    return InPlace::NotPossible;
  }
  if (!(QRegion(target) - region).isEmpty()) return InPlace::NotWhole;
  // Areas lately repainted on their own, moved from widget to picture coordinates. The source
  // keeps these in the texture, so their next partial repaint finds the newest frame there.
  QRegion keep = (recentPartial_ | olderPartial_).translated(-target.topLeft());
  // Many small pieces cost more to track than the few rows they span.
  if (keep.rectCount() > 16) keep = keep.boundingRect();
  // The stride is the window's, since the rows written are its rows. A picture at row 75 of an 800
  // pixel wide buffer with a stride of 3200 starts 240000 bytes in.
  const qsizetype stride = image->bytesPerLine();
  // constBits: bits() could detach the painter's own buffer.
  auto *pixels = const_cast<uchar *>(image->constBits()) + static_cast<qsizetype>(inBuffer.top()) * stride;
  if (!source->renderDueFrameInto(pixels, target.size(), static_cast<std::size_t>(stride), keep)) {
    return InPlace::NoFrame;
  }
  // Parts repainted alone a while ago are kept no longer.
  constexpr int kKeepTurnFrames = 60;
  // Two sets take turns, so a part stays for at least 60 and at most 120 further in-place frames
  // after its last separate repaint.
  if (++framesSinceTurn_ >= kKeepTurnFrames) {
    olderPartial_ = std::exchange(recentPartial_, QRegion());
    framesSinceTurn_ = 0;
  }
  return InPlace::Rendered;
}

// Paints from the texture's buffer, first bringing it up to date where the source can. Returns
// false when the texture has no frame, and paintEvent() then fills the whole area.
bool Video::paintCopy(QPainter &painter, const QRect &target, const QRegion &region) {
  const QRect wanted = region.boundingRect() & target;
  const qreal ratio = devicePixelRatioF();
  if (const std::shared_ptr<VideoFrameSource> source = texture_->source(); source && !wanted.isEmpty()) {
    const QSize size = (QSizeF(target.size()) * ratio).toSize();
    // Only the visible picture counts: with Cover, the parts outside the widget could not be
    // repainted and must not make this false.
    const bool whole = (QRegion(target & rect()) - region).isEmpty();
    // A due frame is rendered here only for a repaint of the whole picture: a
    // part repainted alone shows the frame before it until that repaint comes.
    const bool rendered = whole && source->renderToTexture(size, true);
    const QRect area((wanted.topLeft() - target.topLeft()) * ratio, wanted.size() * ratio);
    // Without a due frame, the newest one is drawn again only if the buffer lacks it at this size
    // over the area wanted, as happens after frames were rendered in place.
    if (!rendered && !texture_->holdsNewest(size, area)) source->renderToTexture(size, false);
    // Remembered so that paintInPlace() has this part kept from the frames that follow.
    if (!whole) recentPartial_ |= wanted;
  }
  bool drawn = false;
  painter.save();
  painter.setClipRect(rect());
  texture_->withFrame([&](const QImage &frame) {
    // A frame of the target's size is copied unscaled; any other, such as one rendered before a
    // resize, is stretched over the whole target below.
    if (frame.size() == target.size() * frame.devicePixelRatio() || frame.size() == target.size()) {
      // In bands of a few rows: under layers that cut the widget's visible
      // region, the raster engine hands a large draw to its thread pool in
      // pieces, and those hand-offs cost several times the CPU of the copy.
      for (int y = wanted.top(); y <= wanted.bottom(); y += kBandRows) {
        // The last band takes what is left: 20 rows are drawn as 8, 8 and 4.
        const QRect band(wanted.left(), y, wanted.width(), std::min(kBandRows, wanted.bottom() + 1 - y));
        const QRect source((band.topLeft() - target.topLeft()) * frame.devicePixelRatio(),
                           band.size() * frame.devicePixelRatio());
        painter.drawImage(band, frame, source);
      }
    } else {
      painter.drawImage(target, frame);
    }
    drawn = true;
  });
  painter.restore();
  return drawn;
}

}  // namespace tavro
