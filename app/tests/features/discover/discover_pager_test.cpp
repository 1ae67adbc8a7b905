// The discover paging engine on scripted catalogues and a hand-stepped clock.
#include "discover_rig.h"
#include "features/discover/discover_pager.h"

#include <gtest/gtest.h>

#include <map>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::addonOf;
using testing::catalogOf;
using testing::pageOfTitles;
using testing::ScriptedCatalogues;
using testing::titleOf;

const QString kA = QStringLiteral("http://127.0.0.1:9/a/manifest.json");
const QString kB = QStringLiteral("http://127.0.0.1:9/b/manifest.json");
const QString kC = QStringLiteral("http://127.0.0.1:9/c/manifest.json");

template <class List>
QStringList ids(const List &items) {
  QStringList out;
  for (const MetaPreview &item : items) out.append(item.id);
  return out;
}

// `n` film catalogues "c0"… on one add-on.
QList<AddonView> catalogues(int n) {
  QList<HomeCatalogView> list;
  for (int i = 0; i < n; ++i) list.append(catalogOf(kA, QStringLiteral("c%1").arg(i)));
  return {addonOf("A", kA, list)};
}

struct Rig {
  ScriptedCatalogues pages;
  ui::ManualScheduler clock;
  DiscoverPager pager{pages.source(), &clock};

  explicit Rig(QList<AddonView> addons) { pager.setAddons(addons); }
  // Endless catalogues: 10 fresh titles a page, named after the catalogue and offset.
  static CatalogPageResult endless(const CatalogPageRequest &request) {
    return pageOfTitles(request.catalogId + "-", int(request.skip), 10, true);
  }
  // Answers every batch and asks for the next, as the page gate would, until paging ends.
  void pageToTheEnd() {
    for (int i = 0; i < 40 && !pager.exhausted(); ++i) {
      pages.answerAll(endless);
      (void)pager.fetchMore();
      ScriptedCatalogues::settle();
    }
  }
};

TEST(DiscoverPager, PerCatalogueBudgetByCountAndSort) {
  struct Case {
    int n;
    int curated;
    int sorted;
  };
  const Case cases[] = {{0, 12, 12}, {1, 12, 12}, {2, 12, 12}, {3, 10, 10}, {4, 8, 8},  {5, 6, 6},
                        {6, 5, 6},   {7, 5, 6},   {8, 4, 6},   {9, 4, 6},   {30, 4, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Rig rig(catalogues(c.n));
    EXPECT_EQ(rig.pager.perCatalogPages(), c.curated);
    rig.pager.setSort(DiscoverSort::Rating);
    EXPECT_EQ(rig.pager.perCatalogPages(), c.sorted);
    rig.pager.setSort(DiscoverSort::Curated);
    // The cursors count once a restart made them.
    rig.pager.restart();
    EXPECT_EQ(rig.pager.cursors().size(), std::size_t(c.n));
    EXPECT_EQ(rig.pager.perCatalogPages(), c.curated);
  }
  // A selected catalogue has 12, whatever the count.
  Rig rig(catalogues(9));
  rig.pager.chooseCatalog(kA + "|movie|c4");
  EXPECT_EQ(rig.pager.perCatalogPages(), 12);
}

TEST(DiscoverPager, PagesUnderTheBudgetsAtMostThreeAtATimeFewestPagesFirst) {
  struct Case {
    int n;
    DiscoverSort sort;
    int total;
  };
  const Case cases[] = {{1, DiscoverSort::Curated, 12}, {2, DiscoverSort::Curated, 24},
                        {3, DiscoverSort::Curated, 30}, {4, DiscoverSort::Curated, 30},
                        {7, DiscoverSort::Curated, 30}, {10, DiscoverSort::Newest, 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Rig rig(catalogues(c.n));
    rig.pager.setSort(c.sort);
    rig.pager.restart();
    rig.pageToTheEnd();
    EXPECT_TRUE(rig.pager.exhausted());
    EXPECT_EQ(int(rig.pages.requests().size()), c.total);
    EXPECT_EQ(rig.pager.pagesFetched(), c.total);
    EXPECT_LE(rig.pages.maxInFlight(), 3u);
    std::map<QString, int> perCatalogue;
    for (const CatalogPageRequest &request : rig.pages.requests()) ++perCatalogue[request.catalogId];
    for (const auto &[id, count] : perCatalogue) EXPECT_LE(count, rig.pager.perCatalogPages()) << id.toStdString();
    // More asks bring nothing once paging ended.
    (void)rig.pager.fetchMore();
    EXPECT_EQ(rig.pages.waiting(), 0u);
  }

  // Five catalogues: every batch takes the three with the fewest pages, ties in list order.
  Rig rig(catalogues(5));
  rig.pager.restart();
  EXPECT_EQ(rig.pages.open(), (QStringList{"c0", "c1", "c2"}));
  rig.pages.answerOpen(Rig::endless);
  (void)rig.pager.fetchMore();
  EXPECT_EQ(rig.pages.open(), (QStringList{"c3", "c4", "c0"}));
  // A catalogue that ends leaves the rotation; the others go on.
  rig.pages.answer("c3", pageOfTitles("c3-", 0, 4, false));
  rig.pages.answerOpen(Rig::endless);
  (void)rig.pager.fetchMore();
  EXPECT_EQ(rig.pages.open(), (QStringList{"c1", "c2", "c4"}));
  EXPECT_EQ(rig.pages.request("c1").skip, 10u);
}

TEST(DiscoverPager, ASelectedCatalogueIsPagedAloneOnePagePerBatchUpToTwelve) {
  Rig rig({addonOf("A", kA, {catalogOf(kA, "top"), catalogOf(kA, "new")}), addonOf("B", kB, {catalogOf(kB, "best")})});
  rig.pager.chooseCatalog(kB + "|movie|best");
  ASSERT_EQ(rig.pager.cursors().size(), 1u);
  for (int batch = 0; batch < 12; ++batch) {
    ASSERT_EQ(rig.pages.open(), QStringList{"best"}) << batch;
    EXPECT_EQ(rig.pages.request("best").transportUrl, kB);
    EXPECT_EQ(rig.pages.request("best").skip, quint32(batch * 10));
    rig.pages.answerOpen(Rig::endless);
    (void)rig.pager.fetchMore();
  }
  EXPECT_EQ(rig.pages.waiting(), 0u);
  EXPECT_TRUE(rig.pager.exhausted());
  EXPECT_EQ(rig.pager.collected().size(), 120);
}

TEST(DiscoverPager, GenresSentOnlyWhenOneIsSelectedAsEachCatalogueWritesIt) {
  Rig rig({addonOf("A", kA, {catalogOf(kA, "lower", {"action", "drama"}), catalogOf(kA, "upper", {"ACTION"})}),
           addonOf("B", kB, {catalogOf(kB, "none", {"Comedy"})})});
  const auto page = [](QList<MetaPreview> items) {
    CatalogPageResult result;
    result.items = std::move(items);
    result.hasMore = false;
    return result;
  };

  // One genre, written three ways; the catalogue that lacks it is asked without one.
  rig.pager.toggleGenre("Action");
  EXPECT_EQ(rig.pages.request("lower").genre, QStringLiteral("action"));
  EXPECT_EQ(rig.pages.request("upper").genre, QStringLiteral("ACTION"));
  EXPECT_EQ(rig.pages.request("none").genre, std::nullopt);
  // The local filter drops what the unasked catalogue sends outside the genre.
  rig.pages.answer("none", page({titleOf("n1", {"Comedy"}), titleOf("n2", {"comedy", "aCtIoN"})}));
  rig.pages.answer("lower", page({titleOf("l1", {"Action"})}));
  rig.pages.answer("upper", page({titleOf("u1", {"ACTION"})}));
  EXPECT_EQ(ids(rig.pager.collected()), (QStringList{"l1", "u1", "n2"}));
  // n1 was received: it counts as seen although it did not pass.
  EXPECT_TRUE(rig.pager.seenIds().contains("n1"));

  // Two genres: none is sent and a title needs both, in any letter case.
  rig.pager.toggleGenre("drama");
  for (const char *id : {"lower", "upper", "none"}) EXPECT_EQ(rig.pages.request(id).genre, std::nullopt);
  rig.pages.answer("lower", page({titleOf("l1", {"Action"}), titleOf("l2", {"ACTION", "Drama"}),
                                  titleOf("l3", {"drama"})}));
  rig.pages.answer("upper", page({titleOf("u2", {"drama", "action", "Comedy"})}));
  rig.pages.answer("none", page({}));
  EXPECT_EQ(ids(rig.pager.collected()), (QStringList{"l2", "u2"}));
  EXPECT_TRUE(rig.pager.exhausted());
}

TEST(DiscoverPager, FilterOfYearsAndRatings) {
  Rig rig(catalogues(1));
  struct Case {
    const char *what;
    std::optional<int> from;
    std::optional<int> to;
    double rating;
    MetaPreview item;
    bool passes;
  };
  const Case cases[] = {
      {"no filter, unrated", {}, {}, 0, titleOf("t"), true},
      {"minimum 0 lets N/A pass", {}, {}, 0, titleOf("t", {}, "2001", "N/A"), true},
      {"0.5 drops N/A", {}, {}, 0.5, titleOf("t", {}, "2001", "N/A"), false},
      {"0.5 drops blank", {}, {}, 0.5, titleOf("t", {}, "2001", "  "), false},
      {"0.5 drops missing", {}, {}, 0.5, titleOf("t", {}, "2001"), false},
      {"rating with spaces", {}, {}, 7.5, titleOf("t", {}, "2001", " 7.5 "), true},
      {"rating below", {}, {}, 7.5, titleOf("t", {}, "2001", "7.4"), false},
      {"span gives its first year", 2019, 2019, 0, titleOf("t", {}, QString::fromUtf8("2019–2021")), true},
      {"span below the lower bound", 2020, {}, 0, titleOf("t", {}, QString::fromUtf8("2019–2021")), false},
      {"no year fails a lower bound", 1950, {}, 0, titleOf("t", {}, "TBA"), false},
      {"no year fails an upper bound", {}, 2026, 0, titleOf("t"), false},
      {"above the upper bound", {}, 2000, 0, titleOf("t", {}, "2001"), false},
      {"bounds inclusive", 2001, 2001, 0, titleOf("t", {}, "2001"), true},
      {"lower above upper", 2010, 2000, 0, titleOf("t", {}, "2005"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rig.pager.setYearFrom(c.from);
    rig.pager.setYearTo(c.to);
    rig.pager.setMinRating(c.rating);
    EXPECT_EQ(rig.pager.passes(c.item), c.passes);
  }
}

TEST(DiscoverPager, BoundsThatLetNothingPassPageToTheEndWithNothingCollected) {
  Rig rig(catalogues(2));
  rig.pager.setYearFrom(2010);
  rig.pager.setYearTo(2000);
  rig.pageToTheEnd();
  EXPECT_TRUE(rig.pager.exhausted());
  EXPECT_FALSE(rig.pager.loading());
  EXPECT_TRUE(rig.pager.collected().isEmpty());
  EXPECT_EQ(rig.pager.pagesFetched(), 24);
}

TEST(DiscoverPager, ACatalogueThatIgnoresSkipStopsAtItsBudget) {
  Rig rig({addonOf("A", kA, {catalogOf(kA, "same"), catalogOf(kA, "real")})});
  rig.pager.restart();
  for (int i = 0; i < 40 && !rig.pager.exhausted(); ++i) {
    rig.pages.answerAll([](const CatalogPageRequest &request) {
      return request.catalogId == "same" ? pageOfTitles("same-", 0, 20, true)
                                         : pageOfTitles("real-", int(request.skip), 10, true);
    });
    (void)rig.pager.fetchMore();
  }
  int same = 0;
  for (const CatalogPageRequest &request : rig.pages.requests()) same += request.catalogId == "same";
  EXPECT_EQ(same, 12);
  EXPECT_EQ(rig.pager.cursors()[0]->skip, 240u);  // every title counts in skip, seen or not
  int fromSame = 0;
  for (const MetaPreview &item : rig.pager.collected()) fromSame += item.id.startsWith("same-");
  EXPECT_EQ(fromSame, 20);
}

TEST(DiscoverPager, BatchPagesInterleaveAndATitleOfTwoCataloguesShowsOnce) {
  Rig rig({addonOf("A", kA, {catalogOf(kA, "x")}), addonOf("B", kB, {catalogOf(kB, "y")}),
           addonOf("C", kC, {catalogOf(kC, "z")})});
  rig.pager.restart();
  const auto page = [](QStringList idList, bool more = true) {
    CatalogPageResult result;
    for (const QString &id : idList) result.items.append(titleOf(id));
    result.hasMore = more;
    return result;
  };
  // Answers arrive out of order: the first handled keeps a shared title.
  rig.pages.answer("z", page({"z1", "shared"}));
  rig.pages.answer("x", page({"x1", "x2", "x3", "shared"}));
  rig.pages.answer("y", page({"y1"}));
  // Merged in cursor order, title by title.
  EXPECT_EQ(ids(rig.pager.shown()), (QStringList{"x1", "y1", "z1", "x2", "shared", "x3"}));
  // De-duplication spans the batches of a restart, and a restart forgets it.
  (void)rig.pager.fetchMore();
  rig.pages.answer("x", page({"x4", "y1"}));
  rig.pages.answer("y", page({"shared", "y2"}));
  rig.pages.answer("z", page({}));
  EXPECT_EQ(ids(rig.pager.shown()).mid(6), (QStringList{"x4", "y2"}));
  EXPECT_TRUE(rig.pager.cursors()[2]->done);  // an empty page ends its catalogue
  rig.pager.restart();
  EXPECT_TRUE(rig.pager.seenIds().isEmpty());
  EXPECT_TRUE(rig.pager.shown().isEmpty());
}

TEST(DiscoverPager, AFailedCatalogueEndsQuietlyAndAllFailingEndsPaging) {
  Rig rig(catalogues(2));
  rig.pager.restart();
  rig.pages.fail("c0");
  rig.pages.answer("c1", pageOfTitles("c1-", 0, 10));
  EXPECT_TRUE(rig.pager.cursors()[0]->done);
  EXPECT_EQ(rig.pager.cursors()[0]->pages, 0);
  EXPECT_EQ(rig.pager.collected().size(), 10);
  EXPECT_FALSE(rig.pager.exhausted());
  (void)rig.pager.fetchMore();
  EXPECT_EQ(rig.pages.open(), QStringList{"c1"});
  rig.pages.fail("c1", "{not json");
  EXPECT_TRUE(rig.pager.exhausted());
  EXPECT_FALSE(rig.pager.loading());
  EXPECT_EQ(rig.pager.collected().size(), 10);
}

TEST(DiscoverPager, ASortedViewWaitsWithoutATimeLimitWhileNothingArrived) {
  Rig rig(catalogues(3));
  rig.pager.setSort(DiscoverSort::Rating);
  rig.pager.restart();
  // Three seconds with nothing collected: still collecting.
  rig.clock.advance(3s);
  EXPECT_FALSE(rig.pager.settled());
  EXPECT_TRUE(rig.pager.collecting());
  rig.pages.answerOpen(Rig::endless);
  // Collecting goes on without the page gate: the second batch is asked at once.
  EXPECT_EQ(rig.pager.batches(), 2);
  EXPECT_EQ(rig.pages.waiting(), 3u);
  EXPECT_TRUE(rig.pager.shown().isEmpty());
  rig.pages.answerOpen(Rig::endless);
  // The third batch started: no longer collecting; its end shows the sorted view.
  EXPECT_EQ(rig.pager.batches(), 3);
  EXPECT_FALSE(rig.pager.collecting());
  rig.pages.answerOpen(Rig::endless);
  EXPECT_EQ(rig.pager.shown().size(), 90);
  EXPECT_EQ(ids(rig.pager.shown()), ids(sortPreviews(rig.pager.collected(), DiscoverSort::Rating)));

  // Once shown it is never reshuffled: the next batch appends among itself.
  const QStringList before = ids(rig.pager.shown());
  (void)rig.pager.fetchMore();
  rig.pages.answerOpen(Rig::endless);
  EXPECT_EQ(ids(rig.pager.shown()).mid(0, 90), before);
  EXPECT_EQ(ids(rig.pager.shown()).mid(90), ids(sortPreviews(rig.pager.collected().mid(90), DiscoverSort::Rating)));
}

TEST(DiscoverPager, TheSettleShowsTheSortedViewAndCuratedShowsTheCollectedAtOnce) {
  Rig rig(catalogues(3));
  rig.pager.setSort(DiscoverSort::Newest);
  rig.pager.restart();
  rig.pages.answer("c0", pageOfTitles("c0-", 0, 10));
  rig.pages.answer("c1", pageOfTitles("c1-", 0, 10));
  rig.pages.answer("c2", pageOfTitles("c2-", 0, 10));
  ASSERT_TRUE(rig.pager.collecting());
  ASSERT_TRUE(rig.pager.shown().isEmpty());
  // Back to curated while collecting: arrival order at once.
  rig.pager.setSort(DiscoverSort::Curated);
  EXPECT_EQ(ids(rig.pager.shown()), ids(rig.pager.collected()));
  EXPECT_EQ(rig.pager.shown().size(), 30);
  // Sorted again: collecting, the grid empties until the settle.
  rig.pager.setSort(DiscoverSort::Oldest);
  EXPECT_TRUE(rig.pager.shown().isEmpty());
  rig.clock.advance(2999ms);
  EXPECT_FALSE(rig.pager.settled());
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.pager.settled());
  EXPECT_EQ(ids(rig.pager.shown()), ids(sortPreviews(rig.pager.collected(), DiscoverSort::Oldest)));
  // A restart cancels the settle of the one before and arms its own.
  rig.pages.answerOpen(Rig::endless);
  rig.pager.restart();
  EXPECT_FALSE(rig.pager.settled());
  EXPECT_EQ(rig.clock.pending(), 1u);
}

TEST(DiscoverPager, AnswersOfAnEarlierRestartChangeNothing) {
  Rig rig(catalogues(2));
  rig.pager.restart();
  ASSERT_EQ(rig.pages.waiting(), 2u);
  rig.pages.answer("c0", pageOfTitles("old-", 0, 10));
  // A filter change while c1's page is still on its way.
  rig.pager.setYearFrom(1990);
  EXPECT_EQ(rig.pages.waiting(), 3u);  // the old c1 and the new batch
  const quint64 generation = rig.pager.generation();
  rig.pages.answer("c1", pageOfTitles("old-", 100, 10));  // the oldest c1: the earlier restart's
  EXPECT_EQ(rig.pager.cursors()[1]->pages, 0);
  EXPECT_EQ(rig.pager.cursors()[1]->skip, 0u);
  EXPECT_TRUE(rig.pager.collected().isEmpty());
  EXPECT_TRUE(rig.pager.seenIds().isEmpty());
  EXPECT_TRUE(rig.pager.loading());  // the new batch is still in flight
  EXPECT_EQ(rig.pager.generation(), generation);
  rig.pages.answerOpen(Rig::endless);
  EXPECT_EQ(rig.pager.cursors()[1]->pages, 1);
  EXPECT_FALSE(rig.pager.loading());

  // Disposal drops what is still on its way.
  (void)rig.pager.fetchMore();
  rig.pager.dispose();
  const qsizetype collected = rig.pager.collected().size();
  rig.pages.answerOpen(Rig::endless);
  EXPECT_EQ(rig.pager.collected().size(), collected);
  EXPECT_EQ(rig.clock.pending(), 0u);
}

TEST(DiscoverPager, ATypeWithoutCataloguesMakesNoCursorAndFetchesNothing) {
  Rig rig(catalogues(2));
  rig.pager.chooseType("channel");
  EXPECT_TRUE(rig.pager.cursors().empty());
  EXPECT_EQ(rig.pages.waiting(), 0u);
  EXPECT_FALSE(rig.pager.loading());
  EXPECT_FALSE(rig.pager.exhausted());
  // And the first-load check does not start anything for it.
  rig.pager.checkFirstLoad();
  ScriptedCatalogues::settle();
  EXPECT_EQ(rig.pager.restarts(), 1);
}

TEST(DiscoverPager, FirstLoadStartsOnceTheAddOnsShowCatalogues) {
  ScriptedCatalogues pages;
  ui::ManualScheduler clock;
  DiscoverPager pager(pages.source(), &clock);
  pager.checkFirstLoad();
  ScriptedCatalogues::settle();
  EXPECT_EQ(pager.restarts(), 0);
  pager.setAddons(catalogues(2));
  EXPECT_EQ(pager.restarts(), 0);  // a new add-on list alone never restarts
  for (int frame = 0; frame < 5; ++frame) pager.checkFirstLoad();
  ScriptedCatalogues::settle();
  EXPECT_EQ(pager.restarts(), 1);
  EXPECT_EQ(pages.waiting(), 2u);
  pager.checkFirstLoad();
  ScriptedCatalogues::settle();
  EXPECT_EQ(pager.restarts(), 1);
}

TEST(DiscoverPager, AVanishedSelectedCatalogueFallsBackToAllWithOneRestart) {
  const QList<AddonView> both = {addonOf("A", kA, {catalogOf(kA, "top")}), addonOf("B", kB, {catalogOf(kB, "best")})};
  Rig rig(both);
  rig.pager.chooseCatalog(kB + "|movie|best");
  rig.pages.answerOpen(Rig::endless);
  ASSERT_EQ(rig.pager.source()->addonName, "B");
  const int restarts = rig.pager.restarts();

  // B is disabled while the page is open.
  QList<AddonView> disabled = both;
  disabled[1].enabled = false;
  rig.pager.setAddons(disabled);
  EXPECT_EQ(rig.pager.restarts(), restarts + 1);
  EXPECT_EQ(rig.pager.catalogKey(), std::nullopt);
  ASSERT_EQ(rig.pager.cursors().size(), 1u);
  EXPECT_EQ(rig.pager.cursors()[0]->catalog.catalogId, "top");
  // However often the page builds, nothing restarts again.
  for (int frame = 0; frame < 120; ++frame) {
    rig.pager.checkFirstLoad();
    ScriptedCatalogues::settle();
  }
  EXPECT_EQ(rig.pager.restarts(), restarts + 1);

  // The same fall-back when a filter restarts on a key that named nothing.
  rig.pager.setAddons(both);
  rig.pager.chooseCatalog(kA + "|movie|gone");
  EXPECT_EQ(rig.pager.catalogKey(), std::nullopt);
  EXPECT_EQ(rig.pager.cursors().size(), 2u);
}

TEST(DiscoverPager, TypesGenreUnionAndChoices) {
  QList<AddonView> addons = {
      addonOf("A", kA,
              {catalogOf(kA, "top", {"drama", "Action"}), catalogOf(kA, "hidden", {"Western"}),
               catalogOf(kA, "tv", {}, "tv"), catalogOf(kA, "zz", {}, "zines"), catalogOf(kA, "an", {}, "anime"),
               catalogOf(kA, "ab", {}, "about")}),
      addonOf("B", kB, {catalogOf(kB, "best", {"DRAMA", "comedy", "action"})}),
      addonOf("Off", kC, {catalogOf(kC, "off", {"Horror"}, "channel")}, false),
  };
  Rig rig(addons);
  rig.pager.setHiddenCatalogs({kA + "|movie|hidden"});
  EXPECT_EQ(rig.pager.availableTypes(), (QStringList{"movie", "series", "anime", "tv", "about", "zines"}));
  // Hidden from Home: out of the union, but still paged.
  EXPECT_EQ(rig.pager.unionGenres(), (QStringList{"Action", "comedy", "drama"}));
  rig.pager.restart();
  EXPECT_EQ(rig.pager.cursors().size(), 3u);
  // A selected catalogue offers its own genres as it writes them.
  rig.pager.chooseCatalog(kB + "|movie|best");
  EXPECT_EQ(rig.pager.genreChoices(), (QStringList{"DRAMA", "comedy", "action"}));
  // A type with no catalogue at all still offers movies and series.
  Rig empty({addonOf("E", kA, {})});
  EXPECT_EQ(empty.pager.availableTypes(), (QStringList{"movie", "series"}));
  EXPECT_TRUE(empty.pager.unionGenres().isEmpty());
}

TEST(DiscoverPager, ALargePageIsTakenWholeAndCountedInSkip) {
  Rig rig(catalogues(1));
  rig.pager.restart();
  rig.pages.answer("c0", pageOfTitles("big-", 0, 1000));
  EXPECT_EQ(rig.pager.collected().size(), 1000);
  EXPECT_EQ(rig.pager.cursors()[0]->skip, 1000u);
  (void)rig.pager.fetchMore();
  EXPECT_EQ(rig.pages.request("c0").skip, 1000u);
}

TEST(DiscoverPager, TwoCataloguesWithOneKeyArePagedBoth) {
  Rig rig({addonOf("A", kA, {catalogOf(kA, "dup"), catalogOf(kA, "dup")})});
  rig.pager.chooseCatalog(kA + "|movie|dup");
  EXPECT_EQ(rig.pager.cursors().size(), 2u);
  EXPECT_EQ(rig.pages.waiting(), 2u);
}

}  // namespace
}  // namespace tavro
