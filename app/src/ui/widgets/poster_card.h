#pragma once
// The tile of one title on every browse surface. One painted widget: the poster
// (an embedded QueuedArtwork), the texts and the overlays are drawn by the card.
// It grows (1.08) and glows under the mouse or the keyboard focus, so its
// geometry is its layout slot plus a paint margin on every side: place it with
// placeInSlot. A short press of select activates on release; holding it 600 ms,
// a right click, a long press, the Menu key or M open its menu (with onMenu).
#include "async/future.h"
#include "model/models_library.h"
#include "ui/artwork/scheduler.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"

#include <QTimer>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tavro {
class LibraryService;
}

namespace tavro::ui {

class QueuedArtwork;

struct PosterCardConfig {
  std::optional<QString> poster{};
  QString title{};
  std::optional<QString> subtitle{};
  std::optional<QString> badge{};
  qreal width = 152;
  qreal aspectRatio = 2.0 / 3.0;
  std::optional<double> progress{};
  bool watched = false;
  std::function<void()> onTap{};
  std::function<void()> onRemove{};
  std::function<void(QPoint globalPos)> onMenu{};
  bool autofocus = false;
};

class PosterCard : public TvControl {
  Q_OBJECT
 public:
  static constexpr int kHoldMs = 600;
  static constexpr qreal kActiveScale = 1.08;

  explicit PosterCard(PosterCardConfig config, QWidget *parent = nullptr);
  ~PosterCard() override;

  const PosterCardConfig &config() const { return config_; }
  // The layout slot's size and the margin painted beyond it on every side.
  QSize slotSize() const { return slot_; }
  int paintMargin() const { return margin_; }
  // Sets the geometry so the slot lands on `slot` (in parent coordinates).
  void placeInSlot(const QPoint &slotTopLeft);
  // Limits the slot to `height` when the parent is shorter than the card: the
  // poster shrinks so that the title and the second line still fit.
  void fitHeight(qreal height);
  QRect slotRect() const { return rect().adjusted(margin_, margin_, -margin_, -margin_); }

  bool isActive() const { return hovered_ || highlighted_; }
  bool isHoveredByMouse() const { return hovered_; }
  bool removeButtonShown() const;
  bool showsProgress() const;
  QueuedArtwork *artwork() const { return artwork_; }
  // The accessible label: title, subtitle[, watched].
  QString accessibleLabel() const;

  // Test seam for the 600 ms hold.
  static void setHoldScheduler(Scheduler *scheduler);

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

 private:
  void onActivated();
  void refreshTexts();
  void setHovered(bool hovered);
  void setHighlighted(bool highlighted);
  void updateActive();
  void updateSelectHandler();
  void cancelHold();
  void menuAtCenter();
  QRectF posterRect() const;
  QPoint centreGlobal() const;

  PosterCardConfig config_;
  QSize slot_;
  int naturalHeight_ = 0;
  int margin_ = 0;
  QueuedArtwork *artwork_ = nullptr;
  class RemoveButton *remove_ = nullptr;
  StyledText title_;
  StyledText subtitle_;
  bool hovered_ = false;
  bool highlighted_ = false;
  bool selectHandlerOn_ = false;
  bool selectHeld_ = false;
  bool holdFired_ = false;
  Scheduler::Token holdTimer_ = 0;
  bool pointerActivation_ = false;
  QTimer longPress_;
  QPoint pressGlobal_;
  bool longPressFired_ = false;
  QVariantAnimation *scale_;
  QVariantAnimation *glow_;
};

// Shows what `builder` makes of the library's watch summary of `id`, again
// whenever a library change alters that summary (a rebuilt card would drop the
// keyboard focus). Asks for the summary once per id.
class WatchStatePoster : public QWidget {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget *(const std::optional<WatchSummary> &)>;
  WatchStatePoster(QString id, Builder builder, LibraryService *library = nullptr, QWidget *parent = nullptr);
  void setId(QString id);
  QWidget *current() const { return current_; }

 private:
  void rebuild();
  QString id_;
  Builder builder_;
  LibraryService *library_;
  QWidget *current_ = nullptr;
  std::optional<WatchSummary> shown_;
};

// The route push behind "go to details"; the router implements it.
class Navigation {
 public:
  virtual ~Navigation() = default;
  virtual void push(const QString &location) = 0;
  static Navigation *current();
  static void setCurrent(Navigation *navigation);
};

struct PosterMenuEntry {
  QString label;
  std::optional<Icon> icon;
  std::function<void()> action;
};

// The options menu of a poster: add to / remove from the library (decided once
// from the core's membership read, which picks both the label and the action),
// the details page, then `extra`. Completes when the chosen action is done; a
// failing add or remove fails it.
Future<void> showPosterMenu(QWidget *context, QString id, QString type, QString title, std::optional<QString> poster,
                            std::vector<PosterMenuEntry> extra = {}, LibraryService *library = nullptr);

}  // namespace tavro::ui
