/*
 * Checks how SettingsService reads, changes and stores preferences, using a map in memory in place
 * of the real store. FakeStore supplies the operations as callbacks that answer before they
 * return, so each result can be checked right after the call without an event loop. The tests
 * cover loading with defaults, a failed read against a failed status call, and setters that keep
 * their new value even when the store refuses it.
 */
#include "core/settings_service.h"

#include <QMap>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <stdexcept>

namespace tavro {
namespace {

// An in-memory settings store with switchable failures, answering at once.
struct FakeStore {
  QMap<QString, QString> values;
  // The key whose read reports an error; reads of other keys still succeed.
  QString failGet;
  bool failSet = false;
  bool failTrakt = false;
  // Records each call in order, so a test can check how often the core was told as well as what.
  QList<bool> verbose;

  // The callbacks capture this object, so the store has to outlive the service built on them; the
  // tests declare it first.
  SettingsOps ops() {
    SettingsOps o;
    o.get = [this](const QString &key, SettingsOps::GetDone done) {
      if (key == failGet) {
        done(std::nullopt, std::make_exception_ptr(std::runtime_error("db")));
        return;
      }
      // A missing key is an empty optional with no error, which keeps "not set" apart from "could
      // not be read".
      done(values.contains(key) ? std::optional<QString>(values[key]) : std::nullopt, nullptr);
    };
    o.set = [this](const QString &key, const QString &value, SettingsOps::Done done) {
      // A refused write returns before the map is touched, so the old value stays stored.
      if (failSet) {
        done(std::make_exception_ptr(std::runtime_error("refused")));
        return;
      }
      values[key] = value;
      done(nullptr);
    };
    o.traceSetVerbose = [this](bool on) { verbose << on; };
    o.syncStatus = [](SettingsOps::StatusDone done) { done(QJsonObject{{"enabled", true}}); };
    o.traktStatus = [this](SettingsOps::StatusDone done) {
      // This callback has no error argument; a failure is an empty optional.
      done(failTrakt ? std::nullopt : std::optional<QJsonObject>(QJsonObject{{"connected", true}}));
    };
    return o;
  }
};

// Only "1" switches a flag on: "true" and "yes" load as false, as does a missing key. The locale
// falls back to "en", while "system" is passed through unchanged.
TEST(SettingsService, LoadReadsThePreferences) {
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
    // Starts as a real error, so the check below fails if the callback is never called or passes
    // an error on.
    std::exception_ptr error = std::make_exception_ptr(1);
    service.load([&error](std::exception_ptr e) { error = e; });
    EXPECT_FALSE(error);
    EXPECT_EQ(service.perfOverlay(), c.perfOverlay);
    EXPECT_EQ(service.locale(), c.locale);
    // These two flags are static and shared by all services, so each load has to overwrite what
    // the previous case left, including with false.
    EXPECT_EQ(SettingsService::reduceEffects, c.reduceEffects);
    EXPECT_EQ(SettingsService::traceNav, c.traceNav);
    // The core is told exactly once per load, also when the value is false.
    EXPECT_EQ(store.verbose, QList<bool>{c.traceNav});
    EXPECT_TRUE(service.syncStatus()["enabled"].toBool());
    EXPECT_TRUE(service.traktStatus()["connected"].toBool());
    EXPECT_EQ(notified, 2);
  }
}

TEST(SettingsService, AFailedReadFailsTheLoadAndAFailedTraktCallStaysQuiet) {
  FakeStore store;
  // One unreadable preference is enough to make the whole load report an error.
  store.failGet = "ui.reduceEffects";
  SettingsService failing(store.ops());
  std::exception_ptr error;
  failing.load([&error](std::exception_ptr e) { error = e; });
  EXPECT_TRUE(error);

  FakeStore quiet;
  quiet.failTrakt = true;
  SettingsService service(quiet.ops());
  int notified = 0;
  QObject::connect(&service, &SettingsService::changed, [&notified] { ++notified; });
  bool refreshed = false;
  // The callback still runs when the Trakt call fails, and the sync answer is kept. No change
  // signal is sent here; the callback is the only notice.
  service.refreshSyncTrakt([&refreshed] { refreshed = true; });
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(service.syncStatus()["enabled"].toBool());
  EXPECT_FALSE(service.traktStatus()["connected"].toBool());
  EXPECT_EQ(notified, 0);
}

TEST(SettingsService, SettersNotifyThenStoreAndKeepTheValueWhenRefused) {
  FakeStore store;
  SettingsService service(store.ops());
  int notified = 0;
  QObject::connect(&service, &SettingsService::changed, [&notified] { ++notified; });
  std::exception_ptr error;
  service.setLocale("fr", [&error](std::exception_ptr e) { error = e; });
  service.setPerfOverlay(true, [&error](std::exception_ptr e) { error = e; });
  // False is written as "0" rather than removing the key.
  service.setReduceEffects(false, [&error](std::exception_ptr e) { error = e; });
  service.setTraceNav(true, [&error](std::exception_ptr e) { error = e; });
  EXPECT_FALSE(error);
  EXPECT_EQ(notified, 4);
  EXPECT_EQ(store.values, (QMap<QString, QString>{
                              {"ui.locale", "fr"}, {"ui.perfOverlay", "1"}, {"ui.reduceEffects", "0"}, {"ui.traceNav", "1"}}));
  EXPECT_TRUE(store.verbose.isEmpty());  // the switch's owner tells the core

  store.failSet = true;
  service.setPerfOverlay(false, [&error](std::exception_ptr e) { error = e; });
  EXPECT_TRUE(error);
  // The service now holds false while the store still holds "1": the error is reported, but the
  // choice is not rolled back.
  EXPECT_FALSE(service.perfOverlay());
  EXPECT_EQ(store.values["ui.perfOverlay"], "1");
}

}  // namespace
}  // namespace tavro
