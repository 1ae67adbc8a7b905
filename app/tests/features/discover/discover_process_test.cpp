// The client as a process under Xvfb: the keyboard leaves the home page for the
// rail and opens Discover over two SDK add-ons of 300 titles each (artwork from
// the loopback fixture); it walks the type chips, a genre, the year sheet (the
// back key closes it), the rating slider, the sort chips and the grid; then the mouse
// wheel pages on and a click opens a title. In three languages; screenshots stay
// in the build folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::AppProcess;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::Xvfb;
using testing::serveNumberedArtwork;
using testing::storeSetting;
using testing::xdotool;
using testing::shot;
using namespace std::chrono_literals;

// How many catalogue pages a peer served, from its own log.
int servedPages(const SdkPeer &peer) {
  QNetworkAccessManager network;
  QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString::fromStdString(peer.base() + "/stats.json"))));
  testing::waitUntil([reply] { return reply->isFinished(); }, 10s);
  int count = 0;
  for (const QJsonValue &value : QJsonDocument::fromJson(reply->readAll()).object().value("catalog").toArray()) {
    count += value.toObject().value("path").toString().startsWith("/catalog/");
  }
  reply->deleteLater();
  return count;
}

TEST(DiscoverProcess, TheKeysAndTheMouseWalkDiscover) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  HttpFixtureServer fixture;
  serveNumberedArtwork(fixture, 25, false);
  qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("/art")));
  qputenv("PEER_NAME", "first");
  SdkPeer first("many");
  qputenv("PEER_NAME", "second");
  qputenv("PEER_OFFSET", "150");
  SdkPeer second("many");
  for (const char *name : {"PEER_ARTWORK_BASE", "PEER_NAME", "PEER_OFFSET"}) qunsetenv(name);

  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  const auto key = [&x](const QStringList &keys, int settleMs = 350) {
    for (const QString &name : keys) {
      if (!xdotool(x, {"key", name})) return false;
      QThread::msleep(120);
    }
    QThread::msleep(settleMs);
    return true;
  };
  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    if (name != "en") {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    AppProcess app(home.path(), x.display());
    // The two add-ons stand in for the default ones.
    app.setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(first.manifestUrl()));
    app.setEnv("TAVRO_OPENSUBTITLES_URL", QString::fromStdString(second.manifestUrl()));
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    window = window.section('\n', 0, 0);
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window}));
    app.waitForLine("\x01never", 1000);

    // Left to the rail, down past Search to Discover.
    const int before = servedPages(first);
    ASSERT_TRUE(key({"Left", "Down", "Down", "Return"}));
    ASSERT_TRUE(app.waitForLine("/discover", 15000)) << app.errText().toStdString();
    // The first load asks both add-ons again (the home board asked them before).
    ASSERT_TRUE(testing::waitUntil([&] { return servedPages(first) > before; }, 30s));
    app.waitForLine("\x01never", 1500);
    EXPECT_TRUE(x.screenshot(shot("discover-1-grid-" + name)));

    // Right from the rail: the first type chip; down to the genres, one chosen.
    ASSERT_TRUE(key({"Right"}));
    EXPECT_TRUE(x.screenshot(shot("discover-2-type-focus-" + name)));
    ASSERT_TRUE(key({"Down", "Right", "Return"}, 1500));
    EXPECT_TRUE(x.screenshot(shot("discover-3-genre-" + name)));

    // Down to the lower year: its sheet opens; the back key closes it, Return picks a year.
    ASSERT_TRUE(key({"Down", "Return"}, 800));
    EXPECT_TRUE(x.screenshot(shot("discover-4-year-sheet-" + name)));
    ASSERT_TRUE(key({"XF86Back"}, 600));
    EXPECT_TRUE(x.screenshot(shot("discover-5-sheet-closed-" + name)));
    ASSERT_TRUE(key({"Return", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                     "Down", "Return"},
                    1500));
    EXPECT_TRUE(x.screenshot(shot("discover-6-year-chosen-" + name)));

    // Right along the filter row to the slider; the arrows then step the rating.
    ASSERT_TRUE(key({"Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right",
                     "Right", "Right", "Right"},
                    1500));
    EXPECT_TRUE(x.screenshot(shot("discover-7-rating-" + name)));

    // Down to the sort chips and into the grid.
    ASSERT_TRUE(key({"Down", "Right", "Return"}, 1500));
    EXPECT_TRUE(x.screenshot(shot("discover-8-sorted-" + name)));
    ASSERT_TRUE(key({"Down", "Down"}, 800));
    EXPECT_TRUE(x.screenshot(shot("discover-9-grid-focus-" + name)));

    // The mouse: the wheel scrolls on, a click on a poster opens its details.
    QString geometry;
    ASSERT_TRUE(xdotool(x, {"getwindowgeometry", "--shell", window}, &geometry));
    int wx = 0, wy = 0, ww = 1500, wh = 920;
    for (const QString &line : geometry.split('\n')) {
      if (line.startsWith("X=")) wx = line.mid(2).toInt();
      if (line.startsWith("Y=")) wy = line.mid(2).toInt();
      if (line.startsWith("WIDTH=")) ww = line.mid(6).toInt();
      if (line.startsWith("HEIGHT=")) wh = line.mid(7).toInt();
    }
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(wx + ww / 2), QString::number(wy + wh / 2)}));
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(xdotool(x, {"click", "5"}));
      QThread::msleep(80);
    }
    app.waitForLine("\x01never", 1500);
    EXPECT_TRUE(x.screenshot(shot("discover-10-wheel-" + name)));
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(wx + 76 + 32 + 80), QString::number(wy + wh / 2)}));
    ASSERT_TRUE(xdotool(x, {"click", "1"}));
    ASSERT_TRUE(app.waitForLine("push /details", 15000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 800);
    ASSERT_TRUE(key({"XF86Back"}));
    ASSERT_TRUE(app.waitForLine("pop /details", 15000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("discover-11-back-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    EXPECT_FALSE(app.errText().contains("placeholderScreen"));
  }
}

}  // namespace
}  // namespace tavro
