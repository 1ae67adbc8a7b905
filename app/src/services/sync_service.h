#pragma once
// Follows the core's sync events and reloads the caches the applied changes
// touched, coalescing bursts and retrying reloads that failed. Runs no timer:
// the core pushes its events.
#include <QObject>

#include "async/future.h"
#include "async/stream.h"
#include "model/models_addon.h"
#include "services/single_flight.h"

#include <functional>
#include <optional>

namespace tavro {

struct SyncOps {
  std::function<Stream<SyncEvent>()> syncEvents;
  std::function<Future<void>()> syncRequest;
  std::function<Future<SyncSummary>()> syncNow;
  std::function<Future<void>()> reloadSettings;
  std::function<Future<void>()> reloadLibrary;
  std::function<Future<void>()> reloadAddons;
  std::function<Future<void>()> reloadBoard;

  // Bound to the core and to the other services.
  static SyncOps core();
};

class SyncService : public QObject {
  Q_OBJECT
 public:
  explicit SyncService(SyncOps ops = SyncOps::core(), QObject *parent = nullptr);

  bool listening() const { return listening_; }
  bool reloading() const { return reloading_; }
  qint64 lastRevision() const { return lastRevision_; }

  void start();
  // Single flight; never fails.
  Future<void> requestSync();
  // Single flight; failures reach the caller.
  Future<SyncSummary> syncNow();

 private:
  void accept(const SyncEvent &event);
  void flush();
  Future<void> refreshLoop();
  static Future<bool> attempt(std::function<Future<void>()> reload);
  Future<void> runRequest();

  SyncOps ops_;
  bool listening_ = false;
  SingleFlight<void> requestPending_;
  SingleFlight<SyncSummary> syncNowPending_;
  bool reloading_ = false;
  bool needSettings_ = false;
  bool needLibrary_ = false;
  bool needAddons_ = false;
  bool needBoard_ = false;
  bool libraryFailed_ = false;
  bool addonsFailed_ = false;
  bool boardFailed_ = false;
  qint64 lastRevision_ = -1;
  qint64 lastLibraryRevision_ = 0;
  qint64 lastAddonRevision_ = 0;
  qint64 lastSettingsRevision_ = 0;
  quint64 subscriptionId_ = 0;
};

}  // namespace tavro
