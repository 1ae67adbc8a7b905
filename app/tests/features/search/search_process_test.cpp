// The client as a process under Xvfb: "/" on the home page opens Search with
// the field focused; typing searches the SDK add-on (artwork from the loopback
// fixture), "/" typed in the field stays in the field, the keys walk the type
// chips and a shelf and open a title, Back returns to its card; then the mouse
// picks a chip and a card and the wheel scrolls. Leaving and coming back shows
// the same query. In three languages; screenshots stay in the build folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"

#include <QDir>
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
using testing::labelledJpeg;
using testing::serveNumberedArtwork;
using testing::storeSetting;
using testing::xdotool;
using testing::shot;

TEST(SearchProcess, TheKeysAndTheMouseWalkSearch) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  HttpFixtureServer fixture;
  serveNumberedArtwork(fixture, 25, false);
  fixture.route("GET", "/art/s0.jpg",
                HttpReply::of(200, labelledJpeg(200, 300, QColor(0x2E, 0x6E, 0x6E), "S0"))
                    .withHeader("Content-Type", "image/jpeg"));
  qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("/art")));
  SdkPeer peer("main");
  SdkPeer later("main", 2500);
  qunsetenv("PEER_ARTWORK_BASE");

  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    if (name != "en") {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    AppProcess app(home.path(), x.display());
    // The two add-ons stand in for the default ones; the second answers late.
    app.setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(peer.manifestUrl()));
    app.setEnv("TAVRO_OPENSUBTITLES_URL", QString::fromStdString(later.manifestUrl()));
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    window = window.section('\n', 0, 0);
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window}));
    app.waitForLine("\x01never", 1000);
    const auto pause = [&app](int ms) { app.waitForLine("\x01never", ms); };

    // "/" opens Search; the field holds the focus: the start state (recent
    // searches from the earlier languages' walks).
    ASSERT_TRUE(xdotool(x, {"key", "slash"}));
    ASSERT_TRUE(app.waitForLine("/search", 15000)) << app.errText().toStdString();
    pause(1200);
    EXPECT_TRUE(x.screenshot(shot("search-1-start-" + name)));

    // Typing: the quick add-on's shelves, "Loading more…" while the late one runs.
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "80", "movie"}));
    pause(1200);
    EXPECT_TRUE(x.screenshot(shot("search-2-streaming-" + name)));
    pause(3000);
    EXPECT_TRUE(x.screenshot(shot("search-3-done-" + name)));

    // "/" in the field is a slash; BackSpace takes it away again.
    ASSERT_TRUE(xdotool(x, {"key", "slash"}));
    pause(300);
    EXPECT_TRUE(x.screenshot(shot("search-4-slash-" + name)));
    ASSERT_TRUE(xdotool(x, {"key", "BackSpace"}));
    pause(3500);

    // Down to the type chips, Movies chosen; down into the first shelf, one
    // step right, Return opens the title; Back gives the focus to that card.
    ASSERT_TRUE(xdotool(x, {"key", "--delay", "150", "Down", "Right", "Return"}));
    pause(300);
    pause(600);
    EXPECT_TRUE(x.screenshot(shot("search-5-movies-" + name)));
    ASSERT_TRUE(xdotool(x, {"key", "--delay", "200", "Down", "Right"}));
    pause(600);
    EXPECT_TRUE(x.screenshot(shot("search-6-card-focus-" + name)));
    ASSERT_TRUE(xdotool(x, {"key", "Return"}));
    ASSERT_TRUE(app.waitForLine("push /details", 15000)) << app.errText().toStdString();
    pause(1000);
    ASSERT_TRUE(xdotool(x, {"key", "XF86Back"}));
    ASSERT_TRUE(app.waitForLine("pop /details", 15000)) << app.errText().toStdString();
    pause(800);
    EXPECT_TRUE(x.screenshot(shot("search-7-back-" + name)));

    // The mouse: a click in the field, a query with four shelves, the All
    // chip, the wheel over the results, a click on a card.
    QString geometry;
    ASSERT_TRUE(xdotool(x, {"getwindowgeometry", "--shell", window}, &geometry));
    int wx = 0, wy = 0, ww = 1500, wh = 920;
    for (const QString &line : geometry.split('\n')) {
      if (line.startsWith("X=")) wx = line.mid(2).toInt();
      if (line.startsWith("Y=")) wy = line.mid(2).toInt();
      if (line.startsWith("WIDTH=")) ww = line.mid(6).toInt();
      if (line.startsWith("HEIGHT=")) wh = line.mid(7).toInt();
    }
    // Rail 76, page margin 32: the field's row, the chips' row and the first shelf's cards.
    const int left = wx + 76 + 32;
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(wx + ww / 2), QString::number(wy + 58)}));
    ASSERT_TRUE(xdotool(x, {"click", "1"}));
    ASSERT_TRUE(xdotool(x, {"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "80", "ie"}));
    ASSERT_TRUE(xdotool(x, {"key", "Return"}));
    pause(3500);
    // The filter outlived the search: the All chip shows every shelf again.
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(left + 20), QString::number(wy + 121)}));
    ASSERT_TRUE(xdotool(x, {"click", "1"}));
    pause(500);
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(wx + ww / 2), QString::number(wy + wh * 2 / 3)}));
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(xdotool(x, {"click", "5"}));
      QThread::msleep(80);
    }
    pause(1000);
    EXPECT_TRUE(x.screenshot(shot("search-8-wheel-" + name)));
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(xdotool(x, {"click", "4"}));
      QThread::msleep(80);
    }
    pause(800);
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(left + 76), QString::number(wy + 330)}));
    pause(400);
    EXPECT_TRUE(x.screenshot(shot("search-9-hover-" + name)));
    ASSERT_TRUE(xdotool(x, {"click", "1"}));
    ASSERT_TRUE(app.waitForLine("push /details", 15000)) << app.errText().toStdString();
    pause(800);
    ASSERT_TRUE(xdotool(x, {"key", "XF86Back"}));
    ASSERT_TRUE(app.waitForLine("pop /details", 15000)) << app.errText().toStdString();
    pause(600);

    // Left from the field's start goes to the rail; Return on Discover leaves,
    // then "/" comes back to the same query and results.
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(wx + ww / 2), QString::number(wy + 58)}));
    ASSERT_TRUE(xdotool(x, {"click", "1"}));
    pause(300);
    ASSERT_TRUE(xdotool(x, {"key", "--delay", "120", "Home", "Left", "Down", "Return"}));
    ASSERT_TRUE(app.waitForLine("/discover", 15000)) << app.errText().toStdString();
    pause(800);
    ASSERT_TRUE(xdotool(x, {"key", "slash"}));
    pause(1500);
    EXPECT_TRUE(x.screenshot(shot("search-10-again-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    EXPECT_FALSE(app.errText().contains("placeholderScreen"));
  }
  EXPECT_GT(fixture.requestCount(), 0u);
}

}  // namespace
}  // namespace tavro
