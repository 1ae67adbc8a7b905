// The client as a process under Xvfb: the home page paints the shelves of an
// SDK add-on (installed as the default catalogue source) with artwork from the
// loopback fixture, in three languages. Screenshots stay in the build folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"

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
using testing::serveNumberedArtwork;
using testing::storeSetting;
using testing::xdotool;

TEST(HomeProcess, PaintsTheShelvesOfAnSdkAddonInThreeLanguages) {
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
  const struct {
    const char *locale;
    const char *name;
  } runs[] = {{nullptr, "home-en"}, {"de", "home-de"}, {"ja", "home-ja"}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.name);
    if (run.locale) {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", run.locale));
    }
    AppProcess app(home.path(), x.display());
    app.setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(peer.manifestUrl()));
    app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    // Let the refresh and the artwork come in before the picture is taken.
    app.waitForLine("\x01never", 2500);
    EXPECT_TRUE(x.screenshot(QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + run.name + ".png"));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
  }
  // The client asked the fixture for the artwork, and nothing else left loopback.
  EXPECT_GT(fixture.requestCount(), 0u);
}

}  // namespace
}  // namespace tavro
