// The catalogue page's paging state on a scripted page source.
#include "catalog_rig.h"
#include "features/catalog/catalog_paging.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::pageOf;
using testing::ScriptedPages;

// Steps the paging object through requests that stay waiting until the test answers or fails them.
// The checks follow each answer directly, so its effects must be in place when answer() returns.
// The tests keep three things apart: collected() holds each title once in arrival order, shown()
// is what the chosen sort lets through, and skip() counts every title received, repeats included.
// Lists are reduced to their ids so that a comparison covers both content and order.
QStringList pageIds(const QList<MetaPreview> &items) {
  QStringList out;
  for (const MetaPreview &item : items) out.append(item.id);
  return out;
}

// Nothing is fetched from this address, as the scripted source gives the answers; the first test
// checks that it is passed on unchanged.
ui::CatalogArgs args() { return {"http://127.0.0.1:9/manifest.json", "movie", "top", "Top", {"Action", "Drama"}}; }

TEST(CatalogPaging, PagesUntilTheCatalogueEndsOneRequestAtATime) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  (void)paging.loadMore();
  (void)paging.loadMore();  // in flight: nothing more
  ASSERT_EQ(pages.waiting(), 1u);
  EXPECT_TRUE(paging.loading());
  EXPECT_EQ(pages.next().skip, 0u);
  EXPECT_EQ(pages.next().genre, std::nullopt);
  EXPECT_EQ(pages.next().transportUrl, "http://127.0.0.1:9/manifest.json");
  pages.answer(pageOf(0, 10, true));
  EXPECT_FALSE(paging.loading());
  EXPECT_EQ(paging.shown().size(), 10);
  (void)paging.loadMore();
  // The next request starts after the ten titles received so far.
  EXPECT_EQ(pages.next().skip, 10u);
  pages.answer(pageOf(10, 5, false));
  EXPECT_FALSE(paging.hasMore());
  EXPECT_EQ(paging.shown().size(), 15);
  (void)paging.loadMore();
  // Once a page has said there is no more, loadMore() sends nothing.
  EXPECT_EQ(pages.waiting(), 0u);
}

TEST(CatalogPaging, APageOfTitlesAlreadySeenEndsPagingButCountsInSkip) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  (void)paging.loadMore();
  pages.answer(pageOf(0, 10, true));
  (void)paging.loadMore();
  pages.answer(pageOf(0, 10, true));  // the add-on ignored skip
  // The page claimed that more would follow but brought no new title. Without this stop, an add-on
  // that ignores skip would be asked for the same page forever.
  EXPECT_FALSE(paging.hasMore());
  EXPECT_EQ(paging.skip(), 20u);
  EXPECT_EQ(paging.collected().size(), 10);
  // Duplicates inside one page enter once; a page with one fresh title goes on.
  CatalogPaging second(args(), pages.source());
  (void)second.loadMore();
  CatalogPageResult mixed = pageOf(0, 3, true);
  // Four titles arrive as tt0, tt1, tt2, tt0. Three are kept, but skip moves on by four, since the
  // repeat also took a place in the page.
  mixed.items.append(mixed.items.front());
  pages.answer(mixed);
  EXPECT_EQ(pageIds(second.collected()), (QStringList{"tt0", "tt1", "tt2"}));
  EXPECT_EQ(second.skip(), 4u);
  EXPECT_TRUE(second.hasMore());
}

TEST(CatalogPaging, AGenreChangeDuringARequestDropsItsAnswerAndAsksForTheNewGenre) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  (void)paging.loadMore();
  pages.answer(pageOf(0, 10, true));
  (void)paging.loadMore();
  ASSERT_EQ(pages.next().skip, 10u);
  paging.setGenre(QStringLiteral("Action"));
  // The list is emptied at once, but the new genre's request waits until the old one has been
  // answered.
  EXPECT_EQ(pages.waiting(), 1u);  // still one at a time
  EXPECT_TRUE(paging.collected().isEmpty());
  pages.answer(pageOf(10, 10, true));  // the old genre's answer
  EXPECT_TRUE(paging.collected().isEmpty());
  EXPECT_EQ(paging.skip(), 0u);
  // The dropped answer is what releases the request for the new genre, which starts again from
  // zero.
  ASSERT_EQ(pages.waiting(), 1u);
  EXPECT_EQ(pages.next().genre, QStringLiteral("Action"));
  EXPECT_EQ(pages.next().skip, 0u);
  // Ids from 100 up cannot be confused with the old genre's titles, so any leftover would show in
  // the comparison.
  pages.answer(pageOf(100, 4, false));
  EXPECT_EQ(pageIds(paging.shown()), (QStringList{"tt100", "tt101", "tt102", "tt103"}));
  // "All" again starts over on the whole catalogue.
  paging.setGenre(std::nullopt);
  // Nothing was in flight this time, so the change of genre sends its request straight away.
  ASSERT_EQ(pages.waiting(), 1u);
  EXPECT_EQ(pages.next().genre, std::nullopt);
}

TEST(CatalogPaging, ASortedOrderCollectsUntil240TitlesThenAppendsSortedPages) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  paging.setSort(DiscoverSort::Rating);
  (void)paging.loadMore();
  // Brings in 23 pages of ten, 230 titles, which is still below the 240 needed to show a sorted
  // list. The last turn leaves the request open that the answer after the loop settles.
  for (int i = 0; i < 23; ++i) {
    pages.answer(pageOf(i * 10, 10, true));
    EXPECT_TRUE(paging.collecting());
    EXPECT_TRUE(paging.shown().isEmpty());
    (void)paging.loadMore();
  }
  pages.answer(pageOf(230, 10, true));  // 240 collected
  EXPECT_FALSE(paging.collecting());
  ASSERT_EQ(paging.shown().size(), 240);
  EXPECT_EQ(pageIds(paging.shown()), pageIds(sortPreviews(paging.collected(), DiscoverSort::Rating)));
  // Remembered to prove that the next page is appended: a rebuilt list would raise this counter.
  const quint64 resets = paging.shownResets();
  (void)paging.loadMore();
  pages.answer(pageOf(240, 10, false));
  // Appended, ordered among themselves: the shown view is not reshuffled.
  EXPECT_EQ(paging.shownResets(), resets);
  // The first 240 and the last ten are each sorted on their own, so the list as a whole need not
  // be in order.
  EXPECT_EQ(pageIds(paging.shown().mid(0, 240)),
            pageIds(sortPreviews(paging.collected().mid(0, 240), DiscoverSort::Rating)));
  EXPECT_EQ(pageIds(paging.shown().mid(240)), pageIds(sortPreviews(paging.collected().mid(240), DiscoverSort::Rating)));
  // Back to Curated: arrival order at once.
  paging.setSort(DiscoverSort::Curated);
  EXPECT_EQ(pageIds(paging.shown()), pageIds(paging.collected()));
}

TEST(CatalogPaging, ASortedShortCatalogueShowsOnlyAtItsEnd) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  paging.setSort(DiscoverSort::Az);
  (void)paging.loadMore();
  pages.answer(pageOf(0, 10, true));
  // Ten titles are below 240 and more are to come, so a sorted list stays hidden.
  EXPECT_TRUE(paging.shown().isEmpty());
  (void)paging.loadMore();
  pages.answer(pageOf(10, 3, false));
  // Thirteen are still below 240, but the end of the catalogue releases them.
  EXPECT_EQ(paging.shown().size(), 13);
  EXPECT_EQ(pageIds(paging.shown()), pageIds(sortPreviews(paging.collected(), DiscoverSort::Az)));
}

TEST(CatalogPaging, AFailureShowsWhatWasCollectedAndRetryGoesOnFromSkip) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  paging.setSort(DiscoverSort::Newest);
  (void)paging.loadMore();
  pages.answer(pageOf(0, 10, true));
  (void)paging.loadMore();
  pages.fail();
  EXPECT_TRUE(paging.error());
  // A failure also stops further paging, so only retry() goes on from here.
  EXPECT_FALSE(paging.hasMore());
  EXPECT_EQ(paging.shown().size(), 10);  // sorted, with the error below
  paging.retry();
  EXPECT_FALSE(paging.error());
  EXPECT_TRUE(paging.shown().isEmpty());  // collecting again
  ASSERT_EQ(pages.waiting(), 1u);
  // The ten titles collected before the failure are kept and not asked for again.
  EXPECT_EQ(pages.next().skip, 10u);
  pages.answer(pageOf(10, 5, false));
  EXPECT_EQ(paging.shown().size(), 15);
  EXPECT_EQ(pageIds(paging.shown()), pageIds(sortPreviews(paging.collected(), DiscoverSort::Newest)));
}

TEST(CatalogPaging, ASortChangeNeverStartsOver) {
  ScriptedPages pages;
  CatalogPaging paging(args(), pages.source());
  (void)paging.loadMore();
  pages.answer(pageOf(0, 10, true));
  paging.setSort(DiscoverSort::Oldest);
  EXPECT_TRUE(paging.shown().isEmpty());  // fewer than 240: collecting
  // Changing the sort only rearranges what is there: no second request goes out and the ten titles
  // stay.
  EXPECT_EQ(pages.requests().size(), 1u);
  EXPECT_EQ(paging.collected().size(), 10);
}

TEST(CatalogPaging, AnswersAfterDisposalChangeNothing) {
  ScriptedPages pages;
  auto paging = std::make_unique<CatalogPaging>(args(), pages.source());
  (void)paging->loadMore();
  // Disposed while its request is still waiting, so the answer below arrives too late and must be
  // dropped without a follow-up request.
  paging->dispose();
  pages.answer(pageOf(0, 10, true));
  EXPECT_TRUE(paging->collected().isEmpty());
  EXPECT_EQ(pages.waiting(), 0u);
  // And when the object is gone, its waiting coroutine ends quietly.
  auto second = std::make_unique<CatalogPaging>(args(), pages.source());
  (void)second->loadMore();
  second.reset();
  // No object is left to look at; the check is that the answer gets through without touching it.
  pages.answer(pageOf(0, 10, true));
}

}  // namespace
}  // namespace tavro
