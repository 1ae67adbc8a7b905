#pragma once
// Long add-on operations of the core (board refresh, search, stream resolution)
// run under an operation id that the client reserves first and must give back
// exactly once: after a normal end, after a failed start, or when the listener
// cancels. `cancellableAddonStream` does that bookkeeping and decodes the items
// in order; large browse payloads are decoded on a worker.

#include "async/app_hold.h"
#include "async/future.h"
#include "async/stream.h"
#include "async/worker.h"
#include "model/models_json.h"

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro {

// Texts longer than this (UTF-16 code units) are decoded on a worker.
inline constexpr qsizetype kInlineDecodeLimit = 65536;

// Decodes inline up to the limit, else on a worker; the result comes back on the
// UI thread. `decode` must be a pure function of the text.
template <class R>
Future<R> decodeBrowsePayload(std::string text, std::function<R(std::string_view)> decode) {
  if (json::utf16Length(text) <= kInlineDecodeLimit) {
    try {
      return Future<R>::ready(decode(text));
    } catch (...) {
      return Future<R>::failed(std::current_exception());
    }
  }
  return runOnWorker([text = std::move(text), decode = std::move(decode)] { return decode(text); });
}

template <class R>
Future<R> decodeBrowsePayload(const QString &text, std::function<R(std::string_view)> decode) {
  if (text.size() <= kInlineDecodeLimit) {
    const QByteArray utf8 = text.toUtf8();
    try {
      return Future<R>::ready(decode(std::string_view(utf8.constData(), size_t(utf8.size()))));
    } catch (...) {
      return Future<R>::failed(std::current_exception());
    }
  }
  return runOnWorker([text, decode = std::move(decode)] {
    const QByteArray utf8 = text.toUtf8();
    return decode(std::string_view(utf8.constData(), size_t(utf8.size())));
  });
}

namespace detail {

class AddonStreamControl {
public:
  virtual ~AddonStreamControl() = default;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isPaused() const = 0;
  virtual Future<void> cancel() = 0;
};

} // namespace detail

// The listener's handle. cancel() completes when the operation id has been given
// back (or fails with the give-back's error).
class AddonSubscription {
public:
  AddonSubscription() = default;
  explicit AddonSubscription(std::shared_ptr<detail::AddonStreamControl> control)
      : control_(std::move(control)) {}

  void pause() {
    if (control_) control_->pause();
  }
  void resume() {
    if (control_) control_->resume();
  }
  bool isPaused() const { return control_ && control_->isPaused(); }
  Future<void> cancel() { return control_ ? control_->cancel() : Future<void>::ready(); }

private:
  std::shared_ptr<detail::AddonStreamControl> control_;
};

// A single-listener stream of decoded items; nothing starts before listen().
template <class T>
class AddonStream {
public:
  using Listen = std::function<AddonSubscription(std::function<void(const T &)>,
                                                 std::function<void(std::exception_ptr)>,
                                                 std::function<void()>)>;
  explicit AddonStream(Listen listen) : listen_(std::move(listen)) {}

  AddonSubscription listen(std::function<void(const T &)> onData,
                           std::function<void(std::exception_ptr)> onError = {},
                           std::function<void()> onDone = {}) const {
    return listen_(std::move(onData), std::move(onError), std::move(onDone));
  }

private:
  Listen listen_;
};

namespace detail {

// One listened stream. S is the bridge's text type (operation ids and items).
template <class T, class S>
class AddonSubscriptionState : public AddonStreamControl,
                               public std::enable_shared_from_this<AddonSubscriptionState<T, S>> {
public:
  using Reserve = std::function<Future<S>()>;
  using Open = std::function<Stream<S>(const S &)>;
  using Decode = std::function<Future<T>(const S &)>;
  using Cancel = std::function<Future<void>(const S &)>;

  AddonSubscriptionState(Reserve reserve, Open open, Decode decode, Cancel cancel)
      : reserve_(std::move(reserve)), open_(std::move(open)), decode_(std::move(decode)),
        cancel_(std::move(cancel)) {}

  void listen(std::function<void(const T &)> onData, std::function<void(std::exception_ptr)> onError,
              std::function<void()> onDone) {
    output_ = controller_.stream().listen(std::move(onData), std::move(onError), std::move(onDone));
    // A listener may drop its handle: the operation still runs to its end and
    // gives its id back. Released when the output closes or the cancel is done
    // (or the application ends: then nothing can run it).
    hold_ = AppHold(this->shared_from_this());
    startTask_ = start(this->shared_from_this());
  }

  void pause() override {
    paused_ = true;
    output_.pause();
    if (native_) native_->pause();
  }

  void resume() override {
    paused_ = false;
    output_.resume();
    if (native_) native_->resume();
  }

  bool isPaused() const override { return paused_; }

  Future<void> cancel() override {
    cancelled_ = true;
    queue_.clear();
    output_.cancel();
    if (!cancelTask_) {
      cancelTask_ = runCancel(this->shared_from_this());
    }
    return *cancelTask_;
  }

private:
  using Self = std::shared_ptr<AddonSubscriptionState>;
  using Step = std::function<Future<void>()>;

  static Future<void> start(Self self) {
    std::exception_ptr error;
    try {
      S id = co_await self->reserve_();
      self->operationId_ = id;
      if (self->cancelled_) {
        co_return; // the cancel sequence gives the id back
      }
      std::weak_ptr<AddonSubscriptionState> weak = self;
      self->native_ = self->open_(id).listen(
          [weak](const S &text) {
            if (auto s = weak.lock()) s->onNativeItem(text);
          },
          [weak](std::exception_ptr e) {
            if (auto s = weak.lock()) s->onNativeError(std::move(e));
          },
          [weak] {
            if (auto s = weak.lock()) s->onNativeEnd();
          });
      if (self->paused_) {
        self->native_->pause();
      }
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
    std::exception_ptr releaseError;
    try {
      co_await self->release();
    } catch (...) {
      releaseError = std::current_exception();
    }
    if (self->cancelled_) {
      co_return;
    }
    if (releaseError) {
      self->emitError(releaseError);
    }
    self->finished_ = true;
    self->emitError(error);
    self->emitClose();
  }

  static Future<void> runCancel(Self self) {
    co_await self->startTask_;
    if (!self->finished_) {
      std::exception_ptr error;
      try {
        co_await self->release();
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        if (self->native_) co_await self->native_->cancel();
        self->hold_.release();
        std::rethrow_exception(error);
      }
    }
    if (self->native_) co_await self->native_->cancel();
    self->hold_.release();
  }

  // Gives the id back, at most once; nothing to give back before a reservation.
  Future<void> release() {
    if (!operationId_) {
      return Future<void>::ready();
    }
    if (!releaseTask_) {
      try {
        releaseTask_ = cancel_(*operationId_);
      } catch (...) {
        releaseTask_ = Future<void>::failed(std::current_exception());
      }
    }
    return *releaseTask_;
  }

  // The finish sequence starts at once; its outcome reaches the output after the
  // items still being decoded.
  static Future<void> finish(Self self) {
    std::exception_ptr error;
    try {
      co_await self->startTask_;
      co_await self->release();
    } catch (...) {
      error = std::current_exception();
    }
    if (!self->cancelled_) self->finished_ = true;
    if (error) std::rethrow_exception(error);
  }

  void onNativeItem(const S &text) {
    if (cancelled_) return;
    Future<T> decoded = decodeSafely(text);
    // Its error reaches the output in turn; after a cancel nobody wants it.
    decoded.then({}, [](std::exception_ptr) {});
    enqueue([self = this->shared_from_this(), decoded]() { return emitDecoded(self, decoded); });
  }

  void onNativeError(std::exception_ptr error) {
    if (cancelled_) return;
    emitError(std::move(error));
  }

  void onNativeEnd() {
    Future<void> finished = finish(this->shared_from_this());
    // Its error reaches the output in turn; after a cancel, the cancel reports it.
    finished.then({}, [](std::exception_ptr) {});
    enqueue([self = this->shared_from_this(), finished]() { return emitFinish(self, finished); });
  }

  Future<T> decodeSafely(const S &text) {
    try {
      return decode_(text);
    } catch (...) {
      return Future<T>::failed(std::current_exception());
    }
  }

  static Future<void> emitDecoded(Self self, Future<T> decoded) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(co_await decoded);
    } catch (...) {
      error = std::current_exception();
    }
    if (self->cancelled_ || self->closed_) co_return;
    if (error) {
      self->controller_.addError(error);
    } else {
      self->controller_.add(std::move(*value));
    }
  }

  static Future<void> emitFinish(Self self, Future<void> finished) {
    std::exception_ptr error;
    try {
      co_await finished;
    } catch (...) {
      error = std::current_exception();
    }
    if (self->cancelled_ || self->closed_) co_return;
    if (error) self->controller_.addError(error);
    self->close();
  }

  void emitError(std::exception_ptr error) {
    enqueue([self = this->shared_from_this(), error]() {
      if (!self->cancelled_ && !self->closed_) self->controller_.addError(error);
      return Future<void>::ready();
    });
  }

  void emitClose() {
    enqueue([self = this->shared_from_this()]() {
      if (!self->cancelled_) self->close();
      return Future<void>::ready();
    });
  }

  // Callers hold a reference of their own, so letting go of the hold is safe here.
  void close() {
    if (closed_) return;
    closed_ = true;
    controller_.close();
    hold_.release();
  }

  // Output steps run one after another, so items keep the native order even when
  // one of them is decoded on a worker.
  void enqueue(Step step) {
    queue_.push_back(std::move(step));
    if (!draining_) drain(this->shared_from_this());
  }

  static Future<void> drain(Self self) {
    self->draining_ = true;
    while (!self->queue_.empty() && !self->cancelled_) {
      Step step = std::move(self->queue_.front());
      self->queue_.pop_front();
      co_await step();
    }
    self->draining_ = false;
  }

  Reserve reserve_;
  Open open_;
  Decode decode_;
  Cancel cancel_;
  StreamController<T> controller_;
  StreamSubscription<T> output_;
  std::optional<StreamSubscription<S>> native_;
  Future<void> startTask_;
  std::optional<Future<void>> cancelTask_;
  std::optional<Future<void>> releaseTask_;
  std::optional<S> operationId_;
  std::deque<Step> queue_;
  AppHold hold_;
  bool draining_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  bool closed_ = false;
  bool paused_ = false;
};

} // namespace detail

// Reserves an id with `reserve` when first listened to, opens the native stream
// with it, decodes each text in order, and gives the id back through `cancel`
// exactly once. The facade passes the core's `addonStreamReserve`.
template <class T, class S>
AddonStream<T> cancellableAddonStream(std::function<Future<S>()> reserve,
                                      std::function<Stream<S>(const S &)> open,
                                      std::function<Future<T>(const S &)> decode,
                                      std::function<Future<void>(const S &)> cancel) {
  auto listened = std::make_shared<bool>(false);
  return AddonStream<T>([reserve = std::move(reserve), open = std::move(open), decode = std::move(decode),
                         cancel = std::move(cancel), listened](std::function<void(const T &)> onData,
                                                               std::function<void(std::exception_ptr)> onError,
                                                               std::function<void()> onDone) {
    if (*listened) {
      throw std::logic_error("an add-on stream has only one listener");
    }
    *listened = true;
    auto state = std::make_shared<detail::AddonSubscriptionState<T, S>>(reserve, open, decode, cancel);
    state->listen(std::move(onData), std::move(onError), std::move(onDone));
    return AddonSubscription(state);
  });
}

} // namespace tavro
