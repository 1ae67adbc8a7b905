/*
 * Drives the home board and the search service through streams whose events the tests send by
 * hand. Both open a stream for a run and place what it brings by position; replacing a run cancels
 * its stream, and whatever that stream still sends must not show. The board also begins with
 * cached rows and applies a stored order and a stored set of hidden catalogues. Events are handled
 * while send runs, so the checks after a send need no wait, whereas work that passes through the
 * settings is waited for.
 */
#include "services/board_service.h"
#include "services/search_service.h"
#include "service_fakes.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::FakeSettings;
using testing::ScriptedStreams;
using testing::waitFor;
using testing::waitUntil;

// Builds a row whose items are numbered after its key, such as "a-0". With zero items it is an
// empty row, which the board does not show.
CatalogRow row(const QString &key, qint64 position, int items = 1) {
  CatalogRow r;
  r.key = key;
  r.position = position;
  for (int i = 0; i < items; ++i) {
    MetaPreview item;
    item.id = QStringLiteral("%1-%2").arg(key).arg(i);
    r.items.append(item);
  }
  return r;
}

QStringList keysOf(const QList<CatalogRow> &rows) {
  QStringList keys;
  for (const auto &r : rows) keys.append(r.key);
  return keys;
}

// The board is declared last so that it is destroyed before the streams and settings that its
// operations reach.
class Board : public ::testing::Test {
 protected:
  Board() {
    BoardOps ops;
    ops.homeBoardCached = [this] {
      // Counted before the outcome is chosen, so a failing read counts as well.
      ++cachedCalls;
      return cachedFails ? Future<QList<CatalogRow>>::failed(std::make_exception_ptr(std::runtime_error("no cache")))
                         : Future<QList<CatalogRow>>::ready(cached);
    };
    ops.homeBoardRefresh = [this] { return streams.open(); };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    board = std::make_unique<BoardService>(ops);
  }
  // Brings the board to the point where one refresh stream is open, which the tests need before
  // they send through streams.last().
  void startReady() {
    waitFor(board->start());
    ASSERT_EQ(streams.opened.size(), 1u);
  }

  QList<CatalogRow> cached;
  bool cachedFails = false;
  int cachedCalls = 0;
  FakeSettings settings;
  ScriptedStreams<BoardEvent> streams;
  std::unique_ptr<BoardService> board;
};

TEST_F(Board, StartShowsCachedRowsThenTheRefreshAndItsTotal) {
  cached = {row("a", 0), row("empty", 1, 0), row("b", 2)};
  int notifications = 0;
  QObject::connect(board.get(), &BoardService::changed, [&] { ++notifications; });
  EXPECT_EQ(board->status(), BoardStatus::idle);
  startReady();
  EXPECT_EQ(board->status(), BoardStatus::refreshing);
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"a", "b"}));
  // Only a lower limit, so the board may signal more often without breaking the test.
  EXPECT_GE(notifications, 2);

  // Six rows r0 to r5 arrive. The cached a and b sat at positions 0 and 2, so r0 and r2 take their
  // places. The empty r2 then clears position 2, and the total of 3 drops positions 3 to 5, which
  // leaves r0 and r1.
  for (int p = 0; p < 6; ++p) streams.last().send(BoardRowEvent{row(QStringLiteral("r%1").arg(p), p)});
  streams.last().send(BoardRowEvent{row("r2", 2, 0)});  // an empty row removes its position
  streams.last().send(BoardRowErrorEvent{});
  streams.last().send(BoardDoneEvent{3});
  streams.last().end();  // the end after done is dropped
  EXPECT_EQ(board->status(), BoardStatus::ready);
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"r0", "r1"}));
  // Matches the six filled rows plus the empty r2; what counts is what arrived, not the two rows
  // still shown.
  EXPECT_EQ(board->deliveredRows(), 7);
  EXPECT_FALSE(board->degraded());
  // A second start does nothing.
  waitFor(board->start());
  EXPECT_EQ(streams.opened.size(), 1u);
}

// The start-up reads the cached board ahead of the home page: the first start
// takes that read (no second one, rows in place before it returns), a failed
// read is no unhandled error and the refresh still starts, and a read ahead
// after the first load is never made.
TEST_F(Board, AReadAheadServesTheFirstStartOnly) {
  int unhandled = 0;
  // The handler is global and holds a reference to the local counter, so the old one must be put
  // back before the test returns.
  const auto previous = setUnhandledErrorHandler([&](std::exception_ptr) { ++unhandled; });
  cached = {row("a", 0)};
  board->preloadCached();
  // The second call finds the first read already made and adds none.
  board->preloadCached();
  EXPECT_EQ(cachedCalls, 1);
  cached = {row("b", 0)};  // stored later: the start shows what was read ahead
  const Future<void> started = board->start();
  EXPECT_EQ(keysOf(board->rows()), QStringList{"a"});
  EXPECT_EQ(board->status(), BoardStatus::refreshing);
  waitFor(started);
  EXPECT_EQ(cachedCalls, 1);
  board->preloadCached();
  EXPECT_EQ(cachedCalls, 1);

  BoardOps failing;
  failing.homeBoardCached = [] {
    return Future<QList<CatalogRow>>::failed(std::make_exception_ptr(std::runtime_error("no cache")));
  };
  failing.homeBoardRefresh = [this] { return streams.open(); };
  failing.settingsGet = [this](const QString &k) { return settings.get(k); };
  failing.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
  // A second board whose cached read fails. It shares the streams of the fixture, so its refresh
  // is the second stream opened.
  auto second = std::make_unique<BoardService>(failing);
  second->preloadCached();
  waitFor(second->start());
  EXPECT_EQ(second->status(), BoardStatus::refreshing);
  EXPECT_TRUE(second->rows().isEmpty());
  EXPECT_EQ(streams.opened.size(), 2u);
  // Destroyed before the count is checked, so that an error reported on the way out is still
  // counted.
  second.reset();
  EXPECT_EQ(unhandled, 0);
  setUnhandledErrorHandler(previous);
}

TEST_F(Board, RefreshesAskedDuringARunCoalesceIntoOne) {
  startReady();
  // The three calls end at once although the refresh is still running. They note that one more run
  // is wanted, and three notes make one run.
  for (int i = 0; i < 3; ++i) waitFor(board->refresh());
  EXPECT_EQ(streams.opened.size(), 1u);
  streams.last().send(BoardDoneEvent{0});
  ASSERT_TRUE(waitUntil([&] { return streams.opened.size() == 2u; }));
  EXPECT_TRUE(streams.opened.front()->cancelled);  // given back before the new one
  streams.last().send(BoardDoneEvent{0});
  // No further request came during the second run, so the board comes to rest instead of opening a
  // third stream.
  EXPECT_EQ(board->status(), BoardStatus::ready);
  EXPECT_EQ(streams.opened.size(), 2u);
}

TEST_F(Board, OrderSortsRowsAndUnorderedFollowInPositionOrder) {
  // The number 7 is not text and is skipped, which leaves B before A.
  settings.values["board.order"] = R"(["B", 7, "A"])";
  startReady();
  ASSERT_TRUE(waitUntil([&] { return board->order() == QStringList{"B", "A"}; }));
  streams.last().send(BoardRowEvent{row("A", 0)});
  streams.last().send(BoardRowEvent{row("C", 1)});
  streams.last().send(BoardRowEvent{row("B", 2)});
  // B and A follow the stored order although they came at positions 2 and 0. C is not in it and
  // goes to the end.
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"B", "A", "C"}));
  waitFor(board->setCatalogOrder({"C"}));
  // With C alone in the order, A and B fall back to their positions 0 and 2. The rows already
  // there are sorted again, with no new row event.
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"C", "A", "B"}));
  EXPECT_EQ(settings.values["board.order"], R"(["C"])");
}

TEST_F(Board, DegradedOnlyWhenNothingArrivedAndSomethingFailed) {
  startReady();
  for (int i = 0; i < 10; ++i) streams.last().send(BoardRowErrorEvent{});
  EXPECT_FALSE(board->degraded());  // still refreshing
  streams.last().send(BoardRowEvent{row("a", 0)});
  streams.last().send(BoardDoneEvent{1});
  EXPECT_FALSE(board->degraded());
  // A new run judges itself: the row delivered in the run before no longer counts.
  waitFor(board->refresh());
  streams.last().send(BoardRowErrorEvent{});
  streams.last().fail();  // no total: old rows stay
  // Degraded although row a is still shown, because the state speaks of the latest run and not of
  // what is on the screen.
  EXPECT_TRUE(board->degraded());
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"a"}));
}

TEST_F(Board, LateEventsOfAReplacedRefreshAreDropped) {
  cached = {row("old", 0)};
  startReady();
  auto first = streams.opened.front();
  // While a run is going, refresh puts the new one off until it ends; this call replaces the
  // running stream at once.
  waitFor(board->refreshAfterSync());
  ASSERT_EQ(streams.opened.size(), 2u);
  EXPECT_TRUE(first->cancelled);
  first->send(BoardRowEvent{row("late", 5)});
  // If this were taken, its total of 0 would drop the cached row and end the refresh that has only
  // just begun.
  first->send(BoardDoneEvent{0});
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"old"}));
  EXPECT_EQ(board->status(), BoardStatus::refreshing);
}

TEST_F(Board, HidingRemovesTheRowAtOnceAndStoresASortedSet) {
  startReady();
  streams.last().send(BoardRowEvent{row("x", 0)});
  streams.last().send(BoardRowEvent{row("y", 1)});
  streams.last().send(BoardDoneEvent{2});
  waitFor(board->setCatalogHidden("y", true));
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"x"}));
  EXPECT_EQ(settings.values["board.hiddenCatalogs"], R"(["y"])");
  // The first run has ended, so hiding a catalogue opens a second stream straight away.
  EXPECT_EQ(streams.opened.size(), 2u);
  // Already hidden: no store, no refresh.
  const int sets = settings.sets;
  waitFor(board->setCatalogHidden("y", true));
  EXPECT_EQ(settings.sets, sets);
  EXPECT_EQ(streams.opened.size(), 2u);
  // A failed store reaches the caller before any change.
  settings.failSets = true;
  EXPECT_THROW(waitFor(board->setCatalogHidden("x", true)), std::runtime_error);
  EXPECT_EQ(keysOf(board->rows()), (QStringList{"x"}));
}

TEST_F(Board, QuickHideSwitchesNeverLoseOne) {
  settings.holdGets = true;
  std::vector<Future<void>> calls;
  // Each switch reads the stored set, changes it and writes it back. If two overlapped, both would
  // start from the same old set and the later store would lose the other's key, so they have to
  // run one after another.
  for (const char *key : {"e", "c", "a", "d", "b"}) calls.push_back(board->setCatalogHidden(key, true));
  // Each read waits for the previous store: release them one by one.
  for (int i = 0; i < 5; ++i) {
    // Exactly one held read each time, although five switches are waiting.
    ASSERT_TRUE(waitUntil([&] { return settings.heldCount() == 1; }));
    settings.releaseOne();
  }
  for (auto &f : calls) waitFor(f);
  // Asked for as e, c, a, d, b and stored sorted.
  EXPECT_EQ(settings.values["board.hiddenCatalogs"], R"(["a","b","c","d","e"])");
}

TEST_F(Board, UnreadableStoredSetsReadEmpty) {
  // Three ways to be unreadable: no JSON, an object in place of a list, and a list without text.
  for (const QString &stored : {QStringLiteral("not json"), QStringLiteral("{\"a\":1}"), QStringLiteral("[1,2]")}) {
    settings.values["board.hiddenCatalogs"] = stored;
    settings.values["board.order"] = stored;
    EXPECT_TRUE(waitFor(board->hiddenCatalogs()).isEmpty());
    EXPECT_TRUE(waitFor(board->catalogOrder()).isEmpty());
  }
}

class Search : public ::testing::Test {
 protected:
  Search() {
    SearchOps ops;
    ops.search = [this](const QString &q) {
      // Records what reached the search operation, so that a test can tell when nothing was sent.
      queries.append(q);
      return streams.open();
    };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    search = std::make_unique<SearchService>(ops);
  }
  static SearchSectionEvent section(qint64 position, const QString &title) {
    SearchSectionEvent s;
    s.position = position;
    s.title = title;
    return s;
  }
  QStringList queries;
  FakeSettings settings;
  ScriptedStreams<SearchEvent> streams;
  std::unique_ptr<SearchService> search;
};

TEST_F(Search, ANewRunNeverShowsTheOldQuerysSections) {
  // The no-break space and U+FEFF are trimmed along with the plain spaces. QString::trimmed does
  // not count U+FEFF as white space, so it alone would not give "dune".
  search->run(QString::fromUtf16(u"\u00A0 dune \uFEFF"));
  EXPECT_EQ(search->query(), "dune");
  EXPECT_TRUE(search->running());
  streams.last().send(section(1, "b"));
  streams.last().send(section(0, "a"));
  ASSERT_EQ(search->sections().size(), 2);
  // Sent second but at position 0, so it comes first.
  EXPECT_EQ(search->sections().front().title, "a");
  auto first = streams.opened.front();
  search->run("alien");
  EXPECT_TRUE(first->cancelled);
  first->send(section(5, "late"));
  // The old run's end must be dropped as well as its section, or the new query would seem
  // finished.
  first->send(SearchDoneEvent{});
  EXPECT_TRUE(search->sections().isEmpty());
  EXPECT_TRUE(search->running());
  streams.last().send(SearchDoneEvent{});
  EXPECT_FALSE(search->running());
}

TEST_F(Search, ShortQueriesSearchNothingAndRecentKeepsEightNewestFirst) {
  // One character is left after trimming, which is too short to search or to remember; the two of
  // "q1" are enough.
  search->run(" a ");
  EXPECT_FALSE(search->running());
  EXPECT_TRUE(queries.isEmpty());
  EXPECT_TRUE(search->recent().isEmpty());
  // Nine queries for a list of eight, so the oldest, q1, falls out.
  for (int i = 1; i <= 9; ++i) search->run(QStringLiteral("q%1").arg(i));
  EXPECT_EQ(search->recent().size(), 8);
  EXPECT_EQ(search->recent().front(), "q9");
  EXPECT_FALSE(search->recent().contains("q1"));
  // A repeated query moves to the front instead of being listed twice.
  search->run("q5");
  EXPECT_EQ(search->recent().front(), "q5");
  EXPECT_EQ(search->recent().count("q5"), 1);
  EXPECT_EQ(settings.values["search.recent"].count("q5"), 1);
  search->forgetRecent("q5");
  EXPECT_FALSE(search->recent().contains("q5"));
}

TEST_F(Search, AStreamErrorStopsRunningAndKeepsSections) {
  search->run("matrix");
  streams.last().send(section(0, "a"));
  streams.last().fail();
  // A failure ends the run as the done event would, but what has arrived stays.
  EXPECT_FALSE(search->running());
  EXPECT_EQ(search->sections().size(), 1);
}

TEST_F(Search, RecentLoadsOnceAndAnUnreadableValueKeepsMemory) {
  search->run("first");
  settings.values["search.recent"] = "oops";
  waitFor(search->loadRecent());
  EXPECT_EQ(search->recent(), QStringList{"first"});
  // This value could be read, yet the list stays as it was: the one load has been used up, even
  // though it found nothing usable.
  settings.values["search.recent"] = R"(["x","y"])";
  waitFor(search->loadRecent());
  EXPECT_EQ(search->recent(), QStringList{"first"});
}

}  // namespace
}  // namespace tavro
