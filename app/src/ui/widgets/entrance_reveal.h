#pragma once
// The one-time rise of a home shelf: the child slides up from 0.14 of its height
// while a cover of the page background over it clears. A graphics opacity effect
// would render the whole shelf off screen on every frame; the cover is exact
// because shelves sit on the plain page background.
//
//   auto *shelf = new EntranceReveal(new RowShelf(...), catalogId, revealedIds_, row);
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "ui/artwork/scheduler.h"

class QVariantAnimation;

namespace tavro::ui {

class EntranceReveal : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDurationMs = 620;
  static constexpr int kStaggerMs = 85;
  static constexpr int kLastSlot = 7;
  static constexpr qreal kRise = 0.14;  // of the child's height

  // Takes ownership of `child`. `revealed` belongs to the page: an id found there
  // shows at once, a new one is added so it rises only once per set. Read only
  // here, never kept.
  EntranceReveal(QWidget *child, const QString &revealId, QSet<QString> &revealed, int index,
                 QWidget *parent = nullptr);
  ~EntranceReveal() override;

  QWidget *child() const { return child_; }
  const QString &revealId() const { return revealId_; }
  // The controller's value: 0 before the rise, 1 at its end.
  qreal progress() const { return progress_; }
  bool isAnimating() const;
  // How long the slot `index` waits before rising.
  static int delayFor(int index);
  // Test seam for the stagger delay (null: the system clock).
  static void setScheduler(Scheduler *scheduler);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  class Cover;
  void start();
  void apply(qreal value);

  QPointer<QWidget> child_;
  QString revealId_;
  Cover *cover_ = nullptr;
  QVariantAnimation *controller_ = nullptr;
  qreal progress_ = 1;
  Scheduler *scheduler_ = nullptr;
  Scheduler::Token pending_ = 0;
};

}  // namespace tavro::ui
