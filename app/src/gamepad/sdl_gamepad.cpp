/*
 * Loads SDL2 at run time, drains its controller events on a timer and passes the changes to a
 * GamepadKeys object. start() has to succeed first: it fills the function table, sets the hints
 * and starts the subsystem, and only then builds the object, whose poll() and destructor rely on
 * that table. Each poll() empties the queue, then asks for due repeats, and picks a new timer
 * interval when the pads go from none to some or back. Open pads are kept by SDL instance id.
 */
#include "gamepad/sdl_gamepad.h"

#include "trace/trace.h"

#include <QLibrary>
#include <SDL.h>

#include <optional>

namespace tavro::ui {
namespace {

// Fast while a controller is attached, slow enough to cost nothing otherwise:
// plugging one in is noticed within a quarter second.
constexpr int kActiveIntervalMs = 8;
constexpr int kIdleIntervalMs = 250;

// Buttons without a counterpart here, such as X or the guide button, give nullopt, and poll() then
// ignores the event.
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

// SDL is opened when the pads start, not with the program: it brings some thirty
// libraries (sound servers, Wayland, audio codecs) the dynamic loader would
// otherwise map and relocate before the first frame.
struct SdlEntryPoints {
  // decltype takes just the signatures from SDL.h, so these members create no link-time need for
  // the library.
  decltype(&SDL_SetHint) setHint = nullptr;
  decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) quitSubSystem = nullptr;
  decltype(&SDL_GetError) getError = nullptr;
  decltype(&SDL_PollEvent) pollEvent = nullptr;
  decltype(&SDL_GameControllerOpen) controllerOpen = nullptr;
  decltype(&SDL_GameControllerClose) controllerClose = nullptr;
  decltype(&SDL_GameControllerGetJoystick) controllerJoystick = nullptr;
  decltype(&SDL_JoystickInstanceID) joystickInstanceId = nullptr;
};

template <class F>
bool resolveSdl(QLibrary &library, F &slot, const char *name, QString &missing) {
  slot = reinterpret_cast<F>(library.resolve(name));
  if (!slot) missing = QString::fromLatin1(name);
  return slot != nullptr;
}

// Loaded once and kept for the process; null with `why` set when SDL is absent.
const SdlEntryPoints *sdlEntryPoints(QString &why) {
  // Written by the initialiser below, so it is declared first. A failed load is remembered with
  // its reason and not tried again.
  static QString failure;
  static const SdlEntryPoints *const loaded = []() -> const SdlEntryPoints * {
#ifdef _WIN32
    static QLibrary library(QStringLiteral("SDL2"));
#else
    // The name and version 0 make Qt look for libSDL2-2.0.so.0 on Linux, the run-time library that
    // needs no development package.
    static QLibrary library(QStringLiteral("SDL2-2.0"), 0);
#endif
    if (!library.load()) {
      failure = library.errorString();
      return nullptr;
    }
    static SdlEntryPoints sdl;
    QString missing;
    // The && chain stops at the first failure, so `missing` names that function and a partly
    // filled table is never handed out.
    const bool all = resolveSdl(library, sdl.setHint, "SDL_SetHint", missing) &&
                     resolveSdl(library, sdl.initSubSystem, "SDL_InitSubSystem", missing) &&
                     resolveSdl(library, sdl.quitSubSystem, "SDL_QuitSubSystem", missing) &&
                     resolveSdl(library, sdl.getError, "SDL_GetError", missing) &&
                     resolveSdl(library, sdl.pollEvent, "SDL_PollEvent", missing) &&
                     resolveSdl(library, sdl.controllerOpen, "SDL_GameControllerOpen", missing) &&
                     resolveSdl(library, sdl.controllerClose, "SDL_GameControllerClose", missing) &&
                     resolveSdl(library, sdl.controllerJoystick, "SDL_GameControllerGetJoystick", missing) &&
                     resolveSdl(library, sdl.joystickInstanceId, "SDL_JoystickInstanceID", missing);
    if (!all) {
      failure = QStringLiteral("%1 lacks %2").arg(library.fileName(), missing);
      return nullptr;
    }
    return &sdl;
  }();
  if (!loaded) why = failure;
  return loaded;
}

// Only reached once start() has loaded it.
const SdlEntryPoints &loadedSdl() {
  QString unused;
  // The pointer is non-null here because the private constructor is called from start() alone,
  // after its null test.
  return *sdlEntryPoints(unused);
}

}  // namespace

SdlGamepad *SdlGamepad::start(QObject *parent) {
  QString why;
  const SdlEntryPoints *calls = sdlEntryPoints(why);
  if (!calls) {
    Trace::log(QStringLiteral("app"), QStringLiteral("game pads off: SDL not loaded: %1").arg(why));
    return nullptr;
  }
  // Both hints are set before initSubSystem so that they are in place while SDL starts. This one
  // lets pad input through without focus on an SDL window, since the focus here belongs to Qt
  // widgets.
  calls->setHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // SIGINT and SIGTERM stay with the application; SDL would turn them into its own quit event.
  calls->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (calls->initSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    Trace::log(QStringLiteral("app"), QStringLiteral("game pads off: %1").arg(QString::fromUtf8(calls->getError())));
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
  // Held keys go first, then the handles, then the subsystem the handles belong to; the quit
  // balances the one init in start().
  keys_->releaseAll();
  for (const auto &[id, controller] : open_) loadedSdl().controllerClose(static_cast<SDL_GameController *>(controller));
  open_.clear();
  loadedSdl().quitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlGamepad::schedule() {
  timer_.start(open_.empty() && keys_->idle() ? kIdleIntervalMs : kActiveIntervalMs);
}

void SdlGamepad::poll() {
  const bool wasIdle = open_.empty();
  SDL_Event event;
  const SdlEntryPoints &calls = loadedSdl();
  while (calls.pollEvent(&event)) {
    switch (event.type) {
      case SDL_CONTROLLERDEVICEADDED:
        // For this event `which` is a device index, while the removal, button and axis events
        // carry the instance id. The id is therefore looked up and used as the key.
        if (SDL_GameController *controller = calls.controllerOpen(event.cdevice.which)) {
          const int id = calls.joystickInstanceId(calls.controllerJoystick(controller));
          // Opening a device twice gives the same handle with a higher reference count, so the
          // close drops the extra reference and the stored handle stays usable.
          if (open_.contains(id)) {
            calls.controllerClose(controller);  // already open: SDL reports attached devices once more at start
          } else {
            open_[id] = controller;
          }
        }
        break;
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = open_.find(event.cdevice.which);
        keys_->removed(event.cdevice.which);
        if (it != open_.end()) {
          calls.controllerClose(static_cast<SDL_GameController *>(it->second));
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
  // Comes after the queue, so a release read in this round is passed on before repeats are asked
  // for.
  keys_->tick();
  // Restarting only on a change between no pads and some keeps the running timer's rhythm.
  if (wasIdle != open_.empty()) schedule();
}

}  // namespace tavro::ui
