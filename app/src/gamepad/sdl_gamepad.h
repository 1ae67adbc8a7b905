#pragma once
// The game pads through SDL's game-controller API, polled on the interface thread.
// SDL is loaded when the pads start. Without it or its controller support (no
// devices, a headless machine) it does nothing.
#include "gamepad/gamepad_keys.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <map>

namespace tavro::ui {

class SdlGamepad : public QObject {
  Q_OBJECT
 public:
  // Null when SDL's controller support cannot start; logs one line then.
  static SdlGamepad *start(QObject *parent);
  ~SdlGamepad() override;

  // Reads what SDL has queued and the repeats that are due.
  void poll();
  int controllers() const { return static_cast<int>(open_.size()); }
  GamepadKeys &keys() { return *keys_; }

 private:
  explicit SdlGamepad(QObject *parent);
  void schedule();

  QElapsedTimer clock_;
  GamepadKeys *keys_;
  QTimer timer_;
  std::map<int, void *> open_;  // instance id -> SDL_GameController
};

}  // namespace tavro::ui
