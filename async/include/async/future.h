// Future<T>: a shared handle to a value (or error) that arrives later on the UI
// thread. A coroutine returning Future<T> starts at once and runs up to its
// first real suspension; co_await gives the value or rethrows the error.
//
//   tavro::Future<int> answer() {
//     co_await tavro::delay(std::chrono::milliseconds(10));
//     co_return 42;
//   }
//   tavro::Future<void> use() {
//     int v = co_await answer();   // rethrows if answer() failed
//   }
//
//   tavro::Completer<QString> c;       // completing by hand
//   c.future().then([](const QString &s) { ... }, [](std::exception_ptr e) { ... });
//   c.complete("done");                // callbacks run later, as microtasks
//
// A lambda coroutine's captures live in the lambda object, not in the frame: keep
// the lambda alive until its future completes, or pass what it needs as parameters.
//
// Continuations run in the order they were registered, never inside complete().
// An error nobody awaited or handled reaches setUnhandledErrorHandler's hook once,
// when the last handle goes away.
#pragma once

#include "async/frame_task.h"
#include "async/microtask.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavro {

// Completes the future of a coroutine that ended quietly because its owner was
// destroyed. Never reported as unhandled.
class OwnerGone : public std::exception {
 public:
  const char *what() const noexcept override { return "owner gone"; }
};

// Completes a future whose every Completer went away without completing it, so
// its awaiters are not left suspended forever.
class BrokenPromise : public std::logic_error {
 public:
  BrokenPromise() : std::logic_error("completer dropped without completing") {}
};

template <class T>
class Future;
template <class T>
class Completer;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct ValueCallbackOf {
  using type = std::function<void(const T &)>;
};
template <>
struct ValueCallbackOf<void> {
  using type = std::function<void()>;
};

class StateBase {
 public:
  using Callback = std::function<void()>;

  StateBase() = default;
  StateBase(const StateBase &) = delete;
  StateBase &operator=(const StateBase &) = delete;
  ~StateBase() {
    if (error_ && !errorObserved_) reportUnhandledError(error_);
  }

  bool isReady() const { return done_; }
  bool hasError() const { return done_ && error_ != nullptr; }
  void markObserved() { errorObserved_ = true; }
  std::exception_ptr error() {
    if (done_) errorObserved_ = true;
    return error_;
  }

  // The callback runs as a microtask once the state completes. Returns an id
  // for removeCallback.
  std::uint64_t addCallback(Callback cb) {
    if (done_) {
      scheduleMicrotask(std::move(cb));
      return 0;
    }
    callbacks_.emplace_back(nextId_, std::move(cb));
    return nextId_++;
  }
  // True when the callback was still waiting (and now never runs).
  bool removeCallback(std::uint64_t id) {
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
      if (it->first == id) {
        callbacks_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Completer handles alive; the last one to go breaks the promise.
  int completers = 0;

  void setError(std::exception_ptr e) {
    if (!e) throw std::invalid_argument("completeError needs an error");
    checkPending();
    error_ = std::move(e);
    settle();
  }

 protected:
  void checkPending() const {
    if (done_) throw std::logic_error("future already completed");
  }
  void settle() {
    done_ = true;
    auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    for (auto &entry : callbacks) scheduleMicrotask(std::move(entry.second));
  }
  void rethrowIfError() {
    if (error_) {
      errorObserved_ = true;
      std::rethrow_exception(error_);
    }
  }

  std::exception_ptr error_;
  bool done_ = false;
  bool errorObserved_ = false;
  std::uint64_t nextId_ = 1;
  std::vector<std::pair<std::uint64_t, Callback>> callbacks_;
};

template <class T>
class State : public StateBase {
 public:
  void setValue(Stored<T> v) {
    checkPending();
    value_.emplace(std::move(v));
    settle();
  }
  // Value or rethrow; only once ready.
  Stored<T> &get() {
    if (!done_) throw std::logic_error("future not completed yet");
    rethrowIfError();
    return *value_;
  }
  // What an awaiter receives: a copy, or the value itself for move-only types.
  T take() {
    if constexpr (std::is_void_v<T>) {
      get();
    } else if constexpr (std::is_copy_constructible_v<T>) {
      return get();
    } else {
      return std::move(get());
    }
  }

 private:
  std::optional<Stored<T>> value_;
};

template <class T>
struct FutureAwaiter {
  std::shared_ptr<State<T>> state;
  // The resumption; dropped unrun (the application ended with it queued), it ends the frame.
  std::weak_ptr<FrameTask> task;

  explicit FutureAwaiter(std::shared_ptr<State<T>> s) : state(std::move(s)) {}
  FutureAwaiter(const FutureAwaiter &) = delete;
  FutureAwaiter &operator=(const FutureAwaiter &) = delete;
  // Ending with the frame: a resumption still waiting must not touch it any more.
  ~FutureAwaiter() {
    if (auto t = task.lock()) t->forget();
  }
  bool await_ready() const noexcept { return state->isReady(); }
  void await_suspend(std::coroutine_handle<> h) {
    state->markObserved();
    auto t = std::make_shared<FrameTask>(h, true);
    task = t;
    state->addCallback([t] { t->run(); });
  }
  T await_resume() { return state->take(); }
};

template <class T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();

  PromiseBase() = default;
  PromiseBase(const PromiseBase &) = delete;
  // A frame destroyed before it returned (its owner went away) completes with OwnerGone.
  ~PromiseBase() {
    if (!state->isReady()) state->setError(std::make_exception_ptr(OwnerGone()));
  }
  Future<T> get_return_object();
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->setError(std::current_exception()); }
};

template <class T>
struct Promise : PromiseBase<T> {
  void return_value(T v) { this->state->setValue(std::move(v)); }
};

template <>
struct Promise<void> : PromiseBase<void> {
  void return_void() { this->state->setValue({}); }
};

}  // namespace detail

template <class T>
class Future {
 public:
  using promise_type = detail::Promise<T>;
  using ValueCallback = typename detail::ValueCallbackOf<T>::type;
  using ErrorCallback = std::function<void(std::exception_ptr)>;

  // A future that never completes unless handed a state; handy as a member default.
  Future() : state_(std::make_shared<detail::State<T>>()) {}
  explicit Future(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  static Future ready()
    requires std::is_void_v<T>
  {
    Future f;
    f.state_->setValue({});
    return f;
  }
  template <class U = T>
  static Future ready(U value)
    requires(!std::is_void_v<T>)
  {
    Future f;
    f.state_->setValue(std::move(value));
    return f;
  }
  static Future failed(std::exception_ptr error) {
    Future f;
    f.state_->setError(std::move(error));
    return f;
  }

  bool isReady() const { return state_->isReady(); }
  bool hasError() const { return state_->hasError(); }
  // The error (or null); asking once it completed counts as handling it
  // (hasError() does not).
  std::exception_ptr error() const { return state_->error(); }
  // The value, or rethrows the error. Throws std::logic_error when not ready.
  decltype(auto) result() const {
    if constexpr (std::is_void_v<T>) {
      state_->get();
    } else {
      return static_cast<const T &>(state_->get());
    }
  }

  // Callback form. Without onError an error stays unhandled.
  void then(ValueCallback onValue, ErrorCallback onError = {}) const {
    if (onError) state_->markObserved();
    state_->addCallback([s = state_, onValue = std::move(onValue), onError = std::move(onError)] {
      if (s->hasError()) {
        if (onError) onError(s->error());
      } else if (onValue) {
        if constexpr (std::is_void_v<T>) {
          onValue();
        } else {
          onValue(s->get());
        }
      }
    });
  }

  detail::FutureAwaiter<T> operator co_await() const { return detail::FutureAwaiter<T>(state_); }

  const std::shared_ptr<detail::State<T>> &state() const { return state_; }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
Future<T> detail::PromiseBase<T>::get_return_object() {
  return Future<T>(state);
}

// Completes a Future by hand. Copies share the same future; completing twice throws.
// When the last copy goes away uncompleted while the future is still held, the
// future fails with BrokenPromise.
template <class T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::State<T>>()) { state_->completers = 1; }
  Completer(const Completer &other) : state_(other.state_) {
    if (state_) ++state_->completers;
  }
  Completer(Completer &&other) noexcept : state_(std::move(other.state_)) {}
  Completer &operator=(Completer other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Completer() {
    if (state_ && --state_->completers == 0 && !state_->isReady() && state_.use_count() > 1) {
      state_->setError(std::make_exception_ptr(BrokenPromise()));
    }
  }

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->isReady(); }

  void complete()
    requires std::is_void_v<T>
  {
    state_->setValue({});
  }
  template <class U = T>
  void complete(U &&value)
    requires(!std::is_void_v<T>)
  {
    state_->setValue(detail::Stored<T>(std::forward<U>(value)));
  }
  void completeError(std::exception_ptr error) { state_->setError(std::move(error)); }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

// Waits for every future; the values keep the input order. Fails as soon as one
// fails, with that error (later errors are dropped, not reported).
//
//   std::vector<Meta> metas = co_await whenAll(std::vector{loadMeta(1), loadMeta(2)});
template <class T>
Future<std::vector<T>> whenAll(std::vector<Future<T>> futures)
  requires(!std::is_void_v<T>)
{
  if (futures.empty()) return Future<std::vector<T>>::ready({});
  struct Shared {
    Completer<std::vector<T>> done;
    std::vector<std::optional<T>> values;
    std::size_t left;
  };
  auto shared = std::make_shared<Shared>(Shared{{}, std::vector<std::optional<T>>(futures.size()), futures.size()});
  auto result = shared->done.future();
  for (std::size_t i = 0; i < futures.size(); ++i) {
    futures[i].then(
        [shared, i](const T &v) {
          shared->values[i].emplace(v);
          if (--shared->left == 0 && !shared->done.isCompleted()) {
            std::vector<T> out;
            out.reserve(shared->values.size());
            for (auto &value : shared->values) out.push_back(std::move(*value));
            shared->done.complete(std::move(out));
          }
        },
        [shared](std::exception_ptr e) {
          if (!shared->done.isCompleted()) shared->done.completeError(e);
        });
  }
  return result;
}

inline Future<void> whenAll(std::vector<Future<void>> futures) {
  if (futures.empty()) return Future<void>::ready();
  struct Shared {
    Completer<void> done;
    std::size_t left;
  };
  auto shared = std::make_shared<Shared>(Shared{{}, futures.size()});
  auto result = shared->done.future();
  for (auto &f : futures) {
    f.then(
        [shared] {
          if (--shared->left == 0 && !shared->done.isCompleted()) shared->done.complete();
        },
        [shared](std::exception_ptr e) {
          if (!shared->done.isCompleted()) shared->done.completeError(e);
        });
  }
  return result;
}

}  // namespace tavro
