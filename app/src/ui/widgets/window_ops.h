#pragma once
// The window operations the chrome uses, behind a seam so tests need no window
// manager.
#include <QPointer>
#include <QWidget>

namespace tavro::ui {

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void restore() = 0;
  virtual bool isMaximized() const = 0;
  // Hands the drag of the current press to the window manager; false when it
  // cannot (offscreen, or an X server without a window manager).
  virtual bool startDrag() = 0;
  // Moves the window by hand (when startDrag could not).
  virtual void moveBy(const QPoint &delta) = 0;
};

class QtWindowOps : public WindowOps {
 public:
  explicit QtWindowOps(QWidget *window) : window_(window) {}
  void close() override;
  void minimize() override;
  void maximize() override;
  void restore() override;
  bool isMaximized() const override;
  bool startDrag() override;
  void moveBy(const QPoint &delta) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace tavro::ui
