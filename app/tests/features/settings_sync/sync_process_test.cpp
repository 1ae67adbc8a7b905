// Two client processes on isolated profiles, each under its own Xvfb, and the
// real relay on loopback: A creates a household by keys, B (holding a title of
// its own) types A's code and merges; then both hold both titles. Screenshots of
// both sync-on sections stay in the build folder, and the off form in three
// languages.
#include "app_process.h"
#include "process_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::focusNamed;
using testing::keys;
using testing::openSettingsByKeys;
using testing::pressUntilFocus;
using testing::settle;
using testing::shot;
using testing::startOn;
using testing::storeSetting;
using testing::xdotool;
using testing::Xvfb;

bool startOn(AppProcess &app, const Xvfb &x, const QString &profile, const QString &relay) {
  app.setEnv("TAVRO_UPDATE_URL", "");
  // The walks go by the names the focus trace reports.
  app.setEnv("TAVRO_TRACE_FOCUS", "1");
  app.setEnv("TAVRO_SYNC_RELAY_URL", relay);
  return testing::startOn(app, x, profile);
}

// From a language chip to "Create a code". Down from a chip at the row's
// right end passes the block, whose buttons stand at the left, for the Trakt
// tile below it (and Up returns to the chip): from there Shift+Tab steps back
// into the block. From further left Down lands on either button.
bool downToCreateCode(AppProcess &app, const Xvfb &x) {
  using testing::TracedFocus;
  const auto form = [](const TracedFocus &f) { return f.is("syncCreateCode") || f.is("syncEnterCode"); };
  const std::optional<TracedFocus> reached = pressUntilFocus(
      app, x, "Down", [&](const TracedFocus &f) { return form(f) || f.is("syncAdvanced") || f.label == "Trakt"; });
  if (!reached) return false;
  if (!form(*reached) && !pressUntilFocus(app, x, "shift+Tab", form, 8)) return false;
  return testing::tracedFocus(app).is("syncCreateCode") ||
         pressUntilFocus(app, x, "Left", focusNamed("syncCreateCode"), 2).has_value();
}

// One statement on a profile's database; `out` gets the first column of each row.
bool sql(const QString &profile, const char *statement, QStringList *out = nullptr) {
  sqlite3 *db = nullptr;
  const QByteArray path = (profile + "/data/tavro.db").toUtf8();
  if (sqlite3_open(path.constData(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt *st = nullptr;
  bool ok = sqlite3_prepare_v2(db, statement, -1, &st, nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (out) out->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
  }
  ok = ok && rc == SQLITE_DONE;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

QStringList titles(const QString &profile) {
  QStringList out;
  sql(profile, "SELECT meta_id FROM library_items ORDER BY meta_id", &out);
  return out;
}

// The relay on a free loopback port, its database in `folder`.
class Relay {
 public:
  explicit Relay(const QString &folder) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port_ = probe.serverPort();
    probe.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(TAVRO_RELAY_PATH), {"--host", "127.0.0.1", "--port", QString::number(port_), "--db",
                                                      folder + "/relay.db"});
    QElapsedTimer timer;
    timer.start();
    while (!output_.contains("listening") && timer.elapsed() < 15000 && process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(200);
      output_ += QString::fromUtf8(process_.readAll());
    }
  }
  ~Relay() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  bool ok() const { return output_.contains("listening"); }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QString output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
  quint16 port_ = 0;
};

// Runs a profile once so its database exists, then adds a title while it is stopped.
bool prepareProfile(const Xvfb &x, const QString &home, const QString &profile, const QString &relay,
                    const char *title) {
  {
    AppProcess app(home, x.display());
    if (!startOn(app, x, profile, relay)) return false;
    app.terminate();
    app.waitForExit();
  }
  const QString insert =
      QStringLiteral("INSERT INTO library_items(meta_id, media_type, name, added_at) VALUES('%1', 'movie', 'Film %1', "
                     "strftime('%s','now'))")
          .arg(QString::fromLatin1(title));
  return sql(profile, insert.toUtf8().constData());
}

TEST(SyncProcess, AHouseholdCreatedOnOneDeviceIsJoinedWithMergeOnAnother) {
  Xvfb xa;
  Xvfb xb;
  ASSERT_TRUE(xa.ok() && xb.ok());
  QTemporaryDir home;
  Relay relay(home.path());
  ASSERT_TRUE(relay.ok()) << relay.output().toStdString();
  const QString root = QDir(home.path()).canonicalPath();
  const QString profileA = root + "/device-a";
  const QString profileB = root + "/device-b";
  ASSERT_TRUE(prepareProfile(xa, root + "/home-a", profileA, relay.url(), "tt0000001"));
  ASSERT_TRUE(prepareProfile(xb, root + "/home-b", profileB, relay.url(), "tt0000002"));

  AppProcess a(root + "/home-a", xa.display());
  ASSERT_TRUE(startOn(a, xa, profileA, relay.url())) << a.errText().toStdString();
  ASSERT_TRUE(openSettingsByKeys(a, xa)) << a.errText().toStdString();
  ASSERT_TRUE(downToCreateCode(a, xa)) << a.errText().toStdString();
  settle(a, 400);
  EXPECT_TRUE(xa.screenshot(shot("sync-1-a-off")));
  ASSERT_TRUE(keys(xa, {"Return"}));
  ASSERT_TRUE(a.waitForLine("sync section: on", 30000)) << a.errText().toStdString();
  settle(a, 800);
  EXPECT_TRUE(xa.screenshot(shot("sync-2-a-on")));
  QStringList code;
  ASSERT_TRUE(sql(profileA, "SELECT pair_code FROM sync_state WHERE enabled = 1", &code));
  ASSERT_EQ(code.size(), 1);
  // The code never reaches the log.
  EXPECT_FALSE(a.errText().contains(code.front()));

  AppProcess b(root + "/home-b", xb.display());
  ASSERT_TRUE(startOn(b, xb, profileB, relay.url())) << b.errText().toStdString();
  ASSERT_TRUE(openSettingsByKeys(b, xb)) << b.errText().toStdString();
  // Down to "Create a code", Right to "Enter a code"; the code field takes focus.
  ASSERT_TRUE(downToCreateCode(b, xb)) << b.errText().toStdString();
  ASSERT_TRUE(pressUntilFocus(b, xb, "Right", focusNamed("syncEnterCode"), 2)) << b.errText().toStdString();
  ASSERT_TRUE(keys(xb, {"Return"}));
  settle(b, 500);
  ASSERT_TRUE(xdotool(xb, {"type", "--delay", "40", code.front()}));
  settle(b, 300);
  EXPECT_TRUE(xb.screenshot(shot("sync-3-b-code")));
  ASSERT_TRUE(keys(xb, {"Return"}));
  // B holds a title: the question comes, with Merge focused first.
  settle(b, 2500);
  EXPECT_TRUE(xb.screenshot(shot("sync-4-b-join-question")));
  ASSERT_TRUE(keys(xb, {"Return"}));
  ASSERT_TRUE(b.waitForLine("sync section: on", 30000)) << b.errText().toStdString();
  settle(b, 1000);
  EXPECT_TRUE(xb.screenshot(shot("sync-5-b-on")));
  EXPECT_FALSE(b.errText().contains(code.front()));
  EXPECT_EQ(titles(profileB), QStringList({"tt0000001", "tt0000002"}));

  // A: Sync now (where focus went when the form switched) brings B's title.
  ASSERT_TRUE(keys(xa, {"Return"}));
  QElapsedTimer timer;
  timer.start();
  while (titles(profileA).size() < 2 && timer.elapsed() < 30000) settle(a, 300);
  EXPECT_EQ(titles(profileA), QStringList({"tt0000001", "tt0000002"}));
  settle(a, 600);
  EXPECT_TRUE(xa.screenshot(shot("sync-6-a-synced")));
  EXPECT_TRUE(a.running() && b.running());
}

// The off form, walked by keys and then the mouse, in three languages.
TEST(SyncProcess, TheOffFormInThreeLanguages) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  Relay relay(home.path());
  ASSERT_TRUE(relay.ok());
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    if (name != "en") {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    AppProcess app(home.path(), x.display());
    ASSERT_TRUE(startOn(app, x, profile, relay.url())) << app.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
    // Keys: down to Create, right to Enter a code, open the join form.
    ASSERT_TRUE(downToCreateCode(app, x)) << app.errText().toStdString();
    settle(app, 300);
    EXPECT_TRUE(x.screenshot(shot("sync-off-keys-1-create-" + name)));
    ASSERT_TRUE(pressUntilFocus(app, x, "Right", focusNamed("syncEnterCode"), 2)) << app.errText().toStdString();
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("sync-off-keys-2-join-" + name)));
    // From the code field down to Advanced: the relay field shows with the built-in address.
    ASSERT_TRUE(keys(x, {"Down", "Return"}));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("sync-off-keys-3-advanced-" + name)));
    // Into the relay field, one character away from the built-in address: the button shows.
    ASSERT_TRUE(keys(x, {"Down", "End", "BackSpace"}));
    settle(app, 400);
    EXPECT_TRUE(x.screenshot(shot("sync-off-keys-4-edited-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
