#include "gamepad/sdl_gamepad.h"

#include "trace/trace.h"

#include <SDL.h>

#include <optional>

namespace tavro::ui {
namespace {

// Fast while a controller is attached, slow enough to cost nothing otherwise:
// plugging one in is noticed within a quarter second.
constexpr int kActiveIntervalMs = 8;
constexpr int kIdleIntervalMs = 250;

std::optional<PadButton> padButton(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      return PadButton::A;
    case SDL_CONTROLLER_BUTTON_B:
      return PadButton::B;
    case SDL_CONTROLLER_BUTTON_START:
      return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return PadButton::DpadRight;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return PadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return PadButton::RightShoulder;
    default:
      return std::nullopt;
  }
}

}  // namespace

SdlGamepad *SdlGamepad::start(QObject *parent) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // SIGINT and SIGTERM stay with the application; SDL would turn them into its own quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    Trace::log(QStringLiteral("app"), QStringLiteral("game pads off: %1").arg(QString::fromUtf8(SDL_GetError())));
    return nullptr;
  }
  return new SdlGamepad(parent);
}

SdlGamepad::SdlGamepad(QObject *parent)
    : QObject(parent), keys_(new GamepadKeys([this] { return clock_.elapsed(); }, this)) {
  clock_.start();
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &SdlGamepad::poll);
  schedule();
}

SdlGamepad::~SdlGamepad() {
  timer_.stop();
  keys_->releaseAll();
  for (const auto &[id, controller] : open_) SDL_GameControllerClose(static_cast<SDL_GameController *>(controller));
  open_.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlGamepad::schedule() {
  timer_.start(open_.empty() && keys_->idle() ? kIdleIntervalMs : kActiveIntervalMs);
}

void SdlGamepad::poll() {
  const bool wasIdle = open_.empty();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_CONTROLLERDEVICEADDED:
        if (SDL_GameController *controller = SDL_GameControllerOpen(event.cdevice.which)) {
          const int id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
          if (open_.contains(id)) {
            SDL_GameControllerClose(controller);  // already open: SDL reports attached devices once more at start
          } else {
            open_[id] = controller;
          }
        }
        break;
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = open_.find(event.cdevice.which);
        keys_->removed(event.cdevice.which);
        if (it != open_.end()) {
          SDL_GameControllerClose(static_cast<SDL_GameController *>(it->second));
          open_.erase(it);
        }
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        if (const auto button = padButton(event.cbutton.button)) {
          keys_->button(event.cbutton.which, *button, event.type == SDL_CONTROLLERBUTTONDOWN);
        }
        break;
      case SDL_CONTROLLERAXISMOTION:
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) keys_->axis(event.caxis.which, PadAxis::LeftX, event.caxis.value);
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) keys_->axis(event.caxis.which, PadAxis::LeftY, event.caxis.value);
        break;
      default:
        break;
    }
  }
  keys_->tick();
  if (wasIdle != open_.empty()) schedule();
}

}  // namespace tavro::ui
