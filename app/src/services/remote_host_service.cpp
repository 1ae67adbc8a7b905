/*
 * Runs start, stop and pairing renewal of the host one after another, so their core calls do not
 * overlap. Each goes through enqueue(), which hides the pairing code, takes a new generation
 * number and chains the work behind the previous action. An answer reaches info_ only while its
 * generation is the latest, which keeps older results from overwriting newer ones. Command texts
 * from controllers bypass this queue and go from the core's stream through the parser into
 * commands_.
 */
#include "services/remote_host_service.h"

#include "async/guard.h"
#include "model/core_native.h"
#include "services/remote_messages.h"
#include "services/settings_keys.h"

#include <QPointer>

namespace tavro {

Future<void> swallowFailure(Future<void> future) {
  try {
    co_await future;
  } catch (...) {
    // The chain goes on after a failed step; its caller got the failure.
  }
}

// As a value, a failure can be held while other work goes on and rethrown where the caller
// chooses, as RemoteClientLifecycle does with its closes.
Future<std::exception_ptr> outcomeOf(Future<void> future) {
  try {
    co_await future;
  } catch (...) {
    co_return std::current_exception();
  }
  co_return std::exception_ptr();
}

RemoteHostOps RemoteHostOps::core() {
  RemoteHostOps ops;
  ops.remoteStart = [](const QString &name) { return TavroCore::remoteStart(name); };
  ops.remoteStop = [] { return TavroCore::remoteStop(); };
  ops.remoteRenewPairing = [] { return TavroCore::remoteRenewPairing(); };
  ops.remoteInfo = [] { return TavroCore::remoteInfo(); };
  ops.remoteCommands = [] { return TavroCore::remoteCommands(); };
  ops.remoteBroadcast = [](const json::Json &state) { return TavroCore::remoteBroadcast(state); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  return ops;
}

RemoteHostService::RemoteHostService(RemoteHostOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

// Leaves info_.running as it is, so state broadcasts continue while the code is hidden.
void RemoteHostService::hidePairingCode() {
  info_.pin.fill(QChar(0));
  info_.pin.clear();
  info_.pairingAvailable = false;
  emit changed();
}

void RemoteHostService::applyInfo(const RemoteInfo &info, quint64 generation) {
  // If start() took generation 1 and stop() has since taken 2, the answer to start is dropped
  // here.
  if (generation != mutationGeneration_) return;  // a later action will set it
  info_ = info;
  emit changed();
}

Future<void> RemoteHostService::enqueue(std::function<Future<void>(quint64)> action) {
  const quint64 generation = ++mutationGeneration_;
  // No PIN stays visible while an action that may change it is pending.
  hidePairingCode();
  // Raised before runQueued is called, since that call may already reach the matching decrement.
  ++pendingMutations_;
  Future<void> run = runQueued(mutationChain_, std::move(action), generation);
  mutationChain_ = swallowFailure(run);
  return run;
}

Future<void> RemoteHostService::runQueued(Future<void> previous, std::function<Future<void>(quint64)> action,
                                          quint64 generation) {
  const Guard alive = guardOf(this);
  co_await alive(previous);  // never fails
  std::exception_ptr failure;
  try {
    // The call itself is inside the try, so a direct throw is handled like a failed future and the
    // pending count still goes down.
    co_await alive(action(generation));
  } catch (...) {
    failure = std::current_exception();
  }
  --pendingMutations_;
  if (failure) std::rethrow_exception(failure);
}

Future<void> RemoteHostService::start(QString deviceName) {
  return enqueue([this, deviceName](quint64 generation) { return startAction(deviceName, generation); });
}

Future<void> RemoteHostService::stop() {
  return enqueue([this](quint64 generation) { return stopAction(generation); });
}

Future<void> RemoteHostService::renewPairing() {
  return renewPending_.run([this] { return enqueue([this](quint64 generation) { return renewAction(generation); }); });
}

Future<void> RemoteHostService::startAction(QString deviceName, quint64 generation) {
  const Guard alive = guardOf(this);
  const RemoteInfo info = co_await alive(ops_.remoteStart(deviceName));
  if (!commandsSubscribed_) subscribeCommands();
  applyInfo(info, generation);
  // Written last, so a failed start leaves the stored flag unchanged.
  co_await alive(ops_.settingsSet(keys::remoteEnabled, keys::flagText(true)));
}

Future<void> RemoteHostService::stopAction(quint64 generation) {
  const Guard alive = guardOf(this);
  co_await alive(ops_.remoteStop());
  applyInfo(RemoteInfo{}, generation);
  co_await alive(ops_.settingsSet(keys::remoteEnabled, keys::flagText(false)));
}

Future<void> RemoteHostService::renewAction(quint64 generation) {
  const Guard alive = guardOf(this);
  const RemoteInfo info = co_await alive(ops_.remoteRenewPairing());
  applyInfo(info, generation);
}

void RemoteHostService::subscribeCommands() {
  // Once per process: stopping and starting the host keeps it.
  commandsSubscribed_ = true;
  // The stream can outlive this service; QPointer turns null when the object is destroyed.
  QPointer<RemoteHostService> self(this);
  ops_.remoteCommands().listen(
      [self](const QString &text) {
        if (!self) return;
        const QByteArray utf8 = text.toUtf8();
        const auto value = parsePeerJson(std::string_view(utf8.constData(), size_t(utf8.size())));
        // Text that is not a JSON object is skipped and listening goes on, unlike
        // RemoteConnection::onEvent, where it ends the connection.
        if (value && value->is_object()) self->commands_.add(*value);
      },
      [](std::exception_ptr) {
        // A broken command text is dropped; the stream goes on.
      });
}

Future<void> RemoteHostService::refresh() {
  // A read now could return a state that the queued action is about to change. The chain holds
  // only swallowed outcomes, so waiting on it brings no error from an action.
  if (pendingMutations_ > 0) return mutationChain_;
  return refreshInFlight_.run([this] { return load(mutationGeneration_); });
}

Future<void> RemoteHostService::load(quint64 generation) {
  const Guard alive = guardOf(this);
  try {
    const RemoteInfo info = co_await alive(ops_.remoteInfo());
    // An action enqueued during the read has raised the generation, which makes this answer stale.
    if (generation == mutationGeneration_) {
      info_ = info;
      emit changed();
    }
  } catch (...) {
    if (generation == mutationGeneration_) hidePairingCode();
  }
}

void RemoteHostService::broadcastState(const json::Json &state) {
  if (!info_.running) return;
  // The try catches a direct throw, the empty handler a failure that arrives later.
  try {
    ops_.remoteBroadcast(state).then([] {}, [](std::exception_ptr) {});
  } catch (...) {
    // Controllers get the next state a second later.
  }
}

}  // namespace tavro
