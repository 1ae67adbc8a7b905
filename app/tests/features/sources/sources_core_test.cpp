// The sources panel over the real core, two real SDK add-ons on 127.0.0.1 and
// probe targets on the loopback HTTP fixture; and the panel as a real window
// under Xvfb in three languages, for people to look at.
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "player_route_rig.h"
#include "sdk_peer.h"
#include "services/addons_service.h"
#include "services/services.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "testing/xvfb.h"
#include "trace/trace.h"
#include "ui/overlay/messenger.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using sources_ui::SourceRow;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::waitFor;
using testing::waitUntil;

// Add-on answers whose addresses point at the fixture.
std::string mainStreams(const HttpFixtureServer &server) {
  // The fixture's address is known only at run time, so the JSON is put together around it and not
  // kept as one constant.
  const auto url = [&](const char *path) { return server.url(path); };
  // Six streams, one for each case the panel must tell apart: four HTTP addresses that answer,
  // fail, drop and hang, a torrent with a hash and file index, and a web page. The first name
  // carries the mark the test expects to be read as cached, and the sizes are written in different
  // notations on purpose.
  return R"([{"url":")" + url("/ok.mp4") +
         R"(","name":"Test Main\n[RD+] 4K","title":"Night.Harbor.2019.2160p.UHD.BluRay.TrueHD.Atmos.7.1.DV.HDR10+.x265-GRP.mkv\n👤 152 💾 58.3 GB ⚙️ SomeIndexer\n🇬🇧 🇩🇪"},)"
         R"({"url":")" + url("/missing.mp4") +
         R"(","name":"Test Main\n1080p","title":"Night.Harbor.2019.1080p.WEB-DL.DDP5.1.H.264-NTb\n👤 88 💾 4,2 GiB ⚙️ OtherIndexer"},)"
         R"({"url":")" + url("/drop.mp4") +
         R"(","name":"Test Main\n720p","title":"Night Harbor (2019) 720p WEB AAC\n👤 12 💾 1.1 GB"},)"
         R"({"url":")" + url("/hang.mp4") +
         R"(","name":"Test Main\n480p","title":"Night.Harbor.2019.480p.DVDRip.x264-OLD"},)"
         R"({"infoHash":"0123456789ABCDEF0123456789ABCDEF01234567","fileIdx":1,"name":"Test Main\nP2P","title":"Night.Harbor.2019.1080p.BluRay.x265-PEER\n👤 40 💾 9.8 GB ⚙️ TorrentIndexer"},)"
         R"({"externalUrl":"https://watch.example/night-harbor","name":"Web page","title":"Night Harbor on the web"}])";
}

std::string secondStreams(const HttpFixtureServer &server) {
  // The single stream here brings the total of both add-ons to seven, and the addresses that can
  // be probed to five.
  return R"([{"url":")" + server.url("/second.mp4") +
         R"(","name":"Second\n1080p","title":"Night.Harbor.2019.1080p.AMZN.WEB-DL.DDP5.1.H.264-FLUX\n💾 6.1 GB"}])";
}

std::unique_ptr<SdkPeer> peerWith(const char *mode, int delayMs, const std::string &streams) {
  // The peer gets its answer through the environment, so the variable is set just while the
  // constructor runs. Clearing it afterwards keeps one peer's streams out of whatever is started
  // next.
  qputenv("PEER_STREAMS", QByteArray::fromStdString(streams));
  auto peer = std::make_unique<SdkPeer>(mode, delayMs);
  qunsetenv("PEER_STREAMS");
  return peer;
}

// A one-second clip made by ffmpeg, or a few bytes when ffmpeg is missing.
std::string clipBytes() {
  // A function-local static runs ffmpeg at most once per process, however many tests ask for the
  // clip. The bytes are read into memory before the temporary folder is removed at the end of the
  // lambda.
  static const std::string bytes = [] {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x90:rate=10",
                            "-pix_fmt", "yuv420p", path});
    QFile file(path);
    // The checks run left to right: a process that failed to start or timed out makes the first
    // one true, so its exit code is not consulted. The fallback bytes are no playable video, but
    // still give the probe a 200 answer with a body.
    if (!ffmpeg.waitForFinished(20000) || ffmpeg.exitCode() != 0 || !file.open(QIODevice::ReadOnly)) {
      return std::string("video");
    }
    return file.readAll().toStdString();
  }();
  return bytes;
}

void routeProbeTargets(HttpFixtureServer &server) {
  // Each reply leads to one liveness: the two 200 answers make a stream alive, 404 and the dropped
  // connection make it dead, and the hanging one stays pending for as long as the test looks.
  server.route("GET", "/ok.mp4", HttpReply::of(200, clipBytes()).withRanges());
  server.route("GET", "/second.mp4", HttpReply::of(200, "video"));
  server.route("GET", "/missing.mp4", HttpReply::of(404));
  server.route("GET", "/drop.mp4", HttpReply::dropped());
  server.route("GET", "/hang.mp4", HttpReply::hanging());
}

// The real core in a temp folder, once per process.
void startRealCore() {
  // The static initialiser makes later calls reuse the running core. The library folder must be in
  // the environment before init looks for it, and the data folder is kept until the process ends
  // because the core goes on using it.
  static QTemporaryDir *dataDir = [] {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    auto *dir = new QTemporaryDir();
    waitFor(bridge::initCore(dir->path()));
    return dir;
  }();
  ASSERT_TRUE(dataDir->isValid());
}

PlayRequest filmRequest() {
  PlayRequest r;
  // A film has one id for both the video and its meta entry; the disposal trace line is later
  // looked up by this id.
  r.mediaType = "movie";
  r.videoId = "tt1000";
  r.metaId = "tt1000";
  r.metaName = "Night Harbor";
  r.title = "Night Harbor";
  return r;
}

QStringList sectionOrder(const SourcesPanel &panel) {
  QStringList names;
  // Lists the groups in the order they are shown, which need not be the order in which they
  // arrived.
  for (const GatheredGroup &g : panel.gathering().groups()) names.append(g.group.addonName);
  return names;
}

TEST(SourcesPanelOnRealCore, SectionsInAddonOrderProbedAndDisposedMidFlight) {
  // One long scenario whose steps build on each other: install, resolve, probe, play, download,
  // then dispose. Later steps read rows and requests that earlier ones produced, so the order
  // matters.
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  startRealCore();
  HttpFixtureServer server;
  routeProbeTargets(server);
  // The first installed add-on answers last.
  auto slow = peerWith("main", 700, mainStreams(server));
  auto fast = peerWith("streams2", 0, secondStreams(server));
  // Install order decides section order, so each install is awaited before the next one starts.
  // The slow add-on therefore comes first in the list although it answers 700 ms later than the
  // other.
  waitFor(Services::addons().install(QString::fromStdString(slow->manifestUrl())), std::chrono::seconds(20));
  waitFor(Services::addons().install(QString::fromStdString(fast->manifestUrl())), std::chrono::seconds(20));
  // Exactly two add-ons must be present, or the section order and the stream total checked below
  // would not hold.
  ASSERT_EQ(Services::addons().addons().size(), 2);

  Trace::resetForTesting();
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  auto *layout = new QVBoxLayout(&window);
  auto *panel = new SourcesPanel(filmRequest(), {}, &window);
  layout->addWidget(panel);
  window.resize(1000, 1200);
  window.show();
  // No answer can have been handled yet, because the event loop has not run since the panel was
  // made.
  EXPECT_TRUE(panel->showsEmptyState());

  // The 700 ms delay leaves a time in which only the fast add-on has answered, so the panel can be
  // seen with one group before the other is inserted above it.
  ASSERT_TRUE(waitUntil([&] { return panel->gathering().groups().size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(sectionOrder(*panel), QStringList{"Second Streams"});
  ASSERT_TRUE(waitUntil([&] { return panel->resolutionDone(); }, std::chrono::seconds(20)));
  EXPECT_EQ(sectionOrder(*panel), (QStringList{"Test Main", "Second Streams"}));
  EXPECT_FALSE(panel->showsEmptyState());
  // Six streams from the first add-on and one from the second; the torrent and the web page count
  // although they are not probed.
  EXPECT_EQ(panel->gathering().totalStreams(), 7);

  // Ranked: the cached 4K first; the torrent and the web page are not probed.
  const GatheredGroup &main = panel->gathering().groups()[0];
  EXPECT_TRUE(main.facts[0].cached);
  EXPECT_EQ(main.facts[0].resolution, "4K");

  // 404 and a dropped connection are dead and sink; 200 lives; the hanging one is still pending.
  const QString missing = QString::fromStdString(server.url("/missing.mp4"));
  const QString dropped = QString::fromStdString(server.url("/drop.mp4"));
  // The verdicts come in no fixed order, so the wait is for all four together and not for one
  // after another.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto &g = panel->gathering();
        return g.livenessOf(missing) == Liveness::dead && g.livenessOf(dropped) == Liveness::dead &&
               g.livenessOf(QString::fromStdString(server.url("/ok.mp4"))) == Liveness::alive &&
               g.livenessOf(QString::fromStdString(server.url("/second.mp4"))) == Liveness::alive;
      },
      std::chrono::seconds(20)));
  // Lets the panel redraw its rows from the last verdicts before they are read.
  QApplication::processEvents();
  EXPECT_EQ(panel->gathering().livenessOf(QString::fromStdString(server.url("/hang.mp4"))), Liveness::pending);
  // The five are ok, missing, drop and hang from the first add-on and second from the other.
  EXPECT_EQ(panel->gathering().livenessTableSize(), 5);
  // Shown: the four living streams of the first section, then its first dead one.
  ASSERT_GE(panel->rows().size(), 5);
  // Only a dead verdict sinks a stream, so the pending one, the torrent and the web page stand
  // with the living: six streams less two dead leaves four.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(panel->rows()[i]->isOffline()) << i;
  EXPECT_TRUE(panel->rows()[4]->isOffline());
  const QList<int> order = panel->gathering().displayOrder(0);
  // The display order holds indexes into the group's stream list, so what follows the first four
  // are the positions of the two dead streams.
  for (int i : order.mid(4)) EXPECT_TRUE(panel->gathering().isDead(main.group.streams[i]));
  // Checked before playing and downloading, since those may send requests of their own that are
  // not probes.
  EXPECT_LE(server.requests().size(), size_t(SourcesGathering::probeBudget));

  // Play the cached 4K: a direct link through the recording player route.
  {
    // The rig installs itself as the current router and removes itself at the end of this block,
    // so it has to exist before the row is activated.
    testing::PlayerRouteRig player;
    panel->rows().first()->activate();
    ASSERT_TRUE(waitUntil([&] { return player.playerShown(); }, std::chrono::seconds(10)));
    ASSERT_EQ(player.opened.size(), 1);
    const PlayArgs &args = player.opened[0];
    EXPECT_EQ(args.url, QString::fromStdString(server.url("/ok.mp4")));
    // The transport address is the manifest address without its last 14 characters,
    // "/manifest.json".
    EXPECT_EQ(args.transportUrl, QString::fromStdString(slow->manifestUrl()).chopped(QString("/manifest.json").size()));
    EXPECT_EQ(args.addonName, QString("Test Main"));
    EXPECT_EQ(args.title, "Night Harbor");
    // A direct link played from the start has no resume position and holds no lease.
    EXPECT_FALSE(args.resumeAt);
    EXPECT_EQ(args.lease, nullptr);
    player.returnFromPlayer();
    // The panel counts as preparing until the player route returns, so the download step waits for
    // that to finish.
    ASSERT_TRUE(waitUntil([&] { return !panel->isPreparing(); }));
  }

  // Download the second add-on's stream: the core starts it against the fixture.
  new ui::Messenger(&window);
  // The second section has a single stream and stands last, so the last row is the one to
  // download.
  SourceRow *second = panel->rows().last();
  // A row shows its trailing actions when it has focus, so the buttons are looked up only after
  // the focus change has been processed.
  second->setFocus();
  QApplication::processEvents();
  ASSERT_FALSE(second->actionButtons().isEmpty());
  second->actionButtons().first()->activate();
  ASSERT_TRUE(waitUntil(
      [&] {
        return ui::Messenger::current() &&
               ui::Messenger::current()->currentText() == QString::fromUtf8("Download started — track it in Library");
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto &r : server.requests()) {
          if (r.path() == "/second.mp4" && r.method == "GET") return true;
        }
        return false;
      },
      std::chrono::seconds(10)));

  // Gone while the hanging probe is in flight: its late answer touches nothing.
  delete panel;
  EXPECT_TRUE(Trace::local().join('\n').contains("panel disposed for tt1000"));

  // Disposed in mid-resolution: the slow add-on's answer arrives to nobody.
  auto *early = new SourcesPanel(filmRequest(), {}, &window);
  // One group means the fast add-on has answered and the slow one has not, which is the moment to
  // dispose of the panel.
  ASSERT_TRUE(waitUntil([&] { return early->gathering().groups().size() == 1; }, std::chrono::seconds(20)));
  delete early;
  // Marks the end of the trace so far, so that only lines written after the disposal are counted
  // below.
  const qsizetype lines = Trace::local().size();
  // A panel opened afterwards gets its own answer from the slow add-on after the disposed one's.
  auto *later = new SourcesPanel(filmRequest(), {}, &window);
  ASSERT_TRUE(waitUntil([&] { return later->resolutionDone(); }, std::chrono::seconds(20)));
  delete later;
  // One line belongs to the later panel; a second would mean that the disposed panel had still
  // handled the slow add-on's answer.
  EXPECT_EQ(Trace::local().mid(lines).filter("group Test Main").size(), 1) << Trace::local().mid(lines).join('\n').toStdString();
}

// Run as a child under Xvfb by SourcesPanelScreens (disabled: it is not a test
// of its own): shows the panel in one language and says when ready.
TEST(SourcesPanelScreen, DISABLED_ShowInLanguage) {
  // The parent test passes the language through the environment, because a test filter cannot
  // carry arguments.
  const QString language = qEnvironmentVariable("TAVRO_SOURCES_SHOT_LANG");
  ASSERT_FALSE(language.isEmpty()) << "run by SourcesPanelScreens.UnderXvfb";
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  ui::buildTavroTheme();
  startRealCore();
  HttpFixtureServer server;
  routeProbeTargets(server);
  // Neither peer is delayed here, since only the finished panel is of interest and not the order
  // of arrival.
  auto main = peerWith("main", 0, mainStreams(server));
  auto second = peerWith("streams2", 0, secondStreams(server));
  waitFor(Services::addons().install(QString::fromStdString(main->manifestUrl())), std::chrono::seconds(20));
  waitFor(Services::addons().install(QString::fromStdString(second->manifestUrl())), std::chrono::seconds(20));

  QWidget window;
  window.setAutoFillBackground(true);
  QPalette p = window.palette();
  // Gives the bare window the app's own background, which the picture would otherwise lack.
  p.setColor(QPalette::Window, ui::argb(ui::palette::background));
  window.setPalette(p);
  new LocalizationScope(&window, AppLocale::parse(language));
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(48, 40, 48, 40);
  auto *panel = new SourcesPanel(filmRequest(), {}, &window);
  layout->addWidget(panel);
  layout->addStretch(1);
  window.setGeometry(0, 0, 1500, 920);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return panel->resolutionDone(); }, std::chrono::seconds(20)));
  const QString missing = QString::fromStdString(server.url("/missing.mp4"));
  // Waits for a dead verdict as well, so that the picture includes a stream that has gone offline.
  ASSERT_TRUE(waitUntil([&] { return panel->gathering().livenessOf(missing) == Liveness::dead; },
                        std::chrono::seconds(20)));
  // Focus the first row, so its trailing actions show; or open a torrent's resolving dialog.
  panel->rows().first()->setFocus();
  if (qEnvironmentVariableIsSet("TAVRO_SOURCES_SHOT_TORRENT")) {
    // Only the torrent entry carries a hash. The loop stops after activating it, so one dialog
    // opens and the row list is not walked any further once it may have changed.
    for (SourceRow *row : panel->rows()) {
      if (row->config().entry.infoHash) {
        row->activate();
        break;
      }
    }
  }
  // One timer serves both waits: about 800 ms for the window to finish drawing, then on to 60
  // seconds in total, which leaves the parent some 59 seconds to take its picture.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 800) QApplication::processEvents(QEventLoop::AllEvents, 50);
  // The parent searches the child's error output for exactly this text, so the two must be changed
  // together.
  fprintf(stderr, "sources shot: ready\n");
  fflush(stderr);
  while (settle.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

class SourcesPanelScreens : public ::testing::TestWithParam<const char *> {};

TEST_P(SourcesPanelScreens, UnderXvfb) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  const QString param = QString::fromLatin1(GetParam());
  // The part before the first dash is the language: "en-resolving" gives "en", while "de" has no
  // dash and is used whole.
  const QString language = param.section('-', 0, 0);
  testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  // Makes the child draw to the virtual display through X11, whatever platform this process runs
  // on itself.
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("TAVRO_SOURCES_SHOT_LANG", language);
  if (param.endsWith("-resolving")) {
    // The core's torrent engine stays on loopback; the stream names no tracker.
    env.insert("TAVRO_SOURCES_SHOT_TORRENT", "1");
    env.insert("TAVRO_TORRENT_LOOPBACK", "1");
  }
  child.setProcessEnvironment(env);
  // The child is this same test binary. Both arguments are needed: the filter picks the one test,
  // and without the second flag a disabled test would be skipped.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SourcesPanelScreen.DISABLED_ShowInLanguage", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForStarted(5000));
  QString err;
  QElapsedTimer timer;
  timer.start();
  // Stops at the marker, after 60 seconds or when the child has ended, so a crash in the child
  // does not use up the whole time. Output is collected in pieces because the marker may arrive
  // split across reads.
  while (!err.contains("sources shot: ready") && timer.elapsed() < 60000 && child.state() != QProcess::NotRunning) {
    child.waitForReadyRead(100);
    err += QString::fromUtf8(child.readAllStandardError());
  }
  ASSERT_TRUE(err.contains("sources shot: ready")) << err.toStdString();
  const QString path = QStringLiteral(TAVRO_SCREENSHOT_DIR "/sources-panel-") + param + ".png";
  ASSERT_TRUE(x.screenshot(path));
  // Reading the file back shows that a decodable image was written and not just that the call
  // succeeded.
  const QImage shot(path);
  EXPECT_FALSE(shot.isNull());
  // The child would otherwise stay open until its 60 seconds are over.
  child.terminate();
  child.waitForFinished(5000);
}

// Each value also names its picture, so "en" and "en-resolving" write separate files.
INSTANTIATE_TEST_SUITE_P(Languages, SourcesPanelScreens, ::testing::Values("en", "de", "ja", "en-resolving"));

}  // namespace
}  // namespace tavro
