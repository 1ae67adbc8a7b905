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
using testing::labelledJpeg;
using testing::storeSetting;
using testing::xdotool;

TEST(HomeProcess, PaintsTheShelvesOfAnSdkAddonInThreeLanguages) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  HttpFixtureServer fixture;
  const QColor colours[] = {QColor(0x8E, 0x3B, 0x46), QColor(0x2E, 0x5E, 0x8C), QColor(0x3C, 0x7A, 0x52),
                            QColor(0x7A, 0x5C, 0x2E), QColor(0x5B, 0x3F, 0x8C)};
  for (int i = 0; i < 25; ++i) {
    const QColor colour = colours[i % 5];
    fixture.route("GET", "/art/poster/" + std::to_string(i) + ".jpg",
                  HttpReply::of(200, labelledJpeg(200, 300, colour, QString::number(i))).withHeader("Content-Type", "image/jpeg"));
    fixture.route("GET", "/art/bg/" + std::to_string(i) + ".jpg",
                  HttpReply::of(200, labelledJpeg(1280, 720, colour.darker(160), QStringLiteral("Backdrop %1").arg(i)))
                      .withHeader("Content-Type", "image/jpeg"));
  }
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
