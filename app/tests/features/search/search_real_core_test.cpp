// The search page over the real core and two SDK add-ons with searchable film
// and series catalogues: one answers at once, the other 1.5 s later, so the
// sections arrive one by one.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/search/search_screen.h"
#include "features/search/search_widgets.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "sdk_peer.h"
#include "services/library_service.h"
#include "services/search_service.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"
#include "ui/widgets/skeleton_loading.h"

#include <QApplication>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Reads the stored list back from the core, past the page and the service. A setting that was
// never written becomes an empty string, which parses to no array and so gives an empty list. The
// order is kept as stored, which the tests expect to be newest first.
QStringList storedRecent() {
  const std::optional<QString> stored = waitFor(TavroCore::settingsGet("search.recent"));
  QStringList out;
  for (const QJsonValue &v : QJsonDocument::fromJson(stored.value_or(QString()).toUtf8()).array()) {
    out.append(v.toString());
  }
  return out;
}

// Each test gets fresh peers, services and window, but the add-ons installed in the core can
// outlast a test, so SetUp clears them first. The page is made by open(), after which submit()
// drives it.
class SearchOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    const std::string why = SdkPeer::prepare();
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
    ui::TvAnchors::resetForTesting();
    // Other add-ons would bring sections of their own and upset the shelf and section counts.
    for (const AddonView &addon : waitFor(TavroCore::addonsList())) waitFor(bridge::addonRemove(addon.transportUrl));
    fast = std::make_unique<SdkPeer>("main");
    // Same catalogues as the quick peer, only 1500 ms later. The tests use that gap to look at a
    // search that is half done.
    slow = std::make_unique<SdkPeer>("main", 1500);
    waitFor(TavroCore::addonInstall(QString::fromStdString(fast->manifestUrl())), 20s);
    waitFor(TavroCore::addonInstall(QString::fromStdString(slow->manifestUrl())), 20s);
    service = std::make_unique<SearchService>(SearchOps::core());
    library = std::make_unique<LibraryService>();
    window = std::make_unique<QWidget>();
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    // The layout installs itself on the window; open() gets at it through window->layout().
    new QVBoxLayout(window.get());
    window->resize(1400, 900);
  }
  void TearDown() override {
    // The page goes first because it was given plain pointers to the service and the library.
    // `screen` is a QPointer, so this is harmless if the window has already destroyed the page or
    // no test opened one. The checks below cover a SetUp that ended before creating the services.
    delete screen;
    window.reset();
    // The core's operation is given back before the next test.
    if (service) service->run(QString());
    service.reset();
    if (library) waitFor(library->refresh(), 20s);
  }

  SearchScreen *open() {
    SearchScreenOps ops;
    ops.search = service.get();
    ops.library = library.get();
    // Navigation is only recorded, so opening a title leaves the page in place and the test
    // compares the location.
    ops.push = [this](const QString &location) { pushes.append(location); };
    ops.scheduler = &ui::systemScheduler();
    screen = new SearchScreen(ops);
    window->layout()->addWidget(screen);
    // Parks the pointer 400 pixels beyond the window's corner, so that no card starts out hovered.
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    QApplication::setActiveWindow(window.get());
    return screen;
  }
  // setText() does not emit returnPressed, so the signal is emitted by hand to stand for the
  // Return key. No key events or window focus are needed.
  void submit(const QString &text) {
    screen->field()->setText(text);
    emit screen->field()->returnPressed();
  }

  std::unique_ptr<SdkPeer> fast;
  std::unique_ptr<SdkPeer> slow;
  std::unique_ptr<SearchService> service;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<QWidget> window;
  QPointer<SearchScreen> screen;
  QStringList pushes;
};

// Exactly one shelf exists only between the two answers, so the first wait has to catch that gap
// of about 1.5 s. Once the second shelf is there, the count no longer matches.
TEST_F(SearchOnRealCore, SectionsShowAsTheyArriveWithLoadingMoreUntilTheLastAddOnAnswers) {
  SearchScreen *page = open();
  submit("Movie 1");
  // The quick add-on's film catalogue first; the series catalogues match nothing.
  ASSERT_TRUE(waitUntil([&] { return page->shelves().size() == 1u; }, 20s));
  EXPECT_TRUE(service->running());
  ASSERT_NE(page->loadingMore(), nullptr);
  EXPECT_EQ(page->loadingMore()->text(), "Loading more…");
  // Kept to compare later: the second section must be added after this shelf, not rebuild it.
  ui::RowShelf *first = page->shelves().front();
  EXPECT_EQ(first->config().title, "Top");
  EXPECT_EQ(first->config().trailing.value_or(QString()), "Test Main");
  // "Movie 1" and "Movie 10" to "Movie 19".
  EXPECT_EQ(first->entryCount(), 11);

  // Waiting for the service rather than for a shelf count also proves that "Loading more…" goes
  // away at the end.
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 20s));
  ASSERT_EQ(page->shelves().size(), 2u);
  EXPECT_EQ(page->shelves().front(), first);
  EXPECT_EQ(page->loadingMore(), nullptr);
  EXPECT_EQ(page->typeChips().size(), 3u);

  // A card opens its title.
  auto *cell = qobject_cast<ui::WatchStatePoster *>(first->entry(0));
  // The shelf entry is a cell around the actual card, and the card has to exist before it can be
  // activated.
  ASSERT_TRUE(cell && cell->current());
  qobject_cast<ui::TvControl *>(cell->current())->activate();
  EXPECT_EQ(pushes, QStringList{"/details/movie/tt1001"});
}

TEST_F(SearchOnRealCore, SeriesOverFilmOnlySectionsShowsLoadingThenNoResultsWithTheChipsKept) {
  SearchScreen *page = open();
  submit("Movie 2");
  // The chips are awaited instead of the end of the search, because the filter has to change while
  // the slow add-on is still working.
  ASSERT_TRUE(waitUntil([&] { return page->typeChips().size() == 3u; }, 20s));
  // Index 2 is the series chip. No section has series for this query, so the shelves vanish at
  // once; the page may say that nothing was found only after the last add-on has answered.
  page->typeChips()[2]->activate();
  ASSERT_TRUE(service->running());
  ASSERT_NE(page->emptyState(), nullptr);
  EXPECT_TRUE(page->emptyState()->loading());
  EXPECT_TRUE(page->shelves().empty());
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 20s));
  ASSERT_NE(page->emptyState(), nullptr);
  EXPECT_FALSE(page->emptyState()->loading());
  EXPECT_EQ(page->emptyState()->heading()->text(), "Nothing found across your addons");
  EXPECT_EQ(page->typeChips().size(), 3u);
  EXPECT_TRUE(page->typeChips()[2]->isSelected());
  // Every section is there, only hidden.
  EXPECT_EQ(service->sections().size(), 2);
}

TEST_F(SearchOnRealCore, RecentChipsSearchAtOnceAndTheirDeleteMarksRewriteTheStoredList) {
  SearchScreen *page = open();
  submit("Series");
  // This wait relies on the search being marked as running as soon as it is submitted; otherwise
  // it would return before the search began.
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 20s));
  submit("Zero");
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 20s));
  EXPECT_EQ(storedRecent(), (QStringList{"Zero", "Series"}));
  ASSERT_EQ(page->shelves().size(), 2u);
  EXPECT_EQ(page->shelves().front()->config().title, "Shows");

  // Emptied: the chips are back, newest first.
  page->clearButton()->activate();
  // The recent chips are checked straight after clearing, without waiting, so they must appear
  // within the same call.
  ASSERT_EQ(page->recentChips().size(), 2u);
  EXPECT_EQ(page->recentChips()[0]->query(), "Zero");

  // A chip searches at once.
  page->recentChips()[1]->chip()->activate();
  EXPECT_EQ(service->query(), "Series");
  EXPECT_TRUE(service->running());
  EXPECT_EQ(page->field()->text(), "Series");
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 20s));
  EXPECT_EQ(page->shelves().size(), 2u);
  // Searching a known query again moves it to the front instead of adding it twice: Zero, Series
  // becomes Series, Zero.
  EXPECT_EQ(storedRecent(), (QStringList{"Series", "Zero"}));

  page->clearButton()->activate();
  // After that reordering index 1 is "Zero", so "Series" must be what remains. The stored list is
  // polled because the write need not be finished when the call returns.
  page->recentChips()[1]->deleteMark()->activate();
  ASSERT_TRUE(waitUntil([&] { return storedRecent() == QStringList{"Series"}; }, 10s));
  ASSERT_EQ(page->recentChips().size(), 1u);
  EXPECT_EQ(page->recentChips()[0]->query(), "Series");
}

TEST_F(SearchOnRealCore, AVeryLongQueryEndsWithTheNoResultsTexts) {
  SearchScreen *page = open();
  submit(QString(10000, QLatin1Char('q')));
  // The query must reach the service whole, with none of its 10000 characters cut off.
  EXPECT_EQ(service->query().size(), 10000);
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 30s));
  ASSERT_NE(page->emptyState(), nullptr);
  EXPECT_TRUE(page->emptyState()->noResults());
  EXPECT_TRUE(page->shelves().empty());
  // The next search still works.
  submit("Zero");
  // Each of the two add-ons gives one section for "Zero", hence two shelves after the empty
  // result.
  ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 20s));
  EXPECT_EQ(page->shelves().size(), 2u);
}

}  // namespace
}  // namespace tavro
