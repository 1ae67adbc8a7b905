// The client as a process under Xvfb: from the home page's first shelf the
// keyboard reaches "see all", the catalogue page shows the SDK add-on's films
// with artwork from the loopback fixture, the arrows walk its grid and chips and
// the back key returns home; in three languages. Screenshots stay in the build
// folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"

#include <QDir>
#include <QTemporaryDir>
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

TEST(CatalogProcess, SeeAllOpensTheCatalogueAndTheKeysWalkIt) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  HttpFixtureServer fixture;
  serveNumberedArtwork(fixture, 25, true);
  qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("/art")));
  SdkPeer peer("main");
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
    app.setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(peer.manifestUrl()));
    app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)}));
    app.waitForLine("\x01never", 1500);

    // The first shelf holds the focus; past its last title lies "see all". The
    // keys queue in order: each move is made before the next key is read.
    QStringList keys{"key"};
    for (int i = 0; i < 14; ++i) keys << "Right";
    keys << "Return";
    ASSERT_TRUE(xdotool(x, keys));
    ASSERT_TRUE(app.waitForLine("push /catalog", 15000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 2500);
    EXPECT_TRUE(x.screenshot(shot("catalog-1-grid-" + name)));

    // Down walks the grid; the focused card shows its glow.
    ASSERT_TRUE(xdotool(x, {"key", "Down"}));
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("catalog-2-focus-" + name)));

    // Up past the first row to the chips.
    ASSERT_TRUE(xdotool(x, {"key", "Up", "Up", "Up"}));
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("catalog-3-chips-" + name)));

    ASSERT_TRUE(xdotool(x, {"key", "XF86Back"}));
    ASSERT_TRUE(app.waitForLine("pop /catalog", 15000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 1000);
    EXPECT_TRUE(x.screenshot(shot("catalog-4-home-again-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    EXPECT_FALSE(app.errText().contains("placeholderScreen"));
  }
  EXPECT_GT(fixture.requestCount(), 0u);
}

}  // namespace
}  // namespace tavro
