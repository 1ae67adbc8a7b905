#pragma once
// The process-wide full-screen state of the main window (desktopFullscreen).
// Operations run one after another in call order, each after initialize();
// each completes later and may fail. Listeners hear every change of
// isFullscreen(). Qt Core only: the toolkit codes against this interface.
#include "async/future.h"

#include <functional>
#include <memory>

namespace tavro {

// A captured state that can be put back once.
class DesktopFullscreenSession {
 public:
  virtual ~DesktopFullscreenSession() = default;
  // The first call queues setFullscreen(captured); later calls return that result.
  virtual Future<void> restore() = 0;
};

class DesktopFullscreenController {
 public:
  using Listener = std::function<void()>;

  virtual ~DesktopFullscreenController() = default;

  // The one initialisation: listens to the window and reads its state.
  virtual Future<void> initialize() = 0;
  // Queues a switch to the opposite of the window's present state.
  virtual Future<void> toggle() = 0;
  virtual Future<void> setFullscreen(bool value) = 0;
  virtual std::shared_ptr<DesktopFullscreenSession> captureSession() = 0;
  // The last known state.
  virtual bool isFullscreen() const = 0;

  // Window events.
  virtual void onWindowEnterFullScreen() = 0;
  virtual void onWindowLeaveFullScreen() = 0;

  // Change notifications; the id removes the listener again.
  virtual int addListener(Listener listener) = 0;
  virtual void removeListener(int id) = 0;
};

// The process-wide instance; null until the start-up installs one.
inline DesktopFullscreenController *&desktopFullscreenSlot() {
  static DesktopFullscreenController *instance = nullptr;
  return instance;
}
inline DesktopFullscreenController *desktopFullscreen() { return desktopFullscreenSlot(); }
inline void setDesktopFullscreen(DesktopFullscreenController *controller) { desktopFullscreenSlot() = controller; }

}  // namespace tavro
