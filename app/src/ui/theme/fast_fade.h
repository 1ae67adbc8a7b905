#pragma once
// The page transition: a solid cover in the background colour over the page.
// Entering, the cover clears quickly; leaving, the page vanishes at once and the
// cover holds for the route's length, then the page beneath (which never moved)
// shows. Nothing is rendered off screen.
#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

namespace tavro::ui {

class FastFadeTransition : public QObject {
  Q_OBJECT
 public:
  // `host` holds the pages as children filling it.
  explicit FastFadeTransition(QWidget *host);
  ~FastFadeTransition() override;

  void enter(QWidget *page);
  void leave(QWidget *page, QWidget *beneath);

  bool isRunning() const;
  // Alpha of the cover now (0 when hidden).
  int coverAlpha() const;
  // The driving animation (milliseconds); tests step it with setCurrentTime.
  QVariantAnimation *animation() const { return animation_; }

 signals:
  void finished();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  class Cover;
  void start(bool entering);
  void step(int ms);
  void finish();

  QPointer<QWidget> host_;
  Cover *cover_;
  QVariantAnimation *animation_;
  QPointer<QWidget> beneath_;
  bool entering_ = true;
};

}  // namespace tavro::ui
