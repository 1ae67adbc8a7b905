// The title page over the scriptable fake core: load sequences with exact reply
// orders, the actions' core calls, links, and the trailer's fallback.
#include "features/details/details_header.h"
#include "features/details/series_logic.h"
#include "features/details/series_section.h"
#include "features/details/details_screen.h"
#include "features/sources/sources_panel.h"
#include "app_localizations.h"
#include "core_fake_test_support.h"
#include "l10n/l10n.h"
#include "services/search_service.h"
#include "ui/focus/focus_group.h"
#include "services/services.h"
#include "trace/trace.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/modal_layer.h"
#include "ui/scroll/scroll_view.h"
#include "ui/overlay/options_sheet.h"
#include "ui/router/catalog_args.h"
#include "ui/router/location.h"
#include "ui/router/router.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/chip_rail.h"
#include "ui/widgets/expandable_text.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/widgets/skeleton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QLabel>
#include <QVBoxLayout>

namespace tavro {
namespace {

using details::ActionButton;
using testing::Bytes;
using testing::FakeCoreControl;
using testing::okString;
using testing::waitUntil;
using wire::Op;

// Neither text repeats the other: this one has no description and the next one does. That lets a
// test tell which form the page holds by waiting for description to have a value, while the name
// tells the two apart in the checks.
constexpr std::string_view kFilm =
    R"({"id":"tt1","type":"movie","name":"Fast Film","releaseInfo":"2001","videos":[]})";
constexpr std::string_view kFullFilm =
    R"({"id":"tt1","type":"movie","name":"Full Film","description":"Long","releaseInfo":"2001","videos":[]})";

// Season and episode are left out of the row while they are negative, so a film's row has neither
// and a season 0 would still be written. The video id goes in unescaped and must hold no quotes.
// metaId and mediaType are fixed to the film's; seriesRow swaps the id for series tests.
std::string progressJson(const std::string &video, double position, double duration, bool watched, int season = -1,
                         int episode = -1, qint64 updatedAt = 1) {
  // std::to_string writes a double with six decimals, so 30.5 arrives as 30.500000. That is still
  // a plain JSON number, and fractions of a second survive, which the tests around the 30 second
  // limit need.
  std::string s = R"({"videoId":")" + video + R"(","metaId":"tt1","mediaType":"movie","positionSecs":)" +
                  std::to_string(position) + R"(,"durationSecs":)" + std::to_string(duration) +
                  R"(,"watched":)" + (watched ? "true" : "false") + R"(,"updatedAt":)" + std::to_string(updatedAt);
  if (season >= 0) s += R"(,"season":)" + std::to_string(season);
  if (episode >= 0) s += R"(,"episode":)" + std::to_string(episode);
  return s + "}";
}

// About `bytes` of prose.
std::string words(std::size_t bytes) {
  // Whole phrases of 18 bytes are appended, so the result may run up to 17 bytes over. Asking for
  // 102400 bytes gives 5689 phrases, or 102402 bytes; asking for 0 gives an empty text.
  std::string out;
  while (out.size() < bytes) out += "lorem ipsum dolor ";
  return out;
}

// This searches by substring and says nothing about when a line was written. In a test that loads
// the same title twice, a line from the first load satisfies the second wait at once, so such
// tests also count core calls or reset the trace in between.
bool traced(const QString &needle) {
  for (const QString &line : Trace::local()) {
    if (line.contains(needle)) return true;
  }
  return false;
}

// A window with the interface texts and a router whose other routes record
// what they were given.
class DetailsOnFakeCore : public testing::OnFakeCore {
 protected:
  static void SetUpTestSuite() {
    // The folder is static because the artwork cache keeps using its path after this function
    // returns. It is shared by the whole suite and removed when the program ends.
    static QTemporaryDir artwork;
    ui::setArtworkCacheFolder(artwork.path());
  }
  void SetUp() override {
    OnFakeCore::SetUp();
    // Tests wait for trace lines by their text, so lines left by an earlier test must not satisfy
    // this one's waits.
    Trace::resetForTesting();
    // The scope is attached to the window, and that is where TextsFollowTheLanguage finds it again
    // to switch the language. English is set here because many checks compare literal English
    // labels.
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    router.addRoute({QStringLiteral("/details/:type/:id"), ui::Router::Level::Shell, DetailsScreen::fromRoute});
    // These routes build an empty widget and write down what they were given. A test can then
    // check where the page navigated without building the real target screens.
    for (const char *pattern : {"/", "/search", "/catalog", "/details/:type/:id/episode/:vid"}) {
      router.addRoute({QString::fromLatin1(pattern), ui::Router::Level::Shell, [this](const ui::RouteArgs &args) {
                         pushed.append(args.location.text);
                         arguments.push_back(args.argument);
                         return new QWidget;
                       }});
    }
    router.addRoute({QStringLiteral("/player"), ui::Router::Level::Root, [this](const ui::RouteArgs &args) {
                       pushed.append(args.location.text);
                       arguments.push_back(args.argument);
                       return new QWidget;
                     }});
    // The page reaches the router through the global instance, so it has to be set before a test
    // opens a page or activates a control that navigates.
    ui::Router::setInstance(&router);
    layout->addWidget(router.view());
    // At 1400 the page is well above the 720 below which the header turns compact, so tests that
    // don't resize the window see the wide layout.
    window.resize(1400, 900);
    window.show();
    launcher = ui::externalLinkLauncher();
    // Links are recorded instead of handed to the desktop, so no browser starts during a test run.
    // Returning true reports to the caller that the link was opened. The previous launcher is kept
    // in a field because this one is global state.
    ui::externalLinkLauncher() = [this](const QUrl &url) {
      opened.append(url.toString());
      return true;
    };
  }
  void TearDown() override {
    // The replacement launcher captures this fixture and must be gone before the fixture is
    // destroyed. The same goes for the router instance, which points at a member.
    ui::externalLinkLauncher() = launcher;
    ui::Router::setInstance(nullptr);
    OnFakeCore::TearDown();
  }

  // One load's replies: the fast form, the rows, the library flag and the full
  // form (an error text when it starts with "tavro-err:", nothing when empty).
  void scriptLoad(std::string_view fast, const std::string &rows = "[]", bool inLibrary = false,
                  std::string_view full = kFullFilm, const std::string &continueWatching = "[]") {
    // getMeta is scripted twice in this method. This reply is for the fast form and the one at the
    // end is for the full form, so swapping the two would hand the page its answers in the wrong
    // order.
    fast.starts_with("tavro-err:") ? replyError(Op::getMeta, fast) : replyText(Op::getMeta, fast);
    replyText(Op::metaProgress, rows);
    replyText(Op::continueWatching, continueWatching);
    replyText(Op::libraryList, "[]");
    // The second byte of the reply is the flag: 1 when the title is in the library, 0 when it is
    // not.
    fake.script(Op::libraryContains, {FakeCoreControl::reply({0, uint8_t(inLibrary ? 1 : 0)})});
    if (full.empty()) {
      fake.hold(Op::getMeta);
    } else if (full.starts_with("tavro-err:")) {
      replyError(Op::getMeta, full);
    } else {
      replyText(Op::getMeta, full);
    }
  }

  // Replies must be scripted before this call, because a details page starts asking the core as
  // soon as it is built. The result is null if the router ended up on another kind of page.
  DetailsScreen *open(const QString &type = "movie", const QString &id = "tt1") {
    router.go(ui::detailsPath(type, id));
    return qobject_cast<DetailsScreen *>(router.currentPage());
  }
  // The search goes by object name through all descendants and gives null if no action button has
  // that name. Callers use the result directly, so a renamed button shows up as a crash rather
  // than a failed check.
  static ActionButton *button(DetailsScreen *page, const char *key) {
    return page->findChild<ActionButton *>(QString::fromLatin1(key));
  }
  static QString playText(DetailsScreen *page) { return button(page, "play")->text(); }

  // Members are destroyed in reverse order, so the router goes before the window that shows its
  // view. Keep the window declared first.
  QWidget window;
  ui::Router router;
  // Holds the location texts of the recording routes in the order they were built. The entry at
  // the same index in arguments belongs to the same navigation, since both grow together. Details
  // pages come from their own route and are not recorded here.
  QStringList pushed;
  std::vector<std::any> arguments;
  QStringList opened;
  // The launcher that was in place before SetUp, put back by TearDown.
  ui::ExternalLinkLauncher launcher;
};

TEST_F(DetailsOnFakeCore, PaintsTheFastFormAndKeepsItWhenTheFullFormFails) {
  // The fast form succeeds with the title in the library, and the full form answers with a
  // timeout. The wait below uses the trace because a failed full form changes nothing on the page
  // that could be waited for.
  scriptLoad(kFilm, "[]", true, R"(tavro-err:{"code":"timeout"})");
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return traced("enrich failed for tt1"); }));
  EXPECT_TRUE(page->showsContent());
  EXPECT_EQ(page->meta()->name, QStringLiteral("Fast Film"));
  EXPECT_TRUE(page->inLibrary());
  EXPECT_EQ(button(page, "library")->text(), QStringLiteral("In library"));
  EXPECT_TRUE(traced("load movie/tt1"));
  EXPECT_TRUE(traced("loaded tt1: 0 videos in"));
  EXPECT_TRUE(traced("(fast=true, mounted=true)"));
  // The fast form is asked first, the full one only after it answered.
  const int first = lastCallOf(Op::getMeta);
  ASSERT_GE(first, 0);
  // One call for the fast form and one for the full form: the failed one had not been asked again
  // when its error was logged.
  EXPECT_EQ(callsOf(Op::getMeta), 2);
}

TEST_F(DetailsOnFakeCore, TheFullFormReplacesTheFastOne) {
  // The default full form is used, which has the description the fast form lacks, so the wait
  // below ends when the replacement has happened.
  scriptLoad(kFilm);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta() && page->meta()->description.has_value(); }));
  EXPECT_EQ(page->meta()->name, QStringLiteral("Full Film"));
  EXPECT_TRUE(traced("enriched tt1: 0 videos in"));
  // The title widget is checked as well as the metadata, because the header was first filled from
  // the fast form and has to be refreshed when the full one arrives.
  EXPECT_EQ(page->findChild<QWidget *>("title")->accessibleName(), QStringLiteral("Full Film"));
}

TEST_F(DetailsOnFakeCore, LeavingWhileTheFastFormLoadsLogsAndChangesNothing) {
  // The fast form gets no answer until the test posts one, which leaves time to delete the page
  // while its load is still under way.
  fake.hold(Op::getMeta);
  replyText(Op::metaProgress, "[]");
  fake.script(Op::libraryContains, {FakeCoreControl::reply({0, 0})});
  // The page is built directly, not through the router, so the test owns its lifetime and can
  // delete it at a chosen moment.
  auto *page = new DetailsScreen("movie", "tt1", std::nullopt, &window);
  QPointer<DetailsScreen> alive(page);
  // The call must have reached the fake before its number can be taken. The answer is posted later
  // to the port of exactly that call.
  ASSERT_TRUE(waitUntil([&] { return lastCallOf(Op::getMeta) >= 0; }));
  const int held = lastCallOf(Op::getMeta);
  delete page;
  // A full form is made available even though the page is gone. If the load went on to ask for it,
  // an answer would be ready and an enriched line could appear, which the checks below rule out.
  replyText(Op::getMeta, kFullFilm);
  ASSERT_TRUE(fake.post(fake.callPort(held), okString(kFilm)));
  // The load outlives its page and still logs its end, with mounted=false showing that it noticed
  // the page was gone.
  ASSERT_TRUE(waitUntil([&] { return traced("(fast=true, mounted=false)"); }));
  EXPECT_TRUE(traced("loaded tt1: 0 videos in"));
  EXPECT_FALSE(traced("enriched tt1"));
  EXPECT_FALSE(alive);
}

TEST_F(DetailsOnFakeCore, AFailedReloadShowsTheErrorUntilRetry) {
  scriptLoad(kFilm);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta() && page->meta()->description.has_value(); }));

  // Playback returned; the reload's progress rows fail.
  replyText(Op::getMeta, kFilm);
  // The progress rows are the one part of this reload that fails. Both metadata replies are good,
  // so the error view can't come from them.
  replyError(Op::metaProgress, R"(tavro-err:{"code":"offline"})");
  fake.script(Op::libraryContains, {FakeCoreControl::reply({0, 0})});
  replyText(Op::getMeta, kFullFilm);
  page->onPlaybackReturn();
  ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }));
  EXPECT_FALSE(page->showsContent());
  EXPECT_TRUE(traced("playback returned (mounted=true)"));
  EXPECT_TRUE(traced("load failed:"));
  EXPECT_EQ(page->findChild<ui::StyledLabel *>("error-text")->text(), *page->errorText());
  // The user gets a worded message. The core's raw error prefix must not show up in it.
  EXPECT_FALSE(page->errorText()->contains("tavro-err"));
  // The title stays known behind the error view.
  EXPECT_TRUE(page->meta().has_value());

  // A later successful load keeps the error view.
  scriptLoad(kFilm);
  page->onPlaybackReturn();
  // An enriched line is already in the trace from the first load, so the count decides. Three
  // loads at two getMeta calls each, the failed one included, make six.
  ASSERT_TRUE(waitUntil([&] { return traced("enriched tt1") && callsOf(Op::getMeta) == 6; }));
  // One more round of events gives a late change of view the chance to happen before the page is
  // checked for still showing the error.
  QApplication::processEvents();
  EXPECT_TRUE(page->errorText().has_value());
  EXPECT_FALSE(page->showsContent());

  scriptLoad(kFilm);
  page->findChild<ui::TvControl *>("retry")->activate();
  // The error is cleared by the activation itself, before any reply of the new load has been
  // waited for.
  EXPECT_FALSE(page->errorText().has_value());
  // The retry is the fourth load, and 4 × 2 = 8 calls. The content view is back by the time the
  // full form has been asked for.
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::getMeta) == 8; }));
  EXPECT_TRUE(page->showsContent());
}

TEST_F(DetailsOnFakeCore, AnAnswerThatIsNoObjectShowsTheFriendlyError) {
  // The text is valid JSON but an array, so parsing works and the check for an object has to catch
  // it. The scripted full form is a good one, yet metadata is still empty when the error appears.
  scriptLoad("[1,2]");
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }));
  EXPECT_FALSE(page->meta().has_value());
  EXPECT_FALSE(page->errorText()->isEmpty());
  EXPECT_FALSE(page->showsContent());
}

TEST_F(DetailsOnFakeCore, MarkingAFilmWithoutProgressRecordsASecondThenMarksIt) {
  scriptLoad(kFilm);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta() && page->meta()->description.has_value(); }));
  ActionButton *watched = button(page, "watched");
  EXPECT_EQ(watched->text(), QStringLiteral("Mark watched"));
  // Calls are numbered from 0, so the count before the action is the index of the first call the
  // action makes. The scan below starts there and skips the calls of the opening load.
  const int before = fake.callCount();
  // The reload after the mark returns a watched row of 1 second out of 1. That row is what turns
  // the label to Mark unwatched; without it the page would be told again that nothing was watched.
  scriptLoad(kFilm, "[" + progressJson("tt1", 1, 1, true) + "]");
  watched->activate();
  ASSERT_TRUE(waitUntil([&] { return button(page, "watched")->text() == QStringLiteral("Mark unwatched"); }));
  int progressAt = -1;
  int watchedAt = -1;
  for (int i = before; i < fake.callCount(); ++i) {
    // The first call of each kind is kept, so comparing the two indexes shows which was sent
    // first: the progress row has to exist before the mark is put on it.
    if (fake.callFunc(i) == int32_t(Op::progressUpdate) && progressAt < 0) progressAt = i;
    if (fake.callFunc(i) == int32_t(Op::setWatched) && watchedAt < 0) watchedAt = i;
  }
  ASSERT_GE(progressAt, 0);
  ASSERT_GT(watchedAt, progressAt);
  EXPECT_EQ(firstStringArg(progressAt), "tt1");  // the meta id is the video id
  EXPECT_EQ(firstStringArg(watchedAt), "tt1");
  // The flag is the last byte of the arguments, after the id.
  const Bytes args = fake.callArgs(watchedAt);
  EXPECT_EQ(args.back(), 1);  // marked, not unmarked
  EXPECT_TRUE(button(page, "watched")->ink().has_value());  // green

  // With a watched row the button takes the mark away again.
  const int second = fake.callCount();
  scriptLoad(kFilm);
  button(page, "watched")->activate();
  ASSERT_TRUE(waitUntil([&] {
    for (int i = second; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) == int32_t(Op::setWatched)) return true;
    }
    return false;
  }));
  for (int i = second; i < fake.callCount(); ++i) {
    // A row exists this time, so none has to be recorded first. A progressUpdate here would
    // overwrite the film's position just to take a mark away.
    EXPECT_NE(fake.callFunc(i), int32_t(Op::progressUpdate));
    if (fake.callFunc(i) == int32_t(Op::setWatched)) {
      EXPECT_EQ(fake.callArgs(i).back(), 0);
    }
  }
}

TEST_F(DetailsOnFakeCore, PlayLabelsFollowTheProgressRows) {
  struct Case {
    const char *name;
    std::string rows;
    QString play;
    bool startOver;
    QString watched;
  };
  // The rows sit on both sides of each limit. Exactly 30 s still reads Play and 30.5 s reads
  // Resume, with 600 − 30.5 = 569.5 s shown as 9 min. At 560 s only 40 s remain, so the minutes
  // are dropped. A watched row reads Play although its position is well past 30 s.
  const Case cases[] = {
      {"20 s", "[" + progressJson("tt1", 20, 600, false) + "]", "Play", false, "Mark watched"},
      {"30.0 s", "[" + progressJson("tt1", 30, 600, false) + "]", "Play", false, "Mark watched"},
      {"30.5 s", "[" + progressJson("tt1", 30.5, 600, false) + "]", "Resume · 9 min left", true, "Mark watched"},
      {"under a minute left", "[" + progressJson("tt1", 560, 600, false) + "]", "Resume", true, "Mark watched"},
      {"watched", "[" + progressJson("tt1", 500, 600, true) + "]", "Play", false, "Mark unwatched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scriptLoad(kFilm, c.rows);
    DetailsScreen *page = open();
    // The description arrives with the full form, so the labels are checked after both stages of
    // the load and not in between.
    ASSERT_TRUE(waitUntil([&] { return page->meta() && page->meta()->description.has_value(); }));
    EXPECT_EQ(playText(page), c.play);
    // isVisibleTo asks whether the button would show if the page did, so the result doesn't depend
    // on the window really being on screen.
    EXPECT_EQ(button(page, "startover")->isVisibleTo(page), c.startOver);
    EXPECT_EQ(button(page, "watched")->text(), c.watched);
  }
  // The panel resumes any unwatched row, even one too short for the label.
  scriptLoad(kFilm, "[" + progressJson("tt1", 20, 600, false) + "]");
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  ASSERT_NE(page->sourcesPanel(), nullptr);
  EXPECT_EQ(page->sourcesPanel()->request().resumeAt, 20.0);
  EXPECT_EQ(page->sourcesPanel()->request().videoId, QStringLiteral("tt1"));

  // Without a stream to play at once, Play brings the list into view.
  button(page, "play")->activate();
  EXPECT_TRUE(traced("play movie: panel=true done="));
  EXPECT_TRUE(traced("fromStart=false"));
}

TEST_F(DetailsOnFakeCore, TextsFollowTheLanguage) {
  scriptLoad(kFilm, "[" + progressJson("tt1", 100, 700, false) + "]");
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  // The row leaves 700 − 100 = 600 s, which is 10 minutes. The German text below is built with the
  // same 10.
  EXPECT_EQ(playText(page), QStringLiteral("Resume · 10 min left"));
  const AppLocale german = AppLocale::parse(u"de");
  LocalizationScope::find(&window)->setLocale(german);
  // The event is delivered to the page by hand and handled before sendEvent returns, so the labels
  // can be checked without waiting. The event may live on the stack because sendEvent does not
  // take ownership.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(page, &change);
  // The expected texts are looked up in the same tables the page uses, so rewording a translation
  // doesn't break this test.
  const auto de = lookupAppLocalizations(german);
  EXPECT_EQ(playText(page), de->resumeMinLeft(10));
  EXPECT_EQ(button(page, "watched")->text(), de->markWatched());
  EXPECT_EQ(page->findChild<ui::StyledLabel *>("sources-heading")->text(), de->sources());
}

TEST_F(DetailsOnFakeCore, ASeriesWithoutReleasedVideosCannotPlayOrBeMarked) {
  constexpr std::string_view empty = R"({"id":"tt9","type":"series","name":"Later","videos":[]})";
  constexpr std::string_view upcoming =
      R"({"id":"tt9","type":"series","name":"Later","videos":[{"id":"tt9:1:1","season":1,"episode":1,"released":"2999-01-01T00:00:00.000Z"}]})";
  // Both ways of having nothing to play are covered: no videos at all, and one video whose release
  // lies in 2999.
  for (std::string_view meta : {empty, upcoming}) {
    // The fast and full forms are the same text here, so there is no difference in content to wait
    // for. The enriched trace line marks the end of the load instead.
    scriptLoad(meta, "[]", false, meta);
    DetailsScreen *page = open("series", "tt9");
    ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
    EXPECT_EQ(playText(page), QStringLiteral("Play"));
    EXPECT_FALSE(button(page, "series-watched")->isEnabled());
    EXPECT_EQ(button(page, "series-watched")->text(), QStringLiteral("Mark series watched"));
    EXPECT_FALSE(button(page, "watched")->isVisibleTo(page));
    const int pushes = int(pushed.size());
    button(page, "play")->activate();
    QApplication::processEvents();
    // Play stays harmless when no episode is available: it opens no page, and the number of
    // recorded navigations is unchanged.
    EXPECT_EQ(pushed.size(), pushes);
    // Without any video the sources section stands in for the seasons.
    EXPECT_EQ(page->sourcesSection()->isVisibleTo(page), meta == empty);
    // Both rounds use the same id, so without this the second round's wait would be met by the
    // first round's enriched line.
    Trace::resetForTesting();
  }
}

TEST_F(DetailsOnFakeCore, ASeriesPlaysItsNextEpisodeOnItsOwnPage) {
  constexpr std::string_view series =
      R"({"id":"tt9","type":"series","name":"Show","videos":[)"
      R"({"id":"tt9:1:1","season":1,"episode":1,"released":"2020-01-01T00:00:00.000Z"},)"
      R"({"id":"tt9:2:5","season":2,"episode":5,"released":"2020-02-01T00:00:00.000Z"},)"
      R"({"id":"tt9:2:6","season":2,"episode":6,"released":"2020-02-08T00:00:00.000Z"}]})";
  // The row puts S2 E5 at 45 s of 1500 s, past the 30 s limit and unwatched. That makes it the
  // episode to resume, and the page opens on its season rather than on season 1.
  scriptLoad(series, "[" + progressJson("tt9:2:5", 45, 1500, false, 2, 5) + "]", false, series);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  EXPECT_EQ(playText(page), QStringLiteral("Resume S2 · E5"));
  EXPECT_EQ(page->season(), 2);
  EXPECT_FALSE(page->sourcesSection()->isVisibleTo(page));
  button(page, "play")->activate();
  ASSERT_FALSE(pushed.isEmpty());
  // The expected path goes through Location::parse so that it has the same normal form as the
  // recorded location. The autoplay part is what tells this navigation from opening an episode by
  // its tile.
  EXPECT_EQ(pushed.back(), ui::Location::parse(ui::episodePath("series", "tt9", "tt9:2:5") + "?autoplay=1").text);
  EXPECT_TRUE(traced("open episode tt9:2:5 autoPlay=true"));

  // Back from the episode page the series loads again.
  scriptLoad(series, "[" + progressJson("tt9:2:5", 45, 1500, true, 2, 5) + "]", false, series);
  // Taken before the pop, since going back is what starts the reload. One load adds two calls.
  const int before = callsOf(Op::getMeta);
  router.pop();
  // Popping returns to the same page object, so it has to refresh itself; it is not rebuilt.
  EXPECT_EQ(router.currentPage(), page);
  ASSERT_TRUE(waitUntil([&] { return traced("playback returned (mounted=true)") && callsOf(Op::getMeta) == before + 2; }));
  // With S2 E5 watched, Play moves to the first unwatched episode of the series, S1 E1, and not to
  // S2 E6 right after it. The label is waited for because the second call may go out before its
  // answer has been shown.
  ASSERT_TRUE(waitUntil([&] { return playText(page) == QStringLiteral("Play S1 · E1"); }));
}

TEST_F(DetailsOnFakeCore, HeaderFactsPeopleAndLinks) {
  QString cast;
  // Each entry ends with a comma, so the run fits between the two fixed names and the array stays
  // valid. Together they make 502 names, far more than the header may turn into chips.
  for (int i = 0; i < 500; ++i) cast += QStringLiteral("\"Actor %1\",").arg(i);
  const std::string meta =
      R"({"id":"tt1","type":"movie","imdbRating":"N/A","genres":["Drama","Comedy","Action"],"cast":["Ann",)" +
      cast.toStdString() +
      R"("Bo"],"description":")" + words(100 * 1024) + R"(","links":[)"
      R"({"name":"Ann","category":"Directors","url":"x"},)"
      R"({"name":"Drama","category":"Genres","url":"stremio:///discover/http%3A%2F%2F127.0.0.1%3A1%2Fmanifest.json/movie/top?genre=Drama"},)"
      R"({"name":"Comedy","category":"Genres","url":"https://example.org/comedy"},)"
      R"({"name":"tt1","category":"imdb","url":"httpx://imdb.example/title/tt1"}],"videos":[]})";
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt1"); }));

  // No name: the id is the title. No artwork: no poster block.
  EXPECT_EQ(page->findChild<QWidget *>("title")->accessibleName(), QStringLiteral("tt1"));
  EXPECT_EQ(page->findChild<QWidget *>("poster"), nullptr);
  auto *rating = page->findChild<details::RatingLabel *>("rating");
  ASSERT_NE(rating, nullptr);
  EXPECT_EQ(rating->text(), QStringLiteral("N/A"));
  EXPECT_FALSE(rating->isLinked());  // "httpx:" is no web address
  rating->activate();
  EXPECT_TRUE(opened.isEmpty());

  auto *description = page->findChild<ui::ExpandableText *>("description");
  EXPECT_FALSE(description->isExpanded());
  EXPECT_EQ(description->maxLines(), 3);
  // The description is about 100 KB, so at a width of 600 it can't fit the three lines allowed and
  // has to be cut. Counting the lines as well makes sure it fills them all.
  EXPECT_TRUE(description->styledText().isElided(600));
  EXPECT_EQ(description->styledText().lineCount(600), 3);

  QStringList chips;
  for (auto *chip : page->findChildren<ui::TvChip *>("person")) chips.append(chip->accessibleName());
  // Eight chips are made from the 502 names: the first one and Actor 0 to 6. Ann is also named by
  // a Directors link but appears just once.
  EXPECT_EQ(chips, (QStringList{"Ann", "Actor 0", "Actor 1", "Actor 2", "Actor 3", "Actor 4", "Actor 5", "Actor 6"}));

  // Drama is a discover link; Comedy's link is not, Action has none.
  const auto links = page->findChildren<details::GenreLink *>("genre-link");
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links.front()->text(), QStringLiteral("Drama"));
  // The two genres without a usable discover link are still shown, as plain labels.
  EXPECT_EQ(page->findChildren<ui::StyledLabel *>("genre").size(), 2);
  links.front()->activate();
  ASSERT_EQ(pushed.back(), QStringLiteral("/catalog"));
  // any_cast on a pointer gives null when the argument holds another type, so the check below
  // fails cleanly instead of throwing.
  const auto *args = std::any_cast<ui::CatalogArgs>(&arguments.back());
  ASSERT_NE(args, nullptr);
  // The add-on address is percent-encoded inside the discover link and has to come out decoded.
  // The two segments after it give the media type and the catalog id, and the genre from the query
  // is used as title and as filter.
  EXPECT_EQ(args->transportUrl, QStringLiteral("http://127.0.0.1:1/manifest.json"));
  EXPECT_EQ(args->mediaType, QStringLiteral("movie"));
  EXPECT_EQ(args->catalogId, QStringLiteral("top"));
  EXPECT_EQ(args->title, QStringLiteral("Drama"));
  EXPECT_EQ(args->genres, QStringList{"Drama"});
}

TEST_F(DetailsOnFakeCore, APersonChipSearchesForTheName) {
  const std::string meta = R"({"id":"tt1","type":"movie","name":"F","cast":["Kim Lee"],"videos":[]})";
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  page->findChild<ui::TvChip *>("person")->activate();
  EXPECT_EQ(router.currentPath(), QStringLiteral("/search"));
  // The name is handed over through the search service, so the recorded route alone would not show
  // whether the right person was searched for.
  EXPECT_EQ(Services::search().query(), QStringLiteral("Kim Lee"));
}

TEST_F(DetailsOnFakeCore, AnUnresolvableTrailerOpensInTheBrowser) {
  const std::string meta =
      R"({"id":"tt1","type":"movie","name":"F","trailers":[{"source":"abc123"},{"source":"https://t.example/2"}],"videos":[]})";
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  ActionButton *trailer = button(page, "trailer");
  ASSERT_TRUE(trailer->isVisibleTo(page));
  // The call is held so that the busy state can be seen; with a scripted reply it could be over
  // before the checks run.
  fake.hold(Op::trailerStream);
  trailer->activate();
  // Both are true as soon as the button is activated, before the core has been waited for. A
  // disabled button keeps a second press from starting another lookup.
  EXPECT_TRUE(page->trailerBusy());
  EXPECT_FALSE(trailer->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return lastCallOf(Op::trailerStream) >= 0; }));
  const int call = lastCallOf(Op::trailerStream);
  // The source is a bare video id, and the page turns it into a full watch address before asking
  // the core. The same address is what the browser gets when the lookup fails.
  EXPECT_EQ(firstStringArg(call), "https://www.youtube.com/watch?v=abc123");  // the first of two
  ASSERT_TRUE(fake.post(fake.callPort(call), testing::errorString(R"(tavro-err:{"code":"notFound"})")));
  ASSERT_TRUE(waitUntil([&] { return !page->trailerBusy(); }));
  EXPECT_TRUE(trailer->isEnabled());
  EXPECT_EQ(opened, QStringList{"https://www.youtube.com/watch?v=abc123"});
  EXPECT_TRUE(traced("trailer resolve https://www.youtube.com/"));
  EXPECT_TRUE(traced("trailer fallback to external:"));
  // Nothing could be resolved, so the player must not have been opened as well as the browser.
  EXPECT_FALSE(pushed.contains("/player"));
}

TEST_F(DetailsOnFakeCore, ATrailerAddressThatIsNoWebAddressStaysInTheLog) {
  const std::string meta =
      R"({"id":"tt1","type":"movie","name":"F","trailers":[{"source":"httpx://evil.example/t"}],"videos":[]})";
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  // The lookup fails just as in the browser test, so the scheme of the source is the difference
  // that decides whether the link is opened.
  replyError(Op::trailerStream, R"(tavro-err:{"code":"notFound"})");
  button(page, "trailer")->activate();
  ASSERT_TRUE(waitUntil([&] { return traced("trailer fallback to external:"); }));
  // The opener would run after the trace line, so a round of events gives it the chance before the
  // test checks that it did not.
  QApplication::processEvents();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(traced("refused link"));  // the opener (and its code dialog) never ran
  EXPECT_TRUE(button(page, "trailer")->isEnabled());
}

TEST_F(DetailsOnFakeCore, LeavingWhileTheTrailerResolvesPushesAndOpensNothing) {
  const std::string meta =
      R"({"id":"tt1","type":"movie","name":"F","trailers":[{"source":"https://t.example/1"}],"videos":[]})";
  replyText(Op::getMeta, meta);
  replyText(Op::metaProgress, "[]");
  fake.script(Op::libraryContains, {FakeCoreControl::reply({0, 0})});
  replyText(Op::getMeta, meta);
  // Built without the router so that it can be deleted while the lookup is pending. The recorded
  // navigations therefore start empty and must stay so.
  auto *page = new DetailsScreen("movie", "tt1", std::nullopt, &window);
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value(); }));
  fake.hold(Op::trailerStream);
  fake.hold(Op::trailerStream);
  button(page, "trailer")->activate();
  ASSERT_TRUE(waitUntil([&] { return lastCallOf(Op::trailerStream) >= 0; }));
  const int call = lastCallOf(Op::trailerStream);
  delete page;
  // The error arrives after the page is gone. The fallback still gets logged, which proves that
  // the code after the reply ran and that the browser was skipped on purpose rather than not
  // reached.
  ASSERT_TRUE(fake.post(fake.callPort(call), testing::errorString(R"(tavro-err:{"code":"notFound"})")));
  ASSERT_TRUE(waitUntil([&] { return traced("trailer fallback to external:"); }));
  QApplication::processEvents();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(pushed.isEmpty());
}

TEST_F(DetailsOnFakeCore, DismissAndLibraryGoThroughTheLibrary) {
  // The film is in the Continue Watching list as well as in the progress rows. The dismiss button
  // depends on the list, and the reload further down keeps the row but returns an empty list.
  scriptLoad(kFilm, "[" + progressJson("tt1", 100, 600, false) + "]", false, kFullFilm,
             "[" + progressJson("tt1", 100, 600, false) + "]");
  DetailsScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && button(page, "dismiss")->isVisibleTo(page); }));
  EXPECT_EQ(button(page, "dismiss")->text(), QStringLiteral("Remove from Continue Watching"));

  // The library service refreshes its two lists after the action and the page then loads again.
  // These replies come first in the queue, ahead of the ones scriptLoad adds for the reload.
  replyText(Op::continueWatching, "[]");
  replyText(Op::libraryList, "[]");
  scriptLoad(kFilm, "[" + progressJson("tt1", 100, 600, false) + "]");
  button(page, "dismiss")->activate();
  ASSERT_TRUE(waitUntil([&] { return !button(page, "dismiss")->isVisibleTo(page); }));
  const int dismissed = lastCallOf(Op::setDismissed);
  ASSERT_GE(dismissed, 0);
  EXPECT_EQ(firstStringArg(dismissed), "tt1");

  // The core is asked at the moment of the action.
  fake.script(Op::libraryContains, {FakeCoreControl::reply({0, 0})});
  replyText(Op::libraryList, "[]");
  replyText(Op::continueWatching, "[]");
  button(page, "library")->activate();
  ASSERT_TRUE(waitUntil([&] { return page->inLibrary(); }));
  EXPECT_GE(lastCallOf(Op::libraryAdd), 0);
  EXPECT_EQ(button(page, "library")->text(), QStringLiteral("In library"));
}

TEST_F(DetailsOnFakeCore, FocusBusyRingRatingLinkAndBack) {
  const std::string meta =
      R"({"id":"tt1","type":"movie","name":"F","imdbRating":"7.5","links":[{"name":"tt1","category":"imdb","url":"https://www.imdb.com/title/tt1/"}],"videos":[]})";
  // Qt reports a focus widget only while one of the application's windows is active, so the focus
  // check below needs this.
  QApplication::setActiveWindow(&window);
  // Home is opened first and the details page pushed on top, which gives the back button a page to
  // return to.
  router.go("/");
  scriptLoad(meta, "[]", false, meta);
  router.push(ui::detailsPath("movie", "tt1"));
  auto *page = qobject_cast<DetailsScreen *>(router.currentPage());
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt1"); }));
  // Focus lands on Play once the content is there.
  EXPECT_EQ(QApplication::focusWidget(), button(page, "play"));

  // While the panel asks its add-ons, a ring stands in for the icon; Play stays usable.
  page->setPanelBusy(true);
  EXPECT_TRUE(button(page, "play")->isBusy());
  EXPECT_EQ(button(page, "play")->accessibleName(), QStringLiteral("Asking your addons…"));
  EXPECT_TRUE(button(page, "play")->isEnabled());
  page->setPanelBusy(false);
  EXPECT_EQ(button(page, "play")->accessibleName(), QStringLiteral("Play"));

  auto *rating = page->findChild<details::RatingLabel *>("rating");
  ASSERT_TRUE(rating->isLinked());
  rating->activate();
  EXPECT_EQ(opened, QStringList{"https://www.imdb.com/title/tt1/"});

  // Back pops to the page below; without one it goes home.
  const auto homes = [&] { return pushed.count("/"); };
  EXPECT_EQ(homes(), 1);
  page->findChild<ui::TvControl *>("back")->activate();
  EXPECT_EQ(router.currentPath(), QStringLiteral("/"));
  EXPECT_EQ(homes(), 1);
  scriptLoad(meta, "[]", false, meta);
  // open() uses go and not push, so no page lies below this one and Back has to build a new home
  // page. The count then rises from 1 to 2.
  page = open();
  // The enriched line of the first load is still in the trace, so the second load is recognised by
  // its calls: 2 + 2 = 4.
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && callsOf(Op::getMeta) == 4; }));
  page->findChild<ui::TvControl *>("back")->activate();
  EXPECT_EQ(router.currentPath(), QStringLiteral("/"));
  EXPECT_EQ(homes(), 2);
}

TEST_F(DetailsOnFakeCore, SkeletonsWhileLoadingAndACompactHeader) {
  testing::HttpFixtureServer artwork;
  QImage image(40, 60, QImage::Format_RGB32);
  // One flat colour gives the backdrop a clear tint to derive, which the ambient check at the end
  // of each round waits for.
  image.fill(QColor(200, 80, 40));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  artwork.route("GET", "/art.png", testing::HttpReply::of(200, png.toStdString()));
  const std::string meta = R"({"id":"tt1","type":"movie","name":"The Long Night Harbour","poster":")" +
                           artwork.url("/art.png") + R"(","background":")" + artwork.url("/art.png") +
                           R"(","releaseInfo":"2019","imdbRating":"7.8","genres":["Drama"],"cast":["Mara Lind"],)"
                           R"("description":"A harbour pilot finds a ship that should not exist.","videos":[]})";
  // One width on each side of the 720 limit, so the wide and the compact header are both laid out
  // by the same code path.
  for (const int width : {1400, 600}) {
    SCOPED_TRACE(width);
    window.resize(width, 900);
    QApplication::processEvents();
    // Holding the fast form keeps the page in its loading state until the test posts the answer.
    // The reply scripted at the end of this block is therefore the one for the full form.
    fake.hold(Op::getMeta);
    replyText(Op::metaProgress, "[]");
    fake.script(Op::libraryContains, {FakeCoreControl::reply({0, 0})});
    replyText(Op::getMeta, meta);
    // The call record carries over from the first width, so the wait below looks for a getMeta
    // with an index from this round on.
    const int before = fake.callCount();
    DetailsScreen *page = open();
    ASSERT_TRUE(waitUntil([&] { return lastCallOf(Op::getMeta) >= before; }));
    QApplication::processEvents();
    EXPECT_FALSE(page->showsContent());
    int shown = 0;
    // Boxes hidden by the compact layout are still children of the page, so the visible ones have
    // to be counted rather than the size of the list.
    for (auto *box : page->findChildren<ui::SkeletonBox *>()) shown += box->isVisibleTo(page) ? 1 : 0;
    EXPECT_EQ(shown, width < 720 ? 6 : 7);  // no poster block when compact
    // A larger minimum would force the window wider than asked for, or cut the page off at the
    // side.
    EXPECT_LE(page->minimumSizeHint().width(), width);
    ASSERT_TRUE(fake.post(fake.callPort(lastCallOf(Op::getMeta)), okString(meta)));
    ASSERT_TRUE(waitUntil([&] { return page->showsContent(); }));
    auto *header = page->findChild<details::DetailsHeader *>();
    const bool compact = width < 720;
    EXPECT_EQ(header->backdropHeight(), compact ? 400 : 480);
    EXPECT_EQ(header->topInset(), compact ? 120 : 150);
    auto *poster = page->findChild<ui::QueuedArtwork *>("poster");
    ASSERT_NE(poster, nullptr);
    EXPECT_EQ(poster->isVisibleTo(page), !compact);
    // The backdrop's colour tints the shade once known.
    EXPECT_TRUE(waitUntil([&] { return page->ambient().has_value(); }));
    // No artwork work outlives the test.
    auto *backdrop = page->findChild<ui::QueuedArtwork *>("backdrop");
    // A hidden poster is not waited for, since in the compact layout the backdrop is the only
    // artwork shown. Both images have to settle before the next round or the end of the test, when
    // the server goes away.
    EXPECT_TRUE(waitUntil([&] {
      return backdrop->phase() == ui::QueuedArtwork::Phase::Loaded &&
             (compact || poster->phase() == ui::QueuedArtwork::Phase::Loaded);
    }));
  }
  // Waits until the cache has finished its pending work, so that it doesn't run on into the next
  // test.
  testing::waitFor(ui::artworkCacheManager().flush());
}

TEST_F(DetailsOnFakeCore, IdsWithPathCharactersReachTheCoreUnchanged) {
  // Each id holds a character with a meaning in a path. Without encoding, a/b would split into two
  // segments, the part after ? would be read as a query, # would start a fragment and % an escape.
  for (const QString &id : {QStringLiteral("a/b"), QStringLiteral("50%"), QStringLiteral("x?autoplay=1"),
                            QStringLiteral("#1"), QStringLiteral("kitsu:1/2%3?4#5")}) {
    SCOPED_TRACE(id.toStdString());
    const std::string meta = R"({"id":")" + id.toStdString() + R"(","type":"odd/type","videos":[]})";
    scriptLoad(meta, "[]", false, meta);
    const int before = fake.callCount();
    DetailsScreen *page = open(QStringLiteral("odd/type"), id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->id(), id);
    EXPECT_EQ(page->type(), QStringLiteral("odd/type"));
    ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && callsOf(Op::getMeta) >= 2; }));
    int call = -1;
    // The loop stops at the first getMeta made in this round, which is the request for the fast
    // form.
    for (int i = before; i < fake.callCount() && call < 0; ++i) call = fake.callFunc(i) == int32_t(Op::getMeta) ? i : -1;
    ASSERT_GE(call, 0);
    // Type and id, each a length and its bytes.
    const Bytes args = fake.callArgs(call);
    int32_t typeLength = 0;
    int32_t idLength = 0;
    // Lengths are copied out with memcpy because they may sit at any offset. The type odd/type
    // takes 8 bytes, from 4 to 11, so the id's length is at 12 and its bytes start at 16.
    std::memcpy(&typeLength, args.data(), 4);
    std::memcpy(&idLength, args.data() + 4 + typeLength, 4);
    EXPECT_EQ(std::string(args.begin() + 4, args.begin() + 4 + typeLength), "odd/type");
    EXPECT_EQ(std::string(args.begin() + 8 + typeLength, args.begin() + 8 + typeLength + idLength), id.toStdString());
    EXPECT_EQ(page->findChild<QWidget *>("title")->accessibleName(), id);  // no name: the id
    fake.reset();
  }
}

// A series' metadata: `counts[i]` episodes in season i + 1, released in 2020
// unless listed in `unreleased`; thumbnails only where `withThumbs`.
std::string seriesJson(const std::vector<int> &counts, bool withThumbs = false, const std::string &id = "tt9") {
  std::string videos;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    // Episode numbers start again at 1 in each season, and ids join the title's id, season and
    // episode. Counts of 250 and 3 give tt9:1:1 to tt9:1:250 and then tt9:2:1 to tt9:2:3. A count
    // of 0 adds no videos, so that season is absent.
    for (int e = 1; e <= counts[s]; ++e) {
      if (!videos.empty()) videos += ",";
      const std::string vid = id + ":" + std::to_string(s + 1) + ":" + std::to_string(e);
      videos += R"({"id":")" + vid + R"(","season":)" + std::to_string(s + 1) + R"(,"episode":)" + std::to_string(e) +
                R"(,"name":"Episode )" + std::to_string(e) + R"(","released":"2020-01-01T00:00:00.000Z")";
      if (withThumbs) videos += R"(,"thumbnail":"http://127.0.0.1:9/)" + vid + R"(.jpg")";
      videos += "}";
    }
  }
  return R"({"id":")" + id + R"(","type":"series","name":"Show","videos":[)" + videos + "]}";
}

// Built from a film's row of 1500 s. The 14 characters replaced are exactly the metaId pair as
// progressJson writes it, so the two functions must change together: if the text isn't found,
// replace throws.
std::string seriesRow(const std::string &video, double position, bool watched, int season, int episode,
                      qint64 updatedAt = 1) {
  std::string s = progressJson(video, position, 1500, watched, season, episode, updatedAt);
  // The rows of a series carry its id and type.
  s.replace(s.find("\"metaId\":\"tt1\""), 14, "\"metaId\":\"tt9\"");
  return s;
}

// Gives null when there is no modal layer, nothing is open or the top entry holds no options
// sheet, so it can be polled while a sheet opens. It looks at the topmost entry alone, which is
// how a second sheet is told from the first.
ui::OptionsSheet *openSheet(QWidget *window) {
  ui::ModalLayer *layer = ui::ModalLayer::find(window);
  if (!layer || !layer->top()) return nullptr;
  return layer->top()->findChild<ui::OptionsSheet *>();
}

QStringList chipTexts(ui::ChipRail *rail) {
  QStringList out;
  // A null rail gives an empty list. The cast is unchecked, so the rail must hold season chips;
  // the range rail uses the same chip type.
  for (int i = 0; rail && i < rail->chipCount(); ++i) out.append(static_cast<details::SeasonChip *>(rail->chipAt(i))->text());
  return out;
}

int selectedChip(ui::ChipRail *rail) {
  // Gives the index of the first selected chip, or -1 when none is selected or the rail is null.
  for (int i = 0; rail && i < rail->chipCount(); ++i) {
    if (static_cast<details::SeasonChip *>(rail->chipAt(i))->isSelected()) return i;
  }
  return -1;
}

TEST_F(DetailsOnFakeCore, ALongSeasonShowsTheRangeOfItsNextEpisode) {
  // Ranges hold 100 episodes. Episode 180 is at index 179, which falls in the range starting at
  // 100, so the second chip, 101–200, is selected. The last range has just the 50 episodes from
  // 201 to 250.
  const std::string meta = seriesJson({250, 3});
  scriptLoad(meta, "[" + seriesRow("tt9:1:180", 120, false, 1, 180) + "]", false, meta);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  QApplication::processEvents();
  details::SeriesSection *section = page->seriesSection();
  EXPECT_TRUE(section->isVisibleTo(page));
  EXPECT_EQ(page->season(), 1);
  EXPECT_EQ(page->rangeStart(), 100);
  EXPECT_EQ(chipTexts(section->seasonRail()), (QStringList{"Season 1", "Season 2"}));
  EXPECT_EQ(selectedChip(section->seasonRail()), 0);
  ASSERT_NE(section->rangeRail(), nullptr);
  EXPECT_EQ(chipTexts(section->rangeRail()),
            (QStringList{QStringLiteral("1–100"), QStringLiteral("101–200"), QStringLiteral("201–250")}));
  EXPECT_EQ(selectedChip(section->rangeRail()), 1);
  details::EpisodeList *list = section->list();
  EXPECT_EQ(list->rowCount(), 100);
  // The list takes the height of all 100 rows although few of them are widgets, so the scroll
  // range is right from the start.
  EXPECT_EQ(list->height(), 100 * details::kEpisodeRowExtent);
  // Only the rows near the viewport are widgets.
  const QList<details::EpisodeTile *> built = list->builtTiles();
  EXPECT_LT(built.size(), 30);
  EXPECT_FALSE(built.isEmpty());
  // The range's first tile exists exactly when the built rows begin with it. This holds whether or
  // not the page has already scrolled towards episode 180.
  EXPECT_EQ(page->findChild<details::EpisodeTile *>("episode:tt9:1:101") != nullptr, built.front()->data().video.id == "tt9:1:101");

  // A shorter last range keeps the rails where the user is: the page never
  // runs off to the list's far end.
  page->scrollView()->jumpTo(300);
  section->rangeRail()->chipAt(2)->setFocus();
  static_cast<ui::TvControl *>(section->rangeRail()->chipAt(2))->activate();
  {
    QElapsedTimer settle;  // the rail's reveal runs 220 ms
    settle.start();
    while (settle.elapsed() < 600) QApplication::processEvents();
  }
  // The rail's position is taken relative to the viewport. A value below 0 or past its height
  // would mean that the shorter list had pulled the rail out of sight.
  const int railY = section->rangeRail()->mapTo(page->scrollView()->viewport(), QPoint(0, 0)).y();
  EXPECT_GE(railY, 0);
  EXPECT_LT(railY, page->scrollView()->viewport()->height());
  EXPECT_EQ(section->list()->rowCount(), 50);
  EXPECT_EQ(page->rangeStart(), 200);

  // The first range chip shows episodes 1-100; the season stays.
  static_cast<ui::TvControl *>(section->rangeRail()->chipAt(0))->activate();
  EXPECT_EQ(page->rangeStart(), 0);
  EXPECT_EQ(page->season(), 1);
  EXPECT_EQ(selectedChip(section->rangeRail()), 0);
  EXPECT_EQ(section->list()->rowCount(), 100);

  // Season 2 has three episodes: no range chips.
  static_cast<ui::TvControl *>(section->seasonRail()->chipAt(1))->activate();
  EXPECT_EQ(page->season(), 2);
  EXPECT_EQ(page->rangeStart(), 0);
  // The rail is gone altogether when one range is enough; it isn't kept with a single chip.
  EXPECT_EQ(section->rangeRail(), nullptr);
  EXPECT_EQ(section->list()->rowCount(), 3);
  EXPECT_EQ(selectedChip(section->seasonRail()), 1);
}

TEST_F(DetailsOnFakeCore, TenThousandEpisodesMakeAHundredRangeChipsAndAHundredRowsAtMost) {
  const std::string meta = seriesJson({10'000});
  scriptLoad(meta, "[" + seriesRow("tt9:1:9999", 60, false, 1, 9'999) + "]", false, meta);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  details::SeriesSection *section = page->seriesSection();
  ASSERT_NE(section->rangeRail(), nullptr);
  // 10000 episodes in ranges of 100 make 100 chips. Episode 9999 is at index 9998, so its range
  // starts at 9900.
  EXPECT_EQ(section->rangeRail()->chipCount(), 100);
  EXPECT_EQ(page->rangeStart(), 9'900);
  EXPECT_EQ(section->list()->rowCount(), 100);
  EXPECT_LT(section->list()->builtTiles().size(), 30);
}

TEST_F(DetailsOnFakeCore, AHundredEpisodesNeedNoRangeChipsAndScrollingBuildsRowsOnTheWay) {
  const std::string meta = seriesJson({100});
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  QApplication::processEvents();
  details::SeriesSection *section = page->seriesSection();
  // Exactly 100 episodes still fit one range. A 101st would be the first to need a second chip.
  EXPECT_EQ(section->rangeRail(), nullptr);
  EXPECT_EQ(section->list()->rowCount(), 100);
  // The last row is far below the viewport and has no widget yet, which makes the check after the
  // jump meaningful.
  EXPECT_EQ(section->list()->tileFor("tt9:1:100"), nullptr);
  page->scrollView()->jumpTo(page->scrollView()->maxExtent());
  QApplication::processEvents();
  ASSERT_NE(section->list()->tileFor("tt9:1:100"), nullptr);
  EXPECT_EQ(section->list()->tileFor("tt9:1:5"), nullptr);
  // The focused tile (the next episode's) stays whatever its place.
  EXPECT_NE(section->list()->tileFor("tt9:1:1"), nullptr);
  EXPECT_LT(section->list()->builtTiles().size(), 30);
}

TEST_F(DetailsOnFakeCore, SeasonActionsMarkASeasonOrJump) {
  // One season: no jump.
  std::string meta = seriesJson({3});
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  page->seriesSection()->actionsButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return openSheet(&window) != nullptr; }));
  ui::OptionsSheet *sheet = openSheet(&window);
  // With a single season the sheet has just the two marking actions. The jump is added as a third
  // row once there is another season to go to.
  ASSERT_EQ(sheet->rows().size(), 2u);
  EXPECT_EQ(sheet->rows()[0]->spec().label, "Mark season watched");
  EXPECT_EQ(sheet->rows()[1]->spec().label, "Mark season unwatched");
  EXPECT_FALSE(sheet->rows()[0]->spec().selected);

  // Marking sends the season's released videos, then reloads once.
  const int before = fake.callCount();
  const int loadsBefore = callsOf(Op::getMeta);
  // The service refreshes its lists after the mark.
  replyText(Op::continueWatching, "[]");
  replyText(Op::libraryList, "[]");
  scriptLoad(meta, "[]", false, meta);
  sheet->rows()[0]->activate();
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::getMeta) == loadsBefore + 2 && traced("enriched tt9"); }));
  int payloadAt = -1;
  for (int i = before; i < fake.callCount(); ++i) {
    if (fake.callFunc(i) == int32_t(Op::setEpisodeWatched)) {
      // Three episodes must travel in one call. A call per episode would fail here at the second
      // one.
      EXPECT_EQ(payloadAt, -1) << "one payload";
      payloadAt = i;
    }
  }
  ASSERT_GE(payloadAt, 0);
  const json::Json payload = json::Json::parse(firstStringArg(payloadAt));
  EXPECT_EQ(payload["watched"], true);
  ASSERT_EQ(payload["targets"].size(), 3u);
  EXPECT_EQ(payload["targets"][0]["videoId"], "tt9:1:1");
  EXPECT_EQ(payload["targets"][2]["videoId"], "tt9:1:3");
  // Several rounds of events give an unwanted second reload time to show up before the calls are
  // counted again.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(callsOf(Op::getMeta), loadsBefore + 2);

  // Two seasons: the jump lists them with the current one selected.
  Trace::resetForTesting();
  meta = seriesJson({2, 2});
  scriptLoad(meta, "[]", false, meta);
  page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  page->seriesSection()->actionsButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return openSheet(&window) != nullptr && openSheet(&window)->rows().size() == 3u; }));
  EXPECT_EQ(openSheet(&window)->rows()[2]->spec().label, "Jump to season");
  openSheet(&window)->rows()[2]->activate();
  // The first sheet may still be on top for a moment, so the wait looks for what marks the second
  // one: two rows, the first named after a season.
  ASSERT_TRUE(waitUntil([&] {
    ui::OptionsSheet *jump = openSheet(&window);
    return jump && jump->rows().size() == 2u && jump->rows()[0]->spec().label == "Season 1";
  }));
  EXPECT_TRUE(openSheet(&window)->rows()[0]->spec().selected);
  openSheet(&window)->rows()[1]->activate();
  ASSERT_TRUE(waitUntil([&] { return page->season() == 2; }));
  EXPECT_EQ(page->seriesSection()->list()->rowCount(), 2);
}

TEST_F(DetailsOnFakeCore, EpisodeTilesOpenAndToggle) {
  std::string meta = R"({"id":"tt9","type":"series","name":"Show","videos":[)"
                     R"({"id":"tt9:1:1","season":1,"episode":1,"name":"Pilot","released":"2020-01-01T00:00:00.000Z"},)"
                     R"({"id":"tt9:1:2","season":1,"episode":2,"name":"Two","released":"2020-01-08T00:00:00.000Z"},)"
                     R"({"id":"tt9:1:3","season":1,"name":"Later","released":"2999-01-01T00:00:00.000Z"}]})";
  scriptLoad(meta, "[" + seriesRow("tt9:1:1", 300, false, 1, 1) + "]", false, meta);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  QApplication::processEvents();
  details::EpisodeList *list = page->seriesSection()->list();
  details::EpisodeTile *first = list->tileFor("tt9:1:1");
  // This video has a release in 2999 and no episode number. Its title therefore starts with a
  // dash, and its watched button is disabled.
  details::EpisodeTile *later = list->tileFor("tt9:1:3");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(first->showsProgress());
  EXPECT_EQ(first->titleText(), QStringLiteral("1.  Pilot"));
  EXPECT_EQ(later->titleText(), QStringLiteral("–.  Later"));
  EXPECT_TRUE(later->dateText().startsWith("Coming "));
  EXPECT_FALSE(later->watchedButton()->isEnabled());
  EXPECT_DOUBLE_EQ(later->contentOpacity(), details::kUnreleasedOpacity);

  // The next episode's tile is where focus lands.
  EXPECT_EQ(page->seriesSection()->nextTile(), first);

  // An unreleased tile opens nothing; a released one opens its page without autoplay.
  const int pushes = int(pushed.size());
  later->activate();
  EXPECT_EQ(pushed.size(), pushes);
  first->activate();
  ASSERT_EQ(pushed.size(), pushes + 1);
  // The path has no autoplay part here; choosing a tile shows the episode's page and leaves
  // starting it to the user.
  EXPECT_EQ(pushed.back(), ui::Location::parse(ui::episodePath("series", "tt9", "tt9:1:1")).text);
  EXPECT_TRUE(traced("open episode tt9:1:1 autoPlay=false"));
  // Back from the episode the page reloads.
  scriptLoad(meta, "[" + seriesRow("tt9:1:1", 300, false, 1, 1) + "]", false, meta);
  const int loads = callsOf(Op::getMeta);
  router.pop();
  ASSERT_TRUE(waitUntil([&] { return traced("playback returned") && callsOf(Op::getMeta) == loads + 2; }));

  // The toggle marks the episode and reloads.
  replyText(Op::continueWatching, "[]");
  replyText(Op::libraryList, "[]");
  // The reload brings a watched row for episode 2, and the tile takes its state from that row.
  // With the old rows it would still count as unwatched.
  scriptLoad(meta, "[" + seriesRow("tt9:1:2", 1, true, 1, 2) + "]", false, meta);
  const int before = fake.callCount();
  ASSERT_TRUE(waitUntil([&] { return list->tileFor("tt9:1:2") != nullptr; }));
  list->tileFor("tt9:1:2")->watchedButton()->activate();
  // The tile is looked up anew on each poll and tested for null, since the reload may rebuild the
  // list and a pointer kept from before could dangle.
  ASSERT_TRUE(waitUntil([&] { return list->tileFor("tt9:1:2") && list->tileFor("tt9:1:2")->isWatched(); }));
  int payloadAt = -1;
  for (int i = before; i < fake.callCount(); ++i) {
    if (fake.callFunc(i) == int32_t(Op::setEpisodeWatched)) payloadAt = i;
  }
  ASSERT_GE(payloadAt, 0);
  const json::Json payload = json::Json::parse(firstStringArg(payloadAt));
  EXPECT_EQ(payload["watched"], true);
  ASSERT_EQ(payload["targets"].size(), 1u);
  EXPECT_EQ(payload["targets"][0]["videoId"], "tt9:1:2");
  EXPECT_DOUBLE_EQ(list->tileFor("tt9:1:2")->contentOpacity(), details::kWatchedOpacity);
}

TEST_F(DetailsOnFakeCore, ATileWithoutThumbnailAsksForNoArtwork) {
  testing::HttpFixtureServer http;
  // The server knows the one thumbnail address and answers it with 404, which sends the artwork on
  // to the core's lookups.
  http.route("GET", "/missing.jpg", testing::HttpReply::of(404));
  // One thumbnail that fails: the lookups stand in for it; none without one.
  const std::string meta =
      R"({"id":"tt9","type":"series","name":"Show","videos":[)"
      R"({"id":"tt9:1:1","season":1,"episode":1,"released":"2020-01-01T00:00:00.000Z"},)"
      R"({"id":"tt9:1:2","season":1,"episode":2,"released":"2020-01-01T00:00:00.000Z","thumbnail":")" +
      http.url("/missing.jpg") + R"("}]})";
  scriptLoad(meta, "[]", false, meta);
  // Both lookups answer with a JSON null, meaning no replacement was found. The artwork then has
  // nothing left to try and ends up as failed.
  fake.script(Op::cachedEpisodeArtwork, {FakeCoreControl::reply(okString("null"))});
  fake.script(Op::episodeArtwork, {FakeCoreControl::reply(okString("null"))});
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  details::EpisodeList *list = page->seriesSection()->list();
  ASSERT_TRUE(waitUntil([&] { return list->tileFor("tt9:1:2") && list->tileFor("tt9:1:2")->artwork(); }));
  EXPECT_EQ(list->tileFor("tt9:1:1")->artwork(), nullptr);
  ui::QueuedArtwork *art = list->tileFor("tt9:1:2")->artwork();
  EXPECT_EQ(art->objectName(), "episode-art:tt9:tt9:1:2");
  EXPECT_EQ(art->decodeWidth(), details::kThumbDecodeWidth);
  // The failed phase alone could be reached too early for the check, so the wait also asks for the
  // call of the second lookup.
  ASSERT_TRUE(waitUntil([&] { return art->phase() == ui::QueuedArtwork::Phase::Failed && callsOf(Op::episodeArtwork) == 1; }));
  // Both lookups went out for the thumbnail's video only.
  for (int i = 0; i < fake.callCount(); ++i) {
    if (fake.callFunc(i) == int32_t(Op::cachedEpisodeArtwork) || fake.callFunc(i) == int32_t(Op::episodeArtwork)) {
      const Bytes args = fake.callArgs(i);
      // The arguments are searched as raw bytes, so the test needs no knowledge of their layout:
      // the right video id has to occur and the other must not.
      const std::string all(args.begin(), args.end());
      EXPECT_NE(all.find("tt9:1:2"), std::string::npos);
      EXPECT_EQ(all.find("tt9:1:1"), std::string::npos);
    }
  }
  EXPECT_EQ(callsOf(Op::cachedEpisodeArtwork), 1);
  // The fixture saw one request: the thumbnail's.
  EXPECT_EQ(http.requestCount(), 1u);
  testing::waitFor(ui::artworkCacheManager().flush());
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Arrows reach every control of the section from its neighbours.
TEST_F(DetailsOnFakeCore, ArrowsReachTheSeasonActions) {
  // Arrows move focus inside a group, as in the shell's content area.
  auto *group = new ui::FocusGroup(&window);
  auto *groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  // Adding the view to the group's layout moves it out of the window's own layout, because a
  // widget has one parent at a time.
  groupLayout->addWidget(router.view());
  window.layout()->addWidget(group);
  const std::string meta = seriesJson({3, 3});
  scriptLoad(meta, "[]", false, meta);
  DetailsScreen *page = open("series", "tt9");
  ASSERT_TRUE(waitUntil([&] { return page->meta().has_value() && traced("enriched tt9"); }));
  // Key presses go to the focus widget, and Qt reports one only while a window of the application
  // is active.
  window.activateWindow();
  QApplication::processEvents();
  details::SeriesSection *section = page->seriesSection();
  section->seasonRail()->chipAt(0)->setFocus();
  auto press = [](int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    // The focus widget is asked for again, because the press may have moved the focus. The release
    // then goes to the new widget, as with a real keyboard.
    QApplication::sendEvent(QApplication::focusWidget(), &up);
    QApplication::processEvents();
  };
  press(Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), section->actionsButton());
  // Down from the tile above the list's first row reaches it, and the rows
  // below follow one by one.
  section->seasonRail()->chipAt(0)->setFocus();
  // Two seasons of three episodes need no range rail, so the first episode's tile is the next
  // control below the season chips.
  press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), section->list()->tileFor("tt9:1:1")->body());
  press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), section->list()->tileFor("tt9:1:2")->body());
  // Right moves within one row, from the tile's body to its watched button, so the mark can be
  // reached without a pointer.
  press(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), section->list()->tileFor("tt9:1:2")->watchedButton());
}

}  // namespace
}  // namespace tavro
