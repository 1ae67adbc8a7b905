#pragma once
// In-window modality: a layer over the whole window that stacks entries, each a
// barrier with centred content and a dialog route of its own. Separate windows
// cannot have a translucent barrier on X11 without a compositor, get no focus
// under Xvfb, and the frameless main window paints everything itself.
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace tavro::ui {

class FocusGroup;
class RouteScope;

class ModalEntry : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb defaultBarrier = 0x8A000000;
  static constexpr int fadeMs = 150;

  // The content goes inside a "dialog-group" focus group (edges decline, minX 0).
  ModalEntry(QWidget *content, QRgb barrier, bool barrierDismissible, QWidget *parent);
  ~ModalEntry() override;

  QWidget *content() const { return content_; }
  FocusGroup *group() const { return group_; }
  RouteScope *route() const { return route_; }
  QRgb barrierColor() const { return barrier_; }
  QVariantAnimation *fade() const { return fade_; }
  // Removes the entry (once); `dismissed` is emitted only by a barrier click.
  void close();
  bool isClosing() const { return closing_; }
  // Gives focus to the first focusable member unless focus is already inside.
  void grabFocus();
  // The control that had focus when the entry opened; focus goes back to it.
  QWidget *opener() const { return opener_; }
  void setOpener(QWidget *opener) { opener_ = opener; }

 signals:
  void dismissed();
  void closed();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void placeContent();
  QWidget *content_;
  FocusGroup *group_;
  RouteScope *route_;
  QRgb barrier_;
  bool dismissible_;
  bool closing_ = false;
  bool pressedOnBarrier_ = false;
  qreal opacity_ = 0;
  QVariantAnimation *fade_;
  QPointer<QWidget> opener_;
};

class ModalLayer : public QWidget {
  Q_OBJECT
 public:
  // The layer of `widget`'s window, made on first use.
  static ModalLayer *of(QWidget *widget);
  // The layer of `window` if it has one.
  static ModalLayer *find(const QWidget *window);

  ModalEntry *push(QWidget *content, QRgb barrier = ModalEntry::defaultBarrier, bool barrierDismissible = true);
  ModalEntry *top() const;
  int count() const;
  // True when `widget` may receive keys: no entry is open, or it is inside the top one.
  bool acceptsKeysFor(const QWidget *widget) const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit ModalLayer(QWidget *window);
  ~ModalLayer() override;
  void entryClosed(ModalEntry *entry);
  void giveFocusBack(const QPointer<QWidget> &opener, ModalEntry *next);
  void updateVisibility();
  std::vector<QPointer<ModalEntry>> entries_;
  const QWidget *window_;
};

}  // namespace tavro::ui
