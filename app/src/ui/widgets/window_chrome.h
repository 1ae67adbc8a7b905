#pragma once
// The frameless window's own 40 px caption bar, its caption buttons, and the
// F11 / Escape full-screen keys.
#include <QPointer>
#include <QWidget>

#include "ui/widgets/desktop_fullscreen_controller.h"
#include "ui/focus/tv_control.h"
#include "ui/widgets/window_ops.h"

#include <functional>
#include <optional>

namespace tavro::ui {

class CaptionButton : public TvControl {
  Q_OBJECT
 public:
  static constexpr int buttonWidth = 46;
  static constexpr int buttonHeight = 40;
  static constexpr int iconSize = 17;

  CaptionButton(Icon icon, std::optional<QRgb> hoverColor = std::nullopt, QWidget *parent = nullptr);
  void setIcon(Icon icon);
  Icon icon() const { return icon_; }
  // Colours for the present state (pressed beats hovered).
  QColor backgroundColor() const;
  QColor iconColor() const;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Icon icon_;
  std::optional<QRgb> hoverColor_;
};

class WindowChrome : public QWidget {
  Q_OBJECT
 public:
  static constexpr int barHeight = 40;

  // `ops` and `fullscreen` outlive the chrome.
  WindowChrome(WindowOps *ops, DesktopFullscreenController *fullscreen, QWidget *parent = nullptr);
  ~WindowChrome() override;

  CaptionButton *fullscreenButton() const { return fullscreenButton_; }
  CaptionButton *minimizeButton() const { return minimizeButton_; }
  CaptionButton *maximizeButton() const { return maximizeButton_; }
  CaptionButton *closeButton() const { return closeButton_; }
  // Follows the controller's state (called on every change).
  void rebuild();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

 private:
  void toggleMaximized();
  WindowOps *ops_;
  DesktopFullscreenController *fullscreen_;
  int listener_ = -1;
  CaptionButton *fullscreenButton_;
  CaptionButton *minimizeButton_;
  CaptionButton *maximizeButton_;
  CaptionButton *closeButton_;
  std::optional<QPoint> manualDrag_;
};

// Logs a failed full-screen request under "window".
void logFullscreenFailure(Future<void> request);

// Sees every key that nothing below it handled: F11 toggles full screen,
// Escape leaves it (not on the player route, which treats Escape itself).
class DesktopFullscreenShortcuts : public QWidget {
  Q_OBJECT
 public:
  DesktopFullscreenShortcuts(QWidget *child, DesktopFullscreenController *fullscreen,
                             std::function<bool()> isPlayerRoute, QWidget *parent = nullptr);
  // True when the key was handled.
  bool handleKey(const QKeyEvent *event);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  DesktopFullscreenController *fullscreen_;
  std::function<bool()> isPlayerRoute_;
  QPointer<QWidget> watchedWindow_;
};

}  // namespace tavro::ui
