/*
 * Watches the input events of the whole application and switches between two modes by the kind of
 * input. Navigation keys select keyboard mode, while clicks, wheel, touch and real mouse movement
 * select pointer mode; other keys leave the mode as it is. The filter only observes and passes
 * events on. The instance is parented to qApp, so the application object must exist before first
 * use.
 */
#include "ui/focus/desktop_input_mode.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tavro::ui {

DesktopInputMode::DesktopInputMode(QObject *parent) : QObject(parent) {}

DesktopInputMode &DesktopInputMode::instance() {
  static DesktopInputMode *mode = [] {
    auto *created = new DesktopInputMode(qApp);
    qApp->installEventFilter(created);
    return created;
  }();
  return *mode;
}

void DesktopInputMode::setMode(Mode mode) {
  if (mode != mode_) {
    mode_ = mode;
    emit modeChanged(mode);
  }
}

bool DesktopInputMode::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
          setMode(Mode::Keyboard);
          break;
        default:
          break;
      }
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
      setMode(Mode::Pointer);
      break;
    case QEvent::MouseMove: {
      // Content sliding under a still cursor sends synthetic moves and enters;
      // only a real change of position counts.
      const QPointF global = static_cast<QMouseEvent *>(event)->globalPosition();
      if (global != lastGlobal_) {
        // The start value of -1e9 lies below -1e8, so the first move only records where the cursor
        // is; without an earlier position it proves no movement.
        const bool first = lastGlobal_.x() < -1e8;
        lastGlobal_ = global;
        if (!first) {
          setMode(Mode::Pointer);
        }
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tavro::ui
