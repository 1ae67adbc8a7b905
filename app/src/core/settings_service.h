#pragma once
// In-memory view of the interface preferences and the last known sync and Trakt
// state. The core operations it calls are fixed at construction.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tavro {

struct SettingsOps {
  using Done = std::function<void(std::exception_ptr)>;
  using GetDone = std::function<void(std::optional<QString>, std::exception_ptr)>;
  using StatusDone = std::function<void(std::optional<QJsonObject>)>;  // nothing: the call failed

  std::function<void(const QString &key, GetDone)> get;
  std::function<void(const QString &key, const QString &value, Done)> set;
  std::function<void(bool)> traceSetVerbose;
  std::function<void(StatusDone)> syncStatus;
  std::function<void(StatusDone)> traktStatus;
};

class SettingsService : public QObject {
  Q_OBJECT
 public:
  using Done = SettingsOps::Done;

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
  const QJsonObject &syncStatus() const { return syncStatus_; }
  const QJsonObject &traktStatus() const { return traktStatus_; }

  void load(Done done);
  void refreshSyncTrakt(std::function<void()> done);
  void setPerfOverlay(bool on, Done done);
  void setReduceEffects(bool on, Done done);
  void setTraceNav(bool on, Done done);
  void setLocale(const QString &code, Done done);

 signals:
  void changed();

 private:
  void store(const QString &key, const QString &value, Done done);
  SettingsOps ops_;
  bool perfOverlay_ = false;
  std::optional<qint64> coldStartMs_;
  QString dataDir_;
  QString locale_ = QStringLiteral("en");
  QJsonObject syncStatus_;
  QJsonObject traktStatus_;
};

}  // namespace tavro
