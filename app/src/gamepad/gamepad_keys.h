#pragma once
// Delivers the keys of the game pads as key events to the focused widget (or the
// active window), so screens need no game-pad code of their own. A release goes
// to the widget that got the press, and losing the window releases every held key.
#include "gamepad/gamepad_translator.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

namespace tavro::ui {

class GamepadKeys : public QObject {
  Q_OBJECT
 public:
  // clock: monotonic milliseconds.
  explicit GamepadKeys(std::function<qint64()> clock, QObject *parent = nullptr);

  void button(int pad, PadButton button, bool down);
  void axis(int pad, PadAxis axis, int value);
  void removed(int pad);
  void tick();
  void releaseAll();
  bool idle() const { return translator_.idle(); }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void deliver(const std::vector<PadKey> &keys);

  std::function<qint64()> clock_;
  GamepadTranslator translator_;
  std::map<int, QPointer<QWidget>> pressedOn_;
};

}  // namespace tavro::ui
