// The episode page with stand-in metadata functions (exact reply timings),
// stand-in stream sources and the fake core behind the library service.
#include "features/details/details_header.h"
#include "features/episode/episode_hero.h"
#include "features/episode/episode_screen.h"
#include "features/sources/sources_panel.h"
#include "app_localizations.h"
#include "core_fake_test_support.h"
#include "l10n/l10n.h"
#include "playback/play_args.h"
#include "sources_test_support.h"
#include "testing/http_fixture.h"
#include "trace/trace.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/router/location.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/queued_artwork.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace tavro {
namespace {

using details::ActionButton;
using testing::waitUntil;
using wire::Op;

bool traced(const QString &needle) {
  for (const QString &line : Trace::local()) {
    if (line.contains(needle)) return true;
  }
  return false;
}

// The third episode is appended last and without a trailing comma, so the array stays valid JSON
// whether or not the second is included. No episode has a thumbnail and the series has no
// background, so pages built from this have no backdrop. The year 2999 makes the third episode
// unreleased on whatever day the test runs.
std::string seriesJson(bool withSecond = true, bool unreleasedThird = false) {
  std::string videos =
      R"({"id":"tt9000:1:1","season":1,"episode":1,"title":"Episode 1","released":"2020-01-01T00:00:00.000Z",)"
      R"("overview":"The first one."},)";
  if (withSecond) {
    videos += R"({"id":"tt9000:1:2","season":1,"episode":2,"title":"Episode 2","released":"2020-01-08T00:00:00.000Z"},)";
  }
  videos += R"({"id":"tt9000:1:3","season":1,"episode":3,"title":"Episode 3","released":")" +
            std::string(unreleasedThird ? "2999" : "2020") + R"(-01-15T00:00:00.000Z"})";
  return R"({"id":"tt9000","type":"series","name":"Series Zero","runtime":"45 min","videos":[)" + videos + "]}";
}

MetaDetail meta(const std::string &json) { return MetaDetail::fromJson(json::parse(json)); }

// Position and duration are in seconds: 600 of 2700 leaves 2100, which the play button shows as 35
// min left. The meta id matches the one in seriesJson.
WatchProgress progressRow(const QString &video, double position, double duration, bool watched) {
  WatchProgress p;
  p.videoId = video;
  p.metaId = QStringLiteral("tt9000");
  p.mediaType = QStringLiteral("series");
  p.positionSecs = position;
  p.durationSecs = duration;
  p.watched = watched;
  return p;
}

class EpisodePage : public testing::OnFakeCore {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder outlives this function and is deleted only when the process ends. It
    // gives the suite an artwork cache that starts empty.
    static QTemporaryDir artwork;
    ui::setArtworkCacheFolder(artwork.path());
  }
  void SetUp() override {
    OnFakeCore::SetUp();
    // The trace is shared by the whole process. Without the reset, traced() could match a line
    // left by an earlier test, and the checks that a line is absent could fail.
    Trace::resetForTesting();
    // The expected button texts and the 1/8/2020 date format depend on this locale, so it is set
    // before any page is opened.
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    router.addRoute({QStringLiteral("/details/:type/:id/episode/:vid"), ui::Router::Level::Shell,
                     [this](const ui::RouteArgs &args) -> QWidget * {
                       EpisodeOps ops;
                       // Which queue a request lands in depends only on the full flag, so a test
                       // can answer the fast form while the full one is still open. metaCalls
                       // keeps the order in which the page asked.
                       ops.getMeta = [this](const QString &, const QString &, bool full) {
                         metaCalls.append(full ? "full" : "fast");
                         // The copy in the queue and this local one share their state: completing
                         // the queued copy later resolves the future returned here.
                         Completer<MetaDetail> c;
                         (full ? fullReplies : fastReplies).push_back(c);
                         return c.future();
                       };
                       ops.metaProgress = [this](const QString &) {
                         Completer<QList<WatchProgress>> c;
                         rowReplies.push_back(c);
                         return c.future();
                       };
                       // Both artwork lookups log the video id and answer at once with nothing, so
                       // an image whose address also fails ends in the Failed phase.
                       ops.artwork.cachedEpisodeArtwork = [this](const QString &, const QString &, const QString &v) {
                         lookups.append("cached " + v);
                         return Future<std::optional<QString>>::ready(std::nullopt);
                       };
                       ops.artwork.episodeArtwork = [this](const QString &, const QString &, const QString &v) {
                         lookups.append("fallback " + v);
                         return Future<std::optional<QString>>::ready(std::nullopt);
                       };
                       ops.sources = core.ops();
                       // Autoplay is read from the location's query, which is where open() puts
                       // it, so the tests cover that path as well as the constructor argument.
                       return new EpisodeScreen(args.param("type"), args.param("id"), args.param("vid"),
                                                ui::autoplayValue(args.location), ops);
                     }});
    // An empty widget takes the place of the series page. Tests compare the recorded location
    // text, not what is displayed.
    router.addRoute({QStringLiteral("/details/:type/:id"), ui::Router::Level::Shell, [this](const ui::RouteArgs &args) {
                       pushed.append(args.location.text);
                       return new QWidget;
                     }});
    router.addRoute({QStringLiteral("/player"), ui::Router::Level::Root, [this](const ui::RouteArgs &args) {
                       pushed.append(args.location.text);
                       // The pointer form of any_cast gives null when the argument holds another
                       // type, so a wrong argument leaves played empty instead of throwing. The
                       // location is recorded either way.
                       if (const auto *play = std::any_cast<PlayArgs>(&args.argument)) played.push_back(*play);
                       return new QWidget;
                     }});
    ui::Router::setInstance(&router);
    layout->addWidget(router.view());
    window.resize(1400, 900);
    window.show();
    // The library service gets empty lists for its two queries, so no watch state reaches the page
    // from there. What a test wants known comes through rows().
    replyText(Op::continueWatching, "[]");
    replyText(Op::libraryList, "[]");
  }
  void TearDown() override {
    // The router is a member of the fixture and is destroyed after this, so the global pointer is
    // cleared first and cannot outlive it.
    ui::Router::setInstance(nullptr);
    OnFakeCore::TearDown();
  }

  // Pushes the page without answering anything, so the caller sees it in its loading state. The
  // result is null if the current page is not an episode page, for example when the route did not
  // match.
  EpisodeScreen *open(const QString &vid, bool autoplay = false) {
    router.push(ui::episodePath("series", "tt9000", vid) + (autoplay ? "?autoplay=1" : ""));
    return qobject_cast<EpisodeScreen *>(router.currentPage());
  }
  // Answers the oldest open request of each kind.
  void fast(const std::string &json) { take(fastReplies).complete(meta(json)); }
  void full(const std::string &json) { take(fullReplies).complete(meta(json)); }
  void rows(QList<WatchProgress> list = {}) { take(rowReplies).complete(std::move(list)); }
  // The queue must already hold a request, so call this only after the page has asked. The
  // completer is copied out before the pop because pop_front destroys the element that front()
  // refers to.
  template <class T>
  static Completer<T> take(std::deque<Completer<T>> &queue) {
    EXPECT_FALSE(queue.empty());
    Completer<T> c = queue.front();
    queue.pop_front();
    return c;
  }
  // One completed reply can post further events, so a single pass may not reach the final state.
  // This does not wait for time to pass: work that depends on sockets or timers needs waitUntil
  // instead.
  static void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // A page of tt9000:1:2 loaded from the fast form.
  EpisodeScreen *loaded(const QString &vid = "tt9000:1:2", QList<WatchProgress> list = {}, bool autoplay = false,
                        bool unreleasedThird = false) {
    EpisodeScreen *page = open(vid, autoplay);
    fast(seriesJson(true, unreleasedThird));
    rows(std::move(list));
    settle();
    return page;
  }

  // Declared before the router, so it is destroyed after it.
  QWidget window;
  ui::Router router;
  testing::StandInCore core;
  QStringList metaCalls;
  QStringList lookups;
  std::deque<Completer<MetaDetail>> fastReplies;
  std::deque<Completer<MetaDetail>> fullReplies;
  std::deque<Completer<QList<WatchProgress>>> rowReplies;
  QStringList pushed;
  std::vector<PlayArgs> played;
};

TEST_F(EpisodePage, HeaderFromTheFastFormThenTheFullOne) {
  // Nothing has been answered yet, so the page exists but must not show content.
  EpisodeScreen *page = open("tt9000:1:2");
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->showsContent());
  EXPECT_TRUE(traced("open tt9000:1:2 autoPlay=false"));
  fast(seriesJson());
  // 2700 - 600 = 2100 seconds, which gives the 35 min in the button text below. The same 600 must
  // reach the sources panel as the resume position.
  rows({progressRow("tt9000:1:2", 600, 2700, false)});
  settle();
  ASSERT_TRUE(page->showsContent());
  episode::EpisodeHero *hero = page->hero();
  EXPECT_EQ(hero->titleText(), QStringLiteral("2.  Episode 2"));
  EXPECT_EQ(hero->factsText(), QStringLiteral("S1 · E2  ·  1/8/2020  ·  45 min"));
  EXPECT_EQ(hero->seriesLink()->text(), "Series Zero");
  EXPECT_EQ(hero->playButton()->text(), QStringLiteral("Resume · 35 min left"));
  EXPECT_TRUE(hero->startOverButton()->isVisibleTo(page));
  EXPECT_FALSE(hero->dismissButton()->isVisibleTo(page));
  EXPECT_TRUE(hero->previousButton()->isEnabled());
  EXPECT_TRUE(hero->nextButton()->isEnabled());
  EXPECT_FALSE(hero->playButton()->isBusy());
  // The panel plays this episode and knows the next.
  ASSERT_NE(page->sourcesPanel(), nullptr);
  EXPECT_EQ(page->sourcesPanel()->request().videoId, "tt9000:1:2");
  EXPECT_EQ(page->sourcesPanel()->request().resumeAt, 600.0);
  EXPECT_EQ(page->sourcesPanel()->request().nextVideoId, "tt9000:1:3");
  // Exactly one resolution for this episode: building the panel must not ask twice.
  EXPECT_EQ(core.resolution.asked, QStringList{"series/tt9000:1:2"});
  // The card always asks the core for artwork; the backdrop is no thumbnail.
  EXPECT_EQ(hero->backdrop(), nullptr);
  ASSERT_NE(hero->card(), nullptr);
  EXPECT_EQ(hero->card()->objectName(), "episode-art:tt9000:tt9000:1:2");

  // The full form replaces it, once.
  std::string enriched = seriesJson();
  // 11 is the length of the title with both quotes, nine characters and two quote marks. The
  // quotes are part of the search so that only the whole title value is matched.
  enriched.replace(enriched.find("\"Episode 2\""), 11, "\"The Second\"");
  full(enriched);
  settle();
  EXPECT_EQ(hero->titleText(), QStringLiteral("2.  The Second"));
  EXPECT_TRUE(traced("enriched tt9000:1:2"));
  // Two entries prove that the arrival of the full form does not start another request.
  EXPECT_EQ(metaCalls, (QStringList{"fast", "full"}));
}

TEST_F(EpisodePage, AVideoOnlyTheFullFormListsShowsOnceItArrives) {
  EpisodeScreen *page = open("tt9000:1:2");
  // The fast form lacks the second episode, so the page has to keep waiting instead of reporting
  // an error.
  fast(seriesJson(false));
  settle();
  EXPECT_FALSE(page->showsContent());
  full(seriesJson());
  rows();
  settle();
  ASSERT_TRUE(page->showsContent());
  EXPECT_EQ(page->video()->id, "tt9000:1:2");
  // Enriching means replacing content already on screen. Here the full form is the first to be
  // shown, so the trace must have no such line.
  EXPECT_FALSE(traced("enriched"));
  EXPECT_EQ(metaCalls, (QStringList{"fast", "full"}));
}

TEST_F(EpisodePage, AVideoInNeitherFormShowsTheErrorAndCloseGoesToTheSeries) {
  // Uses go rather than open(), which pushes: the close step below needs a stack with no page
  // underneath.
  router.go(ui::episodePath("series", "tt9000", "tt9000:7:7"));
  auto *page = qobject_cast<EpisodeScreen *>(router.currentPage());
  // The error may appear only after both forms have been searched, so both are answered, in the
  // order the page asks for them.
  fast(seriesJson());
  settle();
  full(seriesJson());
  rows();
  settle();
  ASSERT_TRUE(page->showsError());
  EXPECT_TRUE(traced("tt9000:7:7 not in tt9000 meta"));
  EXPECT_EQ(page->errorView()->findChild<ui::StyledLabel *>("error-heading")->text(), "Could not load details");
  EXPECT_EQ(page->errorView()->findChild<ui::StyledLabel *>("error-text")->text(), "Could not load details");
  // Nothing below the page: Close goes to the series.
  EXPECT_FALSE(router.canPop());
  page->errorView()->findChild<ui::TvControl *>("close")->activate();
  ASSERT_FALSE(pushed.isEmpty());
  // The expected path is run through Location::parse as well, so both sides of the comparison have
  // the same normalised form.
  EXPECT_EQ(pushed.back(), ui::Location::parse(ui::detailsPath("series", "tt9000")).text);
}

TEST_F(EpisodePage, FailuresShowTheFriendlyText) {
  EpisodeScreen *page = open("tt9000:1:2");
  // The message carries the core's machine-readable error. The checks below require some text for
  // the user and that the raw prefix does not show in it.
  take(fastReplies).completeError(std::make_exception_ptr(std::runtime_error(R"(tavro-err:{"code":"offline"})")));
  rows();
  settle();
  ASSERT_TRUE(page->showsError());
  EXPECT_TRUE(traced("load failed:"));
  const QString text = page->errorView()->findChild<ui::StyledLabel *>("error-text")->text();
  EXPECT_FALSE(text.isEmpty());
  EXPECT_FALSE(text.contains("tavro-err"));

  // A reload that fails after a success turns the page into the error view.
  page = loaded();
  ASSERT_TRUE(page->showsContent());
  // Coming back from the player asks for the metadata and progress again, which is what puts new
  // entries in the two queues answered next.
  page->onPlaybackReturn();
  EXPECT_TRUE(traced("playback returned"));
  take(fastReplies).completeError(std::make_exception_ptr(std::runtime_error(R"(tavro-err:{"code":"timeout"})")));
  rows();
  settle();
  EXPECT_TRUE(page->showsError());
  // The earlier metadata is kept even though the error view is displayed.
  EXPECT_TRUE(page->meta().has_value());
}

TEST_F(EpisodePage, PlayBeforeAnyStreamScrollsToTheListAndNothingPlaysLater) {
  // A window short enough for the sources to lie below the fold.
  window.resize(1400, 420);
  EpisodeScreen *page = loaded();
  ASSERT_TRUE(page->showsContent());
  settle();
  page->hero()->playButton()->activate();
  // The panel exists but the addons are still answering, so there is no stream to start. The press
  // is answered by scrolling to the list.
  EXPECT_TRUE(traced("play: panel=true done=false"));
  EXPECT_TRUE(page->scrollView()->isAnimating());
  // A playable stream arriving after the press must not start by itself: without autoplay, the
  // earlier press is not remembered.
  core.resolution.send(testing::groupEvent(
      testing::streamGroup("http://127.0.0.1:9/a", {testing::httpStream("http://127.0.0.1:9/v.mp4", "Show.S01E02.1080p")})));
  core.probes.answerAll(true);
  settle();
  EXPECT_TRUE(played.empty());
}

TEST_F(EpisodePage, AutoplayShowsTheSpinnerFromTheFirstFrameUntilThePlayerOpens) {
  EpisodeScreen *page = open("tt9000:1:2", true);
  // Checked before any reply is released, so the busy state must come from the autoplay flag alone
  // and not from the sources panel, which needs the metadata first.
  EXPECT_TRUE(page->panelBusy());
  EXPECT_TRUE(traced("open tt9000:1:2 autoPlay=true"));
  fast(seriesJson());
  rows();
  settle();
  ASSERT_TRUE(page->showsContent());
  ActionButton *play = page->hero()->playButton();
  EXPECT_TRUE(play->isBusy());
  EXPECT_EQ(play->accessibleName(), QStringLiteral("Asking your addons…"));
  core.resolution.send(testing::groupEvent(
      testing::streamGroup("http://127.0.0.1:9/a", {testing::httpStream("http://127.0.0.1:9/v.mp4", "Show.S01E02.1080p")})));
  core.probes.answerAll(true);
  // Playback starts some time after the probe answers, so this waits for the player route to
  // record its arguments instead of counting event loop passes.
  ASSERT_TRUE(waitUntil([&] { return !played.empty(); }));
  // The player is up: the page is no longer busy.
  settle();
  EXPECT_FALSE(page->panelBusy());
  EXPECT_EQ(played.front().videoId, "tt9000:1:2");
  EXPECT_EQ(played.front().season, 1);
  EXPECT_EQ(played.front().episode, 2);
  EXPECT_EQ(played.front().nextVideoId, "tt9000:1:3");
}

TEST_F(EpisodePage, ResumeAndWatchedFollowTheRow) {
  // Resume needs more than 30 seconds watched: exactly 30.0 still says Play. At 30.5 the rest is
  // 2669.5 seconds, 44.49 minutes, shown as 44. A position past the end still shows 1 minute
  // instead of a negative number, and a watched row goes back to Play even with a position stored.
  const struct Case {
    const char *name;
    QList<WatchProgress> rows;
    QString play;
    bool startOver;
    QString watched;
  } cases[] = {
      {"none", {}, "Play", false, "Mark watched"},
      {"30.0 s", {progressRow("tt9000:1:2", 30.0, 2700, false)}, "Play", false, "Mark watched"},
      {"30.5 s",
       {progressRow("tt9000:1:2", 30.5, 2700, false)},
       QStringLiteral("Resume · 44 min left"),
       true,
       "Mark watched"},
      {"past the end",
       {progressRow("tt9000:1:2", 3000, 2700, false)},
       QStringLiteral("Resume · 1 min left"),
       true,
       "Mark watched"},
      {"watched", {progressRow("tt9000:1:2", 2700, 2700, true)}, "Play", false, "Mark unwatched"},
  };
  for (const Case &c : cases) {
    // Each case pushes a fresh page. Its fast and progress requests are answered inside loaded(),
    // so no case takes a reply meant for another.
    EpisodeScreen *page = loaded("tt9000:1:2", c.rows);
    ASSERT_TRUE(page->showsContent()) << c.name;
    EXPECT_EQ(page->hero()->playButton()->text(), c.play) << c.name;
    EXPECT_EQ(page->hero()->startOverButton()->isVisibleTo(page), c.startOver) << c.name;
    EXPECT_EQ(page->hero()->watchedButton()->text(), c.watched) << c.name;
  }
  // An unreleased episode cannot be marked.
  EpisodeScreen *later = loaded("tt9000:1:3", {}, false, true);
  EXPECT_FALSE(later->hero()->watchedButton()->isEnabled());
  // The third episode is the last one listed, so it has a previous neighbour but no next.
  EXPECT_FALSE(later->hero()->nextButton()->isEnabled());
  EXPECT_TRUE(later->hero()->previousButton()->isEnabled());
}

TEST_F(EpisodePage, NeighboursReplaceThePageAndTheLinkOpensTheSeason) {
  EpisodeScreen *first = loaded("tt9000:1:1");
  EXPECT_FALSE(first->hero()->previousButton()->isEnabled());
  // Taken before the jump: an equal depth afterwards shows that the neighbour replaced the page,
  // so Back does not walk through every episode visited.
  const int depth = router.shellDepth();
  first->hero()->nextButton()->activate();
  EXPECT_TRUE(traced("jump tt9000:1:1 -> tt9000:1:2"));
  auto *second = qobject_cast<EpisodeScreen *>(router.currentPage());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->vid(), "tt9000:1:2");
  EXPECT_FALSE(second->autoplay());
  EXPECT_EQ(router.shellDepth(), depth);
  // The new page makes its own requests, so they have to be answered before its series link can be
  // used.
  fast(seriesJson());
  rows();
  settle();
  second->hero()->seriesLink()->activate();
  ASSERT_FALSE(pushed.isEmpty());
  // The season comes from the episode being shown, so the series page opens at that season.
  EXPECT_EQ(pushed.back(), ui::Location::parse(ui::detailsPath("series", "tt9000") + "?season=1").text);
}

TEST_F(EpisodePage, ACompactWindowDropsTheCard) {
  const struct Case {
    int width;
    bool compact;
  } cases[] = {{1400, false}, {700, true}};
  for (const Case &c : cases) {
    // Resized before the page opens, so the page is built at this width and not adapted
    // afterwards.
    window.resize(c.width, 800);
    EpisodeScreen *page = loaded();
    settle();
    ASSERT_TRUE(page->showsContent()) << c.width;
    // isVisibleTo asks whether the card would show if the page did, so the result does not depend
    // on the window itself being mapped.
    EXPECT_EQ(page->hero()->findChild<QWidget *>("card")->isVisibleTo(page), !c.compact) << c.width;
    EXPECT_EQ(page->hero()->backdropHeight(), c.compact ? 380 : 440) << c.width;
    // The play button stays on screen, right of the margin.
    EXPECT_GE(page->hero()->playButton()->mapTo(page, QPoint(0, 0)).x(), 0) << c.width;
    EXPECT_LE(page->hero()->playButton()->mapTo(page, QPoint(0, 0)).x() + page->hero()->playButton()->width(),
              c.width) << c.width;
  }
}

// The core's episode artwork stands in for the backdrop only when the backdrop
// is the episode's thumbnail; the card always asks.
TEST_F(EpisodePage, ArtworkLookupsFollowTheThumbnail) {
  // Both addresses answer 404, so each image is forced past its own address into the core lookups
  // that the test counts.
  testing::HttpFixtureServer http;
  http.route("GET", "/thumb.jpg", testing::HttpReply::of(404));
  http.route("GET", "/back.jpg", testing::HttpReply::of(404));
  const std::string thumb = http.url("/thumb.jpg");
  // Two lookups of each kind mean that both the card and the backdrop asked; one means the card
  // alone. With a separate background the backdrop must fail without asking, because the core's
  // artwork shows the episode, not the series.
  const struct Case {
    const char *name;
    std::string background;
    int lookupsPerKind;
  } cases[] = {
      {"backdrop is the thumbnail", "", 2},
      {"backdrop is the background", http.url("/back.jpg"), 1},
  };
  for (const Case &c : cases) {
    // The counts are per case, so the log must start empty.
    lookups.clear();
    std::string json = R"({"id":"tt9000","type":"series","name":"Series Zero",)" +
                       (c.background.empty() ? std::string() : R"("background":")" + c.background + R"(",)") +
                       R"("videos":[{"id":"tt9000:1:1","season":1,"episode":1,"thumbnail":")" + thumb + R"("}]})";
    EpisodeScreen *page = open("tt9000:1:1");
    fast(json);
    rows();
    settle();
    ASSERT_TRUE(page->showsContent()) << c.name;
    ui::QueuedArtwork *backdrop = page->hero()->backdrop();
    ASSERT_NE(backdrop, nullptr) << c.name;
    EXPECT_EQ(backdrop->objectName(), "episode-hero:tt9000:tt9000:1:1") << c.name;
    EXPECT_EQ(backdrop->decodeWidth(), episode::kHeroDecodeWidth) << c.name;
    EXPECT_EQ(page->hero()->card()->decodeWidth(), episode::kCardDecodeWidth) << c.name;
    // Waiting for both images to reach Failed as well as for the count means no image is still
    // loading when the cached lookups are counted.
    ASSERT_TRUE(waitUntil([&] {
      return lookups.count("fallback tt9000:1:1") == c.lookupsPerKind &&
             backdrop->phase() == ui::QueuedArtwork::Phase::Failed &&
             page->hero()->card()->phase() == ui::QueuedArtwork::Phase::Failed;
    })) << c.name << ": " << lookups.join(", ").toStdString();
    EXPECT_EQ(lookups.count("cached tt9000:1:1"), c.lookupsPerKind) << c.name;
    // Answers this page's full request too, so the queue is empty when the next case opens its
    // page.
    full(json);
    settle();
  }
}

}  // namespace
}  // namespace tavro
