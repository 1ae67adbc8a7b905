#pragma once
// In-window tooltips: after the pointer rests 500 ms on a widget with a tooltip,
// a box below it (above when there is no room). Qt's tooltip windows are never
// shown: on X11 without a compositor they cannot be rounded.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tavro::ui {

class TooltipLayer : public QObject {
  Q_OBJECT
 public:
  // Where the box goes for a target: its top-left in the window, given its size.
  using Placement = std::function<QPoint(const QWidget *target, const QSize &box)>;

  static TooltipLayer &instance();
  static void setPlacement(QWidget *target, Placement placement);

  // The box on screen, or null.
  QWidget *box() const;
  QWidget *target() const { return target_; }
  QTimer *timer() const { return timer_; }
  // Shows the tooltip of `target` now (the timer calls this).
  void showFor(QWidget *target);
  void hideTip();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit TooltipLayer(QObject *parent);
  QPointer<QWidget> pending_;
  QPointer<QWidget> target_;
  QPointer<QWidget> box_;
  QTimer *timer_;
};

}  // namespace tavro::ui
