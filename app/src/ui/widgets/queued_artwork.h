#pragma once
// Remote artwork on screen. appImage returns a painting widget that loads its
// image through the artwork queue only while it lies on screen and no enclosing
// view scrolls, can try a cached substitute first and a fallback address after a
// failure, shows a placeholder until the first frame and then fades the image in.
//
//   auto *poster = appImage(meta.poster, ArtworkFit::Cover, {.memCacheWidth = 184, .cornerRadius = 10});
//   poster->setParent(card);
#include "async/future.h"
#include "ui/artwork/load_queue.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace tavro::ui {

class ScrollView;

enum class ArtworkFit { Cover, Contain };

struct ArtworkOptions {
  using UrlLookup = std::function<Future<std::optional<QString>>()>;
  using Builder = std::function<QWidget *()>;  // may return null

  Qt::Alignment alignment = Qt::AlignCenter;
  UrlLookup cachedFallbackUrl{};  // a substitute already in the cache, asked first
  Builder error{};              // absent or null: ArtworkPlaceholder
  std::chrono::milliseconds fadeInDuration{500};
  UrlLookup fallbackUrl{};  // asked once after the image failed
  std::optional<int> memCacheWidth{};  // decode width in physical pixels
  Builder placeholder{};
  qreal cornerRadius = 0;  // baked into the prepared pixmap
};

class QueuedArtwork : public QWidget {
  Q_OBJECT
 public:
  enum class Phase { Placeholder, Loaded, Failed };
  static constexpr int kAttachMargin = 250;  // px around every enclosing viewport

  QueuedArtwork(QString url, ArtworkFit fit, ArtworkOptions options = {}, QWidget *parent = nullptr);
  ~QueuedArtwork() override;

  // A new configuration: the same (url, decode width) keeps the image; another
  // starts a new generation from the placeholder.
  void reconfigure(QString url, ArtworkFit fit, ArtworkOptions options = {});

  const QString &url() const { return url_; }
  int decodeWidth() const { return options_.memCacheWidth.value_or(0); }
  Phase phase() const { return phase_; }
  const QString &shownUrl() const { return shownUrl_; }
  bool isAttached() const { return attached_; }
  int generation() const { return generation_; }
  const QImage &image() const { return image_; }
  // The fade-in's current opacity (1 when not fading).
  qreal opacity() const;
  // Whether the picture fitted to the current size is made (ahead of the
  // first paint once the image is in).
  bool isPictureReady() const;

  // Where the element may load: on the current route, shown, inside every
  // enclosing viewport and the window.
  bool isActive() const { return active_; }
  bool isOnScreen() const;
  bool canStart() const;

  // Test seam: the 4 s slow limit and the 1 s substitute limit.
  static void setLimits(std::chrono::milliseconds slow, std::chrono::milliseconds substitute);

  // Re-checks attachment (views call it on scroll; also on move and resize).
  void updateAttachment();

  // Embedded: a card paints the image itself (scaled, under its overlays)
  // through paintInto; the widget only keeps the loading logic and its place.
  void setEmbedded(bool embedded);
  // Draws the settled image into `target` with the fade; false while there is
  // none (the caller paints its placeholder).
  bool paintInto(QPainter &painter, const QRectF &target);

 signals:
  void phaseChanged(Phase phase);

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void moveEvent(QMoveEvent *event) override;

 private:
  struct Attempt;
  void rebuildScrollables();
  void updateActive();
  void attach();
  void detach();
  void enqueue();
  void scheduleImage(const QString &url, int generation);
  Future<void> firstAttempt(int generation);
  Future<void> load(const QString &url, int generation);
  void settle(const QString &url, int generation, const QImage &image, std::exception_ptr error);
  void setPhase(Phase phase, const QImage &image = {});
  void cancelTicket();
  void syncChild();
  bool nearViewports() const;
  void preparePixmap();
  void prepareAhead();
  void repaintSoon();
  void startFadeIfPending();
  bool embedded_ = false;

  QString url_;
  ArtworkFit fit_;
  ArtworkOptions options_;
  QString provider_;  // the url being loaded or shown
  std::shared_ptr<LoadTicket> ticket_;
  Phase phase_ = Phase::Placeholder;
  QString shownUrl_;
  bool active_ = false;
  bool attached_ = false;
  bool enqueued_ = false;
  int generation_ = 0;
  bool fallbackTried_ = false;
  bool usingCachedFallback_ = false;
  std::vector<QPointer<ScrollView>> scrollables_;
  std::vector<QMetaObject::Connection> connections_;
  QMetaObject::Connection routeConnection_;
  QImage image_;
  QPixmap prepared_;
  QSize preparedFor_;
  qreal preparedDpr_ = 0;
  bool preparing_ = false;
  QVariantAnimation *fade_ = nullptr;
  bool fadePending_ = false;
  QPointer<QWidget> child_;
  Phase childFor_ = Phase::Placeholder;
  bool childBuilt_ = false;
};

// The one way screens show remote artwork; the caller parents the result.
QueuedArtwork *appImage(QString url, ArtworkFit fit, ArtworkOptions options = {});

// The default placeholder and error tile: dark fill and a film glyph.
void paintArtworkPlaceholder(QPainter &painter, const QRectF &box, qreal cornerRadius = 0);

}  // namespace tavro::ui
