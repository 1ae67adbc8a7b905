#pragma once
// Makes this device a remote-control host: starts and stops hosting in the core,
// keeps the host's state for the settings panel, and turns the commands of paired
// controllers into a stream of JSON objects.
#include <QObject>
#include <QString>

#include "async/future.h"
#include "async/stream.h"
#include "model/models_addon.h"
#include "model/models_json.h"
#include "services/single_flight.h"

#include <functional>
#include <optional>

namespace tavro {

struct RemoteHostOps {
  std::function<Future<RemoteInfo>(const QString &deviceName)> remoteStart;
  std::function<Future<void>()> remoteStop;
  std::function<Future<RemoteInfo>()> remoteRenewPairing;
  std::function<Future<RemoteInfo>()> remoteInfo;
  std::function<Stream<QString>()> remoteCommands;
  std::function<Future<void>(const json::Json &state)> remoteBroadcast;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;

  static RemoteHostOps core();
};

class RemoteHostService : public QObject {
  Q_OBJECT
 public:
  explicit RemoteHostService(RemoteHostOps ops = RemoteHostOps::core(), QObject *parent = nullptr);

  const RemoteInfo &info() const { return info_; }
  // Every command a controller sent after the listener started listening.
  Stream<json::Json> commands() const { return commands_.stream(); }

  Future<void> start(QString deviceName);
  Future<void> stop();
  // Single flight.
  Future<void> renewPairing();
  // Never fails.
  Future<void> refresh();
  // Sends the player's state to every controller while hosting; never fails.
  void broadcastState(const json::Json &state);

 signals:
  void changed();

 private:
  Future<void> enqueue(std::function<Future<void>(quint64 generation)> action);
  Future<void> runQueued(Future<void> previous, std::function<Future<void>(quint64)> action, quint64 generation);
  Future<void> startAction(QString deviceName, quint64 generation);
  Future<void> stopAction(quint64 generation);
  Future<void> renewAction(quint64 generation);
  Future<void> load(quint64 generation);
  void hidePairingCode();
  void applyInfo(const RemoteInfo &info, quint64 generation);
  void subscribeCommands();

  RemoteHostOps ops_;
  RemoteInfo info_;
  StreamController<json::Json> commands_ = StreamController<json::Json>::broadcast();
  bool commandsSubscribed_ = false;
  Future<void> mutationChain_ = Future<void>::ready();
  int pendingMutations_ = 0;
  quint64 mutationGeneration_ = 0;
  SingleFlight<void> refreshInFlight_;
  SingleFlight<void> renewPending_;
};

// Completes when `future` does, never with an error.
Future<void> swallowFailure(Future<void> future);
// The outcome of `future` as a value: null when it succeeded.
Future<std::exception_ptr> outcomeOf(Future<void> future);

}  // namespace tavro
