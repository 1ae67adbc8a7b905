/*
 * Turns the core's sync events into reloads of the settings status, library, add-ons and board.
 * accept() compares revisions and raises need flags, flush() makes sure one refreshLoop() is
 * running, and the loop works until no flag is left. Events that arrive during a reload only raise
 * flags, which folds a burst into few rounds. requestSync() also starts the event stream when it
 * is not being followed.
 */
#include "services/sync_service.h"

#include "async/guard.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/settings_service.h"

#include <QPointer>

namespace tavro {

SyncOps SyncOps::core() {
  SyncOps ops;
  ops.syncEvents = [] { return TavroCore::syncEvents(); };
  ops.syncRequest = [] { return TavroCore::syncRequest(); };
  ops.syncNow = [] { return TavroCore::syncNow(); };
  ops.reloadSettings = [] { return Services::settings().refreshSyncTrakt(); };
  ops.reloadLibrary = [] { return Services::library().refreshAfterSync(); };
  ops.reloadAddons = [] { return Services::addons().refresh(); };
  ops.reloadBoard = [] { return Services::board().refreshAfterSync(); };
  return ops;
}

SyncService::SyncService(SyncOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

void SyncService::start() {
  if (listening_) return;
  listening_ = true;
  const quint64 id = ++subscriptionId_;
  QPointer<SyncService> self(this);
  // Clearing listening_ lets the next requestSync() subscribe again. The id keeps the end of an
  // older subscription from marking a newer one as ended.
  const auto ended = [self, id] {
    if (!self || self->subscriptionId_ != id) return;
    self->listening_ = false;
    self->needSettings_ = true;
    self->flush();
  };
  try {
    ops_.syncEvents().listen(
        [self](const SyncEvent &event) {
          if (self) self->accept(event);
        },
        [self](std::exception_ptr) {
          // A text that did not decode: the status is reloaded, the stream goes on.
          if (!self) return;
          self->needSettings_ = true;
          self->flush();
        },
        ended);
  } catch (...) {
    ended();
  }
}

void SyncService::accept(const SyncEvent &event) {
  // After revision 5, a repeated 5 or a late 4 is dropped. The start value of -1 lets revision 0
  // through.
  if (event.revision <= lastRevision_) return;
  lastRevision_ = event.revision;
  needSettings_ = true;
  // If only the library revision rises, say from 3 to 4, the library and the settings status are
  // reloaded, and the add-ons and board are left alone.
  if (event.libraryRevision > lastLibraryRevision_) needLibrary_ = true;
  // Home rows depend on the add-ons and on the synced board settings.
  if (event.addonRevision > lastAddonRevision_ || event.settingsRevision > lastSettingsRevision_) {
    needAddons_ = true;
    needBoard_ = true;
  }
  lastLibraryRevision_ = event.libraryRevision;
  lastAddonRevision_ = event.addonRevision;
  lastSettingsRevision_ = event.settingsRevision;
  flush();
}

void SyncService::flush() {
  if (reloading_) return;  // the running loop sees the flags
  reloading_ = true;
  QPointer<SyncService> self(this);
  refreshLoop().then([] {}, [self](std::exception_ptr error) {
    // Without this reset every later flush() would return early and nothing would be reloaded
    // again.
    if (self) self->reloading_ = false;
    // Left to the application's handler of uncaught asynchronous errors.
    Future<void>::failed(error);
  });
}

// Turns a failure into false, so one failed reload does not keep the loop from the results of the
// others. The function is taken by value because the coroutine may outlive the caller's argument.
Future<bool> SyncService::attempt(std::function<Future<void>()> reload) {
  try {
    co_await reload();
    co_return true;
  } catch (...) {
    co_return false;
  }
}

Future<void> SyncService::refreshLoop() {
  const Guard alive = guardOf(this);
  while (needSettings_ || needLibrary_ || needAddons_ || needBoard_) {
    const bool settings = needSettings_;
    // A failed reload is not repeated at once, which could spin. It waits for the next round that
    // reloads the settings, and accept() asks for that with every event it takes.
    const bool library = needLibrary_ || (needSettings_ && libraryFailed_);
    const bool addons = needAddons_ || (needSettings_ && addonsFailed_);
    const bool board = needBoard_ || (needSettings_ && boardFailed_);
    // Cleared before the first await: an event that comes in during the reloads raises its flag
    // again and earns another round. Clearing afterwards would lose it.
    needSettings_ = needLibrary_ = needAddons_ = needBoard_ = false;
    const auto ok = Future<bool>::ready(true);
    Future<bool> s = settings ? attempt(ops_.reloadSettings) : ok;
    Future<bool> l = library ? attempt(ops_.reloadLibrary) : ok;
    Future<bool> a = addons ? attempt(ops_.reloadAddons) : ok;
    Future<bool> b = board ? attempt(ops_.reloadBoard) : ok;
    co_await alive(s);
    const bool libraryOk = co_await alive(l);
    const bool addonsOk = co_await alive(a);
    const bool boardOk = co_await alive(b);
    // Only a reload that ran in this round may change its failure flag; a skipped one merely
    // stands in as true.
    if (library) libraryFailed_ = !libraryOk;
    if (addons) addonsFailed_ = !addonsOk;
    if (board) boardFailed_ = !boardOk;
  }
  // No await lies between the last test of the flags and this line, so no event handled on this
  // thread can slip in between and be left waiting.
  reloading_ = false;
}

Future<void> SyncService::requestSync() {
  return requestPending_.run([this] { return runRequest(); });
}

Future<void> SyncService::runRequest() {
  if (!listening_) start();
  try {
    co_await ops_.syncRequest();
  } catch (...) {
    // A background request: the next one will try again.
  }
}

Future<SyncSummary> SyncService::syncNow() {
  return syncNowPending_.run([this] { return ops_.syncNow(); });
}

}  // namespace tavro
