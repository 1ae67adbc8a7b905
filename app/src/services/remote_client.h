#pragma once
// Drives another device's player: at most one connection to a remote-control
// host at a time, connects and disconnects in call order, superseded attempts
// cancelled, the PIN cleared as soon as the core has it.
#include <QObject>
#include <QString>

#include "async/future.h"
#include "async/stream.h"
#include "model/core_native.h"
#include "model/models_json.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavro {

// An attempt that was superseded, closed or disposed.
class RemoteClientCancelled : public std::runtime_error {
 public:
  RemoteClientCancelled() : std::runtime_error("Remote connection cancelled") {}
  // The one shared value.
  static std::exception_ptr instance();
};

// A call that needs a state the connection is not in.
class RemoteStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// One attempt to connect and, once the host said "ready", the connection.
class RemoteConnection : public std::enable_shared_from_this<RemoteConnection> {
 public:
  RemoteConnection(RemoteClientApi api, QString host, qint64 port, QString pin, std::function<void()> onChange);
  ~RemoteConnection();

  // Begins the start sequence; completes when the host says "ready".
  Future<void> start();
  Future<void> send(const QString &commandJson);
  Future<void> close();
  // The first close, or a new one when none was made.
  Future<void> initialClose();

  bool ready() const { return ready_; }
  bool closed() const { return closed_; }
  std::exception_ptr error() const { return error_; }
  const json::Json &state() const { return state_; }
  const QString &pin() const { return pin_; }
  const std::optional<QString> &operationId() const { return operationId_; }

 private:
  static Future<void> runStart(std::shared_ptr<RemoteConnection> self);
  static Future<void> runClose(std::shared_ptr<RemoteConnection> self);
  void onEvent(const QString &text);
  void onFailure(std::exception_ptr error);
  void failGate(std::exception_ptr error);
  void wipePin();

  RemoteClientApi api_;
  QString host_;
  qint64 port_;
  QString pin_;
  std::function<void()> onChange_;
  Completer<void> readyGate_;
  bool gateDone_ = false;
  std::optional<QString> operationId_;
  std::optional<StreamSubscription<QString>> subscription_;
  std::optional<Future<void>> initTask_;
  std::optional<Future<void>> closeTask_;
  std::optional<Future<void>> firstClose_;
  bool closed_ = false;
  bool ready_ = false;
  std::exception_ptr error_;
  json::Json state_ = json::Json::object();
};

class RemoteClientLifecycle : public QObject {
  Q_OBJECT
 public:
  explicit RemoteClientLifecycle(RemoteClientApi api, QObject *parent = nullptr);

  const std::shared_ptr<RemoteConnection> &connection() const { return connection_; }
  bool connected() const { return connection_ && connection_->ready(); }
  bool connecting() const { return connecting_; }
  std::exception_ptr lastError() const { return lastError_; }
  bool disposed() const { return disposed_; }

  // Replaces the current connection; completes when the new one is ready.
  Future<void> connect(QString host, QString pin, qint64 port);
  Future<void> send(const json::Json &command);
  Future<void> disconnect();
  // Once; nobody is notified afterwards.
  void dispose();

 signals:
  void changed();

 private:
  Future<void> runConnect(Future<void> previous, Future<std::exception_ptr> oldClose, QString host, QString pin,
                          qint64 port, quint64 generation);
  Future<void> runDisconnect(Future<void> previous, Future<std::exception_ptr> closing,
                             std::shared_ptr<RemoteConnection> closed);
  void notify();

  RemoteClientApi api_;
  std::shared_ptr<RemoteConnection> connection_;
  Future<void> chain_ = Future<void>::ready();
  bool disposed_ = false;
  quint64 generation_ = 0;
  bool connecting_ = false;
  std::exception_ptr lastError_;
};

}  // namespace tavro
