// The title page over the real core and a real add-on built with the public SDK
// on 127.0.0.1: Play starts the film through the sources panel, a trailer the
// core resolves plays through the player route, a video-site trailer it cannot
// resolve opens in the browser.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/details/details_header.h"
#include "features/details/details_screen.h"
#include "playback/play_args.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "trace/trace.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/overlay/external_link.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/router/location.h"
#include "ui/router/router.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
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

// Takes one router through three stages against the real core, an add-on peer and a local file
// server: a trailer that reaches the player, Play through the sources panel, and a trailer that
// ends in the browser. The player route is replaced by one that records its arguments, and the
// link launcher by one that records addresses. Both records carry over from stage to stage, so
// later counts include earlier playbacks and the order matters. The peer needs the server's
// address before it starts, and the add-on has to be installed before the first page opens.
std::string png(QColor colour, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A one-second clip made by ffmpeg; empty when ffmpeg fails.
std::string clip(const QString &folder) {
  const QString path = folder + "/trailer.mp4";
  QProcess ffmpeg;
  // The picture comes from ffmpeg's built-in test pattern, so no input file is needed: one second
  // at 10 frames per second gives 10 frames of 160 by 90.
  ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x90:rate=10",
                          "-pix_fmt", "yuv420p", path});
  // waitForFinished() also returns false when ffmpeg cannot be started, so a missing program, a
  // run over 30 seconds and a failed encode all end in the empty string that the test asserts on.
  if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class DetailsOnRealCore : public testing::RealCoreSuite {};

TEST_F(DetailsOnRealCore, PlayAndTrailersReachThePlayerOrTheBrowser) {
  // An empty string means that the peer can run; otherwise the text says why not and goes into the
  // message.
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  QTemporaryDir folder;
  const std::string video = clip(folder.path());
  ASSERT_FALSE(video.empty()) << "ffmpeg could not make the clip";
  HttpFixtureServer fixture;
  fixture.route("GET", "/art/poster.png", HttpReply::of(200, png(QColor(40, 90, 160), {300, 450})));
  fixture.route("GET", "/art/backdrop.png", HttpReply::of(200, png(QColor(160, 60, 40), {800, 450})));
  // Media players commonly ask for parts of a file, so this route answers range requests, unlike
  // the two pictures.
  fixture.route("GET", "/clips/trailer.mp4", HttpReply::of(200, video).withRanges());
  const std::string base = fixture.url("");
  // The peer's two trailer films name the fixture's artwork and clip.
  qputenv("PEER_FIXTURE_URL", QByteArray::fromStdString(base));
  // In a raw string the \n stays as two characters, backslash and n, and becomes a line break only
  // when the JSON is parsed.
  qputenv("PEER_STREAMS", QByteArray::fromStdString(R"([{"url":")" + base +
                                                    R"(/clips/trailer.mp4","name":"Test Main\n1080p",)"
                                                    R"("title":"Clip.Trailer.Film.2022.1080p.WEB-DL.x264"}])"));
  // Both variables have to be set before the peer is created, and they are removed right after so
  // that nothing later in this process sees them.
  SdkPeer peer("main");
  qunsetenv("PEER_FIXTURE_URL");
  qunsetenv("PEER_STREAMS");
  // The test waits for the installation, since without the add-on the core would have no source
  // for the films opened below.
  waitFor(TavroCore::addonInstall(QString::fromStdString(peer.manifestUrl())), std::chrono::seconds(20));

  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  ui::Router router;
  std::vector<PlayArgs> played;
  router.addRoute({"/details/:type/:id", ui::Router::Level::Shell, DetailsScreen::fromRoute});
  // The pointer form of any_cast yields null for an argument of another type, so the route then
  // records nothing and does not throw. The empty widget stands in for the player page.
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
  QStringList opened;
  // This is a copy, not a reference, so it still holds the original launcher after the next
  // statement replaces it.
  const ui::ExternalLinkLauncher launcher = ui::externalLinkLauncher();
  // Returning true reports the address as opened, while no browser is started.
  ui::externalLinkLauncher() = [&](const QUrl &url) {
    opened.append(url.toString());
    return true;
  };

  // Counts the trace lines written when a playback load came back to a page that was still
  // mounted. The caller compares two counts, so loads from earlier stages do no harm.
  const auto loads = [] {
    int n = 0;
    for (const QString &line : Trace::local()) n += line.contains("playback returned (mounted=true)") ? 1 : 0;
    return n;
  };
  // Goes to the film's page and waits until its metadata has arrived. A timeout is recorded as a
  // failure but does not stop the test, which is why the first caller asserts on the metadata
  // again.
  const auto openPage = [&](const QString &id) {
    router.go(ui::detailsPath("movie", id));
    auto *page = qobject_cast<DetailsScreen *>(router.currentPage());
    EXPECT_TRUE(waitUntil([&] { return page->meta().has_value(); }, std::chrono::seconds(20)));
    return page;
  };

  // The core resolves a direct media address: the player route gets it.
  DetailsScreen *page = openPage("tt7002");
  ASSERT_TRUE(page->meta());
  // The artwork comes from the fixture, decoded at its bounded widths.
  auto *backdrop = page->findChild<ui::QueuedArtwork *>("backdrop");
  auto *poster = page->findChild<ui::QueuedArtwork *>("poster");
  ASSERT_TRUE(backdrop && poster);
  EXPECT_EQ(backdrop->decodeWidth(), details::kBackdropDecodeWidth);
  EXPECT_EQ(poster->decodeWidth(), details::kPosterDecodeWidth);
  // Both pictures load on their own, so the wait ends only when the slower one is done.
  EXPECT_TRUE(waitUntil([&] {
    return backdrop->phase() == ui::QueuedArtwork::Phase::Loaded && poster->phase() == ui::QueuedArtwork::Phase::Loaded;
  }, std::chrono::seconds(20)));
  EXPECT_TRUE(waitUntil([&] { return page->ambient().has_value(); }, std::chrono::seconds(20)));

  auto *trailer = page->findChild<details::ActionButton *>("trailer");
  ASSERT_TRUE(trailer->isVisibleTo(page));
  trailer->activate();
  // The wait is asserted because the next line takes the first element, which an empty list does
  // not have.
  ASSERT_TRUE(waitUntil([&] { return !played.empty(); }, std::chrono::seconds(20)));
  // The reference points into the vector and may dangle once a second playback is added, so it is
  // used only before Play is activated below.
  const PlayArgs &args = played.front();
  const QString clipUrl = QString::fromStdString(base + "/clips/trailer.mp4");
  EXPECT_EQ(args.url, clipUrl);
  EXPECT_EQ(args.title, QStringLiteral("Trailer · Clip Trailer Film"));
  EXPECT_EQ(args.videoId, QStringLiteral("tt7002"));
  EXPECT_EQ(args.metaId, QStringLiteral("tt7002"));
  EXPECT_EQ(args.metaName, QStringLiteral("Clip Trailer Film"));
  EXPECT_EQ(args.mediaType, QStringLiteral("movie"));
  EXPECT_EQ(args.poster, QString::fromStdString(base + "/art/poster.png"));
  // The presence of the list is asserted before it is dereferenced. The list is there although its
  // one header has an empty value.
  ASSERT_TRUE(args.httpHeaders.has_value());
  EXPECT_EQ(*args.httpHeaders, (HeaderList{{"User-Agent", ""}}));
  EXPECT_TRUE(args.files.isEmpty());
  EXPECT_TRUE(args.isTrailer);
  EXPECT_FALSE(args.audioUrl.has_value());
  // One field that is set is enough to fail this check. An optional counts as set even when it
  // holds 0 or an empty string.
  EXPECT_FALSE(args.streamName || args.season || args.episode || args.resumeAt || args.filename ||
               args.bingeGroup || args.transportUrl || args.addonName || args.source || args.entry ||
               args.fileIdx || args.nextVideoId || args.nextSeason || args.nextEpisode || args.nextTitle ||
               args.torrentSessionId || args.lease);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(page->trailerBusy());


  // Play goes through the sources panel once the add-on answered.
  router.pop();
  // The player lay on top of the details page, so going back uncovers that page, and the code goes
  // on using the same page pointer.
  ASSERT_EQ(router.currentPath(), QStringLiteral("/details/movie/tt7002"));
  ASSERT_NE(page->sourcesPanel(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->sourcesPanel()->resolutionDone(); }, std::chrono::seconds(20)));
  page->findChild<details::ActionButton *>("play")->activate();
  // The trailer was the first playback, so the film makes it two.
  ASSERT_TRUE(waitUntil([&] { return played.size() == 2; }, std::chrono::seconds(20)));
  // Trailer and stream share one clip address here, so the address alone cannot tell them apart;
  // isTrailer on the next line does.
  EXPECT_EQ(played.back().url, clipUrl);
  EXPECT_FALSE(played.back().isTrailer);
  EXPECT_EQ(played.back().metaId, QStringLiteral("tt7002"));
  // Back from the player the page loads again.
  const int loadsBefore = loads();
  router.pop();
  EXPECT_TRUE(waitUntil([&] { return loads() > loadsBefore; }, std::chrono::seconds(20)));

  // A video-site id the core cannot resolve: its watch page opens outside.
  router.go(ui::detailsPath("movie", "tt7001"));
  // This is another page than before, so both the page pointer and the trailer button have to be
  // fetched again.
  page = openPage("tt7001");
  trailer = page->findChild<details::ActionButton *>("trailer");
  trailer->activate();
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(opened, QStringList{"https://www.youtube.com/watch?v=abc123"});
  // After the hand-over to the browser the button is usable again, and the playback count is still
  // two: the player route was not entered.
  EXPECT_TRUE(trailer->isEnabled());
  EXPECT_FALSE(page->trailerBusy());
  EXPECT_EQ(played.size(), 2u);

  // The recording launcher refers to this test's local list, and the router is a local as well, so
  // both globals are put back before these go out of scope.
  ui::externalLinkLauncher() = launcher;
  ui::Router::setInstance(nullptr);
  // Artwork writes finish while the event loop still runs.
  waitFor(ui::artworkCacheManager().flush(), std::chrono::seconds(20));
}

}  // namespace
}  // namespace tavro
