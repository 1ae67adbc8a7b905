#include "reelkit_video/video_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavro {
namespace {

std::shared_ptr<const SubtitleViewConfiguration> defaultConfiguration() {
  static auto configuration = std::make_shared<const SubtitleViewConfiguration>();
  return configuration;
}

QString trimmedLines(const QStringList &lines) {
  QStringList shown;
  for (const QString &line : lines) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) shown << t;
  }
  return shown.join(u'\n');
}

}  // namespace

SubtitleView::SubtitleView(VideoController *controller,
                           std::shared_ptr<const SubtitleViewConfiguration> configuration, QWidget *parent)
    : QWidget(parent), configuration_(configuration ? std::move(configuration) : defaultConfiguration()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (controller) {
    const auto &player = controller->player();
    subtitle_ = player.state().subtitle;
    player.stream().subtitle.listen(this, [this](const QStringList &lines) {
      subtitle_ = lines;
      update();
    });
  }
}

void SubtitleView::setConfiguration(std::shared_ptr<const SubtitleViewConfiguration> configuration) {
  configuration_ = configuration ? std::move(configuration) : defaultConfiguration();
  update();
}

QString SubtitleView::text() const { return trimmedLines(subtitle_); }

double SubtitleView::textScaleFactor() const {
  const double area = static_cast<double>(width()) * static_cast<double>(height()) / (1920.0 * 1080.0);
  return std::sqrt(std::clamp(area, 0.0, 1.0));
}

void SubtitleView::paintEvent(QPaintEvent *) {
  const QString shown = text();
  if (!configuration_->visible || shown.isEmpty()) {
    return;
  }
  QFont font = configuration_->font;
  const double scale = textScaleFactor();
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
  } else {
    font.setPointSizeF(std::max(1.0, font.pointSizeF() * scale));
  }
  const QRect box = rect().marginsRemoved(configuration_->padding);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font);
  const int flags = static_cast<int>(configuration_->textAlign | Qt::AlignBottom) | Qt::TextWordWrap;
  // A dark rim keeps the text readable over bright pictures.
  painter.setPen(QColor(0, 0, 0, 200));
  for (const QPoint offset : {QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2)}) {
    painter.drawText(box.translated(offset), flags, shown);
  }
  painter.setPen(configuration_->color);
  painter.drawText(box, flags, shown);
}

Video::Video(VideoController *controller, VideoFit fit, std::shared_ptr<const SubtitleViewConfiguration> subtitles,
             bool wakelock, QWidget *parent)
    : QWidget(parent), controller_(controller), fit_(fit), wakelockWanted_(wakelock) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  subtitleView_ = new SubtitleView(controller, std::move(subtitles), this);
  if (!controller) {
    return;
  }
  const Player &player = controller->player();
  setVideoSize(player.state().width, player.state().height);
  sizeSubscriptions_.push_back(player.stream().width.listen(this, [this](const std::optional<qint64> &w) {
    setVideoSize(w, height_ > 0 ? std::optional<qint64>(height_) : std::nullopt);
  }));
  sizeSubscriptions_.push_back(player.stream().height.listen(this, [this](const std::optional<qint64> &h) {
    setVideoSize(width_ > 0 ? std::optional<qint64>(width_) : std::nullopt, h);
  }));
  if (wakelockWanted_) {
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
  onTextureChanged();
}

Video::~Video() {
  wakelock_.disable();
  for (auto &subscription : sizeSubscriptions_) subscription.cancel();
  if (playingSubscription_) playingSubscription_->cancel();
}

void Video::setFit(VideoFit fit) {
  if (fit == fit_) return;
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
  if (texture != texture_) {
    disconnect(frameConnection_);
    texture_ = texture;
    if (texture_) {
      frameConnection_ = connect(texture_.get(), &VideoTexture::frameReady, this, qOverload<>(&QWidget::update));
    }
  }
  updateTargetSize();
  update();
}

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
  if (target.isEmpty()) return;
  // Rendered at the drawn size, so painting is a plain copy.
  texture_->setTargetSize(target.size() * devicePixelRatioF());
}

void Video::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  subtitleView_->setGeometry(rect());
  updateTargetSize();
}

void Video::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), fill_);
  const QRect target = textureRect();
  if (target.isEmpty()) return;
  painter.setClipRect(rect());
  texture_->withFrame([&](const QImage &frame) { painter.drawImage(target, frame); });
}

}  // namespace tavro
