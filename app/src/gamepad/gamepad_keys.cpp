/*
 * Button, axis and tick input goes to the translator with the current clock time, and the keys it
 * returns are sent synchronously as Qt key events. Presses and releases share one map from key to
 * receiving widget. An application-wide event filter triggers the release of held keys on
 * deactivation.
 */
#include "gamepad/gamepad_keys.h"

#include <QApplication>
#include <QKeyEvent>

namespace tavro::ui {

GamepadKeys::GamepadKeys(std::function<qint64()> clock, QObject *parent) : QObject(parent), clock_(std::move(clock)) {
  // The QApplication must exist before this object is built.
  qApp->installEventFilter(this);
}

void GamepadKeys::button(int pad, PadButton button, bool down) {
  deliver(translator_.button(pad, button, down, clock_()));
}

void GamepadKeys::axis(int pad, PadAxis axis, int value) { deliver(translator_.axis(pad, axis, value, clock_())); }

void GamepadKeys::removed(int pad) { deliver(translator_.removed(pad)); }

void GamepadKeys::tick() { deliver(translator_.tick(clock_())); }

void GamepadKeys::releaseAll() { deliver(translator_.releaseAll()); }

bool GamepadKeys::eventFilter(QObject *watched, QEvent *event) {
  if ((event->type() == QEvent::WindowDeactivate || event->type() == QEvent::ApplicationDeactivate) &&
      !translator_.idle()) {
    releaseAll();
  }
  return QObject::eventFilter(watched, event);
}

void GamepadKeys::deliver(const std::vector<PadKey> &keys) {
  for (const PadKey &key : keys) {
    QWidget *target = nullptr;
    if (key.press) {
      target = QApplication::focusWidget();
      if (!target) target = QApplication::activeWindow();
      // Repeats follow the focus but leave this record alone: if focus moves from A to B during a
      // hold, B gets the repeats and A the release.
      if (!key.autoRepeat) pressedOn_[key.key] = target;
    } else {
      // Only the widget that saw the press gets the release (none when the press reached no one).
      if (auto it = pressedOn_.find(key.key); it != pressedOn_.end()) {
        target = it->second;
        pressedOn_.erase(it);
      }
    }
    // A widget destroyed during the hold also ends up here, because its QPointer has become null.
    if (!target) continue;
    QKeyEvent event(key.press ? QEvent::KeyPress : QEvent::KeyRelease, key.key, Qt::NoModifier, QString(),
                    key.autoRepeat);
    QCoreApplication::sendEvent(target, &event);
  }
}

}  // namespace tavro::ui
