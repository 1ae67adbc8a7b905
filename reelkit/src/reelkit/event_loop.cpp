/*
 * Creates engine handles and delivers their events until each handle's loop is closed. A wake-up
 * goes from onWakeup through postToUiThread to callback, which hands a drain to the registration's
 * EventLoopLifetime; the lifetime's lock lets one drain run at a time. disposeAndDrain ends this
 * path and has to complete before the handle is destroyed.
 */
#include "reelkit/event_loop.h"

#include "async/worker.h"
#include "reelkit/errors.h"
#include "reelkit/native_library.h"

#include <cstdio>

namespace tavro {

Future<void> EventLoopLifetime::dispatch(std::function<Future<void>()> fn) {
  if (closed_) {
    return Future<void>::ready();
  }
  return runDispatch(shared_from_this(), std::move(fn));
}

// Static with `self` held by value, so the coroutine keeps the lifetime alive while it waits.
// closed_ is read again under the lock because close() may have run during that wait.
Future<void> EventLoopLifetime::runDispatch(std::shared_ptr<EventLoopLifetime> self,
                                            std::function<Future<void>()> fn) {
  auto held = co_await self->lock_.acquire();
  if (self->closed_) {
    co_return;
  }
  co_await fn();
}

// closed_ is set before any waiting, so dispatches queued for the lock give up once they get it.
// Later calls share the first call's future.
Future<void> EventLoopLifetime::close() {
  closed_ = true;
  if (!closeFuture_) {
    closeFuture_ = runClose(shared_from_this());
  }
  return *closeFuture_;
}

Future<void> EventLoopLifetime::runClose(std::shared_ptr<EventLoopLifetime> self) {
  auto held = co_await self->lock_.acquire();
}

Initializer &Initializer::instance() {
  static Initializer initializer;
  return initializer;
}

void Initializer::create(const std::shared_ptr<MPV> &mpv, EngineEventHandler handler, const EngineOptions &options,
                         mpv_handle **handle) {
  mpv_handle *h = mpv->mpv_create();
  if (!h) {
    // libmpv gives no code here; in practice it means memory or the locale.
    throw ReelkitError(QStringLiteral("Could not create the media engine: %1")
                           .arg(QString::fromUtf8(mpv->mpv_error_string(MPV_ERROR_NOMEM))));
  }
  *handle = h;
  for (const auto &[name, value] : options) {
    const NativeText n = toNativeText(name);
    const NativeText v = toNativeText(value);
    mpv->mpv_set_option_string(h, n.get(), v.get());
  }
  const int status = mpv->mpv_initialize(h);
  if (status < 0) {
    throw ReelkitError(QStringLiteral("Could not initialize the media engine: %1")
                           .arg(QString::fromUtf8(mpv->mpv_error_string(status))));
  }
  const quint64 serial = nextSerial_++;
  Registration reg;
  reg.mpv = mpv;
  reg.lifetime = std::make_shared<EventLoopLifetime>();
  reg.handler = std::move(handler);
  reg.callable = std::make_unique<WakeupTarget>(WakeupTarget{h, serial});
  WakeupTarget *target = reg.callable.get();
  // Stored before the callback is set, so the first wake-up already finds it. The target sits
  // behind a unique_ptr, so its address survives the move into the map.
  registrations_[h] = std::move(reg);
  mpv->mpv_set_wakeup_callback(h, &Initializer::onWakeup, target);
}

void Initializer::onWakeup(void *data) {
  // Engine thread: copy what identifies the registration and hand over.
  const WakeupTarget target = *static_cast<WakeupTarget *>(data);
  postToUiThread([target] { Initializer::instance().callback(target.handle, target.serial); });
}

// An address can be reused by a later handle, hence the serial: a late wake-up carrying serial 1
// finds nothing once the same address is registered with serial 2.
Initializer::Registration *Initializer::find(mpv_handle *handle, quint64 serial) {
  auto it = registrations_.find(handle);
  if (it == registrations_.end() || it->second.callable->serial != serial) {
    return nullptr;
  }
  return &it->second;
}

void Initializer::callback(mpv_handle *handle, quint64 serial) {
  Registration *reg = find(handle, serial);
  if (!reg) {
    return;  // a late delivery after the registration went away
  }
  reg->lifetime->dispatch([handle, serial] { return drain(handle, serial); });
}

Future<void> Initializer::drain(mpv_handle *handle, quint64 serial) {
  for (;;) {
    Registration *reg = instance().find(handle, serial);
    if (!reg || reg->lifetime->closed()) {
      co_return;
    }
    // Timeout 0 keeps the interface thread from blocking. One wake-up can stand for several
    // events, so the loop runs until none is left.
    mpv_event *event = reg->mpv->mpv_wait_event(handle, 0);
    if (!event || event->event_id == MPV_EVENT_NONE) {
      co_return;
    }
    EngineEventHandler handler = reg->handler;
    if (!handler) {
      continue;
    }
    try {
      co_await handler(event);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "reelkit: event handler failed: %s\n", e.what());
    }
  }
}

Future<void> Initializer::disposeAndDrain(mpv_handle *handle) {
  if (registrations_.count(handle) == 0) {
    return Future<void>::failed(
        std::make_exception_ptr(StateError(QStringLiteral("No event registration to drain for native handle"))));
  }
  return runDisposeAndDrain(handle);
}

// The caller has checked that the handle is registered. Closing comes first, so a running drain
// stops after its current event. An event handler must not await this: the lock is released only
// when that handler has finished.
Future<void> Initializer::runDisposeAndDrain(mpv_handle *handle) {
  auto &self = instance();
  auto it = self.registrations_.find(handle);
  std::shared_ptr<EventLoopLifetime> lifetime = it->second.lifetime;
  std::shared_ptr<MPV> mpv = it->second.mpv;
  Future<void> closing = lifetime->close();
  mpv->mpv_set_wakeup_callback(handle, nullptr, nullptr);
  co_await closing;
  // Any wake-up still on its way finds no registration (or another serial).
  self.registrations_.erase(handle);
}

}  // namespace tavro
