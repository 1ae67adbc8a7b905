#pragma once
// The engine handle's two ends: creation with its event loop, and draining that
// loop before the handle is destroyed. libmpv's wake-up callback runs on the
// engine's threads and only posts a call to the interface thread; there the
// pending events are taken one by one, each handled completely before the next
// mpv_wait_event (the event pointer dies at that call).
#include "async/future.h"
#include "async/lock.h"
#include "reelkit/mpv_functions.h"

#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavro {

using EngineEventHandler = std::function<Future<void>(mpv_event *)>;
using EngineOptions = std::vector<std::pair<QString, QString>>;

// Serialises the event dispatch of one handle; once closed it dispatches nothing.
class EventLoopLifetime : public std::enable_shared_from_this<EventLoopLifetime> {
 public:
  Future<void> dispatch(std::function<Future<void>()> fn);
  // Completes once every dispatch that held or awaited the lock before it ended.
  Future<void> close();
  bool closed() const { return closed_; }

 private:
  static Future<void> runDispatch(std::shared_ptr<EventLoopLifetime> self, std::function<Future<void>()> fn);
  static Future<void> runClose(std::shared_ptr<EventLoopLifetime> self);

  AsyncLock lock_;
  bool closed_ = false;
  std::optional<Future<void>> closeFuture_;
};

class Initializer {
 public:
  static Initializer &instance();

  // Makes a handle (stored in *handle as soon as it exists, so a failure later on
  // still leaves it to be destroyed), applies the options before mpv_initialize,
  // initialises it and registers its event loop. Throws ReelkitError with the
  // engine's error text when creation or initialisation fails.
  void create(const std::shared_ptr<MPV> &mpv, EngineEventHandler handler, const EngineOptions &options,
              mpv_handle **handle);

  // Closes the handle's event loop, stops wake-ups, waits for the event being
  // handled and removes the registration. StateError when it is not registered.
  Future<void> disposeAndDrain(mpv_handle *handle);

  bool isRegistered(mpv_handle *handle) const { return registrations_.count(handle) != 0; }

 private:
  struct WakeupTarget {
    mpv_handle *handle;
    quint64 serial;
  };
  struct Registration {
    std::shared_ptr<MPV> mpv;
    std::shared_ptr<EventLoopLifetime> lifetime;
    EngineEventHandler handler;
    std::unique_ptr<WakeupTarget> callable;
  };

  static void onWakeup(void *data);
  void callback(mpv_handle *handle, quint64 serial);
  static Future<void> drain(mpv_handle *handle, quint64 serial);
  static Future<void> runDisposeAndDrain(mpv_handle *handle);
  Registration *find(mpv_handle *handle, quint64 serial);

  std::unordered_map<mpv_handle *, Registration> registrations_;
  quint64 nextSerial_ = 1;
};

}  // namespace tavro
