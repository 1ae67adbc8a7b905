// The search page offscreen, in a window with a localization scope and a page
// route scope, over a search service whose streams and settings the test drives,
// and a manual clock for the debounce.
#include "features/search/search_screen.h"
#include "features/search/search_widgets.h"
#include "l10n/l10n.h"
#include "service_fakes.h"
#include "services/library_service.h"
#include "services/search_service.h"
#include "testing/wait.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/router/location.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"
#include "ui/widgets/skeleton_loading.h"

#include <QApplication>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::FakeSettings;
using testing::ScriptedStreams;

// Drives the search page from both ends: typed keys, chip activations and direct service calls go
// in, and the queries sent, locations pushed, shelves shown and focus held are compared. Each test
// builds a SearchRig, opens the page in its window, and feeds results through the stream of the
// latest search as section events and, to finish, a done event. Debounce time passes only when a
// test advances the manual scheduler, while widget updates need settle or waitUntil before they
// are checked. The service belongs to the rig and not to the page, so a test can delete the page
// and open another over the same search.
MetaPreview item(const QString &id, const QString &type = QStringLiteral("movie")) {
  MetaPreview m;
  m.id = id;
  // An empty type leaves the preview's type as a new MetaPreview has it, which gives the card test
  // an item with no type of its own.
  if (!type.isEmpty()) m.type = type;
  m.name = QStringLiteral("Title ") + id;
  return m;
}

// The position also supplies the default texts: section(2, ...) comes from "Addon 2" and is titled
// "Section 2", so the order of shelf titles shows the order of positions. A given title replaces
// only the second of these.
SearchSectionEvent section(qint64 position, const QString &type, QList<MetaPreview> items,
                           const QString &title = {}) {
  SearchSectionEvent s;
  s.position = position;
  s.addonName = QStringLiteral("Addon %1").arg(position);
  s.mediaType = type;
  s.title = title.isEmpty() ? QStringLiteral("Section %1").arg(position) : title;
  s.items = std::move(items);
  return s;
}

// The service's callbacks capture this, so a rig has to stay at one address for its whole life.
// Members are destroyed in reverse order, which keeps the scheduler, streams and settings alive
// until both services are gone.
struct SearchRig {
  // Queries the service really sent, in call order. Tests clear it between steps to count only
  // what the next step causes.
  QStringList queries;
  FakeSettings settings;
  ScriptedStreams<SearchEvent> streams;
  QStringList pushes;
  ui::ManualScheduler scheduler;
  std::unique_ptr<SearchService> service;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<QWidget> window;
  ui::RouteScope *route = nullptr;
  LocalizationScope *l10n = nullptr;
  // Tests delete the page themselves, and so does the window if it still holds it; a QPointer then
  // reads null instead of dangling.
  QPointer<SearchScreen> screen;

  SearchRig() {
    // The anchors are static and shared by all tests in the process, so a slot left by an earlier
    // test has to go before this page claims its own.
    ui::TvAnchors::resetForTesting();
    SearchOps ops;
    ops.search = [this](const QString &q) {
      queries.append(q);
      return streams.open();
    };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    service = std::make_unique<SearchService>(ops);
    LibraryOps libraryOps;
    // Answers at once with no watch state, so posters never wait for the library.
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(libraryOps);
    window = std::make_unique<QWidget>();
    l10n = new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    route = new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(1400, 900);
  }
  ~SearchRig() {
    // The page goes before its window and before the services it points to. If a test has already
    // deleted it, the pointer is null and the delete does nothing.
    delete screen;
    window.reset();
  }

  // Built anew for each page but over the same service, library and scheduler, which is how a
  // second page finds the first one's search.
  SearchScreenOps ops() {
    SearchScreenOps o;
    o.search = service.get();
    o.library = library.get();
    o.push = [this](const QString &location) { pushes.append(location); };
    o.scheduler = &scheduler;
    return o;
  }

  SearchScreen *open() {
    screen = new SearchScreen(ops());
    window->layout()->addWidget(screen);
    // Moves the pointer well outside the window, so that no card or chip is hovered by chance when
    // the window appears.
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    // A widget reports hasFocus only in the active window, so the focus checks depend on this.
    QApplication::setActiveWindow(window.get());
    settle();
    return screen;
  }
  // Handling one event can post further ones, hence several rounds. It does not wait for anything:
  // what may take longer is polled with waitUntil, and the debounce is moved by the scheduler.
  static void settle() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }
  // Keys as the user types them into the field.
  void type(const QString &text) {
    // One event per character makes each a separate edit, as the debounce tests need. The key code
    // is 0 because the line edit inserts the event's text. The event goes straight to the field,
    // so typing works even when focus is elsewhere.
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(screen->field(), &press);
    }
  }
  void key(QWidget *target, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }
  // Reads the stored setting itself and not the chips, so a test can tell a rewritten list from a
  // mere change on screen. With nothing stored the JSON does not parse and the result is an empty
  // list.
  QStringList storedRecent() const {
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(settings.values.value("search.recent").toUtf8()).array()) {
      out.append(v.toString());
    }
    return out;
  }
};

QStringList shelfTitles(const SearchScreen *screen) {
  QStringList out;
  for (const ui::RowShelf *shelf : screen->shelves()) out.append(shelf->config().title);
  return out;
}

// Gives null when the entry is not a watch state poster or does not currently show a poster card.
// Comparing the returned pointers tells whether a card was kept or rebuilt.
ui::PosterCard *cardOf(ui::RowShelf *shelf, int index) {
  auto *cell = qobject_cast<ui::WatchStatePoster *>(shelf->entry(index));
  return cell ? qobject_cast<ui::PosterCard *>(cell->current()) : nullptr;
}

TEST(SearchScreen, TypingSearchesOnceAfterTheLastChangeAndSubmitCancelsThePendingOne) {
  SearchRig rig;
  rig.open();
  // Two characters and a pause: one search.
  rig.type("du");
  rig.scheduler.advance(349ms);
  EXPECT_TRUE(rig.queries.isEmpty());
  rig.scheduler.advance(1ms);
  EXPECT_EQ(rig.queries, QStringList{"du"});

  // A third within 350 ms of the second: one search, for all three.
  rig.queries.clear();
  rig.type("x");
  rig.scheduler.advance(200ms);
  rig.type("y");
  // The "y" came 200 ms after the "x" and restarted the wait, so 549 ms after the "x" there is
  // still no search. Without the restart "dux" would have gone out at 350 ms.
  rig.scheduler.advance(349ms);
  EXPECT_TRUE(rig.queries.isEmpty());
  rig.scheduler.advance(1ms);
  EXPECT_EQ(rig.queries, QStringList{"duxy"});

  // Submitting searches at once, and no second search follows.
  rig.queries.clear();
  rig.type("z");
  EXPECT_TRUE(rig.screen->debouncePending());
  rig.key(rig.screen->field(), Qt::Key_Return);
  EXPECT_EQ(rig.queries, QStringList{"duxyz"});
  rig.scheduler.advance(2s);
  EXPECT_EQ(rig.queries, QStringList{"duxyz"});
  EXPECT_EQ(rig.scheduler.pending(), 0u);
}

TEST(SearchScreen, LeavingWithAPendingDebounceSearchesNothing) {
  SearchRig rig;
  rig.open();
  rig.type("alien");
  // Five keystrokes leave one timer, since each replaces the one before it.
  ASSERT_EQ(rig.scheduler.pending(), 1u);
  delete rig.screen;
  // The count drops on deletion, before the clock moves: a timer left behind would call into a
  // page that no longer exists.
  EXPECT_EQ(rig.scheduler.pending(), 0u);
  rig.scheduler.advance(2s);
  EXPECT_TRUE(rig.queries.isEmpty());
}

TEST(SearchScreen, TheFieldStartsWithTheServicesQueryAndComingBackShowsTheSameResults) {
  SearchRig rig;
  // Runs before any page exists. The service trims the text, so the field later shows "dune"
  // without the spaces.
  rig.service->run("  dune ");
  rig.streams.last().send(section(0, "movie", {item("tt1"), item("tt2")}));
  SearchScreen *first = rig.open();
  EXPECT_EQ(first->field()->text(), "dune");
  EXPECT_EQ(shelfTitles(first), QStringList{"Section 0"});
  // No done event has come yet, so the page still announces more results.
  ASSERT_NE(first->loadingMore(), nullptr);
  delete rig.screen;
  // The search went on while the page was away.
  rig.streams.last().send(section(1, "series", {item("tt3", "series")}));
  rig.streams.last().send(SearchDoneEvent{});
  SearchScreen *again = rig.open();
  EXPECT_EQ(again->field()->text(), "dune");
  EXPECT_EQ(shelfTitles(again), (QStringList{"Section 0", "Section 1"}));
  EXPECT_EQ(again->loadingMore(), nullptr);
  // Opening the second page reads the service's state and does not search again: one query covers
  // both visits.
  EXPECT_EQ(rig.queries, QStringList{"dune"});
}

TEST(SearchScreen, SectionsAppearInPositionOrderAndAnArrivalLeavesTheOtherShelvesAlone) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  rig.type("movie");
  rig.key(screen->field(), Qt::Key_Return);
  // Searching, nothing yet: the first-load indicator.
  ASSERT_NE(screen->emptyState(), nullptr);
  EXPECT_TRUE(screen->emptyState()->loading());
  EXPECT_TRUE(screen->typeChips().empty());
  // The busy mark stands in for the clear button while the search runs, even though the field has
  // text. After the done event below the two have swapped.
  ASSERT_NE(screen->busyMark(), nullptr);
  EXPECT_EQ(screen->clearButton(), nullptr);

  QList<MetaPreview> many;
  for (int i = 0; i < 12; ++i) many.append(item(QStringLiteral("tt%1").arg(100 + i)));
  // The first section has position 2, which leaves room for later ones to land on either side of
  // it.
  rig.streams.last().send(section(2, "movie", many));
  rig.settle();
  EXPECT_EQ(shelfTitles(screen), QStringList{"Section 2"});
  EXPECT_EQ(screen->emptyState(), nullptr);
  EXPECT_EQ(screen->typeChips().size(), 3u);
  ASSERT_NE(screen->loadingMore(), nullptr);
  EXPECT_EQ(screen->loadingMore()->text(), "Loading more…");

  // The user is on the eighth card of that shelf, scrolled along.
  ui::RowShelf *shelf = screen->shelfAt(2);
  ui::PosterCard *focused = cardOf(shelf, 7);
  ASSERT_NE(focused, nullptr);
  focused->setFocus(Qt::OtherFocusReason);
  shelf->list()->jumpTo(600);
  // The offset is read back and not assumed to be 600; the later check needs the exact value the
  // list settled on.
  const qreal scrolled = shelf->list()->offset();
  ASSERT_GT(scrolled, 0);

  // A lower position arrives, then a higher one, then an empty section.
  rig.streams.last().send(section(0, "series", {item("tt9", "series")}));
  rig.streams.last().send(section(5, "movie", {item("tt50")}));
  rig.streams.last().send(section(7, "movie", {}, "Nothing here"));
  rig.settle();
  EXPECT_EQ(shelfTitles(screen), (QStringList{"Section 0", "Section 2", "Section 5", "Nothing here"}));
  // Same pointers, not just same titles: a rebuilt shelf would look alike but lose its focus and
  // scroll offset.
  EXPECT_EQ(screen->shelfAt(2), shelf);
  EXPECT_EQ(cardOf(shelf, 7), focused);
  EXPECT_TRUE(focused->hasFocus());
  EXPECT_EQ(shelf->list()->offset(), scrolled);
  // A titled empty shelf.
  EXPECT_EQ(screen->shelfAt(7)->entryCount(), 0);
  EXPECT_TRUE(screen->shelfAt(7)->isVisible());

  // A newer answer for position 0 replaces its items; position 2 keeps its cards.
  ui::PosterCard *keep = cardOf(shelf, 0);
  // Position identifies a section, so this event updates the first shelf from one entry to two and
  // adds no fifth shelf.
  rig.streams.last().send(section(0, "series", {item("tt9", "series"), item("tt10", "series")}));
  rig.settle();
  EXPECT_EQ(screen->shelfAt(0)->entryCount(), 2);
  EXPECT_EQ(cardOf(shelf, 0), keep);
  EXPECT_TRUE(focused->hasFocus());

  // Done: the row goes, the shelves stay.
  rig.streams.last().send(SearchDoneEvent{});
  rig.settle();
  EXPECT_EQ(screen->loadingMore(), nullptr);
  EXPECT_EQ(screen->busyMark(), nullptr);
  ASSERT_NE(screen->clearButton(), nullptr);
  EXPECT_EQ(shelfTitles(screen).size(), 4);
}

TEST(SearchScreen, AFilterThatHidesEverySectionShowsLoadingThenNoResultsWithTheChipsStillThere) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  rig.type("movie");
  rig.key(screen->field(), Qt::Key_Return);
  rig.streams.last().send(section(0, "movie", {item("tt1")}));
  rig.settle();
  // The chips stand in the order All, Movies, Series, so index 2 is Series.
  screen->typeChips()[2]->activate();  // Series
  rig.settle();
  EXPECT_EQ(screen->typeFilter(), SearchScreen::TypeFilter::Series);
  EXPECT_TRUE(screen->shelves().empty());
  ASSERT_NE(screen->emptyState(), nullptr);
  // A movie section has arrived but a series one could still follow, so the page must not say yet
  // that nothing was found. Only the done event settles that.
  EXPECT_TRUE(screen->emptyState()->loading());
  EXPECT_TRUE(screen->emptyState()->indicator()->isVisible());
  ASSERT_EQ(screen->typeChips().size(), 3u);
  EXPECT_TRUE(screen->typeChips()[2]->isSelected());

  rig.streams.last().send(SearchDoneEvent{});
  rig.settle();
  ASSERT_NE(screen->emptyState(), nullptr);
  EXPECT_FALSE(screen->emptyState()->loading());
  EXPECT_EQ(screen->emptyState()->heading()->text(), "Nothing found across your addons");
  EXPECT_EQ(screen->emptyState()->body()->text(), "Try a different title.");
  EXPECT_EQ(screen->typeChips().size(), 3u);

  // The filter outlives the search: a new one keeps it.
  screen->field()->setText("series");
  rig.key(screen->field(), Qt::Key_Return);
  rig.streams.last().send(section(0, "movie", {item("tt1")}));
  rig.streams.last().send(section(1, "series", {item("tt9", "series")}));
  rig.settle();
  EXPECT_EQ(screen->typeFilter(), SearchScreen::TypeFilter::Series);
  // The movie section was received but is hidden. Choosing Movies or All below brings it back
  // without a new event, and at once, as those checks run without settle.
  EXPECT_EQ(shelfTitles(screen), QStringList{"Section 1"});
  screen->typeChips()[1]->activate();  // Movies
  EXPECT_EQ(shelfTitles(screen), QStringList{"Section 0"});
  screen->typeChips()[0]->activate();  // All
  EXPECT_EQ(shelfTitles(screen), (QStringList{"Section 0", "Section 1"}));
}

TEST(SearchScreen, RecentChipsShowOnlyWithoutSectionsAndAShortQuery) {
  SearchRig rig;
  rig.settings.values["search.recent"] = R"(["dune","alien","heat"])";
  SearchScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return screen->recentChips().size() == 3u; }));
  EXPECT_EQ(screen->recentChips()[0]->query(), "dune");
  EXPECT_EQ(screen->recentChips()[0]->deleteMark()->toolTip(), "Remove");
  // The start state: its texts.
  ASSERT_NE(screen->emptyState(), nullptr);
  EXPECT_EQ(screen->emptyState()->heading()->text(), "Search every addon at once");

  struct Case {
    const char *query;
    bool withSection;
    bool chips;
  };
  // The length that counts is the trimmed one: "  y  " has five characters but counts as one, so
  // it is still short. "ab" without a section shows that a running search hides the chips before
  // any result arrives.
  const Case cases[] = {{"", false, true}, {"x", false, true}, {"  y  ", false, true}, {"ab", false, false},
                        {"ab", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    // Goes to the service directly, past the field and its debounce, so the page has to follow the
    // service's own changes.
    rig.service->run(c.query);
    if (c.withSection) rig.streams.last().send(section(0, "movie", {item("tt1")}));
    rig.settle();
    EXPECT_EQ(!screen->recentChips().empty(), c.chips);
    if (QString::fromLatin1(c.query).trimmed().size() < 2) {
      // No search runs: the start texts again.
      EXPECT_FALSE(rig.service->running());
      ASSERT_NE(screen->emptyState(), nullptr);
      // Tells the start state apart from a finished search that found nothing; both use the empty
      // state widget.
      EXPECT_FALSE(screen->emptyState()->noResults());
    }
  }
}

TEST(SearchScreen, ARecentChipSearchesAtOnceAndItsDeleteMarkRewritesTheStoredList) {
  SearchRig rig;
  rig.settings.values["search.recent"] = R"(["dune","alien","heat"])";
  SearchScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return screen->recentChips().size() == 3u; }));

  // Delete the middle one with focus on its mark: focus moves to the chip in its place.
  screen->recentChips()[1]->deleteMark()->setFocus(Qt::OtherFocusReason);
  screen->recentChips()[1]->deleteMark()->activate();
  rig.settle();
  EXPECT_EQ(rig.storedRecent(), (QStringList{"dune", "heat"}));
  ASSERT_EQ(screen->recentChips().size(), 2u);
  EXPECT_TRUE(screen->recentChips()[1]->chip()->hasFocus());

  // A pending keystroke is dropped: the chip's query searches once, at once.
  rig.type("h");
  screen->recentChips()[1]->chip()->activate();
  EXPECT_EQ(rig.queries, QStringList{"heat"});
  EXPECT_EQ(screen->field()->text(), "heat");
  // Well past the 350 ms of the typed "h", so a timer that survived the chip's search would show
  // up as a second query.
  rig.scheduler.advance(1s);
  EXPECT_EQ(rig.queries, QStringList{"heat"});
  rig.settle();
  EXPECT_TRUE(screen->recentChips().empty());
  // The chip went with its row; the field holds the focus.
  EXPECT_TRUE(screen->field()->hasFocus());
  // A repeated query moves to the front and is not listed twice: "dune", "heat" becomes "heat",
  // "dune".
  EXPECT_EQ(rig.storedRecent(), (QStringList{"heat", "dune"}));
}

TEST(SearchScreen, TheClearButtonEndsTheSearchAndEmptiesTheResults) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  rig.type("dune");
  rig.key(screen->field(), Qt::Key_Return);
  rig.streams.last().send(section(0, "movie", {item("tt1")}));
  rig.streams.last().send(SearchDoneEvent{});
  rig.settle();
  ASSERT_NE(screen->clearButton(), nullptr);
  // The field now holds "dunes" with its search still waiting, so clearing has to drop the timer
  // as well as the results.
  rig.type("s");  // pending
  screen->clearButton()->activate();
  rig.settle();
  EXPECT_EQ(screen->field()->text(), "");
  EXPECT_EQ(rig.service->query(), "");
  EXPECT_TRUE(screen->shelves().empty());
  EXPECT_TRUE(screen->typeChips().empty());
  EXPECT_EQ(screen->clearButton(), nullptr);
  rig.scheduler.advance(1s);
  // Neither "dunes" nor an empty query was sent; the list still holds just the submitted search.
  EXPECT_EQ(rig.queries, QStringList{"dune"});
}

TEST(SearchScreen, CardsOpenTheirDetailsWithTheSectionTypeAndShowTheIdWithoutAName) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  rig.type("x y");
  rig.key(screen->field(), Qt::Key_Return);
  MetaPreview untyped = item("tt1", QString());
  MetaPreview unnamed = item("a/b?c#d %", "movie");
  unnamed.name.reset();
  MetaPreview rated = item("tt3", "movie");
  rated.imdbRating = QStringLiteral("7.4");
  rated.releaseInfo = QStringLiteral("2021");
  // The section's type only fills a gap: the untyped item opens as a series, while the unnamed one
  // keeps its own "movie" inside this series section.
  rig.streams.last().send(section(0, "series", {untyped, unnamed, rated}));
  rig.settle();
  ui::RowShelf *shelf = screen->shelfAt(0);
  EXPECT_EQ(shelf->config().trailing.value_or(QString()), "Addon 0");
  cardOf(shelf, 0)->activate();
  // Without a name the card's title falls back to the id, shown raw; only the pushed location
  // encodes it.
  EXPECT_EQ(cardOf(shelf, 1)->config().title, "a/b?c#d %");
  cardOf(shelf, 1)->activate();
  EXPECT_EQ(cardOf(shelf, 2)->config().badge.value_or(QString()), "\u2605 7.4");
  EXPECT_EQ(cardOf(shelf, 2)->config().subtitle.value_or(QString()), "2021");
  ASSERT_EQ(rig.pushes.size(), 2);
  EXPECT_EQ(rig.pushes[0], "/details/series/tt1");
  // Reserved characters stay inside their segment.
  EXPECT_EQ(rig.pushes[1], ui::detailsPath("movie", "a/b?c#d %"));
  // The line above compares with a path helper, so this checks the encoding independently: a raw
  // slash would split the id into two segments.
  EXPECT_FALSE(rig.pushes[1].contains("a/b"));
}

TEST(SearchScreen, ThePageEntrySlotFocusesTheFieldAndIsClearedOnlyWhileItIsThisPages) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  EXPECT_TRUE(testing::waitUntil([&] { return screen->field()->hasFocus(); }));
  EXPECT_TRUE(ui::TvAnchors::pageEntry.isOwnedBy(screen));
  EXPECT_EQ(ui::TvAnchors::pageEntryRoute.value_or(QString()), "/search");

  // The shell's action: the field, but only while the page is the current one.
  screen->field()->clearFocus();
  ASSERT_FALSE(screen->field()->hasFocus());
  // The slot still belongs to this page, but its action must do nothing while another route is in
  // front, or it would pull focus into a covered page.
  rig.route->setCurrent(false);
  ui::TvAnchors::pageEntry.call();
  EXPECT_FALSE(screen->field()->hasFocus());
  rig.route->setCurrent(true);
  ui::TvAnchors::pageEntry.call();
  EXPECT_TRUE(screen->field()->hasFocus());

  // Another page took the slot: disposal leaves it alone.
  QObject other;
  int called = 0;
  // Replaces the page's slot, so ownership passes to the other object. The callback refers to a
  // local counter; opening the page again below takes the slot back before that counter goes out
  // of scope.
  ui::TvAnchors::setPageEntry(&other, "/addons", [&called] { ++called; });
  delete rig.screen;
  EXPECT_TRUE(ui::TvAnchors::pageEntry.isOwnedBy(&other));
  EXPECT_EQ(ui::TvAnchors::pageEntryRoute.value_or(QString()), "/addons");
  ui::TvAnchors::pageEntry.call();
  EXPECT_EQ(called, 1);

  // Its own slot goes with it.
  SearchScreen *again = rig.open();
  EXPECT_TRUE(ui::TvAnchors::pageEntry.isOwnedBy(again));
  delete rig.screen;
  EXPECT_FALSE(ui::TvAnchors::pageEntry.isSet());
  EXPECT_FALSE(ui::TvAnchors::pageEntryRoute.has_value());
}

TEST(SearchScreen, ALongQueryIsSentWholeAndTheFieldStaysUsable) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  const QString longQuery(10000, QLatin1Char('q'));
  screen->field()->setText(longQuery);
  rig.key(screen->field(), Qt::Key_Return);
  ASSERT_EQ(rig.queries.size(), 1);
  EXPECT_EQ(rig.queries.front().size(), 10000);
  // setText leaves the caret at the end, so the character is appended and the length becomes
  // 10001. It is an ordinary edit that starts the debounce, hence the second query after 350 ms.
  rig.type("!");
  EXPECT_EQ(screen->field()->text().size(), 10001);
  rig.scheduler.advance(350ms);
  EXPECT_EQ(rig.queries.size(), 2);
}

TEST(SearchScreen, TheArrowsLeaveTheFieldAtItsEnds) {
  SearchRig rig;
  SearchScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return screen->field()->hasFocus(); }));
  rig.type("ab");
  rig.settle();
  // Right at the end: the clear button; Left inside the text moves the caret.
  ASSERT_NE(screen->clearButton(), nullptr);
  // The caret starts at 2, after "ab". Left takes it to 1, the first Right back to 2 with focus
  // still in the field, and only the second Right, with nowhere left to go, moves on to the
  // button.
  rig.key(screen->field(), Qt::Key_Left);
  EXPECT_EQ(screen->field()->cursorPosition(), 1);
  EXPECT_TRUE(screen->field()->hasFocus());
  rig.key(screen->field(), Qt::Key_Right);
  EXPECT_TRUE(screen->field()->hasFocus());
  rig.key(screen->field(), Qt::Key_Right);
  EXPECT_TRUE(screen->clearButton()->hasFocus());

  // Down from the field starts the next row at its left: the All chip.
  rig.key(screen->field(), Qt::Key_Return);
  rig.streams.last().send(section(0, "movie", {item("tt1"), item("tt2")}));
  rig.settle();
  screen->field()->setFocus(Qt::OtherFocusReason);
  rig.key(screen->field(), Qt::Key_Down);
  EXPECT_TRUE(screen->typeChips()[0]->hasFocus());
}

TEST(SearchScreen, TextsFollowTheLanguage) {
  SearchRig rig;
  rig.settings.values["search.recent"] = R"(["dune"])";
  SearchScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return screen->recentChips().size() == 1u; }));
  rig.l10n->setLocale(AppLocale::parse(u"de"));
  // Sent to the page by hand once the locale is set. The placeholder, the recent chip's tooltip
  // and the heading were all built in English, so they have to be set anew.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(screen, &change);
  rig.settle();
  EXPECT_EQ(screen->field()->placeholderText(), "Alles durchsuchen …");
  EXPECT_EQ(screen->recentChips()[0]->deleteMark()->toolTip(), "Entfernen");
  EXPECT_EQ(screen->emptyState()->heading()->text(), "Alle Addons auf einmal durchsuchen");
  // The type chips first appear with a section, so these are created after the switch and must
  // take their texts from the new locale.
  rig.service->run("dune");
  rig.streams.last().send(section(0, "movie", {item("tt1")}));
  rig.settle();
  QStringList chips;
  for (const ui::TvChip *chip : screen->typeChips()) chips.append(chip->text());
  EXPECT_EQ(chips, (QStringList{"Alle", "Filme", "Serien"}));
}

}  // namespace
}  // namespace tavro
