/*
 * Gives a frameless window its caption bar, window dragging and full-screen keys. WindowChrome
 * sends its buttons and mouse gestures to a WindowOps, and takes its full-screen look from the
 * controller, whose listener calls rebuild(). DesktopFullscreenShortcuts feeds keys to handleKey()
 * by two paths: its own keyPressEvent() and an event filter on the window. Full-screen requests
 * finish later through a Future, so their failures are logged, not returned.
 */
#include "ui/widgets/window_chrome.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "l10n/l10n.h"
#include "trace/trace.h"

#include <exception>

namespace tavro::ui {

void QtWindowOps::close() {
  if (window_) {
    window_->close();
  }
}
void QtWindowOps::minimize() {
  if (window_) {
    window_->showMinimized();
  }
}
void QtWindowOps::maximize() {
  if (window_) {
    window_->showMaximized();
  }
}
void QtWindowOps::restore() {
  if (window_) {
    window_->showNormal();
  }
}
bool QtWindowOps::isMaximized() const { return window_ && window_->isMaximized(); }
// True only if the system took over the move. Without a native window handle, or if the platform
// refuses, the caller has to move the window itself.
bool QtWindowOps::startDrag() {
  return window_ && window_->windowHandle() != nullptr && window_->windowHandle()->startSystemMove();
}
void QtWindowOps::moveBy(const QPoint &delta) {
  if (window_) {
    window_->move(window_->pos() + delta);
  }
}

void logFullscreenFailure(Future<void> request) {
  request.then([] {},
               [](std::exception_ptr error) {
                 QString text = QStringLiteral("unknown error");
                 try {
                   // Rethrowing is how the message is got out of an exception_ptr. Anything not
                   // derived from std::exception keeps "unknown error".
                   std::rethrow_exception(error);
                 } catch (const std::exception &e) {
                   text = QString::fromUtf8(e.what());
                 } catch (...) {
                 }
                 Trace::warn(QStringLiteral("window"), QStringLiteral("fullscreen request failed: %1").arg(text));
               });
}

CaptionButton::CaptionButton(Icon icon, std::optional<QRgb> hoverColor, QWidget *parent)
    : TvControl(parent), icon_(icon), hoverColor_(hoverColor) {
  setFixedSize(buttonWidth, buttonHeight);
  setCursor(Qt::ArrowCursor);
}

void CaptionButton::setIcon(Icon icon) {
  icon_ = icon;
  update();
}

QColor CaptionButton::backgroundColor() const {
  if (isPressed()) {
    return QColor::fromRgba(0x0F0F0F0F);
  }
  // Keyboard focus looks the same as hovering. The pressed state was dealt with above, so it wins
  // over both.
  if (isHovered() || showsFocusRing()) {
    if (hoverColor_) {
      QColor tint = QColor::fromRgba(*hoverColor_);
      tint.setAlpha(0x2E);  // 18 %
      return tint;
    }
    return QColor::fromRgba(0x18FFFFFF);
  }
  return QColor::fromRgba(0x0806070B);
}

QColor CaptionButton::iconColor() const {
  // Only a button with its own hover colour turns fully white; the others keep about 70 % white
  // (0xB3 of 0xFF) in every state.
  if (hoverColor_ && (isPressed() || isHovered() || showsFocusRing())) {
    return QColor::fromRgba(0xFFFFFFFF);
  }
  return QColor::fromRgba(0xB3FFFFFF);
}

void CaptionButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), backgroundColor());
  QPainterPath shape;
  shape.addRect(QRectF(rect()));
  QColor overlay = QColor::fromRgba(hoverColor_ ? *hoverColor_ : 0x1AFFFFFF);
  if (hoverColor_) {
    // Same alpha as the hover background; the colour's own alpha is replaced.
    overlay.setAlpha(0x2E);
  }
  paintRipple(painter, shape, overlay);
  // Centres the icon: (46 - 17) / 2 = 14.5 from the left and (40 - 17) / 2 = 11.5 from the top.
  const QRectF box((width() - iconSize) / 2.0, (height() - iconSize) / 2.0, iconSize, iconSize);
  paintIcon(painter, icon_, box, iconSize, iconColor());
}

WindowChrome::WindowChrome(WindowOps *ops, DesktopFullscreenController *fullscreen, QWidget *parent)
    : QWidget(parent), ops_(ops), fullscreen_(fullscreen) {
  setFixedHeight(barHeight);
  // The bar's gradient is translucent, so Qt must not fill a background under it first.
  setAttribute(Qt::WA_NoSystemBackground);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);  // the drag area
  fullscreenButton_ = new CaptionButton(Icon::Fullscreen);
  minimizeButton_ = new CaptionButton(Icon::Remove);
  maximizeButton_ = new CaptionButton(Icon::CropSquare);
  closeButton_ = new CaptionButton(Icon::Close, palette::error);
  for (CaptionButton *button : {fullscreenButton_, minimizeButton_, maximizeButton_, closeButton_}) {
    // Using a caption button must not take keyboard focus from the page.
    button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button);
  }
  connect(fullscreenButton_, &TvControl::activated, this, [this] {
    // Without a controller the button is still there but does nothing.
    if (fullscreen_ != nullptr) {
      logFullscreenFailure(fullscreen_->toggle());
    }
  });
  connect(minimizeButton_, &TvControl::activated, this, [this] { ops_->minimize(); });
  connect(maximizeButton_, &TvControl::activated, this, &WindowChrome::toggleMaximized);
  connect(closeButton_, &TvControl::activated, this, [this] { ops_->close(); });
  if (fullscreen_ != nullptr) {
    // The destructor removes the listener; the guard turns a call that still comes after
    // destruction into a no-op.
    QPointer<WindowChrome> guard(this);
    listener_ = fullscreen_->addListener([guard] {
      if (guard) {
        guard->rebuild();
      }
    });
  }
  // Sets the first icon, tooltip and button visibility without waiting for a change.
  rebuild();
}

WindowChrome::~WindowChrome() {
  // -1 means that no listener was registered.
  if (fullscreen_ != nullptr && listener_ >= 0) {
    fullscreen_->removeListener(listener_);
  }
}

void WindowChrome::rebuild() {
  const bool full = fullscreen_ != nullptr && fullscreen_->isFullscreen();
  fullscreenButton_->setIcon(full ? Icon::FullscreenExit : Icon::Fullscreen);
  fullscreenButton_->setToggled(full);
  // Used while no localization scope is found above the bar.
  QString label = QStringLiteral("Fullscreen");
  if (LocalizationScope *scope = LocalizationScope::find(this)) {
    label = scope->localizations().shortcutFullscreen();
  }
  fullscreenButton_->setToolTip(label + QStringLiteral(" (F11)"));
  fullscreenButton_->setAccessibleName(label);
  // Full screen leaves just the full-screen and close buttons.
  minimizeButton_->setVisible(!full);
  maximizeButton_->setVisible(!full);
  if (full) {
    // Drops a drag in progress, or the next mouse move would shift the full-screen window.
    manualDrag_.reset();
  }
  update();
}

void WindowChrome::toggleMaximized() {
  // Asks the window each time instead of keeping a flag, since it can be maximized by other means
  // than this bar.
  if (ops_->isMaximized()) {
    ops_->restore();
  } else {
    ops_->maximize();
  }
}

void WindowChrome::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, width(), 0);
  // Darkens from about 7 % opacity at the left (0x12) to about 47 % at the right (0x77), behind
  // the buttons.
  gradient.setColorAt(0, QColor::fromRgba(0x1206070B));
  gradient.setColorAt(1, QColor::fromRgba(0x7706070B));
  painter.fillRect(rect(), gradient);
}

void WindowChrome::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || (fullscreen_ != nullptr && fullscreen_->isFullscreen())) {
    event->accept();  // an inert filler in full screen
    return;
  }
  // The system move comes first. If it is refused, the pointer's position becomes the anchor for
  // mouseMoveEvent(). It is kept in global coordinates because local ones shift as the window
  // moves.
  if (!ops_->startDrag()) {
    manualDrag_ = event->globalPosition().toPoint();
  }
  event->accept();
}

void WindowChrome::mouseMoveEvent(QMouseEvent *event) {
  if (manualDrag_ && (event->buttons() & Qt::LeftButton)) {
    const QPoint now = event->globalPosition().toPoint();
    ops_->moveBy(now - *manualDrag_);
    // The anchor follows the pointer, so each step adds only the new distance: from (500, 300) to
    // (510, 305) moves by (10, 5). A fixed anchor would count earlier steps again.
    manualDrag_ = now;
  }
}

void WindowChrome::mouseReleaseEvent(QMouseEvent *) { manualDrag_.reset(); }

// Qt sends the second press of a double click here and not to mousePressEvent(), so it begins no
// new drag.
void WindowChrome::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && !(fullscreen_ != nullptr && fullscreen_->isFullscreen())) {
    toggleMaximized();
  }
  event->accept();
}

DesktopFullscreenShortcuts::DesktopFullscreenShortcuts(QWidget *child, DesktopFullscreenController *fullscreen,
                                                       std::function<bool()> isPlayerRoute, QWidget *parent)
    : QWidget(parent), fullscreen_(fullscreen), isPlayerRoute_(std::move(isPlayerRoute)) {
  setFocusPolicy(Qt::NoFocus);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) {
    layout->addWidget(child);
  }
  if (fullscreen_ != nullptr) {
    logFullscreenFailure(fullscreen_->initialize());
  }
}

bool DesktopFullscreenShortcuts::handleKey(const QKeyEvent *event) {
  // Auto-repeat is turned down, or holding F11 would keep flipping the mode.
  if (fullscreen_ == nullptr || event->type() != QEvent::KeyPress || event->isAutoRepeat()) {
    return false;
  }
  // Other modifier bits, such as the keypad's, don't count. Shift+F11 or Ctrl+Escape is left
  // unhandled.
  const Qt::KeyboardModifiers held =
      event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier);
  if (held != Qt::NoModifier) {
    return false;
  }
  switch (event->key()) {
    case Qt::Key_F11:
      logFullscreenFailure(fullscreen_->toggle());
      return true;
    case Qt::Key_Escape:
      // Returning false leaves Escape to others on the player route, and whenever there is no full
      // screen to leave.
      if ((isPlayerRoute_ && isPlayerRoute_()) || !fullscreen_->isFullscreen()) {
        return false;
      }
      logFullscreenFailure(fullscreen_->setFullscreen(false));
      return true;
    default:
      return false;
  }
}

void DesktopFullscreenShortcuts::keyPressEvent(QKeyEvent *event) {
  if (handleKey(event)) {
    event->accept();
    return;
  }
  // Lets the key travel on to the parent.
  event->ignore();
}

void DesktopFullscreenShortcuts::showEvent(QShowEvent *event) {
  // Keys from overlays outside this widget (dialogs) end at the window.
  if (window() != this && watchedWindow_ != window()) {
    // After a move to another window the old one loses its filter, so its keys no longer act here.
    // The QPointer is null if that window is already gone.
    if (watchedWindow_) {
      watchedWindow_->removeEventFilter(this);
    }
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  QWidget::showEvent(event);
}

bool DesktopFullscreenShortcuts::eventFilter(QObject *watched, QEvent *event) {
  if (watched == watchedWindow_ && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    // Only handled keys stop here; returning true keeps them from the window's own handler, while
    // the rest reach it as usual.
    if (handleKey(key)) {
      key->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro::ui
