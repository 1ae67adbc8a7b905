#pragma once
// Asks the core once a day whether a newer build is offered, and remembers the
// dismissed offer and whether the daily check is on.
#include <QDateTime>
#include <QObject>
#include <QString>

#include "async/future.h"
#include "async/timer.h"
#include "model/models_addon.h"
#include "services/single_flight.h"

#include <chrono>
#include <functional>
#include <optional>

namespace tavro {

// The running program's build number, compiled in; 0 in developer builds, where
// TAVRO_TEST_BUILD_NUMBER may stand in for it.
qint64 programBuildNumber();

struct UpdateOps {
  std::function<Future<std::optional<UpdateInfo>>(qint64 currentBuild)> updateCheck;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;
  // The running build; throws when it cannot be read.
  std::function<qint64()> buildNumber;

  static UpdateOps core();
};

class UpdateService : public QObject {
  Q_OBJECT
 public:
  using Delay = std::chrono::milliseconds;
  static constexpr Delay kFirstCheck{10'000};
  static constexpr Delay kDaily{86'400'000};

  explicit UpdateService(UpdateOps ops = UpdateOps::core(), Delay firstCheck = kFirstCheck, Delay daily = kDaily,
                         QObject *parent = nullptr);

  const std::optional<UpdateInfo> &available() const { return available_; }
  bool failed() const { return failed_; }
  bool checking() const { return checking_; }
  const std::optional<QDateTime> &lastCheckAt() const { return lastCheckAt_; }
  bool enabled() const { return enabled_; }
  qint64 dismissedBuild() const { return dismissedBuild_; }
  // The offer the update strip shows, if any.
  std::optional<UpdateInfo> offer() const;

  Future<void> start();
  // Single flight; never fails.
  Future<void> checkNow();
  Future<void> dismiss();
  Future<void> setEnabled(bool on);

 signals:
  void changed();

 private:
  void schedule(Delay delay);
  Future<void> run();
  Future<void> scheduledCheck();

  UpdateOps ops_;
  Delay firstCheck_;
  Delay daily_;
  std::optional<UpdateInfo> available_;
  bool failed_ = false;
  bool checking_ = false;
  std::optional<QDateTime> lastCheckAt_;
  bool enabled_ = true;
  qint64 dismissedBuild_ = 0;
  Timer timer_;
  SingleFlight<void> checkPending_;
};

}  // namespace tavro
