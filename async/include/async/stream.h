// Streams of items, errors and a done event, delivered on the UI thread as
// microtasks (never inside add()).
//
//   tavro::StreamController<int> ctl;                  // single listener
//   ctl.add(1);                                        // buffered until someone listens
//   auto sub = ctl.stream().listen(
//       [](const int &v) { qDebug() << v; },
//       [](std::exception_ptr) { /* error */ },
//       [] { /* done */ });
//   sub.pause(); sub.resume();
//   co_await sub.cancel();
//
//   auto bus = tavro::StreamController<QString>::broadcast();   // many listeners,
//                                                               // nothing buffered
//   tavro::StreamIterator<int> it(ctl.stream());
//   while (co_await it.moveNext()) use(it.current());
//
// A subscription stays active until it is cancelled or done: dropping the
// StreamSubscription handle does not cancel it. Listening with a QObject context
// cancels when the context is destroyed:
//   service.changes().listen(this, [this](const Change &c) { apply(c); });
// An error event with no onError
// goes to the unhandled-error hook.
#pragma once

#include "async/future.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>

namespace tavro {

// Carries events from a writer to its listeners. StreamController passes each one to the shared
// ControllerState, which queues it in every broadcast subscription, in the one single-listener
// subscription, or in a buffer until that listener comes. Each SubscriptionState drains its own
// queue in a microtask and calls the handlers. Done, an error with cancelOnError and a cancel all
// finish in SubscriptionState::end(), which also detaches the subscription from the controller.
// StreamIterator builds on this by pausing after every item. Nothing here is locked, so all calls
// belong on the UI thread.
template <class T>
class Stream;
template <class T>
class StreamController;

namespace detail {

struct StreamDone {};
// Built and read by index, not by type, because T may itself be std::exception_ptr.
template <class T>
using StreamEvent = std::variant<T, std::exception_ptr, StreamDone>;

template <class T>
class ControllerState;

template <class T>
class SubscriptionState : public std::enable_shared_from_this<SubscriptionState<T>> {
 public:
  struct Handlers {
    std::function<void(const T &)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
  };

  SubscriptionState(std::weak_ptr<ControllerState<T>> controller, Handlers handlers, bool cancelOnError)
      : controller_(std::move(controller)), handlers_(std::move(handlers)), cancelOnError_(cancelOnError) {}

  // An ended subscription counts as not paused, even if it was paused when it ended.
  bool isPaused() const { return paused_ && !ended_; }
  bool isEnded() const { return ended_; }

  // While paused, events pile up in pending_ without a limit; after the end they are dropped.
  void enqueue(StreamEvent<T> event) {
    if (ended_) return;
    pending_.push_back(std::move(event));
    scheduleDrain();
  }

  // Pauses are not counted: two pause() calls are undone by one resume(). Called from a handler,
  // it stops the drain before the next event.
  void pause() {
    if (ended_ || paused_) return;
    paused_ = true;
    if (auto c = controller_.lock()) c->subscriptionPaused(true);
  }
  void resume() {
    if (ended_ || !paused_) return;
    paused_ = false;
    if (auto c = controller_.lock()) c->subscriptionPaused(false);
    // Comes after the hook, which may have paused or cancelled again; scheduleDrain() then finds
    // paused_ set or pending_ empty and does nothing.
    scheduleDrain();
  }
  void cancel() { end(); }

 private:
  // At most one drain is waiting at a time: three add() calls in a row queue one microtask that
  // delivers all three.
  void scheduleDrain() {
    if (drainScheduled_ || paused_ || pending_.empty()) return;
    drainScheduled_ = true;
    // The task owns the subscription, so it survives until the drain even if the controller has
    // already let go of it.
    scheduleMicrotask([self = this->shared_from_this()] { self->drain(); });
  }

  void drain() {
    // Cleared before any handler runs, so that an event queued while a handler spins an event loop
    // can get a drain of its own. If the outer loop takes that event first, the extra drain finds
    // nothing to do.
    drainScheduled_ = false;
    ++delivering_;
    while (!paused_ && !ended_ && !pending_.empty()) {
      // Taken out of the queue before delivery: the handler may cancel, which clears pending_, or
      // a nested drain may pop from it.
      StreamEvent<T> event = std::move(pending_.front());
      pending_.pop_front();
      deliver(event);
    }
    // Cancelled from inside a handler: drop the handlers once none runs.
    if (--delivering_ == 0 && ended_) handlers_ = {};
  }

  // An exception from a handler goes to the unhandled-error hook and does not end the
  // subscription; the drain goes on with the next event.
  void deliver(StreamEvent<T> &event) {
    try {
      if (auto *value = std::get_if<0>(&event)) {
        if (handlers_.onData) handlers_.onData(*value);
      } else if (auto *error = std::get_if<1>(&event)) {
        // Ends first, so the handler already sees a cancelled subscription. onError can still run
        // because end() keeps handlers_ while delivering_ is above zero.
        if (cancelOnError_) end();
        if (handlers_.onError) {
          handlers_.onError(*error);
        } else {
          reportUnhandledError(*error);
        }
      } else {
        auto onDone = handlers_.onDone;
        // By the time onDone runs, the controller has dropped this subscription and called
        // onCancel if it was the last.
        end();
        if (onDone) onDone();
      }
    } catch (...) {
      reportUnhandledError(std::current_exception());
    }
  }

  // Safe to repeat: ended_ is set first, so a cancel() from the controller's onCancel hook returns
  // at once. Undelivered events are discarded, a queued done included. During a delivery handlers_
  // stays, since clearing it would destroy the function that is running; drain() clears it later.
  void end() {
    if (ended_) return;
    ended_ = true;
    pending_.clear();
    if (delivering_ == 0) handlers_ = {};
    if (auto c = controller_.lock()) c->subscriptionEnded(this);
  }

  // Weak because the controller owns its subscriptions; a strong pointer back would keep both
  // alive forever. With the controller gone, queued events can still be delivered, only the hooks
  // are skipped.
  std::weak_ptr<ControllerState<T>> controller_;
  Handlers handlers_;
  bool cancelOnError_;
  std::deque<StreamEvent<T>> pending_;
  bool paused_ = false;
  bool ended_ = false;
  bool drainScheduled_ = false;
  int delivering_ = 0;  // nested when a handler spins an event loop
};

template <class T>
class ControllerState : public std::enable_shared_from_this<ControllerState<T>> {
 public:
  explicit ControllerState(bool broadcast) : broadcast_(broadcast) {}

  bool broadcast_;
  bool closed_ = false;
  // Never reset: on a single-listener stream it bars a second listen() and makes dispatch() drop
  // events after the listener has left.
  bool listenedOnce_ = false;
  std::deque<StreamEvent<T>> buffer_;  // single listener, before it listens
  std::vector<std::shared_ptr<SubscriptionState<T>>> subscriptions_;
  Completer<void> done_;
  std::function<void()> onListen, onCancel, onPause, onResume;

  void add(StreamEvent<T> event) {
    if (closed_) throw std::logic_error("cannot add to a closed stream");
    dispatch(std::move(event));
  }

  Future<void> close() {
    if (!closed_) {
      closed_ = true;
      // Calls dispatch() directly, because add() throws once closed_ is set.
      dispatch(StreamDone{});
      // With no broadcast listener there is nobody to wait for. A single-listener stream nobody
      // has listened to yet keeps done in buffer_, and the future stays pending until a listener
      // receives it or cancels.
      if (broadcast_ ? subscriptions_.empty() : listenedOnce_ && subscriptions_.empty()) finishDone();
    }
    return done_.future();
  }

  std::shared_ptr<SubscriptionState<T>> listen(typename SubscriptionState<T>::Handlers handlers,
                                               bool cancelOnError) {
    if (!broadcast_ && listenedOnce_) throw std::logic_error("stream has already been listened to");
    listenedOnce_ = true;
    auto sub = std::make_shared<SubscriptionState<T>>(this->weak_from_this(), std::move(handlers),
                                                      cancelOnError);
    // A late broadcast listener gets only done. It is not put in subscriptions_ and onListen does
    // not run; its queued drain keeps it alive.
    if (broadcast_ && closed_) {
      sub->enqueue(StreamDone{});
      return sub;
    }
    subscriptions_.push_back(sub);
    // Replayed before onListen runs, so events the hook adds line up behind the buffered ones.
    for (auto &event : buffer_) sub->enqueue(std::move(event));
    buffer_.clear();
    // On a broadcast stream this fires again whenever a listener arrives after all others have
    // left.
    if (subscriptions_.size() == 1 && onListen) onListen();
    return sub;
  }

  void subscriptionPaused(bool paused) {
    // One paused broadcast listener must not stop the source for the rest; its events wait in its
    // own queue.
    if (broadcast_) return;
    auto &hook = paused ? onPause : onResume;
    if (hook) hook();
  }

  void subscriptionEnded(SubscriptionState<T> *sub) {
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                           [sub](const auto &s) { return s.get() == sub; });
    if (it == subscriptions_.end()) return;
    auto keep = *it;  // the subscription may hold the last reference to its caller
    subscriptions_.erase(it);
    if (subscriptions_.empty()) {
      // Also runs when the last listener ended through done or an error, not just through
      // cancel().
      if (onCancel) onCancel();
      // An open broadcast stream may get new listeners, so its done_ stays pending until close().
      if (!broadcast_ || closed_) finishDone();
    }
  }

 private:
  void dispatch(StreamEvent<T> event) {
    if (broadcast_) {
      // Loops over a copy, so a change to subscriptions_ cannot invalidate the iteration. Each
      // listener gets its own copy of the event, so T must be copyable, for single-listener
      // streams too, as both branches are compiled.
      auto subs = subscriptions_;
      for (auto &sub : subs) sub->enqueue(event);
    } else if (!subscriptions_.empty()) {
      subscriptions_.front()->enqueue(std::move(event));
    } else if (!listenedOnce_) {
      buffer_.push_back(std::move(event));
    }
    // A single listener that cancelled: later events go nowhere.
  }

  void finishDone() {
    // Both close() and the last listener's end can get here, and done_ may complete only once.
    if (!done_.isCompleted()) done_.complete();
  }
};

}  // namespace detail

template <class T>
class StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::shared_ptr<detail::SubscriptionState<T>> state) : state_(std::move(state)) {}

  void pause() {
    if (state_) state_->pause();
  }
  void resume() {
    if (state_) state_->resume();
  }
  bool isPaused() const { return state_ && state_->isPaused(); }
  // Stops delivery at once (also when paused); nothing arrives afterwards.
  Future<void> cancel() {
    if (state_) state_->cancel();
    // Cancelling is finished when state_->cancel() returns, so there is nothing to wait for.
    return Future<void>::ready();
  }

 private:
  std::shared_ptr<detail::SubscriptionState<T>> state_;
};

template <class T>
class Stream {
 public:
  explicit Stream(std::shared_ptr<detail::ControllerState<T>> state) : state_(std::move(state)) {}

  bool isBroadcast() const { return state_->broadcast_; }

  StreamSubscription<T> listen(std::function<void(const T &)> onData,
                               std::function<void(std::exception_ptr)> onError = {},
                               std::function<void()> onDone = {}, bool cancelOnError = false) const {
    return StreamSubscription<T>(
        state_->listen({std::move(onData), std::move(onError), std::move(onDone)}, cancelOnError));
  }

  // As above, but no handler runs once `context` is destroyed, and that cancels the subscription.
  StreamSubscription<T> listen(QObject *context, std::function<void(const T &)> onData,
                               std::function<void(std::exception_ptr)> onError = {},
                               std::function<void()> onDone = {}, bool cancelOnError = false) const {
    // The context must not be null: alive would be false from the start and no handler would run.
    QPointer<QObject> alive(context);
    auto sub = listen(
        [alive, onData = std::move(onData)](const T &v) {
          if (alive && onData) onData(v);
        },
        [alive, onError = std::move(onError)](std::exception_ptr e) {
          if (!alive) return;
          if (onError) {
            onError(e);
          } else {
            // deliver() always finds an onError here, namely this wrapper, so the wrapper itself
            // must report errors the caller gave no handler for.
            reportUnhandledError(e);
          }
        },
        [alive, onDone = std::move(onDone)] {
          if (alive && onDone) onDone();
        },
        cancelOnError);
    // The connection keeps a copy of sub until the context goes. If the subscription ended
    // earlier, this cancel() does nothing.
    QObject::connect(context, &QObject::destroyed, [sub]() mutable { sub.cancel(); });
    return sub;
  }

 private:
  std::shared_ptr<detail::ControllerState<T>> state_;
};

// The writing end. Copies share one stream.
template <class T>
class StreamController {
 public:
  StreamController() : state_(std::make_shared<detail::ControllerState<T>>(false)) {}
  static StreamController broadcast() { return StreamController(true); }

  Stream<T> stream() const { return Stream<T>(state_); }

  void add(T value) { state_->add(detail::StreamEvent<T>(std::in_place_index<0>, std::move(value))); }
  void addError(std::exception_ptr error) {
    state_->add(detail::StreamEvent<T>(std::in_place_index<1>, std::move(error)));
  }
  // Sends done. The future completes once done reached the listener(s) or they cancelled.
  Future<void> close() { return state_->close(); }

  // Stays true after close() until done has been delivered or the listener cancels.
  bool hasListener() const { return !state_->subscriptions_.empty(); }
  bool isClosed() const { return state_->closed_; }
  bool isPaused() const {
    return !state_->broadcast_ && !state_->subscriptions_.empty() && state_->subscriptions_.front()->isPaused();
  }

  // Broadcast: onListen on the first listener, onCancel when the last leaves.
  void setOnListen(std::function<void()> fn) { state_->onListen = std::move(fn); }
  void setOnCancel(std::function<void()> fn) { state_->onCancel = std::move(fn); }
  void setOnPause(std::function<void()> fn) { state_->onPause = std::move(fn); }
  void setOnResume(std::function<void()> fn) { state_->onResume = std::move(fn); }

 private:
  explicit StreamController(bool broadcast) : state_(std::make_shared<detail::ControllerState<T>>(broadcast)) {}
  std::shared_ptr<detail::ControllerState<T>> state_;
};

// Pull-style reading in a coroutine. Cancels its subscription when destroyed.
template <class T>
class StreamIterator {
 public:
  explicit StreamIterator(Stream<T> stream) : state_(std::make_shared<State>(std::move(stream))) {}
  StreamIterator(const StreamIterator &) = delete;
  StreamIterator &operator=(const StreamIterator &) = delete;
  ~StreamIterator() { cancel(); }

  // True with a new current(), false when done; rethrows a stream error (and stops).
  Future<bool> moveNext() {
    auto &s = *state_;
    // There is one waiting slot, so a second call must wait until the first future has completed.
    if (s.waiting) throw std::logic_error("moveNext already pending");
    if (s.finished) return Future<bool>::ready(false);
    // Destroys the previous item, so references from current() end here.
    s.current.reset();
    s.waiting.emplace();
    auto future = s.waiting->future();
    // Listening starts with the first moveNext(); what a broadcast stream sends before that is
    // missed.
    if (!s.started) {
      s.started = true;
      // A strong pointer would form a ring: the state holds the stream, whose controller holds the
      // subscription, whose handlers would hold the state.
      std::weak_ptr<State> weak = state_;
      s.subscription = s.stream.listen(
          [weak](const T &v) {
            if (auto st = weak.lock()) {
              st->current.emplace(v);
              // Stops the drain after one item. With 1, 2 and 3 queued, the first moveNext()
              // yields 1, while 2 and 3 wait for the resume() in later calls.
              st->subscription.pause();
              st->settle([](Completer<bool> &c) { c.complete(true); });
            }
          },
          [weak](std::exception_ptr e) {
            if (auto st = weak.lock()) {
              // The error is thrown once; later moveNext() calls return false.
              st->finished = true;
              st->settle([e](Completer<bool> &c) { c.completeError(e); });
            }
          },
          [weak] {
            if (auto st = weak.lock()) {
              st->finished = true;
              st->settle([](Completer<bool> &c) { c.complete(false); });
            }
          },
          true);
    } else {
      s.subscription.resume();
    }
    return future;
  }

  const T &current() const {
    if (!state_->current) throw std::logic_error("no current item");
    return *state_->current;
  }

  Future<void> cancel() {
    // Set even when listening never started, so that a later moveNext() returns false instead of
    // subscribing.
    state_->finished = true;
    return state_->subscription.cancel();
  }

 private:
  struct State {
    explicit State(Stream<T> s) : stream(std::move(s)) {}
    template <class F>
    void settle(F f) {
      if (!waiting) return;
      // The slot is emptied before the completer is used, so a moveNext() that follows finds it
      // free.
      auto c = std::move(*waiting);
      waiting.reset();
      f(c);
    }
    Stream<T> stream;
    StreamSubscription<T> subscription;
    std::optional<T> current;
    std::optional<Completer<bool>> waiting;
    bool started = false;
    bool finished = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavro
