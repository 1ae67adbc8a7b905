// Moving on to the next episode in the real player: real libmpv on a
// three-minute clip, the real core in a temporary data folder and a real
// add-on built with the public SDK, both on 127.0.0.1. The add-on serves the
// episodes of series "tt9000" as loopback clips named like one release.
#include "bridge/core_lib.h"
#include "engine_test_support.h"
#include "features/next_episode/advancing_layer.h"
#include "features/next_episode/up_next_card.h"
#include "features/player_ui/player_osd.h"
#include "features/player_ui/player_screen_ui.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/playback_source.h"
#include "player_screen_support.h"
#include "testing/xvfb.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"
#include "testing/prerequisite.h"
#include "trace/trace.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "app_localizations.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <cstdio>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using addons::testing::SdkPeer;
using next_episode::UpNextCard;
using player::PlayerScreenUi;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::PlayerRig;
using testing::waitFor;
using testing::waitUntil;

// Fast enough to reach the end in seconds; slow enough that the countdown's
// ten steps of one second fit into the clip's last 3 % (5 s of media).
constexpr double kFast = 32.0;
constexpr double kCountdownRate = 0.25;

QString release(int episode) {
  return QStringLiteral("Series.Zero.S01E%1.1080p.WEB-DL.x264-GRP.mkv").arg(episode, 2, 10, QLatin1Char('0'));
}

std::string clipBytes() {
  QFile file(testing::clipPath(testing::Clip::Tiny3min));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Returns once a timer started now for `span` has fired: every timer of the
// screen started earlier and due within `span` has fired before it.
void afterTimersDueWithin(std::chrono::milliseconds span) {
  bool fired = false;
  Timer marker = Timer::singleShot(span, [&fired] { fired = true; });
  ASSERT_TRUE(waitUntil([&] { return fired; }, 60s));
}

QStringList traceSince(qsizetype from, const QString &needle) { return Trace::local().mid(from).filter(needle); }

// Switches the window's language the way the root does: the scope, then a
// language change to every widget of the window.
void setLanguage(QWidget &window, const char16_t *tag) {
  LocalizationScope *scope = LocalizationScope::find(&window);
  ASSERT_NE(scope, nullptr);
  scope->setLocale(AppLocale::parse(tag));
  // Widgets that rebuild for the new language delete some of the others.
  QList<QPointer<QWidget>> widgets{&window};
  for (QWidget *widget : window.findChildren<QWidget *>()) widgets.append(widget);
  for (const QPointer<QWidget> &widget : widgets) {
    if (!widget) continue;
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(widget, &change);
  }
  QApplication::processEvents();
}

class NextEpisodePlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::buildTavroTheme();
    testing::prepareEngine();
    why_ = SdkPeer::prepare();
    if (!why_.empty()) return;
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
    player::installPlayerInterface();

    server_ = new HttpFixtureServer();
    const std::string bytes = clipBytes();
    json::Json streams = json::Json::array();
    for (int episode = 1; episode <= 3; ++episode) {
      const std::string path = QStringLiteral("/s01e%1.mp4").arg(episode, 2, 10, QLatin1Char('0')).toStdString();
      server_->route("GET", path, HttpReply::of(200, bytes).withRanges());
      streams.push_back({{"url", server_->url(path)}, {"name", "Test Main\n1080p"},
                         {"title", release(episode).toStdString()}});
    }
    qputenv("PEER_STREAMS", QByteArray::fromStdString(streams.dump()));
    peer_ = new SdkPeer("main");
    qunsetenv("PEER_STREAMS");
    waitFor(TavroCore::addonInstall(QString::fromStdString(peer_->manifestUrl())), 20s);
  }
  static void TearDownTestSuite() {
    PlayerScreen::setInterfaceFactory(nullptr);
    delete peer_;
    delete server_;
    delete dataDir_;
    peer_ = nullptr;
    server_ = nullptr;
    dataDir_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) {
      TAVRO_REQUIRE(false, "SDK add-on peer unavailable: " << why_);
    }
  }

  // Episode 1 of "Series Zero", as the episode page hands it to the player.
  static PlayArgs firstEpisode() {
    StreamGroup group;
    group.addonName = QStringLiteral("Test Main");
    group.transportUrl = QString::fromStdString(peer_->base());
    StreamEntry stream;
    stream.url = QString::fromStdString(server_->url("/s01e01.mp4"));
    stream.name = QStringLiteral("Test Main\n1080p");
    stream.title = release(1);
    PlayArgs args;
    args.url = *stream.url;
    args.title = QStringLiteral("Series Zero — S1E1 Episode 1");
    args.streamName = stream.primaryLabel();
    args.videoId = QStringLiteral("tt9000:1:1");
    args.metaId = QStringLiteral("tt9000");
    args.metaName = QStringLiteral("Series Zero");
    args.mediaType = QStringLiteral("series");
    args.season = 1;
    args.episode = 1;
    args.entry = stream;
    args.transportUrl = group.transportUrl;
    args.addonName = group.addonName;
    args.source = PlaybackSource::fromStream(group, stream);
    args.nextVideoId = QStringLiteral("tt9000:1:2");
    args.nextSeason = 1;
    args.nextEpisode = 2;
    args.nextTitle = QStringLiteral("Episode 2");
    return args;
  }

  static const PlayerState &engine(PlayerScreen *screen) { return screen->backend()->state(); }
  static qint64 seconds(std::chrono::microseconds value) {
    return std::chrono::duration_cast<std::chrono::seconds>(value).count();
  }

  // Plays `args` and runs it fast until the up-next card shows; then slows
  // down so that the countdown runs before the clip ends.
  PlayerScreen *playToCard(PlayerRig &rig, const PlayArgs &args) {
    rig.window.resize(1280, 720);
    PlayerScreen *screen = rig.push(args);
    if (screen == nullptr) return nullptr;
    QApplication::setActiveWindow(&rig.window);
    if (!waitUntil([&] { return screen->backend() && engine(screen).position > 0s && !screen->inTransition(); }, 30s)) {
      return nullptr;
    }
    waitFor(screen->backend()->setRate(kFast), 10s);
    if (!waitUntil([&] { return screen->upNextVisible(); }, 60s)) return nullptr;
    waitFor(screen->backend()->setRate(kCountdownRate), 10s);
    return screen;
  }

  static UpNextCard *card(PlayerScreen *screen) {
    PlayerScreenUi *ui = PlayerScreenUi::of(screen);
    return ui ? ui->upNextCard() : nullptr;
  }

  // The move has committed and the next episode plays.
  static bool playsEpisode2(PlayerScreen *screen) {
    return screen->args().videoId == QStringLiteral("tt9000:1:2") && !screen->inTransition() && screen->backend() &&
           engine(screen).playing && engine(screen).position > 0s;
  }

  static void expectEpisode2(PlayerScreen *screen) {
    const PlayArgs &args = screen->args();
    EXPECT_EQ(args.title, QStringLiteral("Series Zero — S1E2 Episode 2"));
    EXPECT_EQ(args.videoId, QStringLiteral("tt9000:1:2"));
    EXPECT_EQ(args.nextVideoId, QStringLiteral("tt9000:1:3"));
    EXPECT_EQ(args.nextSeason, 1);
    EXPECT_EQ(args.nextEpisode, 3);
    EXPECT_EQ(args.nextTitle, QStringLiteral("Episode 3"));
    EXPECT_EQ(args.season, 1);
    EXPECT_EQ(args.episode, 2);
    EXPECT_EQ(args.url, QString::fromStdString(server_->url("/s01e02.mp4")));
    ASSERT_TRUE(args.entry.has_value());
    EXPECT_EQ(args.entry->title, release(2));
    EXPECT_EQ(args.transportUrl, QString::fromStdString(peer_->base()));
    EXPECT_FALSE(screen->upNextVisible());
    EXPECT_FALSE(screen->advancing());
    EXPECT_TRUE(screen->errorText().isEmpty()) << screen->errorText().toStdString();
  }

  // The old episode's progress as the library keeps it.
  static std::optional<WatchProgress> progressOf(const QString &videoId) {
    for (const WatchProgress &p : waitFor(TavroCore::metaProgress(QStringLiteral("tt9000")), 10s)) {
      if (p.videoId == videoId) return p;
    }
    return std::nullopt;
  }

  // A key press delivered to the focused widget, as Qt delivers it.
  static void key(int code) {
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }

  // A left click in the middle of `target`, as Qt delivers it.
  static void click(QWidget *target) {
    const QPointF at = QRectF(target->rect()).center();
    const QPointF global = target->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }

  static std::string why_;
  static QTemporaryDir *dataDir_;
  static HttpFixtureServer *server_;
  static SdkPeer *peer_;
};

std::string NextEpisodePlayer::why_;
QTemporaryDir *NextEpisodePlayer::dataDir_ = nullptr;
HttpFixtureServer *NextEpisodePlayer::server_ = nullptr;
SdkPeer *NextEpisodePlayer::peer_ = nullptr;

TEST_F(NextEpisodePlayer, LooksAheadOffersCountsDownHoldsWhilePausedAndMovesOn) {
  const qsizetype lines = Trace::local().size();
  PlayerRig rig;
  rig.window.resize(1280, 720);
  PlayerScreen *screen = rig.push(firstEpisode());
  ASSERT_NE(screen, nullptr);
  QApplication::setActiveWindow(&rig.window);
  ASSERT_TRUE(waitUntil([&] { return screen->backend() && engine(screen).position > 0s && !screen->inTransition(); },
                        30s));
  ASSERT_EQ(seconds(engine(screen).duration), 180);
  waitFor(screen->backend()->setRate(kFast), 10s);

  // No look-ahead before the half; then one, logged, for the next episode.
  ASSERT_TRUE(waitUntil([&] { return engine(screen).position >= 60s; }, 60s));
  EXPECT_TRUE(traceSince(lines, "up next: resolving").isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !traceSince(lines, "up next: resolving").isEmpty(); }, 60s));
  EXPECT_GE(engine(screen).position, 90s);
  EXPECT_EQ(traceSince(lines, "up next: resolving").size(), 1);
  EXPECT_EQ(traceSince(lines, "up next: resolving tt9000:1:2 (last minutes)").size(), 1);
  EXPECT_FALSE(screen->upNextVisible());

  // The card at 97 %: 175 s of 180.
  ASSERT_TRUE(waitUntil([&] { return screen->upNextVisible(); }, 60s));
  EXPECT_GE(engine(screen).position, 174s);
  waitFor(screen->backend()->setRate(kCountdownRate), 10s);
  UpNextCard *upNext = card(screen);
  ASSERT_NE(upNext, nullptr);
  ASSERT_TRUE(waitUntil([&] { return upNext->isVisible(); }, 5s));
  EXPECT_EQ(upNext->heading(), QStringLiteral("S1 · E2  Episode 2"));
  EXPECT_TRUE(upNext->countdownText().startsWith(QStringLiteral("UP NEXT · ")));
  // The card holds the display and takes focus, so Return would play at once.
  EXPECT_TRUE(upNext->playNowButton()->hasFocus());
  // The look-ahead found the stream: the card does not ask again.
  EXPECT_EQ(traceSince(lines, "up next: resolving").size(), 1);

  // Paused, the countdown holds; playing again, it goes on from there.
  ASSERT_TRUE(waitUntil([&] { return screen->upNextSeconds() <= 9; }, 10s));
  waitFor(screen->pausePlayback(), 10s);
  ASSERT_TRUE(waitUntil([&] { return !engine(screen).playing; }, 10s));
  const int held = screen->upNextSeconds();
  afterTimersDueWithin(2500ms);
  EXPECT_EQ(screen->upNextSeconds(), held);
  EXPECT_TRUE(screen->upNextVisible());
  EXPECT_EQ(upNext->seconds(), held);
  // The held card, for people, in three languages.
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  QStringList countdowns;
  for (const char16_t *tag : {u"de", u"ja", u"en"}) {
    setLanguage(rig.window, tag);
    countdowns << upNext->countdownText();
    EXPECT_TRUE(upNext->isVisible());
    EXPECT_GE(upNext->x(), 0);
    EXPECT_LE(upNext->geometry().right(), rig.window.width());
    rig.window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/up-next-card-%1.png").arg(QString::fromUtf16(tag)));
  }
  EXPECT_EQ(countdowns.size(), 3);
  EXPECT_EQ(QSet<QString>(countdowns.begin(), countdowns.end()).size(), 3) << countdowns.join(" | ").toStdString();
  EXPECT_TRUE(countdowns.last().startsWith(QStringLiteral("UP NEXT · ")));
  waitFor(screen->playWithFocus(), 10s);
  EXPECT_TRUE(waitUntil([&] { return screen->upNextSeconds() < held; }, 10s));

  // At 1 the move commits inside the route.
  ASSERT_TRUE(waitUntil([&] { return playsEpisode2(screen); }, 60s)) << screen->errorText().toStdString();
  EXPECT_EQ(rig.router.currentPage(), screen);
  EXPECT_EQ(rig.players, 1);
  EXPECT_EQ(traceSince(lines, "up next: advancing to tt9000:1:2 (automatic=true)").size(), 1);
  expectEpisode2(screen);
  const std::optional<WatchProgress> saved = progressOf(QStringLiteral("tt9000:1:1"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_GE(saved->positionSecs, 174);
  EXPECT_EQ(saved->durationSecs, 180);
  EXPECT_EQ(saved->episode, 1);
}

TEST_F(NextEpisodePlayer, CancelHidesTheCardForTheEpisodeAndTheEndLeaves) {
  const qsizetype lines = Trace::local().size();
  PlayerRig rig;
  PlayerScreen *screen = playToCard(rig, firstEpisode());
  ASSERT_NE(screen, nullptr);
  UpNextCard *upNext = card(screen);
  ASSERT_TRUE(waitUntil([&] { return upNext->isVisible(); }, 5s));
  // With the pointer.
  click(upNext->cancelButton());
  ASSERT_TRUE(waitUntil([&] { return !screen->upNextVisible() && !upNext->isVisible(); }, 5s));
  // Still inside the window: the card stays away, and the end leaves the player.
  waitFor(screen->backend()->setRate(kFast / 8), 10s);
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 60s));
  EXPECT_TRUE(traceSince(lines, "up next: offered").size() == 1);
  EXPECT_TRUE(traceSince(lines, "up next: advancing").isEmpty());
}

TEST_F(NextEpisodePlayer, PlayNowAndTheNKeyMoveOnAtOnce) {
  {
    const qsizetype lines = Trace::local().size();
    PlayerRig rig;
    PlayerScreen *screen = playToCard(rig, firstEpisode());
    ASSERT_NE(screen, nullptr);
    UpNextCard *upNext = card(screen);
    ASSERT_TRUE(waitUntil([&] { return upNext->playNowButton()->hasFocus(); }, 5s));
    // The arrows move between the card's two buttons, not through the video.
    waitFor(screen->pausePlayback(), 10s);
    key(Qt::Key_Right);
    EXPECT_TRUE(upNext->cancelButton()->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    key(Qt::Key_Left);
    EXPECT_TRUE(upNext->playNowButton()->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    // Return on the focused "Play now".
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return playsEpisode2(screen); }, 60s)) << screen->errorText().toStdString();
    EXPECT_EQ(traceSince(lines, "up next: advancing to tt9000:1:2 (automatic=false)").size(), 1);
    expectEpisode2(screen);
  }
  {
    // N long before the end: the move resolves the stream itself.
    const qsizetype lines = Trace::local().size();
    PlayerRig rig;
    rig.window.resize(1280, 720);
    PlayerScreen *screen = rig.push(firstEpisode());
    QApplication::setActiveWindow(&rig.window);
    ASSERT_TRUE(waitUntil([&] { return screen->backend() && engine(screen).position > 0s && !screen->inTransition(); },
                          30s));
    PlayerScreenUi *ui = PlayerScreenUi::of(screen);
    ui->overlay()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return ui->overlay()->hasFocus(); }, 5s));
    key(Qt::Key_N);
    EXPECT_TRUE(waitUntil([&] { return screen->advancing() || playsEpisode2(screen); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return playsEpisode2(screen); }, 60s)) << screen->errorText().toStdString();
    EXPECT_EQ(traceSince(lines, "up next: resolving tt9000:1:2").size(), 0);
    EXPECT_EQ(traceSince(lines, "up next: advancing to tt9000:1:2 (automatic=false)").size(), 1);
    expectEpisode2(screen);
  }
}

// xdotool on the private display.
bool xdotool(const testing::Xvfb &x, const QStringList &arguments) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  tool.setProcessEnvironment(env);
  tool.start("xdotool", arguments);
  return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// The walk in a real window under Xvfb: this program again, in the walk's
// child mode, driven by keys and the pointer through xdotool. The child says
// where it is on its standard output; the parent takes the screenshots.
void say(const QString &line) {
  std::printf("walk: %s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// The window's focused control, also while the window is not active yet.
QString focusName(QWidget &window) {
  QWidget *focus = window.focusWidget();
  return focus ? focus->objectName() : QStringLiteral("none");
}

TEST_F(NextEpisodePlayer, WalkUnderXvfb) {
  const QString language = qEnvironmentVariable("TAVRO_NEXTEP_WALK");
  if (!language.isEmpty()) {
    // Child: the player in a real window, in `language`.
    PlayerRig rig;
    setLanguage(rig.window, reinterpret_cast<const char16_t *>(language.utf16()));
    rig.window.resize(1280, 720);
    rig.window.move(0, 0);
    PlayerScreen *screen = rig.push(firstEpisode());
    ASSERT_NE(screen, nullptr);
    rig.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return screen->backend() && engine(screen).position > 0s && !screen->inTransition(); },
                          60s));
    waitFor(screen->backend()->setRate(kFast), 10s);
    ASSERT_TRUE(waitUntil([&] { return screen->upNextVisible(); }, 60s));
    // Held, so the walk takes its time.
    waitFor(screen->pausePlayback(), 10s);
    UpNextCard *upNext = card(screen);
    ASSERT_TRUE(waitUntil([&] { return upNext->isVisible() && focusName(rig.window) == "upnext-play"; }, 10s)) << focusName(rig.window).toStdString();
    // Without a window manager the keys reach the window that holds the X focus.
    ASSERT_TRUE(waitUntil([&] {
      if (QApplication::activeWindow() != &rig.window) rig.window.activateWindow();
      return QApplication::activeWindow() == &rig.window && upNext->playNowButton()->hasFocus();
    }, 30s));
    // What the card shows, not what it would compute now.
    auto *countdown = upNext->findChild<ui::StyledLabel *>(QStringLiteral("upnext-countdown"));
    ASSERT_NE(countdown, nullptr);
    // Long translations stack the buttons: then Down reaches Cancel, not Right.
    const bool stacked = upNext->cancelButton()->y() > upNext->playNowButton()->y();
    say("card " + countdown->text() + " | " + upNext->playNowButton()->text() +
        (stacked ? QStringLiteral(" | column") : QStringLiteral(" | row")));
    ASSERT_TRUE(waitUntil([&] { return focusName(rig.window) == "upnext-cancel"; }, 60s))
        << focusName(rig.window).toStdString() << " active=" << (QApplication::activeWindow() == &rig.window)
        << " focus=" << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none")
        << " card=" << upNext->isVisible();
    say("focus upnext-cancel");
    ASSERT_TRUE(waitUntil([&] { return focusName(rig.window) == "upnext-play"; }, 60s)) << focusName(rig.window).toStdString();
    say("focus upnext-play");
    ASSERT_TRUE(waitUntil([&] { return playsEpisode2(screen); }, 60s)) << screen->errorText().toStdString();
    say("moved " + screen->args().title);
    waitFor(screen->backend()->setRate(kFast), 10s);
    ASSERT_TRUE(waitUntil([&] { return screen->upNextVisible() && upNext->isVisible(); }, 60s));
    waitFor(screen->pausePlayback(), 10s);
    const QPoint cancel = upNext->cancelButton()->mapToGlobal(upNext->cancelButton()->rect().center());
    say(QStringLiteral("card2 %1 %2").arg(cancel.x()).arg(cancel.y()));
    ASSERT_TRUE(waitUntil([&] { return !screen->upNextVisible() && !upNext->isVisible(); }, 60s));
    say("dismissed");
    // Space plays on; the end then leaves the player.
    ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 60s));
    say("left");
    return;
  }
  for (const char *const tag : {"en", "de", "ja"}) {
    SCOPED_TRACE(tag);
    testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TAVRO_NEXTEP_WALK", QString::fromLatin1(tag));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NextEpisodePlayer.WalkUnderXvfb"});
    QString out;
    // The child's next "walk: " line that starts with `step`.
    const auto waitStep = [&](const QString &step) -> QString {
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < 120000) {
        for (const QString &line : out.split(u'\n')) {
          if (line.startsWith("walk: " + step)) {
            out = out.mid(out.indexOf(line) + line.size());
            return line.mid(6);
          }
        }
        if (child.state() == QProcess::NotRunning) break;
        child.waitForReadyRead(200);
        out += QString::fromUtf8(child.readAllStandardOutput());
      }
      return {};
    };
    const QString shots = QStringLiteral(TAVRO_SCREENSHOT_DIR "/up-next-walk-%1-%2.png");
    const QString shown = waitStep("card");
    ASSERT_FALSE(shown.isEmpty()) << out.toStdString();
    // The card speaks the window's language from its first showing.
    const std::unique_ptr<AppLocalizations> texts = lookupAppLocalizations(AppLocale::parse(QString::fromLatin1(tag)));
    ASSERT_NE(texts, nullptr);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("card %1 · 10 s | %2 | ").arg(texts->upNext(), texts->playNow())))
        << shown.toStdString();
    const bool stacked = shown.endsWith(QStringLiteral(" | column"));
    xdotool(x, {"mousemove", "640", "200"});
    EXPECT_TRUE(x.screenshot(shots.arg(QString::fromLatin1(tag), "1-card")));
    // Keys: on to Cancel, back to Play now, Return plays.
    EXPECT_TRUE(xdotool(x, {"key", stacked ? "Down" : "Right"}));
    ASSERT_FALSE(waitStep("focus upnext-cancel").isEmpty()) << out.toStdString();
    EXPECT_TRUE(x.screenshot(shots.arg(QString::fromLatin1(tag), "2-cancel-focused")));
    xdotool(x, {"key", stacked ? "Up" : "Left"});
    ASSERT_FALSE(waitStep("focus upnext-play").isEmpty()) << out.toStdString();
    xdotool(x, {"key", "Return"});
    const QString moved = waitStep("moved");
    EXPECT_EQ(moved, QStringLiteral("moved Series Zero — S1E2 Episode 2")) << out.toStdString();
    EXPECT_TRUE(x.screenshot(shots.arg(QString::fromLatin1(tag), "3-moved")));
    // The pointer: Cancel on the next episode's card.
    const QStringList at = waitStep("card2").split(u' ');
    ASSERT_EQ(at.size(), 3) << out.toStdString();
    EXPECT_TRUE(x.screenshot(shots.arg(QString::fromLatin1(tag), "4-card2")));
    xdotool(x, {"mousemove", at[1], at[2]});
    xdotool(x, {"click", "1"});
    ASSERT_FALSE(waitStep("dismissed").isEmpty()) << out.toStdString();
    EXPECT_TRUE(x.screenshot(shots.arg(QString::fromLatin1(tag), "5-dismissed")));
    xdotool(x, {"key", "space"});
    EXPECT_FALSE(waitStep("left").isEmpty()) << out.toStdString();
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  }
}

}  // namespace
}  // namespace tavro
