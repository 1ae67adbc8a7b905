/*
 * Keeps the interface preferences and the sync and Trakt status in memory, in front of the
 * asynchronous settings store. load() reads the preferences one after another, announces them,
 * then refreshes the status. Each stored preference has a setter that changes the memory first and
 * hands back the future of the write, so the interface follows at once and a failed write reaches
 * the caller. The reduceEffects and traceNav flags are static, hence shared by all instances.
 */
#include "services/settings_service.h"

#include "async/guard.h"
#include "bridge/core_lib.h"
#include "model/core_native.h"
#include "services/services.h"
#include "services/settings_keys.h"
#include "services/sync_service.h"

namespace tavro {
SettingsOps SettingsOps::core() {
  SettingsOps ops;
  ops.get = [](const QString &key) { return bridge::settingsGet(key); };
  ops.set = [](const QString &key, const QString &value) { return bridge::settingsSet(key, value); };
  // Verbose tracing is a convenience: its outcome is dropped.
  ops.traceSetVerbose = [](bool on) { bridge::traceSetVerbose(on).then([] {}, [](std::exception_ptr) {}); };
  ops.syncStatus = [] { return TavroCore::syncStatus(); };
  ops.traktStatus = [] { return TavroCore::traktStatus(); };
  // The sync service is looked up at the time of the call, not when the operations are built,
  // because that service in turn reloads this one.
  ops.requestSync = [] { Services::sync().requestSync().then([] {}, [](std::exception_ptr) {}); };
  return ops;
}

SettingsService::SettingsService(SettingsOps ops, QObject *parent)
    : QObject(parent), ops_(std::move(ops)) {}

void SettingsService::setColdStartMs(qint64 ms) {
  coldStartMs_ = ms;
  emit changed();
}

void SettingsService::setDataDir(const QString &dir) {
  dataDir_ = dir;
  emit changed();
}

Future<void> SettingsService::load() {
  const Guard alive = guardOf(this);
  perfOverlay_ = keys::flagOn(co_await alive(ops_.get(keys::uiPerfOverlay)));
  locale_ = (co_await alive(ops_.get(keys::uiLocale))).value_or(QStringLiteral("en"));
  reduceEffects = keys::flagOn(co_await alive(ops_.get(keys::uiReduceEffects)));
  traceNav = keys::flagOn(co_await alive(ops_.get(keys::uiTraceNav)));
  if (ops_.traceSetVerbose) {
    try {
      ops_.traceSetVerbose(traceNav);
    } catch (...) {
      // Verbose tracing is a convenience; the load goes on without it.
    }
  }
  // The preferences are announced before the status is asked for, so observers need not wait for
  // the sync and Trakt answers.
  emit changed();
  co_await alive(refreshSyncTrakt());
}

Future<void> SettingsService::refreshSyncTrakt() {
  const Guard alive = guardOf(this);
  // Both operations are needed; with either unset the known status stays and nothing is emitted.
  if (!ops_.syncStatus || !ops_.traktStatus) {
    co_return;
  }
  try {
    syncStatus_ = co_await alive(ops_.syncStatus());
    traktStatus_ = co_await alive(ops_.traktStatus());
    emit changed();
  } catch (...) {
    // Status is informational: a failed refresh keeps what is known.
  }
}

Future<void> SettingsService::store(const QString &key, const QString &value) {
  // Observers read the new value during this signal, so a setter must assign its field before it
  // calls store().
  emit changed();
  return ops_.set(key, value);
}

Future<void> SettingsService::setPerfOverlay(bool on) {
  perfOverlay_ = on;
  return store(keys::uiPerfOverlay, keys::flagText(on));
}

Future<void> SettingsService::setReduceEffects(bool on) {
  reduceEffects = on;
  return store(keys::uiReduceEffects, keys::flagText(on));
}

Future<void> SettingsService::setTraceNav(bool on) {
  traceNav = on;
  return store(keys::uiTraceNav, keys::flagText(on));
}

Future<void> SettingsService::setLocale(const QString &code) {
  locale_ = code;
  return store(keys::uiLocale, code);
}

void SettingsService::syncSoon() {
  // Goes by the status of the last refresh, not by a fresh question to the core.
  if (!syncStatus_.enabled || !ops_.requestSync) return;
  try {
    ops_.requestSync();
  } catch (...) {
    // Never fails: the next change or foreground return asks again.
  }
}

}  // namespace tavro
