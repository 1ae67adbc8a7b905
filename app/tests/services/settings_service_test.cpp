/*
 * Checks how the settings service loads preferences, stores changes and notifies listeners, using
 * an in-memory store in place of the core. Each test hands the store's ops() to a service, and
 * most count its changed signal. Those operations point back at the store, so the store has to
 * outlive the service. reduceEffects and traceNav are static, so their values carry over from one
 * service to the next.
 */
#include "services/settings_service.h"
#include "testing/wait.h"

#include <QMap>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <stdexcept>

namespace tavro {
namespace {

// An in-memory settings store with switchable failures, answering at once.
struct FakeStore {
  QMap<QString, QString> values;
  // The one key whose read fails; the others are answered normally.
  QString failGet;
  bool failSet = false;
  bool failTrakt = false;
  // Keeps each value passed to the core in order, so a test sees the number of calls as well as
  // the last value.
  QList<bool> verbose;

  SettingsOps ops() {
    SettingsOps o;
    o.get = [this](const QString &key) {
      if (key == failGet) {
        return Future<std::optional<QString>>::failed(std::make_exception_ptr(std::runtime_error("db")));
      }
      return Future<std::optional<QString>>::ready(values.contains(key) ? std::optional<QString>(values[key])
                                                                        : std::nullopt);
    };
    o.set = [this](const QString &key, const QString &value) {
      if (failSet) {
        return Future<void>::failed(std::make_exception_ptr(std::runtime_error("refused")));
      }
      values[key] = value;
      return Future<void>::ready();
    };
    o.traceSetVerbose = [this](bool on) { verbose << on; };
    o.syncStatus = [] {
      SyncStatus status;
      status.enabled = true;
      status.dirtyCount = 3;
      return Future<SyncStatus>::ready(status);
    };
    o.traktStatus = [this] {
      TraktStatus status;
      status.connected = true;
      status.username = QStringLiteral("viewer");
      return failTrakt ? Future<TraktStatus>::failed(std::make_exception_ptr(std::runtime_error("trakt")))
                       : Future<TraktStatus>::ready(status);
    };
    return o;
  }
};

TEST(SettingsService, LoadReadsThePreferences) {
  // Only "1" switches a preference on: "true" and "yes" read as off. A missing locale gives "en",
  // while "system" is kept as it is. The third case follows one that left the static switches on,
  // so it also shows that load resets them.
  const struct {
    QMap<QString, QString> stored;
    bool perfOverlay;
    QString locale;
    bool reduceEffects;
    bool traceNav;
  } cases[] = {
      {{}, false, "en", false, false},
      {{{"ui.perfOverlay", "1"}, {"ui.locale", "de"}, {"ui.reduceEffects", "1"}, {"ui.traceNav", "1"}},
       true, "de", true, true},
      {{{"ui.perfOverlay", "true"}, {"ui.locale", "system"}, {"ui.reduceEffects", "yes"}, {"ui.traceNav", "0"}},
       false, "system", false, false},
  };
  for (const auto &c : cases) {
    FakeStore store;
    store.values = c.stored;
    SettingsService service(store.ops());
    int notified = 0;
    QObject::connect(&service, &SettingsService::changed, [&notified] { ++notified; });
    testing::waitFor(service.load());
    EXPECT_EQ(service.perfOverlay(), c.perfOverlay);
    EXPECT_EQ(service.locale(), c.locale);
    EXPECT_EQ(SettingsService::reduceEffects, c.reduceEffects);
    EXPECT_EQ(SettingsService::traceNav, c.traceNav);
    // The core is told exactly once per load, even when the value is off.
    EXPECT_EQ(store.verbose, QList<bool>{c.traceNav});
    EXPECT_TRUE(service.syncStatus().enabled);
    EXPECT_EQ(service.syncStatus().dirtyCount, 3);
    EXPECT_EQ(service.traktStatus().username, QStringLiteral("viewer"));
    EXPECT_EQ(notified, 2);
  }
}

TEST(SettingsService, AFailedReadFailsTheLoadAndAFailedTraktCallStaysQuiet) {
  FakeStore store;
  // One failed read is enough to fail the whole load.
  store.failGet = "ui.reduceEffects";
  SettingsService failing(store.ops());
  EXPECT_THROW(testing::waitFor(failing.load()), std::runtime_error);

  FakeStore quiet;
  quiet.failTrakt = true;
  SettingsService service(quiet.ops());
  int notified = 0;
  QObject::connect(&service, &SettingsService::changed, [&notified] { ++notified; });
  // The sync status is kept although the Trakt call failed, and this call does not notify by
  // itself.
  testing::waitFor(service.refreshSyncTrakt());
  EXPECT_TRUE(service.syncStatus().enabled);
  EXPECT_FALSE(service.traktStatus().connected);
  EXPECT_EQ(notified, 0);
}

TEST(SettingsService, SettersNotifyThenStoreAndKeepTheValueWhenRefused) {
  FakeStore store;
  SettingsService service(store.ops());
  int notified = 0;
  QObject::connect(&service, &SettingsService::changed, [&notified] { ++notified; });
  testing::waitFor(service.setLocale("fr"));
  testing::waitFor(service.setPerfOverlay(true));
  testing::waitFor(service.setReduceEffects(false));
  testing::waitFor(service.setTraceNav(true));
  EXPECT_EQ(notified, 4);
  EXPECT_EQ(store.values, (QMap<QString, QString>{
                              {"ui.locale", "fr"}, {"ui.perfOverlay", "1"}, {"ui.reduceEffects", "0"}, {"ui.traceNav", "1"}}));
  EXPECT_TRUE(store.verbose.isEmpty());  // the switch's owner tells the core

  store.failSet = true;
  // The new value is not rolled back: the service now says off while the store still holds "1".
  EXPECT_THROW(testing::waitFor(service.setPerfOverlay(false)), std::runtime_error);
  EXPECT_FALSE(service.perfOverlay());
  EXPECT_EQ(store.values["ui.perfOverlay"], "1");
}

}  // namespace
}  // namespace tavro
