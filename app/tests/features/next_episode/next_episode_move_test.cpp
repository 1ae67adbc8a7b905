// The move to the next episode of a torrent, over real libmpv and the
// scriptable fake core: the order of the torrent sessions' stops and starts,
// the lease the player ends up holding, a torrent that opens the wrong file,
// and a preparation that fails with a core error.
#include "engine_test_support.h"
#include "features/next_episode/advancing_layer.h"
#include "features/player_ui/player_panels.h"
#include "features/player_ui/player_screen_ui.h"
#include "l10n/l10n.h"
#include "model/core_fake_test_support.h"
#include "model/errors.h"
#include "playback/playback_source_lease.h"
#include "player_screen_support.h"
#include "testing/http_fixture.h"
#include "trace/trace.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/theme.h"

#include "app_localizations.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::PlayerRig;
using testing::waitUntil;
using wire::Op;

// Forty hex digits, the length of a BitTorrent v1 info hash. The first episode's entry starts with
// it, and the first test expects the second episode's entry to carry it too.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Pads the episode to two digits, so release(2) contains "S01E02". The pack's file list and the
// fake core's answers both take their names from here and therefore match to the letter;
// release(5) names a file that the pack does not have.
QString release(int episode) {
  return QStringLiteral("Series.Zero.S01E%1.1080p.WEB-DL.x264-GRP.mkv").arg(episode, 2, 10, QLatin1Char('0'));
}

// A clip that cannot be opened gives an empty string and no failure here; the routes would then
// serve an empty body.
std::string clipBytes() {
  QFile file(testing::clipPath(testing::Clip::Pattern10s));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The series' details as the core answers them.
const char *const kMeta = R"({"id":"tt9000","type":"series","name":"Series Zero","videos":[
  {"id":"tt9000:1:1","title":"Episode 1","season":1,"episode":1,"released":"2020-01-01T00:00:00.000Z"},
  {"id":"tt9000:1:2","title":"Episode 2","season":1,"episode":2,"released":"2020-01-02T00:00:00.000Z"},
  {"id":"tt9000:1:3","title":"Episode 3","season":1,"episode":3,"released":"2020-01-03T00:00:00.000Z"}]})";

// Switches the window's language the way the root does.
void setLanguage(QWidget &window, const char16_t *tag) {
  // A failed assertion in here returns from this helper only; the calling test goes on.
  LocalizationScope *scope = LocalizationScope::find(&window);
  ASSERT_NE(scope, nullptr);
  scope->setLocale(AppLocale::parse(tag));
  // Widgets that rebuild for the new language delete some of the others.
  QList<QPointer<QWidget>> widgets{&window};
  for (QWidget *widget : window.findChildren<QWidget *>()) widgets.append(widget);
  for (const QPointer<QWidget> &widget : widgets) {
    // The list was taken before the first event went out. A QPointer turns null when its widget is
    // destroyed, so widgets deleted by an earlier handler are skipped.
    if (!widget) continue;
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    QApplication::sendEvent(widget, &change);
  }
  // Runs what the handlers posted, such as layout and repaint requests, before the caller reads
  // texts or grabs the window.
  QApplication::processEvents();
}

// Splits the outside world in two: the fake core answers the operations, while a local HTTP server
// delivers the media bytes to the real player. A test sets the core's replies before it triggers
// the move that asks for them.
class NextEpisodeMove : public testing::OnFakeCore {
 protected:
  static void SetUpTestSuite() {
    ui::buildTavroTheme();
    testing::prepareEngine();
    player::installPlayerInterface();
  }
  // The factory is static, so it is cleared here to keep it from outlasting this suite in the same
  // process.
  static void TearDownTestSuite() { PlayerScreen::setInterfaceFactory(nullptr); }
  void SetUp() override {
    OnFakeCore::SetUp();
    // Both episodes are the same clip under different paths. Range support lets the player fetch
    // parts of it.
    server.route("GET", "/pack/0", HttpReply::of(200, clipBytes()).withRanges());
    server.route("GET", "/pack/1", HttpReply::of(200, clipBytes()).withRanges());
  }

  // Indexes 0 and 1 are the episodes; the third entry is a small file without an episode number in
  // its name.
  QList<TorrentFile> pack() const { return {{0, release(1), 100}, {1, release(2), 100}, {2, "sample.mkv", 5}}; }

  // Episode 1 from a season pack, its session (11) held by a lease on the core.
  PlayArgs firstEpisode() {
    StreamEntry stream;
    stream.infoHash = kHash;
    stream.fileIdx = 0;
    stream.name = QStringLiteral("Torrents\n1080p");
    stream.title = QStringLiteral("Series.Zero.S01.1080p.WEB-DL.x264-GRP");
    PlayArgs args;
    args.url = QString::fromStdString(server.url("/pack/0"));
    args.title = QStringLiteral("Series Zero — S1E1 Episode 1");
    args.videoId = QStringLiteral("tt9000:1:1");
    args.metaId = QStringLiteral("tt9000");
    args.metaName = QStringLiteral("Series Zero");
    args.mediaType = QStringLiteral("series");
    args.season = 1;
    args.episode = 1;
    args.entry = stream;
    // With the pack's files at hand the move can find episode 2 by itself; the first test checks
    // that no streams are resolved.
    args.files = pack();
    args.fileIdx = 0;
    args.filename = release(1);
    args.torrentSessionId = 11;
    // The lease and torrentSessionId must name the same session, since the stops that the tests
    // expect begin with 11.
    args.lease = PlaybackSourceLease::forCoreSession(11);
    args.nextVideoId = QStringLiteral("tt9000:1:2");
    args.nextSeason = 1;
    args.nextEpisode = 2;
    args.nextTitle = QStringLiteral("Episode 2");
    return args;
  }

  // The core's answer to starting the sibling: session 12 serving `fileName`.
  std::string started(const QString &fileName) const {
    // The list, the URL and fileIdx 1 are the same for every `fileName`. With release(5) the
    // answer thus claims to have opened S01E05 although index 1 of the list is S01E02, which is
    // how a wrong file is simulated.
    json::Json files = json::Json::array();
    for (const TorrentFile &f : pack()) files.push_back({{"index", f.index}, {"name", f.name.toStdString()}, {"size", f.size}});
    return json::Json{{"id", 12}, {"url", server.url("/pack/1")}, {"fileName", fileName.toStdString()},
                      {"files", files}, {"fileIdx", 1}}
        .dump();
  }

  // Returns null when playback has not begun within 30 s, so callers must check the result before
  // using it. A position above zero shows that media really runs, not merely that a backend
  // exists.
  PlayerScreen *playing(PlayerRig &rig) {
    rig.window.resize(1280, 720);
    PlayerScreen *screen = rig.push(firstEpisode());
    if (!waitUntil([&] { return screen->backend() && screen->backend()->state().position > 0s && !screen->inTransition(); },
                   30s)) {
      return nullptr;
    }
    return screen;
  }

  // The session ids the core was asked to stop, in order.
  std::vector<std::uint64_t> stopsAsked() {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) != int32_t(Op::torrentStreamStop)) continue;
      const testing::Bytes args = fake.callArgs(i);
      std::uint64_t id = 0;
      // The id is read from the first eight argument bytes in host byte order. Shorter arguments
      // leave it 0, which then shows up as a mismatch in the expected list.
      if (args.size() >= 8) std::memcpy(&id, args.data(), 8);
      ids.push_back(id);
    }
    return ids;
  }

  static player::ErrorBanner *banner(PlayerScreen *screen) {
    player::PlayerScreenUi *ui = player::PlayerScreenUi::of(screen);
    return ui ? ui->overlay()->errorBanner() : nullptr;
  }
  // Looks buttons up by object name, which does not change with the language. Null means that the
  // banner does not offer the button.
  static ui::TvControl *bannerButton(PlayerScreen *screen, const QString &name) {
    for (ui::TvControl *button : banner(screen)->buttons()) {
      if (button->objectName() == name) return button;
    }
    return nullptr;
  }

  // As a member of the fixture it outlives the PlayerRig in the test body, so the player never
  // loses its server while it is still running.
  HttpFixtureServer server;
};

TEST_F(NextEpisodeMove, ASiblingOfThePackStopsTheOldSessionOnceBeforeTheNewOneStarts) {
  replyText(Op::getMeta, kMeta);
  // Leaves the start unanswered, which freezes the move halfway so that the layer can be examined.
  // The answer is posted by hand further down.
  fake.hold(Op::torrentStreamStart);
  PlayerRig rig;
  PlayerScreen *screen = playing(rig);
  ASSERT_NE(screen, nullptr);
  screen->advanceToNext();
  // While the new session starts, the dimmed layer says what happens.
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStart) == 1; }, 30s));
  next_episode::AdvancingLayer *layer = player::PlayerScreenUi::of(screen)->advancingLayer();
  ASSERT_TRUE(waitUntil([&] { return layer->isVisible(); }, 5s));
  EXPECT_TRUE(screen->advancing());
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  QStringList texts;
  // English comes last, so the window is back in English for the texts compared afterwards.
  for (const char16_t *tag : {u"de", u"ja", u"en"}) {
    setLanguage(rig.window, tag);
    texts << layer->text();
    rig.window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/up-next-finding-%1.png").arg(QString::fromUtf16(tag)));
  }
  EXPECT_EQ(texts.last(), QStringLiteral("Finding the next episode…"));
  // Three distinct texts prove that the visible layer followed each switch.
  EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), 3);
  fake.post(fake.callPort(lastCallOf(Op::torrentStreamStart)), testing::okString(started(release(2))));
  ASSERT_TRUE(waitUntil([&] {
    return screen->args().videoId == "tt9000:1:2" && !screen->inTransition() &&
           screen->backend()->state().position > 0s;
  }, 30s)) << screen->errorText().toStdString();

  // The sibling came from the pack: no add-on was asked.
  EXPECT_EQ(callsOf(Op::resolveStreams), 0);
  EXPECT_EQ(stopsAsked(), std::vector<std::uint64_t>{11});
  // Call indexes grow with time. As there is exactly one stop and one start, the lower index means
  // that session 11 was stopped before session 12 was requested.
  EXPECT_LT(lastCallOf(Op::torrentStreamStop), lastCallOf(Op::torrentStreamStart));
  EXPECT_EQ(callsOf(Op::torrentStreamStart), 1);
  ASSERT_NE(screen->lifecycle().adoptedLease(), nullptr);
  EXPECT_EQ(screen->lifecycle().adoptedLease()->id(), 12);
  EXPECT_FALSE(screen->lifecycle().adoptedLease()->released());
  const PlayArgs &args = screen->args();
  EXPECT_EQ(args.torrentSessionId, 12);
  EXPECT_EQ(args.fileIdx, 1);
  EXPECT_EQ(args.filename, release(2));
  ASSERT_TRUE(args.entry.has_value());
  EXPECT_EQ(args.entry->infoHash, kHash);
  EXPECT_EQ(args.entry->fileIdx, 1);
  EXPECT_EQ(args.title, QStringLiteral("Series Zero — S1E2 Episode 2"));
  // Episode 3 comes from kMeta; the arguments passed in knew only episode 2.
  EXPECT_EQ(args.nextVideoId, QStringLiteral("tt9000:1:3"));

  // Leaving stops the new session, once.
  EXPECT_TRUE(rig.back());
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 30s));
  EXPECT_EQ(stopsAsked(), (std::vector<std::uint64_t>{11, 12}));
}

// The start itself succeeds here, but the opened name says S01E05 where S01E02 was wanted, so the
// move gives the session up and asks for a choice.
TEST_F(NextEpisodeMove, ATorrentThatOpensAnotherFileIsReleasedAndSourcesOpensTheEpisodePage) {
  replyText(Op::getMeta, kMeta);
  replyText(Op::torrentStreamStart, started(release(5)));
  PlayerRig rig;
  PlayerScreen *screen = playing(rig);
  ASSERT_NE(screen, nullptr);
  screen->advanceToNext();
  ASSERT_TRUE(waitUntil([&] { return screen->nextNeedsChoice() && !screen->errorText().isEmpty(); }, 30s));
  EXPECT_EQ(screen->errorText(), QStringLiteral("No matching release for the next episode. Choose a source to continue."));
  // Session 12 is stopped although the player never adopted it. With 11 already stopped no lease
  // remains, while the arguments still describe episode 1.
  EXPECT_EQ(stopsAsked(), (std::vector<std::uint64_t>{11, 12}));
  EXPECT_EQ(screen->lifecycle().adoptedLease(), nullptr);
  EXPECT_EQ(screen->args().videoId, QStringLiteral("tt9000:1:1"));
  EXPECT_FALSE(screen->advancing());
  EXPECT_FALSE(screen->inTransition());

  // The banner: "Next episode", Retry and Sources; Sources leaves for the episode page.
  ASSERT_TRUE(waitUntil([&] { return banner(screen)->isVisible(); }, 5s));
  const AppLocalizations &t = AppLocalizations::of(screen);
  // In this state the button named "error-retry" is Sources, and the actual Retry is
  // "error-second-retry". After a plain core error, as in the next test, "error-retry" is Retry.
  ui::TvControl *sources = bannerButton(screen, "error-retry");
  ASSERT_NE(sources, nullptr);
  EXPECT_TRUE(sources->hasFocus());
  EXPECT_NE(bannerButton(screen, "error-second-retry"), nullptr);
  EXPECT_EQ(bannerButton(screen, "error-copy"), nullptr);
  EXPECT_EQ(t.sources(), QStringLiteral("Sources"));
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  QStringList texts;
  for (const char16_t *tag : {u"de", u"ja", u"en"}) {
    setLanguage(rig.window, tag);
    texts << screen->errorText();
    rig.window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/up-next-needs-choice-%1.png").arg(QString::fromUtf16(tag)));
  }
  // The text follows the language.
  EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), 3) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts.last(), QStringLiteral("No matching release for the next episode. Choose a source to continue."));
  // Looked up again because the language switches may have rebuilt the banner and deleted the
  // earlier button.
  sources = bannerButton(screen, "error-retry");
  ASSERT_NE(sources, nullptr);
  sources->activate();
  ASSERT_TRUE(waitUntil([&] { return rig.router.currentPath() != QStringLiteral("/player"); }, 30s))
      << Trace::local().join("\n").toStdString();
  // The colons of "tt9000:1:2" are percent-encoded as %3A. The page is that of the wanted episode
  // 2, not of episode 1, which the arguments still name.
  EXPECT_EQ(rig.router.currentPath(), QStringLiteral("/details/series/tt9000/episode/tt9000%3A1%3A2"));
  EXPECT_EQ(rig.router.rootDepth(), 1);
}

TEST_F(NextEpisodeMove, AFailedPreparationShowsTheCoreErrorReadablyAndRetryMovesAgain) {
  replyText(Op::getMeta, kMeta);
  replyError(Op::torrentStreamStart, R"(tavro-err:{"code":"network","msg":"socket closed"})");
  PlayerRig rig;
  PlayerScreen *screen = playing(rig);
  ASSERT_NE(screen, nullptr);
  screen->advanceToNext();
  ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty(); }, 30s));
  const QString shown = screen->errorText();
  EXPECT_FALSE(shown.contains("tavro-err")) << shown.toStdString();
  // Builds the expected text from the same raw error, so the test does not depend on the wording
  // of the message.
  EXPECT_EQ(shown, friendlyError(screen, std::make_exception_ptr(std::runtime_error(
                                             R"(tavro-err:{"code":"network","msg":"socket closed"})"))));
  EXPECT_FALSE(screen->nextNeedsChoice());
  EXPECT_EQ(screen->args().videoId, QStringLiteral("tt9000:1:1"));

  // Retry runs the move again, which now succeeds.
  replyText(Op::getMeta, kMeta);
  // Replaces the error reply and must be in place before Retry is activated, because the retry
  // asks the core again.
  replyText(Op::torrentStreamStart, started(release(2)));
  ASSERT_TRUE(waitUntil([&] { return banner(screen)->isVisible(); }, 5s));
  ui::TvControl *retry = bannerButton(screen, "error-retry");
  ASSERT_NE(retry, nullptr);
  retry->activate();
  ASSERT_TRUE(waitUntil([&] {
    return screen->args().videoId == "tt9000:1:2" && !screen->inTransition() &&
           screen->backend()->state().position > 0s;
  }, 30s)) << screen->errorText().toStdString();
  EXPECT_TRUE(screen->errorText().isEmpty());
  // One failed start plus one from the retry.
  EXPECT_EQ(callsOf(Op::torrentStreamStart), 2);
  EXPECT_EQ(screen->lifecycle().adoptedLease()->id(), 12);
}

}  // namespace
}  // namespace tavro
