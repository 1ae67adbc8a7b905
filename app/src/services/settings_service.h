#pragma once
// In-memory view of the interface preferences and the last known sync and Trakt
// state. The core operations it calls are fixed at construction.
#include <QObject>
#include <QString>

#include "async/future.h"
#include "model/models_addon.h"

#include <exception>
#include <functional>
#include <optional>

namespace tavro {

struct SettingsOps {
  std::function<Future<std::optional<QString>>(const QString &key)> get;
  std::function<Future<void>(const QString &key, const QString &value)> set;
  // Fire and forget: the service ignores its outcome.
  std::function<void(bool)> traceSetVerbose;
  std::function<Future<SyncStatus>()> syncStatus;
  std::function<Future<TraktStatus>()> traktStatus;
  // Asks for a background sync, without waiting.
  std::function<void()> requestSync;

  // Bound to the core.
  static SettingsOps core();
};

class SettingsService : public QObject {
  Q_OBJECT
 public:
  explicit SettingsService(SettingsOps ops, QObject *parent = nullptr);

  // Read by interface elements during layout, without observing the service.
  static inline bool reduceEffects = false;
  static inline bool traceNav = false;

  bool perfOverlay() const { return perfOverlay_; }
  std::optional<qint64> coldStartMs() const { return coldStartMs_; }
  void setColdStartMs(qint64 ms);
  QString dataDir() const { return dataDir_; }
  void setDataDir(const QString &dir);
  QString locale() const { return locale_; }
  const SyncStatus &syncStatus() const { return syncStatus_; }
  const TraktStatus &traktStatus() const { return traktStatus_; }

  Future<void> load();
  // Never fails.
  Future<void> refreshSyncTrakt();
  Future<void> setPerfOverlay(bool on);
  Future<void> setReduceEffects(bool on);
  Future<void> setTraceNav(bool on);
  Future<void> setLocale(const QString &code);
  // After a change other devices should receive: a background sync when sync is on. Never fails.
  void syncSoon();

 signals:
  void changed();

 private:
  Future<void> store(const QString &key, const QString &value);
  SettingsOps ops_;
  bool perfOverlay_ = false;
  std::optional<qint64> coldStartMs_;
  QString dataDir_;
  QString locale_ = QStringLiteral("en");
  SyncStatus syncStatus_;
  TraktStatus traktStatus_;
};

}  // namespace tavro
