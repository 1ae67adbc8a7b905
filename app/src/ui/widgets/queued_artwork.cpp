/*
 * Loads one picture by address and paints it, with a placeholder or error tile in its place until
 * then. Showing, moving, resizing and scrolling lead to updateAttachment; near its viewports the
 * widget attaches, and enqueue takes the image from the memory cache or queues a job that waits
 * for canStart. Results come back through settle, which picks the next address or ends in
 * setPhase. Answers may arrive late, so generation_ rises when a run is begun or dropped, and
 * settle ignores a result unless both generation_ and provider_ still match. The decoded image_
 * then becomes prepared_, fitted to the widget, on a worker or at paint time.
 */
#include "ui/widgets/queued_artwork.h"

#include "async/guard.h"
#include "async/timer.h"
#include "async/worker.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_pipeline.h"
#include "ui/artwork/memory_image_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tavro::ui {
namespace {

// Shared by all instances. slowLimit bounds how long one load holds its job open; substituteLimit
// bounds both address lookups, cachedFallbackUrl and fallbackUrl.
std::chrono::milliseconds slowLimit{4000};
std::chrono::milliseconds substituteLimit{1000};

// Ends a job that waited too long for its first frame; the load goes on.
class SlowArtwork : public std::runtime_error {
 public:
  SlowArtwork() : std::runtime_error("artwork slow") {}
};

// An empty address, or one equal to the primary, counts as no substitute: asking for it would only
// repeat the same request.
bool usable(const std::optional<QString> &candidate, const QString &primary) {
  return candidate && !candidate->isEmpty() && *candidate != primary;
}

}  // namespace

// Applies to loads and lookups begun afterwards; a slow timer already started keeps the limit it
// was given.
void QueuedArtwork::setLimits(std::chrono::milliseconds slow, std::chrono::milliseconds substitute) {
  slowLimit = slow;
  substituteLimit = substitute;
}

// Nothing is queued yet: a new widget is not visible, so updateAttachment leaves it detached until
// the Show event runs rebuildScrollables again.
QueuedArtwork::QueuedArtwork(QString url, ArtworkFit fit, ArtworkOptions options, QWidget *parent)
    : QWidget(parent), url_(std::move(url)), fit_(fit), options_(std::move(options)) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  rebuildScrollables();
}

QueuedArtwork::~QueuedArtwork() {
  cancelTicket();
  for (auto &c : connections_) disconnect(c);
  disconnect(routeConnection_);
}

QueuedArtwork *appImage(QString url, ArtworkFit fit, ArtworkOptions options) {
  return new QueuedArtwork(std::move(url), fit, std::move(options));
}

void QueuedArtwork::reconfigure(QString url, ArtworkFit fit, ArtworkOptions options) {
  // Compared before url and options are moved into the members, since afterwards there would be no
  // old values left to compare with.
  const bool sameProvider = url == url_ && options.memCacheWidth == options_.memCacheWidth;
  fit_ = fit;
  options_ = std::move(options);
  prepared_ = QPixmap();
  // Same address and cache width: the decoded image stays valid, and with prepared_ cleared the
  // next paint fits it again with the new fit, alignment and corners.
  if (sameProvider) {
    update();
    return;
  }
  url_ = std::move(url);
  cancelTicket();
  ++generation_;
  image_ = QImage();
  setPhase(Phase::Placeholder);
  enqueued_ = false;
  // While detached, the new address waits: enqueued_ is false, so the next attach queues it.
  if (attached_) enqueue();
}

// Fully transparent between the image's arrival and its first paint, then the running animation's
// value, then 1. Painting calls startFadeIfPending first, so a pending fade has begun by the time
// this is read.
qreal QueuedArtwork::opacity() const {
  if (fadePending_) return 0;
  if (fade_ && fade_->state() == QAbstractAnimation::Running) return fade_->currentValue().toReal();
  return 1;
}

// ---------------------------------------------------------------- where it is

void QueuedArtwork::rebuildScrollables() {
  // Runs again on each Show or parent change, so the old connections go first; otherwise one
  // scroll would call updateAttachment several times.
  for (auto &c : connections_) disconnect(c);
  connections_.clear();
  scrollables_.clear();
  for (ScrollView *view = ScrollView::enclosing(this); view; view = ScrollView::enclosing(view)) {
    scrollables_.emplace_back(view);
    connections_.push_back(connect(view, &ScrollView::scrolled, this, &QueuedArtwork::updateAttachment));
    connections_.push_back(connect(view, &ScrollView::extentsChanged, this, &QueuedArtwork::updateAttachment));
  }
  disconnect(routeConnection_);
  if (auto *route = RouteScope::of(this)) {
    routeConnection_ = connect(route, &RouteScope::currentChanged, this, [this] { updateActive(); });
  }
  updateActive();
}

// The route affects active_ but not attachment: on a route that is not current, a visible picture
// keeps its image, while isOnScreen and canStart turn false and hold back waiting jobs.
void QueuedArtwork::updateActive() {
  active_ = isVisible() && isOnCurrentRoute(this);
  updateAttachment();
}

// The widget must lie within kAttachMargin of every enclosing viewport, so a tile near its row's
// viewport still fails if the row is far from the page's. With no scroll view around it, the
// answer is true.
bool QueuedArtwork::nearViewports() const {
  for (const auto &view : scrollables_) {
    if (!view) continue;
    QWidget *viewport = view->viewport();
    const QRect own(mapTo(viewport, QPoint(0, 0)), size());
    const QRect around = viewport->rect().adjusted(-kAttachMargin, -kAttachMargin, kAttachMargin, kAttachMargin);
    if (!around.intersects(own)) return false;
  }
  return true;
}

// Called for each scroll step, but acts only on the change between near and far.
void QueuedArtwork::updateAttachment() {
  const bool near = isVisible() && nearViewports();
  if (near && !attached_) {
    attach();
  } else if (!near && attached_) {
    detach();
  }
}

void QueuedArtwork::attach() {
  attached_ = true;
  if (!enqueued_) enqueue();
}

void QueuedArtwork::detach() {
  // Out of reach: as if removed. The memory cache keeps the decoded image.
  attached_ = false;
  cancelTicket();
  // A load that is already running still reports back; the new generation makes settle drop its
  // result. phase_ is then set directly, without phaseChanged; the next enqueue goes through
  // setPhase and brings the child up to date.
  ++generation_;
  enqueued_ = false;
  image_ = QImage();
  prepared_ = QPixmap();
  if (fade_) fade_->stop();
  fadePending_ = false;
  phase_ = Phase::Placeholder;
  shownUrl_.clear();
}

// Intersects the window with each non-empty viewport, in window coordinates. With a page at y 0 to
// 600 and a row viewport at 500 to 700, the clip is 500 to 600: a tile whose top is 590 counts,
// one at 600 does not, because touching edges do not overlap.
bool QueuedArtwork::isOnScreen() const {
  if (!active_ || !attached_ || size().isEmpty()) return false;
  const QWidget *win = window();
  QRect clip(QPoint(0, 0), win->size());
  for (const auto &view : scrollables_) {
    if (!view) continue;
    const QWidget *viewport = view->viewport();
    if (viewport->size().isEmpty()) continue;
    clip &= QRect(viewport->mapTo(win, QPoint(0, 0)), viewport->size());
  }
  if (clip.isEmpty()) return false;
  const QPoint topLeft = mapTo(win, QPoint(0, 0));
  const int left = topLeft.x(), top = topLeft.y(), right = left + width(), bottom = top + height();
  const int cl = clip.x(), ct = clip.y(), cr = clip.x() + clip.width(), cb = clip.y() + clip.height();
  return left < cr && right > cl && top < cb && bottom > ct;
}

bool QueuedArtwork::canStart() const {
  if (!isOnScreen()) return false;
  // Stricter than isOnScreen: a scroll in progress in any enclosing view holds the start back, so
  // tiles that merely fly past do not begin loading.
  for (const auto &view : scrollables_) {
    if (view && view->isScrolling()) return false;
  }
  return true;
}

bool QueuedArtwork::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
      rebuildScrollables();
      break;
    case QEvent::Hide:
      updateActive();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// prepared_ was made for the old size, so a loaded picture is fitted again ahead of the next
// paint; a new size can also bring the widget into or out of reach.
void QueuedArtwork::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  syncChild();
  updateAttachment();
  if (phase_ == Phase::Loaded) prepareAhead();
}

void QueuedArtwork::moveEvent(QMoveEvent *event) {
  QWidget::moveEvent(event);
  updateAttachment();
}

// ---------------------------------------------------------------- loading

void QueuedArtwork::cancelTicket() {
  if (ticket_) ticket_->cancel();
  ticket_.reset();
}

// Begins a run from scratch: both fallback flags are cleared, provider_ returns to the primary,
// and the new generation shuts out answers meant for an earlier run.
void QueuedArtwork::enqueue() {
  cancelTicket();
  enqueued_ = true;
  fallbackTried_ = false;
  usingCachedFallback_ = false;
  provider_ = url_;
  const int generation = ++generation_;
  // Seen before and still decoded: shown at once, without a fade.
  if (auto hit = MemoryImageCache::shared().find(url_, decodeWidth())) {
    image_ = *hit;
    shownUrl_ = url_;
    fadePending_ = false;
    setPhase(Phase::Loaded, image_);
    return;
  }
  setPhase(Phase::Placeholder);
  if (!ArtworkCache::isFetchable(url_)) {
    // Fails at once, without a request; the failure path may still ask fallbackUrl.
    settle(url_, generation, {}, std::make_exception_ptr(ArtworkLoadError("artwork address is not http(s)")));
    return;
  }
  // The job and its two conditions may be called after the widget is gone, hence the QPointer; a
  // job without its widget finishes at once.
  QPointer<QueuedArtwork> self(this);
  ticket_ = artworkLoads().schedule(
      [self, generation]() -> Future<void> {
        if (!self) return Future<void>::ready();
        return self->firstAttempt(generation);
      },
      [self] { return self && self->canStart(); }, [self] { return self && self->isOnScreen(); });
}

// Queues a load of a known address, without asking cachedFallbackUrl again. Used when firstAttempt
// may no longer start, when a substitute failed, and when fallbackUrl gave an address.
void QueuedArtwork::scheduleImage(const QString &url, int generation) {
  QPointer<QueuedArtwork> self(this);
  ticket_ = artworkLoads().schedule(
      [self, url, generation]() -> Future<void> {
        if (!self) return Future<void>::ready();
        return self->load(url, generation);
      },
      [self] { return self && self->canStart(); }, [self] { return self && self->isOnScreen(); });
}

Future<void> QueuedArtwork::firstAttempt(int generation) {
  auto guard = tavro::guardOf(this);
  if (options_.cachedFallbackUrl) {
    std::optional<QString> substitute;
    try {
      substitute = co_await guard(withTimeout(options_.cachedFallbackUrl(), substituteLimit));
    } catch (const std::exception &) {
      substitute.reset();  // an error or the time limit: no substitute
    }
    // The widget may have been detached or given another address during the wait; this run then
    // has nothing left to do.
    if (generation != generation_) co_return;
    if (usable(substitute, url_)) {
      provider_ = *substitute;
      usingCachedFallback_ = true;
      // Taking a substitute uses up the fallback: if it fails, settle tries the primary, and if
      // that fails too the phase becomes Failed without asking fallbackUrl.
      fallbackTried_ = true;
    }
    // The lookup can take up to substituteLimit, long enough for the tile to scroll away, so the
    // start condition is checked again and the load goes back to the queue if it fails.
    if (!canStart()) {
      scheduleImage(provider_, generation);
      co_return;
    }
  }
  co_await guard(load(provider_, generation));
}

// The returned future tells when the job is over, not how the load went: a load error completes it
// normally and reaches the widget through settle. Only the slow limit completes it with an error.
Future<void> QueuedArtwork::load(const QString &url, int generation) {
  if (generation != generation_) return Future<void>::ready();
  struct Job {
    Completer<void> done;
    Timer slow;
  };
  auto job = std::make_shared<Job>();
  auto result = job->done.future();
  QPointer<QueuedArtwork> self(this);
  // The shared load finishes (and is cached) even when this element is gone.
  loadArtworkImage(url, decodeWidth())
      .then(
          [self, url, generation, job](const QImage &image) {
            // The slow timer may have ended the job already, so done is completed only if still
            // open. With a limit of 4000 ms, an image arriving after 6 s finds the job closed but
            // still reaches settle and is shown if the run is current.
            job->slow.cancel();
            if (!job->done.isCompleted()) job->done.complete();
            if (self) self->settle(url, generation, image, nullptr);
          },
          [self, url, generation, job](std::exception_ptr error) {
            job->slow.cancel();
            if (!job->done.isCompleted()) job->done.complete();
            if (self) self->settle(url, generation, {}, error);
          });
  // After the slow limit the job ends and frees its slot; the listener above stays.
  job->slow.start(slowLimit, [weak = std::weak_ptr<Job>(job)] {
    if (auto j = weak.lock(); j && !j->done.isCompleted()) j->done.completeError(std::make_exception_ptr(SlowArtwork()));
  }, false);
  return result;
}

void QueuedArtwork::settle(const QString &url, int generation, const QImage &image, std::exception_ptr error) {
  // The generation alone is not enough: provider_ changes within one run when a fallback is tried,
  // and a late answer for the previous address must not replace the current attempt.
  if (generation != generation_ || url != provider_) return;
  if (error && usingCachedFallback_) {
    // The substitute failed: the primary next; fallbackUrl stays unasked.
    usingCachedFallback_ = false;
    provider_ = url_;
    cancelTicket();
    scheduleImage(provider_, generation);
    return;
  }
  // The end of a run: an image, or an error with no address left to ask for. image_ and
  // fadePending_ are set before setPhase, which starts prepareAhead from image_ and keeps the fade
  // for Loaded.
  if (!error || fallbackTried_ || !options_.fallbackUrl) {
    if (!error) {
      image_ = image;
      shownUrl_ = url;
      fadePending_ = options_.fadeInDuration.count() > 0;
    }
    setPhase(error ? Phase::Failed : Phase::Loaded, image);
    return;
  }
  // Set before the lookup, so that a failure of the address it finds ends in Failed instead of
  // asking again.
  fallbackTried_ = true;
  cancelTicket();
  QPointer<QueuedArtwork> self(this);
  auto job = [self, generation]() -> Future<void> {
    if (!self) return Future<void>::ready();
    // self and generation are parameters because a coroutine copies those into its frame; captures
    // would stay in the closure, which is gone when the job returns.
    auto lookup = [](QPointer<QueuedArtwork> self, int generation) -> Future<void> {
      auto guard = tavro::guardOf(self.data());
      std::optional<QString> address;
      bool threw = false;
      try {
        address = co_await guard(withTimeout(self->options_.fallbackUrl(), substituteLimit));
      } catch (const TimeoutError &) {
        address.reset();
      } catch (const std::exception &) {
        threw = true;
      }
      if (generation != self->generation_) co_return;
      // A timeout, an exception, and an empty or repeated address all end in Failed. A usable one
      // goes back to the normal load queue under the same generation.
      if (!threw && usable(address, self->url_)) {
        self->provider_ = *address;
        self->scheduleImage(*address, generation);
      } else {
        self->setPhase(Phase::Failed);
      }
    };
    return lookup(self, generation);
  };
  ticket_ = artworkFallbackLoads().schedule(
      std::move(job), [self] { return self && self->canStart(); }, [self] { return self && self->isOnScreen(); });
}

void QueuedArtwork::setPhase(Phase phase, const QImage &image) {
  (void)image;
  // phaseChanged is emitted last, so listeners see the new child and state, and only for a real
  // change; setting the same phase again still clears prepared_ and repaints.
  const bool changed = phase != phase_;
  phase_ = phase;
  if (phase != Phase::Loaded) {
    prepared_ = QPixmap();
    fadePending_ = false;
  } else {
    prepared_ = QPixmap();
  }
  syncChild();
  repaintSoon();
  if (phase == Phase::Loaded) prepareAhead();
  if (changed) emit phaseChanged(phase);
}

// ---------------------------------------------------------------- painting

void QueuedArtwork::syncChild() {
  const ArtworkOptions::Builder *builder = nullptr;
  if (phase_ == Phase::Placeholder && options_.placeholder) builder = &options_.placeholder;
  if (phase_ == Phase::Failed && options_.error) builder = &options_.error;
  if (!builder) {
    if (child_) child_->deleteLater();
    child_ = nullptr;
    childBuilt_ = false;
    return;
  }
  // childBuilt_ is kept apart from child_ because a builder may return null; without it, each
  // resize in that phase would call the builder again.
  if (!childBuilt_ || childFor_ != phase_) {
    if (child_) child_->deleteLater();
    child_ = (*builder)();
    childBuilt_ = true;
    childFor_ = phase_;
    if (child_) {
      child_->setParent(this);
      child_->show();
    }
  }
  if (child_) child_->setGeometry(rect());
}

void paintArtworkPlaceholder(QPainter &painter, const QRectF &box, qreal cornerRadius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, cornerRadius > 0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFF12161F));
  if (cornerRadius > 0) {
    painter.drawRoundedRect(box, cornerRadius, cornerRadius);
  } else {
    painter.drawRect(box);
  }
  // Centres a 28 by 28 icon: in a box of 152 by 228 at the origin, the centre is (76, 114) and the
  // icon starts at (62, 100).
  const QRectF glyph(box.center() - QPointF(14, 14), QSizeF(28, 28));
  paintIcon(painter, Icon::Movie, glyph, 28, QColor::fromRgba(0xFF7A8494));
  painter.restore();
}

namespace {

// The image fitted into `target` device pixels with the rounded corners baked in.
QImage fittedArtworkPicture(const QImage &image, QSize target, qreal dpr, ArtworkFit fit, Qt::Alignment alignment,
                            qreal cornerRadius) {
  // The format without alpha fits only when opaque pixels cover the whole target; rounded corners,
  // or bars beside a contained image, need transparency.
  const bool opaque = !image.hasAlphaChannel() && cornerRadius <= 0 && fit == ArtworkFit::Cover;
  QImage out(target, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(QPointF(0, 0), QSizeF(target));
  if (cornerRadius > 0) {
    QPainterPath path;
    // The radius is in logical pixels and the target in device pixels: a radius of 8 at ratio 2
    // clips at 16.
    path.addRoundedRect(box, cornerRadius * dpr, cornerRadius * dpr);
    p.setClipPath(path);
  }
  // For a 300 by 300 image in a 200 by 300 target, sx is 0.67 and sy is 1. Cover takes 1, so
  // centring gives x = -50 and cuts 50 pixels from each side; otherwise 0.67 draws 200 by 200 with
  // y = 50 and empty bands above and below.
  const qreal sx = box.width() / image.width(), sy = box.height() / image.height();
  const qreal scale = fit == ArtworkFit::Cover ? std::max(sx, sy) : std::min(sx, sy);
  const QSizeF drawn(image.width() * scale, image.height() * scale);
  const qreal x = alignment & Qt::AlignLeft    ? 0
                  : alignment & Qt::AlignRight ? box.width() - drawn.width()
                                               : (box.width() - drawn.width()) / 2;
  const qreal y = alignment & Qt::AlignTop      ? 0
                  : alignment & Qt::AlignBottom ? box.height() - drawn.height()
                                                : (box.height() - drawn.height()) / 2;
  p.drawImage(QRectF(QPointF(x, y), drawn), image);
  p.end();
  return out;
}

}  // namespace

// The device pixel ratio counts too, so moving to a screen with another scale makes the picture
// stale even at the same size.
bool QueuedArtwork::isPictureReady() const {
  return !prepared_.isNull() && preparedFor_ == size() && preparedDpr_ == devicePixelRatioF();
}

// Makes the picture during paint if no worker result is ready. The target is in device pixels: 152
// by 228 at ratio 1.25 gives 190 by 285.
void QueuedArtwork::preparePixmap() {
  const qreal dpr = devicePixelRatioF();
  const QSize target = (QSizeF(size()) * dpr).toSize();
  if (isPictureReady()) return;
  preparedFor_ = size();
  preparedDpr_ = dpr;
  if (target.isEmpty() || image_.isNull()) {
    prepared_ = QPixmap();
    return;
  }
  prepared_ = QPixmap::fromImage(fittedArtworkPicture(image_, target, dpr, fit_, options_.alignment, options_.cornerRadius));
  prepared_.setDevicePixelRatio(dpr);
}

// A row coming into reach brings all its pictures at once; made on a worker
// while it is still outside the viewport, they are ready when it scrolls in.
void QueuedArtwork::prepareAhead() {
  // One worker run at a time; a change made while it runs is noticed when it finishes, below.
  if (preparing_ || phase_ != Phase::Loaded || image_.isNull() || isPictureReady()) return;
  const qreal dpr = devicePixelRatioF();
  const QSize target = (QSizeF(size()) * dpr).toSize();
  if (target.isEmpty()) return;
  preparing_ = true;
  auto run = [](QueuedArtwork *self, QImage image, QSize size, QSize target, qreal dpr, ArtworkFit fit,
                Qt::Alignment alignment, qreal radius) -> Future<void> {
    auto guard = guardOf(self);
    // Started outside the await: GCC 12 destroys a closure made inside a
    // co_await expression twice, and with it the copy of the image it holds.
    Future<QImage> making = runOnWorker([image, target, dpr, fit, alignment, radius] {
      return fittedArtworkPicture(image, target, dpr, fit, alignment, radius);
    });
    QImage made;
    try {
      made = co_await guard(std::move(making));
    } catch (const std::exception &) {
      made = QImage();  // the first paint prepares it instead
    }
    // Cleared before the checks, since prepareAhead returns at once while it is set and the retry
    // below would do nothing.
    self->preparing_ = false;
    if (made.isNull() || self->isPictureReady()) co_return;
    // Kept only if nothing it was made from has changed meanwhile.
    if (self->phase_ != Phase::Loaded || self->image_.cacheKey() != image.cacheKey() || self->size() != size ||
        self->devicePixelRatioF() != dpr || self->fit_ != fit || self->options_.alignment != alignment ||
        self->options_.cornerRadius != radius) {
      self->prepareAhead();
      co_return;
    }
    // QPixmap belongs to the GUI thread, so the worker delivers a QImage that is converted here.
    self->prepared_ = QPixmap::fromImage(std::move(made));
    self->prepared_.setDevicePixelRatio(dpr);
    self->preparedFor_ = size;
    self->preparedDpr_ = dpr;
  };
  run(this, image_, size(), target, dpr, fit_, options_.alignment, options_.cornerRadius);
}

// The fade is counted from the first paint of the image.
void QueuedArtwork::startFadeIfPending() {
  if (!fadePending_) return;
  // Cleared at the first paint, so later paints do not restart the fade; the animation is created
  // once and reused for later images.
  fadePending_ = false;
  if (!fade_) {
    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this] { repaintSoon(); });
  }
  fade_->stop();
  fade_->setDuration(int(options_.fadeInDuration.count()));
  fade_->start();
}

// An embedded picture paints nothing itself: the parent draws it through paintInto and also
// receives the mouse events.
void QueuedArtwork::setEmbedded(bool embedded) {
  embedded_ = embedded;
  setAttribute(Qt::WA_TransparentForMouseEvents, embedded);
  repaintSoon();
}

void QueuedArtwork::repaintSoon() {
  update();
  // The parent may paint the picture larger than this widget or elsewhere, so updating this
  // widget's own area is not enough.
  if (embedded_ && parentWidget()) parentWidget()->update();
}

// False means there is no image to draw, and the painter is untouched. The fade multiplies the
// caller's opacity, 0.5 by 0.5 giving 0.25, and the old value is restored. A scaled target
// stretches the prepared picture instead of fitting it anew.
bool QueuedArtwork::paintInto(QPainter &painter, const QRectF &target) {
  if (phase_ != Phase::Loaded || image_.isNull()) return false;
  preparePixmap();
  startFadeIfPending();
  const qreal before = painter.opacity();
  painter.setOpacity(before * opacity());
  painter.drawPixmap(target, prepared_, QRectF(QPointF(0, 0), prepared_.size()));
  painter.setOpacity(before);
  return true;
}

void QueuedArtwork::paintEvent(QPaintEvent *) {
  if (embedded_) return;
  QPainter painter(this);
  if (phase_ == Phase::Loaded && !image_.isNull()) {
    preparePixmap();
    startFadeIfPending();
    const qreal alpha = opacity();
    if (alpha < 1) painter.setOpacity(alpha);
    painter.drawPixmap(0, 0, prepared_);
    return;
  }
  // The child fills the widget and stands in for the tile. A failed picture without an error child
  // gets the same tile as one still waiting.
  if (child_) return;
  paintArtworkPlaceholder(painter, QRectF(rect()), options_.cornerRadius);
}

}  // namespace tavro::ui
