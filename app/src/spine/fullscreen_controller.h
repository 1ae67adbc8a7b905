#pragma once
// The window's full-screen state, owned by one controller that runs every change
// after the previous one, over a bridge to the window.
#include <QObject>
#include <QPointer>

#include "async/future.h"
#include "ui/widgets/desktop_fullscreen_controller.h"

#include <map>
#include <memory>
#include <optional>

class QWidget;

namespace tavro {

class NativeFullscreenBridge {
 public:
  virtual ~NativeFullscreenBridge() = default;
  virtual Future<bool> isFullscreen() = 0;
  virtual Future<void> setFullscreen(bool value) = 0;
  virtual void addListener(DesktopFullscreenController *controller) = 0;
  virtual void removeListener(DesktopFullscreenController *controller) = 0;
};

class QueuedFullscreenController : public DesktopFullscreenController {
 public:
  explicit QueuedFullscreenController(std::unique_ptr<NativeFullscreenBridge> bridge);
  ~QueuedFullscreenController() override;

  Future<void> initialize() override;
  Future<void> toggle() override;
  Future<void> setFullscreen(bool value) override;
  std::shared_ptr<DesktopFullscreenSession> captureSession() override;
  bool isFullscreen() const override { return state_->fullscreen; }
  void onWindowEnterFullScreen() override { update(true); }
  void onWindowLeaveFullScreen() override { update(false); }
  int addListener(Listener listener) override;
  void removeListener(int id) override;

 private:
  struct State {
    bool fullscreen = false;
    bool listening = false;
    quint64 revision = 0;
    std::optional<Future<void>> initialisation;
    Future<void> tail = Future<void>::ready();
    std::map<int, Listener> listeners;
    int nextId = 0;
    bool alive = true;
  };
  void update(bool value);
  template <class T>
  Future<T> enqueue(std::function<Future<T>()> body);
  static Future<void> runInitialize(QueuedFullscreenController *self, std::shared_ptr<State> state);

  std::unique_ptr<NativeFullscreenBridge> bridge_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The bridge to a QWidget window: the full-screen flag of its window state. A
// request completes when the window confirms, or after a second with the state
// read again (a window manager may ignore it; Xvfb has none).
class WidgetFullscreenBridge : public QObject, public NativeFullscreenBridge {
 public:
  explicit WidgetFullscreenBridge(QWidget *window);
  Future<bool> isFullscreen() override;
  Future<void> setFullscreen(bool value) override;
  void addListener(DesktopFullscreenController *controller) override;
  void removeListener(DesktopFullscreenController *controller) override;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<QWidget> window_;
  DesktopFullscreenController *listener_ = nullptr;
  std::optional<Completer<void>> pending_;
  bool lastKnown_ = false;
};

}  // namespace tavro
