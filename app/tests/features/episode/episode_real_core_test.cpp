// The episode page over the real core and a real add-on built with the public
// SDK on 127.0.0.1: opened with autoplay, it plays the add-on's stream of that
// episode without a key press, with the next episode in the player's arguments.
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/details/details_header.h"
#include "features/episode/episode_hero.h"
#include "features/episode/episode_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "playback/play_args.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/router/location.h"
#include "ui/router/router.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::waitFor;
using testing::waitUntil;

// A one-second clip made by ffmpeg; empty when ffmpeg fails.
std::string clip(const QString &folder) {
  const QString path = folder + "/episode.mp4";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x90:rate=10",
                          "-pix_fmt", "yuv420p", path});
  if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(EpisodeOnRealCore, AutoplayPlaysTheEpisodeWithItsSuccessor) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  waitFor(CoreLib::instance().init());
  QTemporaryDir data;
  waitFor(bridge::initCore(data.path()));
  ui::setArtworkCacheFolder(data.filePath("artwork"));

  const std::string video = clip(data.path());
  ASSERT_FALSE(video.empty()) << "ffmpeg could not make the clip";
  HttpFixtureServer fixture;
  fixture.route("GET", "/clips/episode.mp4", HttpReply::of(200, video).withRanges());
  const std::string clipUrl = fixture.url("/clips/episode.mp4");
  qputenv("PEER_STREAMS", QByteArray::fromStdString(R"([{"url":")" + clipUrl + R"(","name":"Test Main\n1080p",)"
                                                    R"("title":"Series.Zero.S01E02.1080p.WEB-DL.x264-GRP"}])"));
  SdkPeer peer("main");
  qunsetenv("PEER_STREAMS");
  waitFor(TavroCore::addonInstall(QString::fromStdString(peer.manifestUrl())), std::chrono::seconds(20));

  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  ui::Router router;
  std::vector<PlayArgs> played;
  bool busyUntilPush = true;
  router.addRoute({"/details/:type/:id/episode/:vid", ui::Router::Level::Shell, EpisodeScreen::fromRoute});
  router.addRoute({"/player", ui::Router::Level::Root, [&](const ui::RouteArgs &args) {
                     if (const auto *play = std::any_cast<PlayArgs>(&args.argument)) played.push_back(*play);
                     return new QWidget;
                   }, true});
  ui::Router::setInstance(&router);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(router.view());
  window.resize(1400, 900);
  window.show();

  router.go("/details/series/tt9000/episode/tt9000:1:2?autoplay=1");
  auto *page = qobject_cast<EpisodeScreen *>(router.currentPage());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->autoplay());
  EXPECT_TRUE(page->panelBusy());
  // From the first frame of the content until the player opens, Play spins.
  bool sawContent = false;
  ASSERT_TRUE(waitUntil([&] {
    if (page->showsContent()) {
      sawContent = true;
      if (played.empty() && !page->hero()->playButton()->isBusy()) busyUntilPush = false;
    }
    return !played.empty();
  }, std::chrono::seconds(30)));
  EXPECT_TRUE(sawContent);
  EXPECT_TRUE(busyUntilPush);
  const PlayArgs &args = played.front();
  EXPECT_EQ(args.url, QString::fromStdString(clipUrl));
  EXPECT_EQ(args.videoId, QStringLiteral("tt9000:1:2"));
  EXPECT_EQ(args.metaId, QStringLiteral("tt9000"));
  EXPECT_EQ(args.season, 1);
  EXPECT_EQ(args.episode, 2);
  EXPECT_EQ(args.nextVideoId, QStringLiteral("tt9000:1:3"));
  EXPECT_EQ(args.nextSeason, 1);
  EXPECT_EQ(args.nextEpisode, 3);
  EXPECT_EQ(args.nextTitle, QStringLiteral("Episode 3"));
  EXPECT_EQ(args.title, QStringLiteral("Series Zero — Episode 2"));
  ui::Router::setInstance(nullptr);
}

}  // namespace
}  // namespace tavro
