// The home page over real services with scripted core operations.
#include "features/home/home_notices.h"
#include "features/home/home_widgets.h"
#include "home_rig.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/router/catalog_args.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/hero_banner.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"

#include <QEnterEvent>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::HomeRig;
using testing::previewOf;
using testing::rowOf;
using testing::rowsOf;
using testing::waitFor;
using testing::waitUntil;

// Climbs from the focused widget to the nearest parent with a name, since the focus may sit on an
// unnamed part of a card. Returns an empty string when nothing has the focus.
QString focusedName() {
  QWidget *w = QApplication::focusWidget();
  while (w && w->objectName().isEmpty()) w = w->parentWidget();
  return w ? w->objectName() : QString();
}

// The card's title of the widget holding the focus, if it is a poster card.
QString focusedCardTitle() {
  auto *card = qobject_cast<ui::PosterCard *>(QApplication::focusWidget());
  return card ? card->config().title : QString();
}

// Sends the events by hand, because open() parks the real pointer away from the window. The
// position is arbitrary.
void hover(QWidget *widget, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
  }
}

TEST(HomeScreen, LoadingThenCachedShelvesThenTheRefreshedBoard) {
  HomeRig rig;
  // Holding the read makes the loading layout last long enough to be checked.
  rig.holdCached = true;
  rig.cached = rowsOf(2, 5);
  auto *screen = rig.open();
  EXPECT_EQ(screen->pageLayout(), HomeScreen::Layout::Loading);
  EXPECT_FALSE(screen->boardPaintMs().has_value());

  rig.answerCached();
  ASSERT_EQ(screen->pageLayout(), HomeScreen::Layout::Board);
  EXPECT_EQ(screen->shelfKeys(), QStringList({"r0", "r1"}));
  HomeRig::settle();
  EXPECT_EQ(screen->heroArea()->height(), ui::HeroBanner::kHeight);
  // The shelves are already on show while the refresh is still open, so the page does not wait for
  // it.
  EXPECT_EQ(rig.board->status(), BoardStatus::refreshing);

  // A streamed row replaces the row at its position; the end drops rows past the total.
  CatalogRow replaced = rowOf("r0", 0, 3);
  replaced.title = "Fresh";
  // Ends the refresh with a total of 1: position 0 is kept with its new title, and "r1" at
  // position 1 falls past the end and goes.
  rig.deliver({replaced}, 0, true, 1);
  EXPECT_EQ(screen->shelfKeys(), QStringList{"r0"});
  ASSERT_NE(screen->shelfFor("r0"), nullptr);
  EXPECT_EQ(screen->shelfFor("r0")->config().title, "Fresh");
  EXPECT_EQ(screen->shelfFor("r0")->config().trailing, "Add-on");
}

// The start-up reads the cached board ahead of the page, as the client's
// app-wide texts are in place: the page's very first build is the board, made
// once the page shows (its window's width decides the layout; hidden, it would
// take the compact one and be built again), never a loading page first, and
// not built again by a later notification (a card keeps the focus).
TEST(HomeScreen, ABoardReadAheadIsThePagesFirstBuild) {
  HomeRig rig;
  rig.cached = rowsOf(2, 5);
  // Puts the texts in place for the whole application, the condition under which the page may
  // build the board straight away.
  LocalizationScope::find(rig.window.get())->setApplicationWide(true);
  rig.board->preloadCached();
  // open() would build, add and show the page in one go. Here the steps are taken singly to see
  // that nothing is built before the window shows.
  rig.screen = new HomeScreen(rig.deps());
  HomeScreen *screen = rig.screen;
  // One read in all: the page uses the rows that were read ahead instead of asking again.
  EXPECT_EQ(rig.cachedReads, 1);
  EXPECT_EQ(screen->scrollView(), nullptr);
  rig.window->layout()->addWidget(screen);
  EXPECT_EQ(screen->scrollView(), nullptr);
  rig.window->show();
  QApplication::setActiveWindow(rig.window.get());
  HomeRig::settle();
  EXPECT_EQ(screen->pageLayout(), HomeScreen::Layout::Board);
  EXPECT_EQ(screen->shelfKeys(), QStringList({"r0", "r1"}));
  ui::ScrollView *view = screen->scrollView();
  ASSERT_NE(view, nullptr);
  EXPECT_GT(screen->builtShelves(), 0);
  EXPECT_EQ(screen->findChild<QWidget *>(QStringLiteral("homeLoading")), nullptr);
  ASSERT_NE(screen->shelfFor("r0"), nullptr);
  QWidget *card = screen->shelfFor("r0")->entry(0);
  ASSERT_NE(card, nullptr);
  card->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), card);

  // Sets the order the rows already have. The service still notifies the page, but there is
  // nothing to change.
  waitFor(rig.board->setCatalogOrder({"r0", "r1"}));
  HomeRig::settle();
  // The same pointer means the page was kept and not built again with equal content.
  EXPECT_EQ(screen->scrollView(), view);
  EXPECT_EQ(QApplication::focusWidget(), card);
}

TEST(HomeScreen, EmptyBoardRetriesAndRestoresTheDefaults) {
  HomeRig rig;
  auto *screen = rig.open();
  // Neither the cached read nor the refresh has a row, and the refresh has ended, so the page can
  // tell that the board is empty and not merely late.
  rig.deliver({});
  ASSERT_EQ(screen->pageLayout(), HomeScreen::Layout::Empty);
  ASSERT_NE(screen->emptyBoard(), nullptr);
  EXPECT_EQ(screen->emptyBoard()->restoreButton()->text(), "Restore default addons");
  EXPECT_FALSE(screen->boardPaintMs().has_value());

  // Counts from here, because opening the page has already started a refresh of its own.
  const std::size_t opened = rig.boardStreams.opened.size();
  screen->emptyBoard()->retryButton()->activate();
  HomeRig::settle();
  EXPECT_EQ(rig.boardStreams.opened.size(), opened + 1);
  // Ends the refresh that the retry button started, so the one caused by restoring stands apart
  // from it.
  rig.deliver({});

  screen->emptyBoard()->restoreButton()->activate();
  HomeRig::settle();
  EXPECT_EQ(rig.installs, QStringList{"http://127.0.0.1:9/a/manifest.json"});
  EXPECT_TRUE(rig.addons->loaded());
  // One refresh from the retry and one from the restore, both counted from the same starting
  // number.
  EXPECT_EQ(rig.boardStreams.opened.size(), opened + 2);
}

// With no catalogue answering the page still tells of an update: the strip
// sits over the empty board and follows the service there too.
TEST(HomeScreen, TheEmptyBoardShowsTheUpdateOffer) {
  HomeRig rig;
  auto *screen = rig.open();
  rig.deliver({});
  ASSERT_EQ(screen->pageLayout(), HomeScreen::Layout::Empty);
  ASSERT_NE(screen->updateStrip(), nullptr);
  EXPECT_FALSE(screen->updateStrip()->isVisible());

  // Build 120 is above the rig's 100. The offer comes after the page was laid out, so the strip
  // has to appear on a page that already exists.
  rig.offered = UpdateInfo{"1.2.0", 120, std::nullopt, "https://get.example.test/tavro-1.2.0.exe"};
  waitFor(rig.updates->checkNow());
  HomeRig::settle();
  ASSERT_TRUE(screen->updateStrip()->isVisible());
  EXPECT_EQ(screen->updateStrip()->text(), "Tavro 1.2.0 is available");
  EXPECT_TRUE(screen->emptyBoard()->isVisible());
  // The strip's lower edge must not pass the upper edge of the empty board, so the two do not
  // overlap.
  EXPECT_LE(screen->updateStrip()->geometry().bottom(), screen->emptyBoard()->geometry().top());

  screen->updateStrip()->dismissButton()->activate();
  HomeRig::settle();
  EXPECT_FALSE(screen->updateStrip()->isVisible());
}

TEST(HomeScreen, ALaterVisitShowsTheRowsAtOnceAndStartsNothing) {
  HomeRig rig;
  rig.cached = rowsOf(3, 4);
  auto *first = rig.open();
  rig.deliver(rowsOf(3, 4));
  ASSERT_EQ(first->pageLayout(), HomeScreen::Layout::Board);
  // Moves the first visit's hero on by one, so that index 0 in the second visit proves a new
  // start.
  rig.scheduler.advance(9s);
  EXPECT_EQ(first->heroIndex(), 1);
  EXPECT_FALSE(first->revealed().isEmpty());
  // Only the page goes. The board service stays alive in the rig with its rows, and the second
  // page draws on them.
  delete first;

  const int cachedReads = rig.cachedReads;
  const std::size_t refreshes = rig.boardStreams.opened.size();
  auto *second = rig.open();
  EXPECT_EQ(second->pageLayout(), HomeScreen::Layout::Board);
  // Unchanged counts here and for the streams show that the new page neither read the cache nor
  // started a refresh.
  EXPECT_EQ(rig.cachedReads, cachedReads);
  EXPECT_EQ(rig.boardStreams.opened.size(), refreshes);
  EXPECT_EQ(second->heroIndex(), 0);
  EXPECT_EQ(second->shownHero()->id, "r0-0");
  EXPECT_TRUE(second->boardPaintMs().has_value());
  // Every shelf of this visit rises again.
  EXPECT_TRUE(std::all_of(second->revealed().begin(), second->revealed().end(),
                          [](const QString &id) { return id.startsWith("shelf:"); }));
  EXPECT_GT(second->builtShelves(), 0);
}

TEST(HomeScreen, HeroRotatesOnTheClockExceptWhileHoveredFocusedOrStill) {
  HomeRig rig;
  rig.cached = {rowOf("a", 0, 4), rowOf("b", 1, 4)};  // six candidates: a0-a3, b0, b1
  auto *screen = rig.open();
  ASSERT_EQ(screen->shownHero()->id, "a-0");

  rig.scheduler.advance(9s);
  EXPECT_EQ(screen->shownHero()->id, "a-1");
  // The next one's background is loaded ahead, at 1600.
  EXPECT_EQ(rig.precached, QStringList{"http://127.0.0.1:9/b/a-2.jpg @1600"});
  // Together with the first step this makes six. The index counts on without wrapping, and with
  // six candidates index 6 shows number 6 % 6 = 0, which is "a-0".
  for (int i = 0; i < 5; ++i) rig.scheduler.advance(9s);
  EXPECT_EQ(screen->heroIndex(), 6);
  EXPECT_EQ(screen->shownHero()->id, "a-0");  // the seventh tick shows the first again

  hover(screen->heroArea(), true);
  rig.scheduler.advance(9s);
  EXPECT_EQ(screen->heroIndex(), 6);
  ASSERT_NE(screen->heroButton(), nullptr);
  // The focus arrives before the pointer leaves, so there is no moment without a hold and the next
  // step tests the focus alone.
  screen->heroButton()->setFocus();
  hover(screen->heroArea(), false);
  rig.scheduler.advance(9s);
  EXPECT_EQ(screen->heroIndex(), 6);
  screen->heroButton()->clearFocus();
  rig.scheduler.advance(9s);
  EXPECT_EQ(screen->heroIndex(), 7);  // resumes on the next tick after both end

  rig.reduced = true;
  // Three steps' worth of time at once, none of which may move the hero while reduced motion is
  // on.
  rig.scheduler.advance(27s);
  EXPECT_EQ(screen->heroIndex(), 7);
}

TEST(HomeScreen, ALoneHeroNeverRotatesOrLoadsAhead) {
  HomeRig rig;
  // No item has a background, which leaves a single hero although the board holds fifteen titles.
  rig.cached = {rowOf("a", 0, 12, false), rowOf("b", 1, 3, false)};
  auto *screen = rig.open();
  ASSERT_TRUE(screen->shownHero());
  EXPECT_EQ(screen->shownHero()->id, "a-0");
  QWidget *banner = screen->heroButton();
  rig.scheduler.advance(45s);
  EXPECT_EQ(screen->shownHero()->id, "a-0");
  // The same widget after five steps' worth of time: the banner was not even rebuilt with the same
  // title.
  EXPECT_EQ(screen->heroButton(), banner);
  EXPECT_TRUE(rig.precached.isEmpty());
}

TEST(HomeScreen, StatusStripCountsFailedCataloguesOrSaysOffline) {
  HomeRig rig;
  rig.cached = rowsOf(2, 3);
  auto *screen = rig.open();
  // One row arrived beside the three failures, so the network evidently works and the strip counts
  // the catalogues.
  rig.deliver({rowOf("r0", 0, 3)}, 3);
  ASSERT_TRUE(screen->statusStrip()->isVisible());
  EXPECT_EQ(screen->statusStrip()->text(), "3 catalogs did not answer");

  screen->statusStrip()->retryButton()->activate();
  HomeRig::settle();
  EXPECT_FALSE(screen->statusStrip()->isVisible());  // refreshing again
  // Failures and not a single row: this is what the page reports as being offline, instead of "2
  // catalogs".
  rig.deliver({}, 2);
  EXPECT_EQ(screen->shelfKeys(), QStringList({"r0", "r1"}));  // the cached shelves stay
  EXPECT_EQ(screen->statusStrip()->text(), QString::fromUtf8("Offline \u2014 showing cached shelves"));
}

TEST(HomeScreen, ContinueWatchingComesFirstAndTakesTheFocus) {
  HomeRig rig;
  WatchProgress entry;
  entry.videoId = "tt5:1:4";
  entry.metaId = "tt5";
  entry.mediaType = "series";
  entry.name = "Show";
  entry.season = 1;
  entry.episode = 4;
  // 3600 - 3000 = 600 seconds remain, shown as "10 min left" in the subtitle below.
  entry.positionSecs = 3000;
  entry.durationSecs = 3600;
  rig.continueList = {entry};
  rig.cached = rowsOf(2, 4);
  auto *screen = rig.open();
  ASSERT_NE(screen->continueShelf(), nullptr);
  EXPECT_EQ(screen->continueShelf()->config().title, "Continue watching");
  // The page may place its first focus after open() has returned, so the test waits for it instead
  // of checking once.
  EXPECT_TRUE(waitUntil([] { return !focusedName().isEmpty(); }));
  EXPECT_EQ(focusedName(), "continue-tt5:1:4");
  auto *card = qobject_cast<ui::PosterCard *>(screen->continueShelf()->entry(0));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->config().subtitle, QString::fromUtf8("S1 \u00B7 E4 \u00B7 10 min left"));
  card->config().onTap();
  // The route carries the media type, the title's id and then the video id, so the details page
  // can open at that episode.
  EXPECT_EQ(rig.pushes.last(), "/details/series/tt5/episode/tt5:1:4");
}

TEST(HomeScreen, ContinueWatchingMenuMarksRemovesAndOpens) {
  HomeRig rig;
  WatchProgress film;
  film.videoId = "tt7";
  film.metaId = "tt7";
  film.positionSecs = 100;
  // A duration of 0 means the length is unknown, so no remaining time can be worked out and the
  // subtitle is left out.
  film.durationSecs = 0;
  rig.continueList = {film};
  rig.cached = rowsOf(1, 3);
  auto *screen = rig.open();
  ASSERT_NE(screen->continueShelf(), nullptr);
  auto *card = qobject_cast<ui::PosterCard *>(screen->continueShelf()->entry(0));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->config().title, "tt7");  // no name: the meta id
  EXPECT_EQ(card->config().subtitle, std::nullopt);  // no episode, no duration
  EXPECT_FALSE(card->config().watched);

  // Opens the card's menu, finds the sheet in the topmost modal layer, checks all three labels and
  // activates one row. An ASSERT in here leaves the lambda only, not the test.
  const auto choose = [&](int row) {
    card->config().onMenu(QPoint());
    HomeRig::settle();
    ui::ModalLayer *layer = ui::ModalLayer::find(rig.window.get());
    ASSERT_TRUE(layer && layer->top());
    auto *sheet = layer->top()->findChild<ui::OptionsSheet *>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rows().size(), 3u);
    EXPECT_EQ(sheet->rows()[0]->spec().label, "Mark watched");
    EXPECT_EQ(sheet->rows()[1]->spec().label, "Remove from Continue Watching");
    EXPECT_EQ(sheet->rows()[2]->spec().label, "Go to details");
    sheet->rows()[std::size_t(row)]->activate();
    HomeRig::settle();
  };
  choose(0);
  EXPECT_EQ(rig.watchedCalls, QStringList{"tt7 watched"});
  // Removing comes last: it makes the card go away, and choose() still needs that card to open the
  // menu.
  choose(2);
  // The entry has no media type, and the route falls back to "movie".
  EXPECT_EQ(rig.pushes.last(), "/details/movie/tt7");
  choose(1);
  // The removal empties continueList, the library reads it again, and without entries the page
  // drops the whole shelf.
  EXPECT_TRUE(waitUntil([&] { return screen->continueShelf() == nullptr; }));
  EXPECT_TRUE(rig.continueList.isEmpty());
}

TEST(HomeScreen, WithoutContinueWatchingTheFirstBoardCardTakesTheFocus) {
  HomeRig rig;
  rig.cached = rowsOf(2, 4);
  rig.open();
  EXPECT_TRUE(waitUntil([] { return !focusedCardTitle().isEmpty(); }));
  EXPECT_EQ(focusedCardTitle(), "Title r0-0");
}

TEST(HomeScreen, AStreamedRowKeepsTheFocusOnItsPlaceAndOtherShelvesStay) {
  HomeRig rig;
  rig.cached = rowsOf(3, 5);
  auto *screen = rig.open();
  EXPECT_TRUE(waitUntil([] { return focusedCardTitle() == "Title r0-0"; }));
  ui::RowShelf *first = screen->shelfFor("r0");
  ui::RowShelf *second = screen->shelfFor("r1");
  ASSERT_TRUE(first && second);
  // A shelf entry is a wrapper around the poster card, and current() gives the card inside that
  // can take the focus.
  qobject_cast<ui::WatchStatePoster *>(first->entry(2))->current()->setFocus();
  ASSERT_EQ(focusedCardTitle(), "Title r0-2");

  // Only the header changed (the refresh's copy of a stale row): the shelf stays.
  CatalogRow renamed = rowOf("r0", 0, 5);
  renamed.title = "Renamed";
  // Leaves the refresh open, so the second row below belongs to the same refresh, as when a row is
  // sent twice.
  rig.deliver({renamed}, 0, false);
  EXPECT_EQ(screen->shelfFor("r0"), first);
  EXPECT_EQ(first->config().title, "Renamed");
  EXPECT_EQ(focusedCardTitle(), "Title r0-2");

  // Other items: a new shelf, the focus on the same place in it.
  CatalogRow fresh = rowOf("r0", 0, 5);
  // One changed name is enough to make the items differ, which calls for a new shelf, unlike the
  // changed title above.
  fresh.items[2].name = "Fresh";
  rig.deliver({fresh}, 0, false);
  EXPECT_NE(screen->shelfFor("r0"), first);
  EXPECT_EQ(screen->shelfFor("r1"), second);  // unchanged rows keep their shelves
  // The focus is put back through the event loop, so it is read only after a further round.
  HomeRig::settle();
  EXPECT_EQ(focusedCardTitle(), "Fresh");
}

TEST(HomeScreen, BoardCardsShowTheItemAsSent) {
  HomeRig rig;
  CatalogRow row = rowOf("r0", 0, 2);
  row.mediaType = "series";
  row.items[0].name.reset();
  row.items[0].type.reset();
  // Text that is no number still goes on the badge behind the star, as the rating is not parsed.
  row.items[0].imdbRating = "N/A";
  // These characters would split or end the route if left as they are. The check below expects "/"
  // as %2F, "?" as %3F, "#" as %23 and "%" as %25.
  row.items[1].id = "a/b?c#d%";
  rig.cached = {row};
  auto *screen = rig.open();
  ui::RowShelf *shelf = screen->shelfFor("r0");
  ASSERT_NE(shelf, nullptr);
  auto *poster = qobject_cast<ui::WatchStatePoster *>(shelf->entry(0));
  ASSERT_NE(poster, nullptr);
  auto *card = qobject_cast<ui::PosterCard *>(poster->current());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->config().title, "r0-0");  // no name: the id
  EXPECT_EQ(card->config().badge, QString::fromUtf8("\u2605 N/A"));
  card->config().onTap();
  EXPECT_EQ(rig.pushes.last(), "/details/series/r0-0");  // the row's type for an item without one
  qobject_cast<ui::PosterCard *>(qobject_cast<ui::WatchStatePoster *>(shelf->entry(1))->current())->config().onTap();
  EXPECT_EQ(rig.pushes.last(), "/details/movie/a%2Fb%3Fc%23d%25");

  shelf->seeAllCard()->activate();
  ASSERT_EQ(rig.pushes.last(), "/catalog");
  // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
  // argument fails the next line.
  const auto *args = std::any_cast<ui::CatalogArgs>(&rig.pushArguments.back());
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->catalogId, "r0");
  EXPECT_EQ(args->mediaType, "series");
  EXPECT_EQ(args->transportUrl, "http://127.0.0.1:9/manifest.json");
}

TEST(HomeScreen, HidingAShelfShowsTheSnackAtOnceAndStoresTheKey) {
  HomeRig rig;
  rig.cached = rowsOf(3, 3);
  auto *screen = rig.open();
  // Ends the refresh first, so that the shelf can only disappear because it was hidden.
  rig.deliver(rowsOf(3, 3));
  rig.settings.holdGets = true;  // the service's read of the hidden set waits
  screen->hideShelf(rig.cached[1]);
  EXPECT_EQ(rig.messenger->currentText(),
            QString::fromUtf8("Hidden \u2014 manage shelves in Settings \u2192 Addons (Shelf r1)"));
  // The snack is already up while the shelf is still listed: the message does not wait for the
  // service, the shelf does.
  EXPECT_TRUE(screen->shelfKeys().contains("r1"));
  rig.settings.holdGets = false;
  while (rig.settings.releaseOne()) {
  }
  HomeRig::settle();
  // The set is stored as a JSON array of row keys, here with the single key that was hidden.
  EXPECT_EQ(rig.settings.values.value("board.hiddenCatalogs"), R"(["r1"])");
  EXPECT_EQ(screen->shelfKeys(), QStringList({"r0", "r2"}));
}

TEST(HomeScreen, UpAtTheTopScrollsOrFocusesTheHero) {
  HomeRig rig;
  // Twenty rows make the page tall enough for the jump to 2000 and later to 2500.
  rig.cached = rowsOf(20, 4);
  auto *screen = rig.open();
  ui::ScrollView *view = screen->scrollView();
  ASSERT_NE(view, nullptr);
  ASSERT_GT(view->maxExtent(), 2000);
  view->jumpTo(2000);
  waitFor(screen->toHomeTop());
  // From far down one call scrolls up by 700, 2000 - 700 = 1300, and does not go to the top.
  EXPECT_EQ(view->offset(), 1300);

  // From 900 the call goes all the way to the top and hands the focus to the hero's button.
  view->jumpTo(900);
  waitFor(screen->toHomeTop());
  EXPECT_EQ(view->offset(), 0);
  EXPECT_EQ(QApplication::focusWidget(), screen->heroButton());

  // Through the anchor the shell calls.
  view->jumpTo(2500);
  // The anchor gives back no future to wait for, so the scroll is polled: 2500 - 700 = 1800.
  EXPECT_TRUE(ui::TvAnchors::homeTop.call());
  EXPECT_TRUE(waitUntil([&] { return view->offset() == 1800; }));
}

// Covered by a pushed page, the home has no window width of its own; a library
// change then must not rebuild it as compact, which dropped the control that
// opened the page and with it the focus coming back.
TEST(HomeScreen, ACoveredHomeKeepsItsLayoutAndTheControlThatOpenedThePage) {
  HomeRig rig;
  rig.cached = rowsOf(3, 4);
  auto *screen = rig.open();
  ui::ScrollView *view = screen->scrollView();
  ASSERT_NE(view, nullptr);
  // A QPointer turns null if the page deletes the button, which is how the test would notice a
  // rebuild.
  const QPointer<QWidget> opener = screen->heroButton();
  ASSERT_NE(opener, nullptr);

  // Stands in for a page pushed on top: the home is hidden but alive and still hears from its
  // services.
  screen->hide();
  WatchProgress entry;
  entry.videoId = "tt9";
  entry.metaId = "tt9";
  entry.mediaType = "movie";
  entry.name = "Film";
  entry.positionSecs = 60;
  entry.durationSecs = 600;
  rig.continueList = {entry};
  waitFor(rig.library->refresh());
  HomeRig::settle();
  EXPECT_EQ(screen->scrollView(), view);
  // The pull-to-refresh part belongs to the compact layout, so null here shows that the wide one
  // was kept.
  EXPECT_EQ(screen->pullToRefresh(), nullptr);
  // The library change was still taken in while hidden, so keeping the layout does not mean
  // ignoring news.
  ASSERT_NE(screen->continueShelf(), nullptr);

  screen->show();
  HomeRig::settle();
  ASSERT_FALSE(opener.isNull());
  opener->setFocus(Qt::OtherFocusReason);
  HomeRig::settle();
  EXPECT_EQ(QApplication::focusWidget(), opener.data());
  EXPECT_EQ(screen->scrollView(), view);
}

// The card that opened a page is rebuilt when its progress changes under the
// page; coming back, its namesake is where the focus goes.
TEST(HomeScreen, TheRebuiltOpenerTakesTheFocusBack) {
  HomeRig rig;
  WatchProgress first;
  first.videoId = "tt1";
  first.metaId = "tt1";
  first.mediaType = "movie";
  first.name = "One";
  first.positionSecs = 60;
  first.durationSecs = 600;
  WatchProgress second = first;
  second.videoId = "tt2";
  second.metaId = "tt2";
  second.name = "Two";
  rig.continueList = {first, second};
  rig.cached = rowsOf(2, 4);
  auto *screen = rig.open();
  ASSERT_NE(screen->continueShelf(), nullptr);
  const QPointer<QWidget> opener = screen->continueShelf()->entry(1);
  ASSERT_NE(opener, nullptr);
  opener->setFocus(Qt::OtherFocusReason);
  HomeRig::settle();

  screen->hide();
  // Only the second entry changes. Its card shows the progress, so it has to be made again.
  rig.continueList[1].positionSecs = 120;
  waitFor(rig.library->refresh());
  HomeRig::settle();
  // Makes sure the old card is really gone, as otherwise the focus check below would prove
  // nothing.
  EXPECT_TRUE(opener.isNull());
  screen->show();
  HomeRig::settle();
  // Asks the page for its entry point, as happens on coming back. The old widget no longer exists,
  // so the match has to be by name.
  ASSERT_TRUE(ui::focusPageEntry(screen));
  EXPECT_EQ(focusedName(), "continue-tt2");
}

TEST(HomeScreen, ShelvesAreBuiltAsTheyScrollIntoView) {
  HomeRig rig;
  rig.cached = rowsOf(200, 3);
  auto *screen = rig.open();
  // The page knows all 200 keys at once, while the widgets behind them are made as they come near
  // the view.
  EXPECT_EQ(screen->shelfKeys().size(), 200);
  const int early = screen->builtShelves();
  EXPECT_GT(early, 0);
  EXPECT_LT(early, 10);
  screen->scrollView()->jumpTo(screen->scrollView()->maxExtent());
  HomeRig::settle();
  EXPECT_NE(screen->shelfFor("r199"), nullptr);
  // A jump to the end passes over the middle without building it, so the cost follows what is
  // seen, not the length of the board.
  EXPECT_EQ(screen->shelfFor("r100"), nullptr);
}

TEST(HomeScreen, PaintTimeIsStoredOncePerVisitWithRows) {
  {
    HomeRig rig;
    rig.holdCached = true;
    auto *screen = rig.open();
    // Lets time pass on the loading page, which must not count as a painted board.
    rig.scheduler.advance(9s);
    HomeRig::settle();
    EXPECT_FALSE(rig.settings.values.contains("perf.lastBoardPaintMs"));  // loading only
    rig.answerCached();
    rig.deliver({});
    EXPECT_EQ(screen->pageLayout(), HomeScreen::Layout::Empty);
    EXPECT_FALSE(rig.settings.values.contains("perf.lastBoardPaintMs"));  // empty board
  }
  HomeRig rig;
  rig.cached = rowsOf(2, 3);
  auto *screen = rig.open();
  EXPECT_TRUE(waitUntil([&] { return rig.settings.values.contains("perf.lastBoardPaintMs"); }));
  EXPECT_EQ(rig.settings.values.value("perf.lastBoardPaintMs"), QString::number(*screen->boardPaintMs()));
  const int sets = rig.settings.sets;
  // Brings a third shelf in the same visit. The board paints again, but the number of writes stays
  // the same.
  rig.deliver(rowsOf(3, 3));
  EXPECT_EQ(rig.settings.sets, sets);  // once per visit

  // A failing store is ignored; the next visit measures again.
  delete screen;
  rig.settings.failSets = true;
  auto *again = rig.open();
  EXPECT_TRUE(again->boardPaintMs().has_value());
  // The fake counts a write that fails as well, so the higher number shows that the new visit
  // tried to store its time.
  EXPECT_TRUE(waitUntil([&] { return rig.settings.sets > sets; }));
}

// Start-up waits for this before it loads the playback library.
TEST(HomeScreen, ContentShownOnceTheFirstShelfHasPaintedOrTheBoardIsEmpty) {
  {
    HomeRig rig;
    rig.holdCached = true;
    rig.cached = rowsOf(2, 3);
    auto *screen = rig.open();
    int shown = 0;
    // The signal can be connected after open() because the held read keeps the page from showing
    // content before that.
    QObject::connect(screen, &HomeScreen::contentShown, [&shown] { ++shown; });
    HomeRig::settle();
    EXPECT_EQ(shown, 0);  // the loading page is no content
    rig.answerCached();
    ASSERT_TRUE(waitUntil([&] { return shown > 0; }));
    ASSERT_NE(screen->shelfFor("r0"), nullptr);
    // A later change of the board must not send the signal again, as its receiver expects it once
    // per page.
    rig.deliver(rowsOf(3, 3));
    EXPECT_EQ(shown, 1);
  }
  HomeRig rig;
  auto *screen = rig.open();
  int shown = 0;
  QObject::connect(screen, &HomeScreen::contentShown, [&shown] { ++shown; });
  // Without cached rows the page cannot tell that the board is empty until the refresh ends, so
  // the signal comes here and not earlier.
  rig.deliver({});
  ASSERT_EQ(screen->pageLayout(), HomeScreen::Layout::Empty);
  EXPECT_EQ(shown, 1);
}

TEST(HomeScreen, TimersRefreshTheBoardAndTheLibraryEverySixHours) {
  HomeRig rig;
  rig.reduced = true;  // six hours of hero ticks change nothing
  rig.cached = rowsOf(1, 3);
  auto *screen = rig.open();
  rig.deliver(rowsOf(1, 3));
  const std::size_t refreshes = rig.boardStreams.opened.size();
  const int libraryRefreshes = rig.calendarReads;
  // Moves the manual clock by the full interval in one call. The board and the library each have
  // to refresh exactly once for it.
  rig.scheduler.advance(6h);
  HomeRig::settle();
  EXPECT_EQ(rig.boardStreams.opened.size(), refreshes + 1);
  EXPECT_EQ(rig.calendarReads, libraryRefreshes + 1);
  delete screen;
  // A timer left behind would call into a deleted page, so the page has to cancel all of its own
  // when it goes.
  EXPECT_EQ(rig.scheduler.pending(), 0u);
}

TEST(HomeScreen, LanguageChangeRebuildsThePageTexts) {
  HomeRig rig;
  CatalogRow stale = rowOf("r0", 0, 3);
  // A stale row shows "refreshing…" in place of the add-on's name, which gives this test a
  // translated text to watch.
  stale.stale = true;
  rig.cached = {stale};
  auto *screen = rig.open();
  // Sends failures but no row and leaves the refresh open, so the cached row stays and remains
  // stale.
  rig.deliver({}, 3, false);
  ASSERT_EQ(screen->shelfFor("r0")->config().trailing, QString::fromUtf8("refreshing\u2026"));
  LocalizationScope::find(rig.window.get())->setLocale(AppLocale::parse(u"de"));
  QEvent change(QEvent::LanguageChange);
  // Each widget gets the event directly, in the way an application-wide language change would
  // reach them.
  for (QWidget *w : rig.window->findChildren<QWidget *>()) QApplication::sendEvent(w, &change);
  HomeRig::settle();
  // Looked up again, since the page may have replaced its shelves while taking on the new
  // language.
  ASSERT_NE(screen->shelfFor("r0"), nullptr);
  // Compares with the lookup itself, so a reworded translation does not break the test. The next
  // line makes sure the text is no longer the English one.
  EXPECT_EQ(screen->shelfFor("r0")->config().trailing, L10nX::t(screen).refreshing());
  EXPECT_NE(screen->shelfFor("r0")->config().trailing, QString::fromUtf8("refreshing\u2026"));
}

TEST(HomeScreen, CompactWindowsPullToRefresh) {
  HomeRig rig;
  // Has to come before open(), as the layout is chosen by the window's width when the page is
  // built.
  rig.window->resize(600, 900);
  rig.cached = rowsOf(3, 3);
  auto *screen = rig.open();
  rig.deliver(rowsOf(3, 3));
  ASSERT_NE(screen->pullToRefresh(), nullptr);
  const std::size_t refreshes = rig.boardStreams.opened.size();
  const int libraryRefreshes = rig.calendarReads;
  // One past the trigger distance, the least that surely starts a refresh. It reaches both the
  // board and the library.
  screen->pullToRefresh()->wheelUp(home::PullToRefresh::kTrigger + 1);
  HomeRig::settle();
  EXPECT_EQ(rig.boardStreams.opened.size(), refreshes + 1);
  EXPECT_EQ(rig.calendarReads, libraryRefreshes + 1);
  EXPECT_FALSE(screen->pullToRefresh()->refreshing());  // the library refresh ended it
}

}  // namespace
}  // namespace tavro
