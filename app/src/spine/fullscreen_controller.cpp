/*
 * Runs full-screen changes one after another and tells listeners when the state really changes.
 * toggle, setFullscreen and captureSession pass through enqueue, which waits for the previous
 * operation, makes sure the controller is initialised and then runs the body. The known state
 * changes only in update, reached from finished operations, from initialisation and from window
 * events that WidgetFullscreenBridge sees in its event filter. State is shared with the
 * initialising coroutine, which may still be suspended when the controller is destroyed.
 */
#include "spine/fullscreen_controller.h"

#include "async/timer.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tavro {
namespace {

// Remembers a captured state and puts it back through the controller's queue. It holds a plain
// pointer, so the controller must outlive the restoring.
class Session : public DesktopFullscreenSession {
 public:
  Session(DesktopFullscreenController *controller, Future<bool> captured)
      : controller_(controller), captured_(std::move(captured)) {}
  Future<void> restore() override {
    // Later calls share the first call's future, so the state is put back once.
    if (!restored_) restored_ = run(controller_, captured_);
    return *restored_;
  }

 private:
  static Future<void> run(DesktopFullscreenController *controller, Future<bool> captured) {
    // A failed capture throws here and leaves the window untouched.
    const bool value = co_await captured;
    co_await controller->setFullscreen(value);
  }
  DesktopFullscreenController *controller_;
  Future<bool> captured_;
  std::optional<Future<void>> restored_;
};

// The callables are taken by value: a lambda coroutine reads its captures from the closure, which
// must live in this frame until the body completes.
template <class T>
Future<T> afterInit(Future<void> previous, std::function<Future<void>()> init, std::function<Future<T>()> body) {
  try {
    co_await previous;
  } catch (...) {
    // The chain goes on after a failed operation.
  }
  co_await init();
  co_return co_await body();
}

template <class T>
Future<void> swallowAny(Future<T> f) {
  try {
    co_await f;
  } catch (...) {
  }
}

}  // namespace

QueuedFullscreenController::QueuedFullscreenController(std::unique_ptr<NativeFullscreenBridge> bridge)
    : bridge_(std::move(bridge)) {}

QueuedFullscreenController::~QueuedFullscreenController() {
  // Tells a suspended runInitialize to leave the controller alone when it resumes.
  state_->alive = false;
  if (state_->listening) bridge_->removeListener(this);
}

void QueuedFullscreenController::update(bool value) {
  // Raised even for an unchanged value, because it is still newer than the answer to a query under
  // way.
  ++state_->revision;
  if (value == state_->fullscreen) return;
  state_->fullscreen = value;
  const auto listeners = state_->listeners;  // a listener may remove itself
  // Going through the copy, a listener removed by an earlier one in this round is still called.
  for (const auto &[id, listener] : listeners) listener();
}

int QueuedFullscreenController::addListener(Listener listener) {
  const int id = ++state_->nextId;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void QueuedFullscreenController::removeListener(int id) { state_->listeners.erase(id); }

Future<void> QueuedFullscreenController::initialize() {
  if (state_->initialisation) return *state_->initialisation;
  Future<void> run = runInitialize(this, state_);
  // A run that has already failed did its reset before this line; storing it would make every
  // later operation repeat that failure.
  if (!run.isReady() || !run.hasError()) state_->initialisation = run;
  return run;
}

Future<void> QueuedFullscreenController::runInitialize(QueuedFullscreenController *self, std::shared_ptr<State> state) {
  // Listening starts before the query, so a change during the wait raises the revision.
  if (!state->listening) {
    self->bridge_->addListener(self);
    state->listening = true;
  }
  const quint64 revision = state->revision;
  try {
    const bool value = co_await self->bridge_->isFullscreen();
    // If the revision was 3 at the query and the window's event made it 4, the older answer is
    // dropped.
    if (state->alive && state->revision == revision) self->update(value);
  } catch (...) {
    if (state->alive) {
      // The next operation initialises again.
      state->initialisation.reset();
      if (state->listening) self->bridge_->removeListener(self);
      state->listening = false;
    }
    throw;
  }
}

template <class T>
Future<T> QueuedFullscreenController::enqueue(std::function<Future<T>()> body) {
  Future<T> run = afterInit<T>(state_->tail, [this] { return initialize(); }, std::move(body));
  // The tail finishes without error, while the caller's future keeps the failure.
  state_->tail = swallowAny(run);
  return run;
}

Future<void> QueuedFullscreenController::toggle() {
  return enqueue<void>([this]() -> Future<void> {
    // Asked when its turn comes, so a second quick toggle sees the result of the first.
    const bool now = co_await bridge_->isFullscreen();
    co_await bridge_->setFullscreen(!now);
    update(!now);
  });
}

Future<void> QueuedFullscreenController::setFullscreen(bool value) {
  return enqueue<void>([this, value]() -> Future<void> {
    const bool now = co_await bridge_->isFullscreen();
    if (now != value) co_await bridge_->setFullscreen(value);
    update(value);
  });
}

std::shared_ptr<DesktopFullscreenSession> QueuedFullscreenController::captureSession() {
  // Queued as well, so it sees changes requested earlier and none requested later.
  Future<bool> captured = enqueue<bool>([this] { return bridge_->isFullscreen(); });
  return std::make_shared<Session>(this, captured);
}

// --- widget bridge ---

WidgetFullscreenBridge::WidgetFullscreenBridge(QWidget *window) : QObject(window), window_(window) {
  if (window_) window_->installEventFilter(this);
}

Future<bool> WidgetFullscreenBridge::isFullscreen() {
  return Future<bool>::ready(window_ && window_->windowState().testFlag(Qt::WindowFullScreen));
}

Future<void> WidgetFullscreenBridge::setFullscreen(bool value) {
  if (!window_) return Future<void>::ready();
  // A newer request ends the wait of the one before it.
  if (pending_) pending_->complete();
  pending_ = Completer<void>();
  Future<void> done = pending_->future();
  // Only the full-screen flag changes: a maximised window stays maximised underneath.
  Qt::WindowStates state = window_->windowState();
  state.setFlag(Qt::WindowFullScreen, value);
  window_->setWindowState(state);
  window_->show();
  QTimer::singleShot(1000, this, [this, done] {
    // A timer ends only its own request: with one confirmed at 200 ms and another made at 500, the
    // timer firing at 1000 finds a different future and does nothing.
    if (pending_ && pending_->future().state() == done.state()) {
      pending_->complete();
      pending_.reset();
    }
  });
  return done;
}

void WidgetFullscreenBridge::addListener(DesktopFullscreenController *controller) { listener_ = controller; }

void WidgetFullscreenBridge::removeListener(DesktopFullscreenController *controller) {
  if (listener_ == controller) listener_ = nullptr;
}

bool WidgetFullscreenBridge::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    const bool now = window_->windowState().testFlag(Qt::WindowFullScreen);
    if (pending_) {
      pending_->complete();
      pending_.reset();
    }
    // Maximising also sends this event; comparing with the last known flag keeps it from the
    // listener.
    if (listener_ && now != lastKnown_) {
      if (now) {
        listener_->onWindowEnterFullScreen();
      } else {
        listener_->onWindowLeaveFullScreen();
      }
    }
    lastKnown_ = now;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tavro
