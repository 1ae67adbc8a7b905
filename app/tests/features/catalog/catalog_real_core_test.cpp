// The catalogue page over the real core: SDK add-ons (25 films, pages of 10,
// three genres) and a fixture-backed add-on whose pages fail on demand.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/catalog/browse_grid.h"
#include "features/catalog/catalog_screen.h"
#include "features/catalog/genre_chip.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "sdk_peer.h"
#include "services/library_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/skeleton.h"

#include <QApplication>
#include <QCursor>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <atomic>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Takes out the ids in list order, so a failed comparison prints short ids instead of whole
// previews. Being a template, it accepts whatever list type the grid and the paging hand out.
template <class List>
QStringList ids(const List &items) {
  QStringList out;
  for (const MetaPreview &item : items) out.append(item.id);
  return out;
}

// Writes a catalogue answer by hand, with a comma before each film but the first so that the JSON
// stays valid. Year and rating run in different cycles, so a sorted order differs from the order
// sent. Film 4 becomes fx4 with the year 1990 + 28 % 30 = 2018 and the rating 12 % 10 followed by
// .5, which is 2.5.
std::string metas(int from, int count) {
  std::string out = R"({"metas":[)";
  for (int i = from; i < from + count; ++i) {
    if (i > from) out += ",";
    out += R"({"id":"fx)" + std::to_string(i) + R"(","type":"movie","name":"Fixture )" + std::to_string(i) +
           R"(","releaseInfo":")" + std::to_string(1990 + (i * 7) % 30) + R"(","imdbRating":")" +
           std::to_string((i * 3) % 10) + R"(.5"})";
  }
  return out + "]}";
}

// Holds one catalogue page in a window over the suite's core. The page reaches back into the test
// through a raw pointer to library and a callback that appends to pushes, so it has to be gone
// before either of them. As a QPointer, screen turns null if the window deletes the page first.
class CatalogOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    const std::string why = SdkPeer::prepare();
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
    // Clears out the add-ons the core still lists, such as those an earlier test installed and
    // left in place.
    for (const AddonView &addon : waitFor(TavroCore::addonsList())) waitFor(bridge::addonRemove(addon.transportUrl));
    // Artwork stays on loopback.
    qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("/art")));
    library = std::make_unique<LibraryService>();
    window = std::make_unique<QWidget>();
    // These three take the window as their parent and are deleted with it, hence the bare new.
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1400, 900);
  }
  // The order matters: deleting the page first takes it out of the window's children, so the
  // window cannot delete it a second time, and library is still alive while the page goes. library
  // is null if SetUp left before making it.
  void TearDown() override {
    delete screen;
    window.reset();
    qunsetenv("PEER_ARTWORK_BASE");
    qunsetenv("PEER_IGNORE_SKIP");
    // Nothing of this test may answer after it: the core serves its lane in order.
    if (library) waitFor(library->refresh(), 20s);
  }

  QString install(const std::string &manifest) {
    const AddonView view = waitFor(TavroCore::addonInstall(QString::fromStdString(manifest)), 20s);
    return view.transportUrl;
  }

  // Starts from the core's operations and replaces a few: pushes are recorded, back does nothing
  // and a chosen sort is not stored. Settings are still read from the core, so a test sets
  // catalog.sort through TavroCore before it calls this. The pointer is parked outside the window
  // to keep hover out of the result.
  CatalogScreen *open(const QString &transportUrl, QStringList genres = {}) {
    CatalogOps ops = CatalogOps::core();
    ops.push = [this](const QString &location) { pushes.append(location); };
    ops.back = [] {};
    ops.library = library.get();
    ops.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
    screen = new CatalogScreen({transportUrl, "movie", "top", "Top", std::move(genres)}, ops);
    window->layout()->addWidget(screen);
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    return screen;
  }

  // Between two pages nothing is loading although more remains, so loading() alone would report
  // the end too early.
  bool ended() const { return screen && !screen->paging()->loading() && !screen->paging()->hasMore(); }

  HttpFixtureServer fixture;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<QWidget> window;
  QPointer<CatalogScreen> screen;
  QStringList pushes;
};

TEST_F(CatalogOnRealCore, PagesToTheEndAndAGenreChipReloadsNarrowed) {
  SdkPeer peer("main");
  const QString url = install(peer.manifestUrl());
  CatalogScreen *page = open(url, {"Action"});
  // Scrolled to the end as the user would, the gate pages on to the catalogue's end.
  const auto scrolledToEnd = [&] {
    // Jumps again at each poll, because a page that arrives makes the content longer and moves its
    // end away.
    page->scrollView()->jumpTo(page->scrollView()->maxExtent());
    return ended();
  };
  ASSERT_TRUE(waitUntil(scrolledToEnd, 30s));
  // Pages of 10 bring 10, 10 and 5 films, and skip stops at the number received.
  EXPECT_EQ(page->paging()->collected().size(), 25);
  EXPECT_EQ(page->grid()->itemCount(), 25);
  EXPECT_EQ(page->paging()->skip(), 25u);
  EXPECT_EQ(page->loadingRow(), nullptr);

  page->genreChips()[1]->activate();
  ASSERT_TRUE(waitUntil(scrolledToEnd, 30s));
  // Every third film is an action film.
  QStringList action;
  // Gives nine ids, from tt1000 to tt1024, in the catalogue's own order.
  for (int i = 0; i < 25; i += 3) action.append(QStringLiteral("tt%1").arg(1000 + i));
  EXPECT_EQ(ids(page->grid()->items()), action);
}

TEST_F(CatalogOnRealCore, ASortedOrderShowsPlaceholdersUntilTheLastPageThenSortedTitles) {
  SdkPeer peer("main", 150);
  const QString url = install(peer.manifestUrl());
  waitFor(TavroCore::settingsSet("catalog.sort", "rating"));
  CatalogScreen *page = open(url);
  // Catches the page after 10 of the 25 titles. A later page may hold a better rating, so the grid
  // stays empty behind the placeholders until the order is final.
  ASSERT_TRUE(waitUntil([&] { return page->paging()->collected().size() == 10; }, 30s));
  EXPECT_EQ(page->paging()->sort(), DiscoverSort::Rating);
  EXPECT_TRUE(page->grid()->items().empty());
  EXPECT_TRUE(page->placeholders()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return ended(); }, 30s));
  EXPECT_FALSE(page->placeholders()->isVisible());
  EXPECT_EQ(ids(page->grid()->items()), ids(sortPreviews(page->paging()->collected(), DiscoverSort::Rating)));
  EXPECT_EQ(page->grid()->itemCount(), 25);
  // Put back because other tests here, such as the genre ones, expect the catalogue's order
  // without setting a sort themselves.
  waitFor(TavroCore::settingsSet("catalog.sort", "curated"));
}

TEST_F(CatalogOnRealCore, RetryUnderASortedOrderAfterAFailedPage) {
  fixture.route("GET", "/fx/manifest.json", HttpReply::json(R"({
    "id": "org.tavro.test.fixture", "version": "1.0.0", "name": "Fixture",
    "resources": ["catalog"], "types": ["movie"],
    "catalogs": [{"type": "movie", "id": "top", "name": "Top", "extra": [{"name": "skip"}]}]})"));
  fixture.route("GET", "/fx/catalog/movie/top.json", HttpReply::json(metas(0, 10)));
  // Atomic because the route's handler may run on another thread than the test.
  std::atomic<int> secondPage{0};
  fixture.route("GET", "/fx/catalog/movie/top/skip=10.json", [&secondPage](const testing::RecordedRequest &) {
    // The first ask fails with 500, the second with a body that is no JSON; then it answers.
    const int n = secondPage++;
    if (n == 0) return HttpReply::of(500);
    if (n == 1) return HttpReply::json("{not json");
    return HttpReply::json(metas(10, 5));
  });
  // After 10 + 5 films the next skip would be 15, and the empty list there marks the end.
  fixture.route("GET", "/fx/catalog/movie/top/skip=15.json", HttpReply::json(R"({"metas":[]})"));
  const QString url = install(fixture.url("/fx/manifest.json"));
  waitFor(TavroCore::settingsSet("catalog.sort", "oldest"));
  CatalogScreen *page = open(url);

  // Two rounds for the two bad answers. Each waits for an error, finds the first ten titles still
  // held, and retries; the third ask then brings the missing five.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }, 30s));
    // What was collected shows, sorted, above the error.
    EXPECT_EQ(ids(page->grid()->items()), ids(sortPreviews(page->paging()->collected(), DiscoverSort::Oldest)));
    EXPECT_EQ(page->grid()->itemCount(), 10);
    EXPECT_FALSE(page->errorText()->isEmpty());
    page->retryButton()->activate();
    EXPECT_TRUE(page->grid()->items().empty());  // collecting again
  }
  ASSERT_TRUE(waitUntil([&] { return ended() && !page->errorText(); }, 30s));
  EXPECT_EQ(page->grid()->itemCount(), 15);
  EXPECT_EQ(ids(page->grid()->items()), ids(sortPreviews(page->paging()->collected(), DiscoverSort::Oldest)));
  waitFor(TavroCore::settingsSet("catalog.sort", "curated"));
}

TEST_F(CatalogOnRealCore, ACatalogueThatRepeatsAPageEndsAfterIt) {
  // Set only while the peer is made, so that it picks the variable up and later peers do not.
  qputenv("PEER_IGNORE_SKIP", "1");
  SdkPeer peer("main");
  qunsetenv("PEER_IGNORE_SKIP");
  const QString url = install(peer.manifestUrl());
  CatalogScreen *page = open(url);
  ASSERT_TRUE(waitUntil([&] { return ended(); }, 30s));
  EXPECT_EQ(page->paging()->collected().size(), 10);
  // skip counts what was received, 10 + 10, although the second page held nothing new and
  // collected() stayed at 10.
  EXPECT_EQ(page->paging()->skip(), 20u);
}

TEST_F(CatalogOnRealCore, AGenreChangeWhileADelayedPageIsInFlightDropsTheOldAnswer) {
  SdkPeer peer("main", 400);
  const QString url = install(peer.manifestUrl());
  CatalogScreen *page = open(url, {"Drama"});
  // Checked before the event loop runs again, so the request for the whole catalogue is still open
  // when the chip is pressed.
  ASSERT_TRUE(page->paging()->loading());
  page->genreChips()[1]->activate();
  ASSERT_TRUE(waitUntil([&] { return ended(); }, 30s));
  QStringList drama;
  // Gives eight ids, from tt1001 to tt1022. Had the old answer been let in, titles of other genres
  // such as tt1000 would stand among them.
  for (int i = 1; i < 25; i += 3) drama.append(QStringLiteral("tt%1").arg(1000 + i));
  EXPECT_EQ(ids(page->paging()->collected()), drama);
  EXPECT_EQ(ids(page->grid()->items()), drama);
}

}  // namespace
}  // namespace tavro
