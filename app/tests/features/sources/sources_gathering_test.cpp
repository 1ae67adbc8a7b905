// The sources panel's gathering without widgets: groups, de-duplication,
// insertion by add-on order, the probe budget, and disposal.
#include "features/sources/sources_gathering.h"
#include "sources_test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::groupEvent;
using testing::httpStream;
using testing::StandInCore;
using testing::streamGroup;
using testing::torrentStream;

// A shown group as "key:label,label" with each stream's hash (and file index) or address.
QString describe(const GatheredGroup &g) {
  QStringList labels;
  for (const StreamEntry &e : g.group.streams) {
    if (e.infoHash) {
      // The hash keeps its letter case, so a table can tell which of two copies survived: "AA" and
      // "aa" are the same torrent but print differently. With file index 1 the label reads "aa#1".
      labels.append(*e.infoHash + (e.fileIdx ? "#" + QString::number(*e.fileIdx) : QString()));
    } else {
      labels.append(e.url.value_or("-"));
    }
  }
  return g.group.key() + ":" + labels.join(',');
}

QStringList describe(const SourcesGathering &g) {
  QStringList out;
  for (const GatheredGroup &group : g.groups()) out.append(describe(group));
  return out;
}

struct GatheringRig {
  StandInCore core;
  SourcesGathering gathering{core.ops()};
  int arrivals = 0;
  GatheringRig() {
    QObject::connect(&gathering, &SourcesGathering::arrived, [this] { ++arrivals; });
    gathering.start("movie", "tt1");
  }
  void send(const StreamsEvent &event) { core.resolution.send(event); }
};

// Covers repeats between the direct and the bridged group of one add-on, in both orders of
// arrival. Hashes are compared without regard to case, and the direct group wins: if it comes
// second, the repeats are taken out of the bridged group already shown.
TEST(SourcesGathering, DeDuplicationTable) {
  const QString a = "http://a/manifest.json";
  const QString b = "http://b/manifest.json";
  struct Case {
    const char *name;
    QList<StreamGroup> arrivals;
    QStringList shown;
  } cases[] = {
      {"bridged group repeating the direct group is never shown",
       {streamGroup(a, {torrentStream("AA"), torrentStream("bb")}),
        streamGroup(a, {torrentStream("aa"), torrentStream("BB")}, true)},
       {a + "|direct:AA,bb"}},
      {"bridged group keeps what the direct group lacks",
       {streamGroup(a, {torrentStream("aa")}), streamGroup(a, {torrentStream("AA"), torrentStream("cc")}, true)},
       {a + "|direct:aa", a + "|bridged:cc"}},
      {"direct group after a bridged one strips its repeats",
       {streamGroup(a, {torrentStream("aa"), torrentStream("cc")}, true), streamGroup(a, {torrentStream("AA")})},
       {a + "|bridged:cc", a + "|direct:AA"}},
      {"direct group after a bridged one removes it when nothing is left",
       {streamGroup(a, {torrentStream("aa"), torrentStream("bb")}, true),
        streamGroup(a, {torrentStream("BB"), torrentStream("AA")})},
       {a + "|direct:BB,AA"}},
      {"one hash with two file indexes is two streams",
       {streamGroup(a, {torrentStream("aa", 1)}), streamGroup(a, {torrentStream("aa", 2), torrentStream("aa", 1)}, true)},
       {a + "|direct:aa#1", a + "|bridged:aa#2"}},
      {"streams without a hash are never dropped",
       {streamGroup(a, {httpStream("http://x/1")}), streamGroup(a, {httpStream("http://x/1")}, true)},
       {a + "|direct:http://x/1", a + "|bridged:http://x/1"}},
      {"another add-on's repeats stay",
       {streamGroup(a, {torrentStream("aa")}), streamGroup(b, {torrentStream("aa")}, true)},
       {a + "|direct:aa", b + "|bridged:aa"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GatheringRig rig;
    // The order is set after the gathering has started, which works because it is looked up when a
    // group arrives.
    rig.core.addonOrder = {a, b};
    for (const StreamGroup &g : c.arrivals) rig.send(groupEvent(g));
    EXPECT_EQ(describe(rig.gathering), c.shown);
  }
}

TEST(SourcesGathering, StrippedGroupsKeepEachEntrysFacts) {
  GatheringRig rig;
  const QString a = "http://a/manifest.json";
  // The titles rank as 2160p, 1080p, 720p, so the group is held as bb, cc, aa. The direct group
  // then takes bb out of the front, and the facts must lose the same position as the streams.
  rig.send(groupEvent(streamGroup(a,
                                  {torrentStream("aa", std::nullopt, "Film 720p"),
                                   torrentStream("bb", std::nullopt, "Film 2160p"),
                                   torrentStream("cc", std::nullopt, "Film 1080p")},
                                  true)));
  rig.send(groupEvent(streamGroup(a, {torrentStream("BB")})));
  ASSERT_EQ(rig.gathering.groups().size(), 2);
  const GatheredGroup &bridged = rig.gathering.groups()[0];
  ASSERT_EQ(bridged.size(), 2);
  for (int i = 0; i < bridged.size(); ++i) {
    // Parses each remaining stream again and compares; facts that had slipped by one place would
    // carry another stream's title.
    EXPECT_EQ(bridged.facts[i].title, ReleaseInfo::parse(bridged.group.streams[i]).title);
  }
  EXPECT_EQ(*bridged.group.streams[0].infoHash, "cc");  // 1080p ranks before 720p
}

TEST(SourcesGathering, InsertionTable) {
  const QString a = "http://a/manifest.json";
  const QString b = "http://b/manifest.json";
  const QString c = "http://c/manifest.json";
  const QString stranger = "http://x/manifest.json";
  // One answer from an add-on, with an optional new add-on order that takes effect just before it.
  struct Arrival {
    QString transport;
    bool bridged = false;
    QStringList orderBefore = {};  // the service's order at this arrival, when it changes
  };
  struct Case {
    const char *name;
    QStringList order;
    QList<Arrival> arrivals;
    QStringList shownTransports;
  } cases[] = {
      {"later add-on answers first", {a, b, c}, {{c}, {b}, {a}}, {a, b, c}},
      {"unlisted add-on goes after every listed one", {a, b}, {{stranger}, {b}, {a}}, {a, b, stranger}},
      {"equal index keeps arrival order", {a}, {{a, true}, {a}, {a}}, {a, a, a}},
      {"two unlisted add-ons keep arrival order", {a}, {{c}, {stranger}, {a}}, {a, c, stranger}},
      {"shown groups stay when the order changes; later ones use the new order",
       {a, b, c},
       {{c}, {a}, {b, false, {c, b, a}}},
       {b, a, c}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    GatheringRig rig;
    rig.core.addonOrder = k.order;
    int n = 0;
    for (const Arrival &arrival : k.arrivals) {
      // In the last case c and a are shown as a, c under the old order. The new order c, b, a puts
      // b at index 1 and a at 2, so b goes in front of a, giving b, a, c without moving the two
      // already shown.
      if (!arrival.orderBefore.isEmpty()) rig.core.addonOrder = arrival.orderBefore;
      // The running number gives each group its own address, so groups from the same add-on do not
      // hold identical streams.
      rig.send(groupEvent(streamGroup(arrival.transport, {httpStream("http://s/" + QString::number(n++))},
                                      arrival.bridged)));
    }
    QStringList shown;
    for (const GatheredGroup &g : rig.gathering.groups()) shown.append(g.group.transportUrl);
    EXPECT_EQ(shown, k.shownTransports);
  }
}

TEST(SourcesGathering, EmptyGroupsAreNeitherShownNorArrivals) {
  GatheringRig rig;
  // An empty group leaves no trace in the list and does not raise the arrival signal.
  rig.send(groupEvent(streamGroup("http://a/m", {})));
  EXPECT_TRUE(rig.gathering.groups().isEmpty());
  EXPECT_EQ(rig.arrivals, 0);

  // A provider that finishes counts as an arrival even if it brought nothing, since the panel's
  // waiting state may depend on it.
  rig.send(StreamsProviderDoneEvent{"http://a/m"});
  EXPECT_EQ(rig.arrivals, 1);
  EXPECT_TRUE(rig.gathering.providersDone().contains("http://a/m"));

  // Errors and skipped add-ons are recorded for later reading, but the arrival count stays at 1.
  rig.send(StreamsGroupErrorEvent{"Broken", "timeout"});
  rig.send(StreamsSkippedEvent{"Anime only", "id outside namespaces"});
  EXPECT_EQ(rig.arrivals, 1);
  rig.send(StreamsDoneEvent{7});
  EXPECT_TRUE(rig.gathering.resolutionDone());
  // The total is the number the closing event reports and not a count of the shown streams, of
  // which there are none yet.
  EXPECT_EQ(rig.gathering.totalStreams(), 7);
  EXPECT_EQ(rig.arrivals, 2);
  // Events after the end are handled like the others.
  rig.send(groupEvent(streamGroup("http://b/m", {httpStream("http://s/late")})));
  EXPECT_EQ(rig.gathering.groups().size(), 1);
  EXPECT_EQ(rig.arrivals, 3);
  EXPECT_EQ(rig.gathering.groupErrors().size(), 1);
  EXPECT_EQ(rig.gathering.skipped().size(), 1);
}

TEST(SourcesGathering, AFailingOrClosingResolutionEndsIt) {
  GatheringRig rig;
  // A failure ends the resolution as a normal finish would: done is set, the total stays 0 and one
  // arrival is raised, so a panel does not wait for ever.
  rig.core.resolution.fail();
  EXPECT_TRUE(rig.gathering.resolutionDone());
  EXPECT_EQ(rig.gathering.totalStreams(), 0);
  EXPECT_EQ(rig.arrivals, 1);
}

TEST(SourcesGathering, ProbeBudgetAndParallelism) {
  GatheringRig rig;
  QList<StreamEntry> thirty;
  for (int i = 0; i < 30; ++i) thirty.append(httpStream(QString("http://h/%1").arg(i)));
  rig.send(groupEvent(streamGroup("http://a/m", thirty)));
  // Of 30 streams only the first 12 enter the table; 6 are asked at once and the other 6 wait in
  // the queue.
  EXPECT_EQ(rig.gathering.livenessTableSize(), 12);
  EXPECT_EQ(rig.gathering.inFlight(), 6);
  EXPECT_EQ(rig.gathering.queuedProbes(), 6);
  EXPECT_EQ(rig.core.probes.probes.size(), 6u);

  // Answers free slots; later groups fill the table up to the budget and no further.
  for (int round = 0; round < 10; ++round) {
    rig.core.probes.answerAll(true);
    QList<StreamEntry> more;
    for (int i = 0; i < 30; ++i) more.append(httpStream(QString("http://h/r%1-%2").arg(round).arg(i)));
    rig.send(groupEvent(streamGroup(QString("http://r%1/m").arg(round), more)));
  }
  // Answering the open probes frees slots for queued ones, so one pass may leave new probes open;
  // several passes drain the queue.
  rig.core.probes.answerAll(true);
  rig.core.probes.answerAll(true);
  rig.core.probes.answerAll(true);
  rig.core.probes.answerAll(true);
  // Over 300 streams were offered, yet the table stops at 24, and as many probes were sent, so
  // nothing was left queued or asked twice.
  EXPECT_EQ(rig.gathering.livenessTableSize(), 24);
  EXPECT_EQ(rig.core.probes.probes.size(), 24u);
  EXPECT_EQ(rig.core.probes.urls().removeDuplicates(), 0);
  EXPECT_EQ(rig.gathering.inFlight(), 0);
}

TEST(SourcesGathering, ProbedOnceOnlyHttpAndDeadStreamsSink) {
  GatheringRig rig;
  // Ranks above the 1080p stream although it is listed after it, so it must be probed first and
  // with its own headers.
  StreamEntry withHeaders = httpStream("https://h/b", "Film 2160p");
  withHeaders.behaviorHints = std::make_shared<const json::Json>(
      json::parse(std::string_view(R"({"proxyHeaders":{"request":{"Referer":"https://r/"}}})")));
  rig.send(groupEvent(streamGroup("http://a/m",
                                  {httpStream("http://h/a", "Film 1080p"), withHeaders,
                                   httpStream("file:///etc/passwd"), httpStream("javascript:alert(1)"),
                                   httpStream("magnet:?xt=urn:btih:aa"), torrentStream("aa")})));
  // The same address from another add-on is already in the table, so it must not cause a second
  // probe.
  rig.send(groupEvent(streamGroup("http://b/m", {httpStream("http://h/a")})));
  // Only the two web addresses are asked, best rank first; the file, script and magnet addresses
  // and the torrent are passed over.
  EXPECT_EQ(rig.core.probes.urls(), (QStringList{"https://h/b", "http://h/a"}));
  ASSERT_TRUE(rig.core.probes.probes[0].headers);
  EXPECT_EQ(rig.core.probes.probes[0].headers->first().second, "https://r/");

  // Pending and unprobed count as alive.
  const StreamEntry &best = rig.gathering.entryAt({0, 0});
  EXPECT_EQ(*best.url, "https://h/b");
  EXPECT_FALSE(rig.gathering.isDead(best));
  rig.core.probes.answer("https://h/b", false);
  EXPECT_TRUE(rig.gathering.isDead(best));
  // A dead stream moves only in the display order. It keeps index 0 in the group, so the indexes
  // now begin with 1 and end with 0, and positions held elsewhere still name the same stream.
  EXPECT_EQ(rig.gathering.displayOrder(0).last(), 0);
  EXPECT_EQ(rig.gathering.displayOrder(0).first(), 1);
  // An address that was not probed has no liveness at all, which is different from pending.
  EXPECT_FALSE(rig.gathering.livenessOf("file:///etc/passwd"));
  EXPECT_FALSE(SourcesGathering::isPlayable(httpStream("magnet:?xt=urn:btih:aa")));
  EXPECT_TRUE(SourcesGathering::isPlayable(torrentStream("aa")));
}

TEST(SourcesGathering, AHugeGroupIsSortedOnceAndProbedWithinBudget) {
  GatheringRig rig;
  QList<StreamEntry> many;
  // Odd numbers are 1080p and even ones 720p, so after ranking the list starts with 1 and 3, and
  // two large runs of equal rank test that the sort is stable.
  for (int i = 0; i < 5000; ++i) many.append(httpStream(QString("http://h/%1").arg(i), i % 2 ? "A 1080p" : "B 720p"));
  rig.send(groupEvent(streamGroup("http://a/m", many)));
  EXPECT_EQ(rig.gathering.shownRows(0), SourcesGathering::collapsedRows);
  EXPECT_EQ(rig.gathering.livenessTableSize(), 12);
  // Stable: the add-on's own order among equals.
  EXPECT_EQ(*rig.gathering.entryAt({0, 0}).url, "http://h/1");
  EXPECT_EQ(*rig.gathering.entryAt({0, 1}).url, "http://h/3");
  // Expansion goes by the group's key and not its position, so it still applies when another group
  // is inserted above.
  rig.gathering.expand(rig.gathering.groups()[0].group.key());
  EXPECT_EQ(rig.gathering.shownRows(0), 5000);
}

TEST(SourcesGathering, DisposalCancelsOnceAndLateAnswersTouchNothing) {
  StandInCore core;
  auto gathering = std::make_unique<SourcesGathering>(core.ops());
  gathering->start("series", "tt9:1:2");
  // A second start is ignored: the core is listened to once, and only for the first id.
  gathering->start("series", "tt9:1:3");
  EXPECT_EQ(core.resolution.listens, 1);
  EXPECT_EQ(core.resolution.asked, QStringList{"series/tt9:1:2"});
  core.resolution.send(groupEvent(streamGroup("http://a/m", {httpStream("http://h/1"), httpStream("http://h/2")})));
  ASSERT_EQ(core.probes.probes.size(), 2u);
  int changes = 0;
  // Connected with two probes already in flight, so the count covers only what happens from the
  // disposal onwards.
  QObject::connect(gathering.get(), &SourcesGathering::changed, [&] { ++changes; });
  gathering->dispose();
  // Disposing twice must cancel the resolution once; the destructor further down must not cancel
  // it again either.
  gathering->dispose();
  EXPECT_EQ(core.resolution.control->cancels, 1);
  core.probes.answer("http://h/1", false);
  EXPECT_EQ(changes, 0);
  // A negative answer would normally turn this stream dead; pending shows that the disposed
  // gathering dropped it.
  EXPECT_EQ(gathering->livenessOf("http://h/1"), Liveness::pending);
  gathering.reset();
  EXPECT_EQ(core.resolution.control->cancels, 1);
  // The gathering is gone: this answer must not reach it.
  core.probes.answer("http://h/2", true);
}

}  // namespace
}  // namespace tavro
