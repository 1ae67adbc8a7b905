/*
 * Tests the library and downloads services, with the payload and notice builders beside them, on
 * in-memory operations. The library gathers summary requests into batches, which the tests answer
 * oldest first, and chooses between core calls when something is marked as watched. The downloads
 * service compares one loaded list with the next to find what finished or failed, and polls while
 * something is active. Completers that the tests hold back decide when a load ends, and this fixes
 * the order of events in the race cases.
 */
#include "services/downloads_service.h"
#include "services/library_service.h"
#include "app_localizations.h"
#include "l10n/l10n.h"
#include "testing/wait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

VideoEntry episode(const QString &id, qint64 season, qint64 number, std::optional<QString> released) {
  VideoEntry e;
  e.id = id;
  e.season = season;
  e.episode = number;
  e.released = released;
  return e;
}

MetaDetail seriesOf(QList<VideoEntry> videos) {
  MetaDetail m;
  m.id = QStringLiteral("tt1");
  m.type = QStringLiteral("series");
  m.name = QStringLiteral("Show");
  m.videos = std::move(videos);
  return m;
}

// Episodes 1 to 5 came out on the first five days of 2020. Episode 6 is dated so far ahead that it
// counts as unreleased whenever the test runs. The day is one digit after a fixed 0, so this loop
// works for up to nine episodes.
MetaDetail fiveReleasedAndOneLater() {
  QList<VideoEntry> v;
  for (int i = 1; i <= 5; ++i) v.append(episode(QStringLiteral("tt1:1:%1").arg(i), 1, i, QStringLiteral("2020-01-0%1T00:00:00.000Z").arg(i)));
  v.append(episode("tt1:1:6", 1, 6, QStringLiteral("2999-01-01T00:00:00.000Z")));
  return seriesOf(v);
}

std::vector<std::string> idsOf(const json::Json &array) {
  std::vector<std::string> ids;
  for (const auto &e : array) ids.push_back(e["videoId"].get<std::string>());
  return ids;
}

TEST(EpisodeWatchPayload, TargetsCandidatesAndFallbacks) {
  const MetaDetail show = fiveReleasedAndOneLater();
  // Episode 3 is marked, so the candidates are the released episodes after it: 4 and 5, but not 6.
  const auto watched = episodeWatchPayload(show, {show.videos[2]}, true);
  std::vector<std::string> members;
  for (auto it = watched.begin(); it != watched.end(); ++it) members.push_back(it.key());
  // The order of the members is compared too, so the JSON type has to keep the order of insertion.
  EXPECT_EQ(members, (std::vector<std::string>{"metaId", "mediaType", "name", "poster", "watched", "targets",
                                               "candidates"}));
  // A missing poster is sent as null rather than left out.
  EXPECT_EQ(watched["poster"], nullptr);
  EXPECT_EQ(idsOf(watched["targets"]), (std::vector<std::string>{"tt1:1:3"}));
  EXPECT_EQ(idsOf(watched["candidates"]), (std::vector<std::string>{"tt1:1:4", "tt1:1:5"}));
  // Taking the mark away offers no candidates.
  EXPECT_TRUE(episodeWatchPayload(show, {show.videos[2]}, false)["candidates"].empty());
  EXPECT_TRUE(episodeWatchPayload(show, {show.videos[5]}, true)["candidates"].empty());  // only unreleased

  // A detail with nothing but an id: the type falls back to "series" and the name to the id. In
  // the video, number stands in for the missing episode, while the missing season stays null.
  MetaDetail bare;
  bare.id = "tt2";
  VideoEntry old;
  old.id = "tt2:0:1";
  old.number = 7;
  old.released = "1969-12-31T23:59:58.500Z";  // 1.5 s before 1970
  const auto p = episodeWatchPayload(bare, {old}, true);
  EXPECT_EQ(p["mediaType"], "series");
  EXPECT_EQ(p["name"], "tt2");
  EXPECT_EQ(p["targets"][0]["episode"], 7);
  EXPECT_EQ(p["targets"][0]["season"], nullptr);
  // In whole seconds, cut towards zero: -1.5 becomes -1, where rounding down would give -2.
  EXPECT_EQ(p["targets"][0]["releasedAt"], -1);
}

class Library : public ::testing::Test {
 protected:
  Library() {
    LibraryOps ops;
    ops.continueWatching = [](qint64) { return Future<QList<WatchProgress>>::ready({}); };
    ops.libraryList = [this] {
      ++listCalls;
      return Future<QList<LibraryItem>>::ready(coreItems);
    };
    ops.libraryCalendar = [this] {
      ++calendarCalls;
      return Future<LibraryCalendar>::ready({});
    };
    // Parks each request with a completer instead of answering it. The copy in pending and the one
    // used here share one state, so completing the parked copy resolves the future the service was
    // given.
    ops.watchSummary = [this](const QStringList &ids) {
      batches.push_back(ids);
      Completer<QList<WatchSummary>> c;
      pending.push_back({ids, c});
      return c.future();
    };
    ops.libraryAdd = [this](const QString &id, const QString &, std::optional<QString>, std::optional<QString>) {
      actions.append("add " + id);
      return Future<void>::ready();
    };
    ops.libraryRemove = [this](const QString &id, const QString &) {
      actions.append("remove " + id);
      return Future<void>::ready();
    };
    ops.libraryContains = [this](const QString &, const QString &) { return Future<bool>::ready(corePresent); };
    ops.setDismissed = [](const QString &, bool) { return Future<void>::ready(); };
    ops.setWatched = [this](const QString &id, bool) {
      actions.append("setWatched " + id);
      return Future<void>::ready();
    };
    ops.setEpisodeWatched = [this](const json::Json &payload) {
      actions.append("setEpisodeWatched " + QString::fromStdString(payload["targets"][0]["videoId"].get<std::string>()));
      return Future<void>::ready();
    };
    ops.getMeta = [this](const QString &, const QString &) {
      return metaFails ? Future<MetaDetail>::failed(std::make_exception_ptr(std::runtime_error("offline")))
                       : Future<MetaDetail>::ready(fiveReleasedAndOneLater());
    };
    // Fails on each call, so that a test can show that reportProgress keeps the error to itself.
    ops.progressUpdate = [](const QString &, const QString &, const QString &, std::optional<QString>,
                            std::optional<QString>, std::optional<qint64>, std::optional<qint64>, double, double) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("invalid numbers")));
    };
    library = std::make_unique<LibraryService>(ops);
  }
  // Answers the batch that has waited longest, either with each id as watched or with a failure,
  // and lets the event loop run so that the service takes it in. There must be a waiting batch,
  // since front on an empty deque is undefined.
  void answerOldest(bool ok = true) {
    auto [ids, c] = pending.front();
    // Taken out before it is completed, because the answer may lead the service to ask for the
    // next batch and add to this queue.
    pending.pop_front();
    QList<WatchSummary> out;
    if (!ok) {
      c.completeError(std::make_exception_ptr(std::runtime_error("core down")));
    } else {
      for (const auto &id : ids) out.append(WatchSummary{id, true, 1.0});
      c.complete(out);
    }
    QCoreApplication::processEvents();
  }
  QStringList ids(int from, int count) {
    QStringList out;
    for (int i = from; i < from + count; ++i) out.append(QStringLiteral("tt%1").arg(i));
    return out;
  }

  // Each request as it was sent. Unlike pending it never shrinks, so its size tells how many
  // requests there were.
  std::vector<QStringList> batches;
  std::deque<std::pair<QStringList, Completer<QList<WatchSummary>>>> pending;
  QList<LibraryItem> coreItems;
  bool corePresent = false;
  bool metaFails = false;
  int listCalls = 0;
  int calendarCalls = 0;
  // A log of the calls that change something, so that a test can see which one was chosen.
  QStringList actions;
  std::unique_ptr<LibraryService> library;
};

TEST_F(Library, SummariesAreGatheredIntoBatches) {
  library->ensureSummaries({"a"});
  // The empty id is dropped and a is queued already, so the two calls together give one batch of a
  // and b.
  library->ensureSummaries({"b", "", "a"});
  ASSERT_TRUE(waitUntil([&] { return batches.size() == 1; }));
  EXPECT_EQ(batches[0], (QStringList{"a", "b"}));
  library->ensureSummaries({"a"});  // in flight: not queued again
  answerOldest();
  EXPECT_TRUE(library->summaryOf("a")->watched);
  // Both ids are known by now, so no second batch follows.
  library->ensureSummaries({"a", "b"});
  QCoreApplication::processEvents();
  EXPECT_EQ(batches.size(), 1u);

  // Seventy ids against a batch limit of 64: tt0 to tt63 go first and the six from tt64 to tt69
  // make the next batch.
  library->ensureSummaries(ids(0, 70));
  ASSERT_TRUE(waitUntil([&] { return batches.size() == 2; }));
  EXPECT_EQ(batches[1].size(), 64);
  EXPECT_EQ(batches[1].front(), "tt0");
  answerOldest();
  ASSERT_TRUE(waitUntil([&] { return batches.size() == 3; }));
  EXPECT_EQ(batches[2], ids(64, 6));
  answerOldest(false);  // a failed batch is neither known nor queued
  EXPECT_FALSE(library->summaryOf("tt64"));
  // The ids of the failed batch must not stay marked as in flight, or they could never be asked
  // for again.
  library->ensureSummaries({"tt64"});
  ASSERT_TRUE(waitUntil([&] { return batches.size() == 4; }));
  EXPECT_EQ(batches[3], QStringList{"tt64"});
}

TEST_F(Library, ProgressMarkingPicksTheRightCall) {
  struct Case {
    const char *label;
    WatchProgress progress;
    bool metaFails;
    QString expected;
  };
  // No season and no episode number, so this is marked by its video id.
  WatchProgress film;
  film.videoId = "tt9";
  film.metaId = "tt9";
  WatchProgress ep;
  ep.videoId = "tt1:1:2";
  ep.metaId = "tt1";
  ep.mediaType = "series";
  ep.season = 1;
  ep.episode = 2;
  // Looks like an episode, but its id is not among the videos of the metadata.
  WatchProgress gone = ep;
  gone.videoId = "tt1:9:9";
  const Case cases[] = {
      {"film", film, false, "setWatched tt9"},
      {"metadata fails", ep, true, "setWatched tt1:1:2"},
      {"video missing", gone, false, "setWatched tt1:9:9"},
      {"episode found", ep, false, "setEpisodeWatched tt1:1:2"},
  };
  for (const Case &c : cases) {
    actions.clear();
    // Set before the call, because getMeta reads it when it is asked.
    metaFails = c.metaFails;
    // The call with targets and candidates needs the episode from the metadata. When that cannot
    // be had, the plain call is used, so the mark is not lost.
    waitFor(library->setProgressWatched(c.progress, true));
    EXPECT_EQ(actions, QStringList{c.expected}) << c.label;
  }
}

TEST_F(Library, ToggleAsksTheCoreAndSeasonsWithoutReleasesCallNothing) {
  corePresent = true;  // the cache is empty, the core has it
  // The result is the new state, here no longer in the library. Going by the empty local list
  // would have sent an add instead of a remove.
  EXPECT_FALSE(waitFor(library->toggle("tt5", "movie", QString("Name"), std::nullopt)));
  EXPECT_EQ(actions, QStringList{"remove tt5"});
  actions.clear();
  // The one episode of season 2 is unreleased, so there is no target and no call is made.
  waitFor(library->setSeasonWatched(seriesOf({episode("x:2:1", 2, 1, QStringLiteral("2999-01-01"))}), 2, true));
  EXPECT_TRUE(actions.isEmpty());
  waitFor(library->reportProgress("movie", "tt5", std::nullopt, std::nullopt, "tt5", 10, 100));  // never fails
}

TEST_F(Library, RefreshAfterSyncReloadsTheCalendarOnlyOnMembershipChange) {
  waitFor(library->refreshAfterSync());
  // The list was empty before and after, so the calendar is left alone.
  EXPECT_EQ(calendarCalls, 0);
  LibraryItem item;
  item.id = "tt7";
  coreItems.append(item);
  waitFor(library->refreshAfterSync());
  ASSERT_TRUE(waitUntil([&] { return calendarCalls == 1; }));
  // The same list again, with tt7 already known, must not load the calendar a second time.
  waitFor(library->refreshAfterSync());
  QCoreApplication::processEvents();
  EXPECT_EQ(calendarCalls, 1);
}

TEST(DownloadNotices, EnglishTexts) {
  const auto en = lookupAppLocalizations(AppLocale::parse(u"en"));
  // The dash below is written as an escape and decoded from UTF-8, so the check does not depend on
  // how the source file is encoded.
  EXPECT_EQ(downloadNoticeText(*en, {true, "Film"}), QString::fromUtf8("Download complete \u2014 Film"));
  EXPECT_EQ(downloadNoticeText(*en, {false, "tt1"}), QString::fromUtf8("Download failed \u2014 tt1"));
}

class Downloads : public ::testing::Test {
 protected:
  Downloads() {
    DownloadsOps ops;
    ops.downloadsList = [this] {
      // Counted before the hold, so a load that is still waiting counts too.
      ++listCalls;
      // While loads are held, each one gets its own completer, and held.back() is the latest.
      if (holdList) {
        held.emplace_back();
        return held.back().future();
      }
      return Future<QList<DownloadItem>>::ready(core);
    };
    // Pauses the first entry without looking at the id, so a test has to put that download first
    // in the list.
    ops.downloadsPause = [this](qint64) {
      core[0].status = "paused";
      return Future<void>::ready();
    };
    service = std::make_unique<DownloadsService>(ops);
    service->setNotifier([this](const DownloadNotice &n) { notices.append(n.name + (n.done ? " done" : " failed")); });
  }
  static DownloadItem item(qint64 id, const QString &status, std::optional<QString> name = std::nullopt) {
    DownloadItem d;
    d.id = id;
    d.videoId = QStringLiteral("v%1").arg(id);
    d.status = status;
    d.name = name;
    return d;
  }
  QList<DownloadItem> core;
  bool holdList = false;
  std::vector<Completer<QList<DownloadItem>>> held;
  int listCalls = 0;
  QStringList notices;
  std::unique_ptr<DownloadsService> service;
};

TEST_F(Downloads, TransitionsAreAnnouncedOnceAndPollingFollowsActivity) {
  core = {item(1, "done", QString("Old")), item(2, "active", QString("Film")), item(3, "active")};
  // The first load is the baseline: "Old" is done already and is not announced.
  waitFor(service->refresh());
  EXPECT_TRUE(notices.isEmpty());  // nothing before the first refresh
  EXPECT_TRUE(service->polling());
  core[1].status = "done";
  core[2].status = "error";
  waitFor(service->refresh());
  // The same list once more: nothing has changed since the last load, so neither notice is
  // repeated.
  waitFor(service->refresh());
  // The third download has no name, so its notice uses the video id.
  EXPECT_EQ(notices, (QStringList{"Film done", "v3 failed"}));
  EXPECT_FALSE(service->polling());
}

TEST_F(Downloads, PausingTheOnlyActiveStopsPollingAndRefreshIsSingleFlight) {
  core = {item(1, "active")};
  waitFor(service->refresh());
  ASSERT_TRUE(service->polling());
  // The pause ends with a refresh of its own, which finds nothing active and stops the poll.
  waitFor(service->pause(1));
  EXPECT_FALSE(service->polling());

  holdList = true;
  const int before = listCalls;
  // The first call starts a load. The other two come while it runs and start none of their own.
  auto a = service->refresh();
  auto b = service->refresh();
  auto c = service->refresh();
  EXPECT_EQ(listCalls, before + 1);
  held.back().complete(core);
  // The later asks share one more load, started after the first ended.
  ASSERT_TRUE(waitUntil([&] { return listCalls == before + 2; }));
  // The first load began before b was asked for, so its list could be out of date for b, which has
  // to wait for the second.
  EXPECT_FALSE(b.isReady());
  held.back().complete(core);
  waitFor(a);
  waitFor(b);
  waitFor(c);
  EXPECT_EQ(listCalls, before + 2);
}

TEST_F(Downloads, AnActionDuringALoadEndsWithTheStateAfterIt) {
  // The poll's load is on its way when the user pauses: the pause's refresh
  // must not end with the list that load brings, from before the pause.
  core = {item(1, "active")};
  waitFor(service->refresh());
  holdList = true;
  auto poll = service->refresh();
  // Kept aside because the pause below changes the core's list at once.
  const QList<DownloadItem> beforePause = core;
  bool paused = false;
  service->pause(1).then([&] { paused = true; }, [](std::exception_ptr) {});
  // The running load now brings the old list, in which the download is still active.
  held.back().complete(beforePause);
  ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
  // Ending here would tell the user of a pause that the list does not show yet.
  EXPECT_FALSE(paused);
  held.back().complete(core);
  waitFor(poll);
  ASSERT_TRUE(waitUntil([&] { return paused; }));
  ASSERT_EQ(service->items().size(), 1);
  EXPECT_EQ(service->items()[0].status, QStringLiteral("paused"));
  // Had the older list been the last word, the poll would still be running.
  EXPECT_FALSE(service->polling());
}

}  // namespace
}  // namespace tavro
