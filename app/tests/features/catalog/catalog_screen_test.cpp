// The catalogue page offscreen, in a window with a localization scope and a
// page route scope, over a scripted page source.
#include "catalog_rig.h"
#include "features/catalog/browse_grid.h"
#include "features/catalog/catalog_screen.h"
#include "features/catalog/genre_chip.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "ui/artwork/lazy_page_gate.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"
#include "ui/widgets/sort_chips.h"

#include <QApplication>
#include <QCursor>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <map>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::pageOf;
using testing::ScriptedPages;

// Puts a CatalogScreen into a window with every outside effect under the test's control: pages
// answer on demand, settings live in a map, navigation is recorded and time moves only through
// scheduler. A test fills settings before open(), because the page reads its sort while opening.
struct CatalogRig {
  ScriptedPages pages;
  std::map<QString, QString> settings;
  QStringList stored;
  QStringList pushes;
  int backs = 0;
  ui::ManualScheduler scheduler;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<QWidget> window;
  ui::RouteScope *route = nullptr;
  LocalizationScope *l10n = nullptr;
  QPointer<CatalogScreen> screen;

  // The scopes and the layout belong to the window; route and l10n are kept only as handles for
  // changing them later.
  CatalogRig() {
    LibraryOps libraryOps;
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(libraryOps);
    window = std::make_unique<QWidget>();
    l10n = new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    route = new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(1400, 900);
  }
  // The page holds pointers to scheduler and library and callbacks into this rig, so it goes
  // first, before the members are destroyed.
  ~CatalogRig() {
    delete screen;
    window.reset();
  }

  CatalogOps ops() {
    CatalogOps o;
    o.page = pages.source();
    // An unknown key answers with nullopt, as a setting that was never stored. The future is ready
    // at once, so the sort is known without waiting.
    o.settingsGet = [this](const QString &key) {
      const auto it = settings.find(key);
      return Future<std::optional<QString>>::ready(it == settings.end() ? std::nullopt
                                                                         : std::optional<QString>(it->second));
    };
    // Keeps a log in stored and also updates the map, so a value written here can be read back by
    // the page.
    o.settingsSet = [this](const QString &key, const QString &value) {
      stored.append(key + "=" + value);
      settings[key] = value;
      return Future<void>::ready();
    };
    o.push = [this](const QString &location) { pushes.append(location); };
    o.back = [this] { ++backs; };
    o.library = library.get();
    o.scheduler = &scheduler;
    return o;
  }

  CatalogScreen *open(QStringList genres = {"Action"}) {
    screen = new CatalogScreen({"http://127.0.0.1:9/manifest.json", "movie", "top", "Top Films", genres}, ops());
    window->layout()->addWidget(screen);
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    // Without an active window QApplication::focusWidget() would report nothing, and the focus
    // checks rest on it.
    QApplication::setActiveWindow(window.get());
    // As the router does for a pushed page: focus on the page's root scope.
    window->setFocus(Qt::OtherFocusReason);
    settle();
    return screen;
  }
  static void settle() {
    // Several passes, since handling one event can post another.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // Lets the page gate look and load when it may.
  void stepGate() {
    // Moves the manual clock by 8 x 200 ms = 1.6 s in steps, with events handled between them so
    // that work posted by one step is done before the next.
    for (int i = 0; i < 8; ++i) {
      scheduler.advance(200ms);
      settle();
    }
  }
};

QStringList chipTexts(const CatalogScreen *screen) {
  QStringList out;
  // Marks the selected chip with a star, so one comparison covers the texts, their order and the
  // selection.
  for (const catalog::GenreChip *chip : screen->genreChips()) out.append(chip->text() + (chip->isSelected() ? "*" : ""));
  return out;
}

TEST(CatalogScreen, OpensOnTheWholeCatalogueAndAGenreChipNarrowsIt) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open({"Action"});
  // Settings and window are settled by now, so exactly one request is out, and its missing genre
  // stands for the whole catalogue.
  ASSERT_EQ(rig.pages.waiting(), 1u);
  EXPECT_EQ(rig.pages.next().genre, std::nullopt);
  EXPECT_EQ(chipTexts(screen), (QStringList{"All*", "Action"}));
  EXPECT_EQ(screen->loadingRow()->objectName(), "loadingTitles");
  EXPECT_TRUE(screen->placeholders()->isVisible());
  rig.pages.answer(pageOf(0, 10, true));
  EXPECT_EQ(screen->grid()->itemCount(), 10);
  EXPECT_FALSE(screen->placeholders()->isVisible());
  // More pages remain, but the clock has not moved and the gate has not asked for one. The row is
  // therefore shown without a request being open.
  ASSERT_TRUE(screen->loadingRow());
  EXPECT_EQ(screen->loadingRow()->objectName(), "loadingMore");
  EXPECT_EQ(screen->loadingRow()->text(), "Loading more\u2026");

  screen->genreChips()[1]->activate();
  EXPECT_EQ(chipTexts(screen), (QStringList{"All", "Action*"}));
  EXPECT_TRUE(screen->grid()->items().empty());
  // The first request was already answered, so the single one waiting comes from the chip and
  // starts at skip 0 again.
  ASSERT_EQ(rig.pages.waiting(), 1u);
  EXPECT_EQ(rig.pages.next().genre, QStringLiteral("Action"));
  EXPECT_EQ(rig.pages.next().skip, 0u);
}

TEST(CatalogScreen, ArgumentsWithoutGenresShowNoChipRow) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open({});
  // With no genres the row is left out altogether, including the "All" chip that would otherwise
  // lead it.
  EXPECT_EQ(screen->genreRow(), nullptr);
  EXPECT_TRUE(screen->genreChips().empty());
}

TEST(CatalogScreen, AFirstPageFailureShowsTheErrorAloneAndRetryAsksAgain) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open();
  rig.pages.fail();
  ASSERT_TRUE(screen->errorText());
  // The expected text is made from the same raw error that fail() sends by default, so the two
  // strings have to stay identical.
  EXPECT_EQ(*screen->errorText(), friendlyErrorL(L10nX::t(screen), QStringLiteral(R"(tavro-err:{"code":"http","msg":"HTTP 500","status":500})")));
  EXPECT_FALSE(screen->grid()->isVisible());
  EXPECT_EQ(screen->loadingRow(), nullptr);
  EXPECT_FALSE(screen->placeholders()->isVisible());
  // Focus lands on Retry, the one thing to do.
  EXPECT_EQ(QApplication::focusWidget(), screen->retryButton());
  screen->retryButton()->activate();
  ASSERT_EQ(rig.pages.waiting(), 1u);
  // Nothing was collected, so the retry begins at the start of the catalogue.
  EXPECT_EQ(rig.pages.next().skip, 0u);
  rig.pages.answer(pageOf(0, 4, false));
  EXPECT_FALSE(screen->errorText());
  EXPECT_TRUE(screen->grid()->isVisible());
  EXPECT_EQ(screen->grid()->itemCount(), 4);
}

TEST(CatalogScreen, ALaterFailureStandsBelowTheTitlesAndTheErrorFollowsTheLanguage) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open();
  rig.pages.answer(pageOf(0, 10, true));
  (void)screen->paging()->loadMore();
  // The second page was asked for directly, without the gate. Its failure must leave the ten
  // titles in place, unlike a failure of the first page, which hides the grid.
  rig.pages.fail(R"(tavro-err:{"code":"timeout","msg":"late"})");
  EXPECT_TRUE(screen->grid()->isVisible());
  ASSERT_TRUE(screen->errorText());
  EXPECT_GT(screen->errorBlock()->y(), screen->grid()->y());
  const QString english = *screen->errorText();
  rig.l10n->setLocale(AppLocale::parse(u"de"));
  // sendEvent delivers the change to the page before it returns. The error text has to be made
  // anew from the error itself, because a finished English sentence could not follow the language.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(screen, &change);
  rig.settle();
  EXPECT_NE(*screen->errorText(), english);
  EXPECT_EQ(screen->retryButton()->text(), "Erneut versuchen");
  EXPECT_EQ(screen->genreChips().front()->text(), "Alle");
}

TEST(CatalogScreen, TheStoredSortIsReadAndAChosenSortIsStored) {
  CatalogRig rig;
  rig.settings["catalog.sort"] = "newest";
  CatalogScreen *screen = rig.open();
  EXPECT_EQ(screen->paging()->sort(), DiscoverSort::Newest);
  EXPECT_TRUE(screen->sortChips()->chip(DiscoverSort::Newest)->isSelected());
  // This page is the last one, so the sorted grid fills at once; with more to come it would stay
  // empty.
  rig.pages.answer(pageOf(0, 10, false));
  EXPECT_EQ(screen->grid()->itemCount(), 10);
  screen->sortChips()->chip(DiscoverSort::Az)->activate();
  EXPECT_EQ(rig.stored, (QStringList{"catalog.sort=az"}));
  // The two orders have different first titles: Newest leads with tt9 from 1950 + 63 = 2013, while
  // Az leads with "Film 0", which is tt0.
  EXPECT_EQ(screen->grid()->items().front().id, sortPreviews(screen->paging()->collected(), DiscoverSort::Az).first().id);
  EXPECT_EQ(rig.pages.requests().size(), 1u);  // a sort never starts over

  CatalogRig other;
  // Stored names are matched by case, so "Rating" is unknown and falls back to the curated order.
  other.settings["catalog.sort"] = "Rating";
  EXPECT_EQ(other.open()->paging()->sort(), DiscoverSort::Curated);
}

TEST(CatalogScreen, TheGateLoadsNearTheEndButNotWhileAnotherPageCoversThisOne) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open();
  rig.pages.answer(pageOf(0, 10, true));
  // Ten titles leave the page's end in view: the gate asks for more.
  rig.stepGate();
  ASSERT_EQ(rig.pages.waiting(), 1u);
  EXPECT_EQ(rig.pages.next().skip, 10u);
  rig.pages.answer(pageOf(10, 10, true));
  // Twenty titles are loaded and more remain, so only the covering page keeps the gate from
  // asking.
  rig.route->setCurrent(false);  // a details page on top
  rig.stepGate();
  EXPECT_EQ(rig.pages.waiting(), 0u);
  // The counter-check: the same twenty titles lead to a request once the page is current again,
  // which shows that the pause came from the route and not from a full viewport.
  rig.route->setCurrent(true);
  rig.stepGate();
  EXPECT_EQ(rig.pages.waiting(), 1u);
  (void)screen;
}

TEST(CatalogScreen, TakesTheFocusOnTheFirstTitleAndOpensIt) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open();
  EXPECT_FALSE(screen->isAncestorOf(QApplication::focusWidget()));  // nothing to land on yet
  CatalogPageResult page = pageOf(0, 3, false);
  // Changed before the page is handed over, so the second card has to borrow its type from the
  // catalogue.
  page.items[1].type.reset();
  rig.pages.answer(page);
  rig.settle();
  auto *first = qobject_cast<ui::WatchStatePoster *>(screen->grid()->cell(0));
  ASSERT_TRUE(first);
  // The focusable control is the card inside the poster, reached through current(), and not the
  // grid cell itself.
  EXPECT_EQ(QApplication::focusWidget(), first->current());
  static_cast<ui::TvControl *>(first->current())->activate();
  auto *second = qobject_cast<ui::WatchStatePoster *>(screen->grid()->cell(1));
  static_cast<ui::TvControl *>(second->current())->activate();
  // A title without a type opens with the catalogue's type.
  EXPECT_EQ(rig.pushes, (QStringList{"/details/movie/tt0", "/details/movie/tt1"}));
  const auto *card = qobject_cast<ui::PosterCard *>(first->current());
  // Film 0 has the rating 0.0 and the year 1950, so a rating of zero still gets its badge.
  EXPECT_EQ(card->config().badge, QStringLiteral("\u2605 ") + *page.items[0].imdbRating);
  EXPECT_EQ(card->config().subtitle, page.items[0].releaseInfo);
}

TEST(CatalogScreen, ALongGridBuildsCellsOnlyNearTheViewport) {
  CatalogRig rig;
  CatalogScreen *screen = rig.open({});
  rig.pages.answer(pageOf(0, 1000, false));
  rig.settle();
  // itemCount() counts the titles in the list, builtCells() the widgets that exist for them. The
  // bound of 100 is loose on purpose: it tells a window of cells from one widget per title without
  // fixing the number of columns.
  EXPECT_EQ(screen->grid()->itemCount(), 1000);
  EXPECT_LT(screen->grid()->builtCells(), 100);
  screen->scrollView()->jumpTo(screen->scrollView()->maxExtent());
  rig.settle();
  EXPECT_LT(screen->grid()->builtCells(), 100);
  EXPECT_TRUE(screen->grid()->cell(999));
  // cell() gives null for a title without a widget. Title 1 was near the top and has been dropped
  // again after the jump.
  EXPECT_FALSE(screen->grid()->cell(1));
  // The focused card stays, far away as it is.
  EXPECT_TRUE(screen->grid()->cell(0));
}

}  // namespace
}  // namespace tavro
