// The client as a process under Xvfb with two SDK add-ons as its default
// add-ons: in the playback section the keys add 日本語 then English to the audio
// languages ("ja, en" is stored), the Advanced field takes "pt-br", and in the
// home shelves a switch hides a shelf; then the mouse drags a shelf by its
// handle and clicks a switch. Controls are found by the names the focus trace
// reports, not by counting keys. In en, de and ja; screenshots stay in the
// build folder.
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"
#include "testing/prerequisite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::AppProcess;
using testing::focusNamed;
using testing::keys;
using testing::pressUntilFocus;
using testing::settle;
using testing::shot;
using testing::storeSetting;
using testing::tracedFocus;
using testing::TracedFocus;
using testing::xdotool;
using testing::Xvfb;

std::optional<QString> readSetting(const QString &database, const char *key) {
  sqlite3 *db = nullptr;
  std::optional<QString> out;
  if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

QStringList keysIn(const std::optional<QString> &json) {
  QStringList out;
  if (!json) return out;
  for (const QJsonValue &v : QJsonDocument::fromJson(json->toUtf8()).array()) out.append(v.toString());
  return out;
}

// A text of the interface catalogue in one language.
QString catalogueText(const QString &locale, const char *key) {
  QFile file(QStringLiteral(TAVRO_L10N_DATA "/") + locale + ".json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key)).toString();
}

TEST(SettingsSlotsProcess, LanguagesAndShelvesByKeysThenMouseInThreeLanguages) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  SdkPeer main("main");
  qputenv("PEER_NAME", "extra");
  SdkPeer extra("many");
  qunsetenv("PEER_NAME");
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  const QString database = profile + "/data/tavro.db";

  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    if (name != "en") {
      // Each run starts from the same state, in its language.
      ASSERT_TRUE(storeSetting(database, "ui.locale", locale));
      for (const char *key : {"audio.langs", "sub.langs"}) ASSERT_TRUE(storeSetting(database, key, ""));
      for (const char *key : {"board.order", "board.hiddenCatalogs"}) ASSERT_TRUE(storeSetting(database, key, "[]"));
    }
    AppProcess app(home.path(), x.display());
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    app.setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(main.manifestUrl()));
    app.setEnv("TAVRO_OPENSUBTITLES_URL", QString::fromStdString(extra.manifestUrl()));
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)}));
    settle(app, 1500);

    // The rail's Settings, then into the page.
    const QString railSettings = catalogueText(name, "settings");
    ASSERT_FALSE(railSettings.isEmpty());
    const auto isSettings = [&](const TracedFocus &f) { return f.label == railSettings; };
    ASSERT_TRUE(keys(x, {"Left"}));
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", isSettings, 8) || pressUntilFocus(app, x, "Up", isSettings, 8))
        << app.errText().right(2000).toStdString();
    ASSERT_TRUE(keys(x, {"Return"}));
    ASSERT_TRUE(app.waitForLine("settings: page texts in " + name, 15000)) << app.errText().toStdString();
    settle(app, 800);
    ASSERT_TRUE(keys(x, {"Right"}));
    settle(app, 300);

    // Playback: the audio field's Add, its menu, 日本語 then English.
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", focusNamed("languageAdd"), 20))
        << app.errText().right(3000).toStdString();
    settle(app, 400);
    EXPECT_TRUE(x.screenshot(shot("slots-keys-1-playback-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    ASSERT_TRUE(app.waitForLine("dialog texts: ", 5000)) << app.errText().toStdString();
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("slots-keys-2-menu-" + name)));
    ASSERT_TRUE(pressUntilFocus(
        app, x, "Down", [](const TracedFocus &f) { return f.label == QString::fromUtf8("日本語"); }, 30));
    settle(app, 300);
    EXPECT_TRUE(x.screenshot(shot("slots-keys-3-menu-ja-row-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 600);
    EXPECT_EQ(tracedFocus(app).name, "languageAdd");
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 600);
    // The first row, English, has focus as the menu opens.
    EXPECT_EQ(tracedFocus(app).label, "English");
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 600);
    EXPECT_EQ(readSetting(database, "audio.langs"), std::optional<QString>("ja, en"));
    EXPECT_TRUE(x.screenshot(shot("slots-keys-4-chips-" + name)));
    // Escape closes the menu and gives focus back to Add.
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 600);
    EXPECT_TRUE(x.screenshot(shot("slots-keys-4b-menu-chosen-" + name)));
    // The chosen English is disabled: focus starts on the next row.
    EXPECT_EQ(tracedFocus(app).label, QString::fromUtf8("Čeština"));
    ASSERT_TRUE(keys(x, {"Escape"}));
    settle(app, 500);
    EXPECT_EQ(tracedFocus(app).name, "languageAdd");

    // Advanced: the raw field takes "pt-br".
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", focusNamed("tileHeader")));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 300);
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", focusNamed("languageRaw"), 4));
    ASSERT_TRUE(keys(x, {"ctrl+a"}));
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "60", "pt-br"}));
    settle(app, 500);
    EXPECT_EQ(readSetting(database, "audio.langs"), std::optional<QString>("pt-br"));
    EXPECT_TRUE(x.screenshot(shot("slots-keys-5-raw-" + name)));

    // Home shelves: the first row's switch by Return.
    const std::optional<TracedFocus> shelf = pressUntilFocus(
        app, x, "Down", [](const TracedFocus &f) { return f.name.startsWith("shelf:"); }, 24);
    ASSERT_TRUE(shelf) << app.errText().right(3000).toStdString();
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 800);
    // The trace cuts addresses, and keys hold one: the key is read back from the store.
    const QStringList hidden = keysIn(readSetting(database, "board.hiddenCatalogs"));
    ASSERT_EQ(hidden.size(), 1);
    const QString firstKey = hidden.front();
    EXPECT_TRUE(x.screenshot(shot("slots-keys-6-shelf-off-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 800);
    EXPECT_TRUE(keysIn(readSetting(database, "board.hiddenCatalogs")).isEmpty());

    // Down past the three rows to the performance switch, then back up: the
    // rows now all show, and the trace tells where the first and third are.
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", focusNamed("switch:reduceEffects"), 6));
    const std::optional<TracedFocus> third = pressUntilFocus(
        app, x, "Up", [](const TracedFocus &f) { return f.name.startsWith("shelf:"); }, 3);
    ASSERT_TRUE(third);
    ASSERT_TRUE(keys(x, {"Up", "Up"}));
    settle(app, 400);
    const TracedFocus first = tracedFocus(app);
    ASSERT_TRUE(first.name.startsWith("shelf:"));
    ASSERT_EQ(first.at.x(), third->at.x());
    ASSERT_GT(third->at.y(), first.at.y());
    EXPECT_TRUE(x.screenshot(shot("slots-keys-7-rows-" + name)));

    // The mouse: the first row's handle dragged onto the third row.
    const QRect row = first.at;
    ASSERT_GT(row.height(), 0);
    const int hx = row.x() + 24;
    const int hy = row.y() + row.height() / 2;
    const int ty = third->at.y() + third->at.height() / 2;
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(hx), QString::number(hy)}));
    ASSERT_TRUE(xdotool(x, {"mousedown", "1"}));
    for (int step = 1; step <= 4; ++step) {
      ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(hx), QString::number(hy + (ty - hy) * step / 4)}));
      QThread::msleep(60);
    }
    settle(app, 300);
    EXPECT_TRUE(x.screenshot(shot("slots-mouse-1-dragging-" + name)));
    ASSERT_TRUE(xdotool(x, {"mouseup", "1"}));
    settle(app, 800);
    const QStringList order = keysIn(readSetting(database, "board.order"));
    ASSERT_EQ(order.size(), 3) << order.join(",").toStdString();
    EXPECT_EQ(order[2], firstKey);
    EXPECT_TRUE(x.screenshot(shot("slots-mouse-2-dropped-" + name)));
    // A click on the switch of the row now first hides it.
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(row.right() - 40), QString::number(hy), "click", "1"}));
    settle(app, 800);
    EXPECT_EQ(keysIn(readSetting(database, "board.hiddenCatalogs")), QStringList{order[0]});
    EXPECT_TRUE(x.screenshot(shot("slots-mouse-3-switched-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
