/*
 * Runs a remote-control connection in two layers: RemoteConnection owns one attempt with its event
 * stream and readiness gate, and RemoteClientLifecycle decides which attempt is current. A connect
 * or disconnect starts closing the old connection at once, then queues its remaining work on
 * chain_, so these steps finish in call order. Both also raise generation_, and a connect step
 * that finds the number changed knows it was overtaken and leaves the shared status alone. Events
 * arrive as JSON text: "ready" opens the gate, "state" replaces the held state, and a failure
 * closes the connection.
 */
#include "services/remote_client.h"

#include "async/guard.h"

#include <QPointer>
#include "model/errors.h"
#include "services/remote_host_service.h"
#include "services/remote_messages.h"

namespace tavro {
namespace {

// Overwrites the characters before letting go, so the PIN does not linger in freed memory.
void wipe(QString &secret) {
  secret.fill(QChar(0));
  secret.clear();
}

std::exception_ptr notConnected() {
  return std::make_exception_ptr(RemoteStateError("Remote client is not connected"));
}

}  // namespace

// Callers share one exception object, so a cancellation can be recognised by comparing pointers as
// well as by catching the type.
std::exception_ptr RemoteClientCancelled::instance() {
  static const std::exception_ptr shared = std::make_exception_ptr(RemoteClientCancelled());
  return shared;
}

// --- connection ---

RemoteConnection::RemoteConnection(RemoteClientApi api, QString host, qint64 port, QString pin,
                                   std::function<void()> onChange)
    : api_(std::move(api)), host_(std::move(host)), port_(port), pin_(std::move(pin)), onChange_(std::move(onChange)) {}

RemoteConnection::~RemoteConnection() { wipePin(); }

void RemoteConnection::wipePin() { wipe(pin_); }

// The gate settles once and the first outcome wins. The flag is set before completing, so code
// that calls back in from the completion finds the gate already settled.
void RemoteConnection::failGate(std::exception_ptr error) {
  if (gateDone_) return;
  gateDone_ = true;
  readyGate_.completeError(std::move(error));
}

// Repeated calls share one start task. The future returned is the gate's, not the task's: the task
// ends once the stream is attached, which may be well before "ready".
Future<void> RemoteConnection::start() {
  if (!initTask_) initTask_ = runStart(shared_from_this());
  return readyGate_.future();
}

// Static with a shared_ptr parameter, so the coroutine frame keeps the connection alive while it
// is suspended.
Future<void> RemoteConnection::runStart(std::shared_ptr<RemoteConnection> self) {
  try {
    const QString id = co_await self->api_.reserve();
    // Stored before the closed_ check, because runClose waits for this task and then cancels the
    // id it finds here.
    self->operationId_ = id;
    if (self->closed_) co_return;  // the close gives the id back
    QString pin = self->pin_;
    self->wipePin();
    // The connection owns the subscription, so callbacks holding a strong pointer could form a
    // cycle that keeps both alive.
    std::weak_ptr<RemoteConnection> weak = self;
    Stream<QString> stream = self->api_.connect(id, self->host_, pin, self->port_);
    wipe(pin);
    self->subscription_ = stream.listen(
        [weak](const QString &text) {
          if (auto s = weak.lock()) s->onEvent(text);
        },
        [weak](std::exception_ptr e) {
          if (auto s = weak.lock()) s->onFailure(std::move(e));
        },
        [weak] {
          auto s = weak.lock();
          // A stream that ends by itself is a failure; after close() the end is expected and
          // ignored.
          if (s && !s->closed_) s->onFailure(std::make_exception_ptr(RemoteStateError("Remote connection closed")));
        });
  } catch (...) {
    self->onFailure(std::current_exception());
  }
}

void RemoteConnection::onEvent(const QString &text) {
  if (closed_) return;
  // Each throw below lands in onFailure, so a single malformed or out-of-order message ends the
  // connection. A missing or non-text "kind" becomes an empty string and is refused as
  // unsupported.
  try {
    const QByteArray utf8 = text.toUtf8();
    const auto value = parsePeerJson(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!value) throw FormatError("Remote event is not valid JSON");
    if (!value->is_object()) throw FormatError("Remote event is not an object");
    const auto kind = value->find("kind");
    const std::string k = kind != value->end() && kind->is_string() ? kind->get<std::string>() : std::string();
    if (k == "ready") {
      if (ready_) throw FormatError("Duplicate remote ready");
      ready_ = true;
      if (!gateDone_) {
        gateDone_ = true;
        readyGate_.complete();
      }
    } else if (k == "state") {
      if (!ready_) throw FormatError("Unauthenticated remote state");
      const auto state = value->find("state");
      if (state == value->end() || !state->is_object()) throw TypeError("Remote state is not an object");
      state_ = *state;
    } else {
      throw FormatError("Unsupported remote event");
    }
    if (onChange_) onChange_();
  } catch (...) {
    onFailure(std::current_exception());
  }
}

void RemoteConnection::onFailure(std::exception_ptr error) {
  if (closed_) return;
  if (CoreException::parse(error).code == QLatin1String("remoteAuth")) error = WrongPinException::instance();
  error_ = error;
  ready_ = false;
  // Must come before close(), which fails the gate with a cancellation; the caller of start()
  // would otherwise never see the real cause. error_ is set earlier still, because the change
  // callback reads it.
  failGate(error);
  if (onChange_) onChange_();
  std::weak_ptr<RemoteConnection> weak = weak_from_this();
  close().then([] {}, [weak](std::exception_ptr closeError) {
    if (auto s = weak.lock()) {
      s->error_ = closeError;
      if (s->onChange_) s->onChange_();
    }
  });
}

Future<void> RemoteConnection::send(const QString &commandJson) {
  if (closed_ || !ready_ || !operationId_) return Future<void>::failed(notConnected());
  return api_.send(*operationId_, commandJson);
}

Future<void> RemoteConnection::close() {
  // These changes happen before any waiting, so send() is refused and late events are ignored from
  // this moment, even while the core is still cancelling.
  closed_ = true;
  wipePin();
  ready_ = false;
  state_ = json::Json::object();
  failGate(RemoteClientCancelled::instance());
  if (closeTask_) return *closeTask_;
  Future<void> run = runClose(shared_from_this());
  // Kept even if it fails, so initialClose() can join that attempt instead of starting another
  // cancel.
  if (!firstClose_) firstClose_ = run;
  if (!run.isReady() || !run.hasError()) closeTask_ = run;
  std::weak_ptr<RemoteConnection> weak = weak_from_this();
  run.then([] {}, [weak, state = run.state()](std::exception_ptr) {
    // A failed close may be tried again.
    auto s = weak.lock();
    // Comparing states makes sure that a failed run clears only itself and not a newer close.
    if (s && s->closeTask_ && s->closeTask_->state() == state) s->closeTask_.reset();
  });
  return run;
}

Future<void> RemoteConnection::initialClose() { return firstClose_ ? *firstClose_ : close(); }

Future<void> RemoteConnection::runClose(std::shared_ptr<RemoteConnection> self) {
  // operationId_ and subscription_ are filled in by the start task, so reading them earlier could
  // miss an operation that still needs cancelling.
  if (self->initTask_) co_await swallowFailure(*self->initTask_);
  if (self->operationId_) {
    try {
      co_await self->api_.cancel(*self->operationId_);
    } catch (...) {
      // C++ forbids co_await inside a handler, so the subscription is cancelled here without
      // waiting for it.
      if (self->subscription_) self->subscription_->cancel();
      throw;
    }
  }
  if (self->subscription_) co_await self->subscription_->cancel();
}

// --- lifecycle ---

RemoteClientLifecycle::RemoteClientLifecycle(RemoteClientApi api, QObject *parent)
    : QObject(parent), api_(std::move(api)) {}

void RemoteClientLifecycle::notify() {
  if (!disposed_) emit changed();
}

Future<void> RemoteClientLifecycle::connect(QString host, QString pin, qint64 port) {
  if (disposed_) return Future<void>::failed(RemoteClientCancelled::instance());
  // Checked before generation_ is raised: port 0 or 65536 fails this call and leaves the current
  // connection untouched.
  if (port < 1 || port > 65535) {
    wipe(pin);
    return Future<void>::failed(std::make_exception_ptr(
        std::out_of_range(QStringLiteral("port: %1 is not in 1..65535").arg(port).toStdString())));
  }
  const quint64 generation = ++generation_;
  // The old close starts now rather than in the queue. The step ahead may be waiting for a "ready"
  // that does not come, and closing fails its gate, which lets the chain move on.
  Future<std::exception_ptr> oldClose =
      connection_ ? outcomeOf(connection_->close()) : Future<std::exception_ptr>::ready(std::exception_ptr());
  connecting_ = true;
  lastError_ = nullptr;
  notify();
  Future<void> step = runConnect(chain_, std::move(oldClose), std::move(host), std::move(pin), port, generation);
  chain_ = swallowFailure(step);
  return step;
}

Future<void> RemoteClientLifecycle::runConnect(Future<void> previous, Future<std::exception_ptr> oldClose,
                                               QString host, QString pin, qint64 port, quint64 generation) {
  const Guard alive = guardOf(this);
  co_await alive(previous);
  std::exception_ptr failure;
  std::shared_ptr<RemoteConnection> connection;
  try {
    if (auto closeError = co_await alive(oldClose)) std::rethrow_exception(closeError);
    // With two quick connects, the first holds generation 1 while generation_ is already 2, so it
    // stops here without creating a connection.
    if (disposed_ || generation_ != generation) std::rethrow_exception(RemoteClientCancelled::instance());
    // The callback learns its connection once it exists.
    auto identity = std::make_shared<std::weak_ptr<RemoteConnection>>();
    QPointer<RemoteClientLifecycle> self(this);
    connection = std::make_shared<RemoteConnection>(api_, host, port, pin, [self, generation, identity] {
      if (!self || self->disposed_ || self->generation_ != generation) return;
      const auto current = identity->lock();
      if (!current || self->connection_ != current) return;
      self->lastError_ = current->error();
      emit self->changed();
    });
    wipe(pin);
    *identity = connection;
    // Published before start() is awaited, so a later connect or disconnect can find this attempt
    // and close it while it is pending.
    connection_ = connection;
    co_await alive(connection->start());
    if (disposed_ || generation_ != generation) std::rethrow_exception(RemoteClientCancelled::instance());
  } catch (...) {
    failure = std::current_exception();
  }
  // Done after the catch block because a handler cannot contain co_await.
  if (failure && connection) {
    co_await alive(swallowFailure(connection->initialClose()));
  }
  if (!disposed_ && generation_ == generation) {
    connecting_ = false;
    if (failure) lastError_ = failure;
    emit changed();
  }
  if (failure) std::rethrow_exception(failure);
}

Future<void> RemoteClientLifecycle::send(const json::Json &command) {
  if (disposed_ || !connection_ || !connection_->ready()) return Future<void>::failed(notConnected());
  return connection_->send(QString::fromStdString(command.dump()));
}

Future<void> RemoteClientLifecycle::disconnect() {
  ++generation_;
  connecting_ = false;
  std::shared_ptr<RemoteConnection> closing = connection_;
  Future<std::exception_ptr> outcome =
      closing ? outcomeOf(closing->close()) : Future<std::exception_ptr>::ready(std::exception_ptr());
  notify();
  Future<void> step = runDisconnect(chain_, std::move(outcome), closing);
  chain_ = swallowFailure(step);
  return step;
}

Future<void> RemoteClientLifecycle::runDisconnect(Future<void> previous, Future<std::exception_ptr> closing,
                                                  std::shared_ptr<RemoteConnection> closed) {
  const Guard alive = guardOf(this);
  co_await alive(previous);
  // On a failed close connection_ stays set, so another disconnect() can try again.
  if (auto error = co_await alive(closing)) std::rethrow_exception(error);
  if (closed && connection_ == closed) {
    connection_.reset();
    notify();
  }
}

void RemoteClientLifecycle::dispose() {
  if (disposed_) return;
  // Set before disconnect() so that its notify() calls stay silent.
  disposed_ = true;
  disconnect().then([] {}, [](std::exception_ptr) {});
  QObject::disconnect(this, &RemoteClientLifecycle::changed, nullptr, nullptr);
}

}  // namespace tavro
