// Choosing and playing: the best candidate, the remembered source over arrival
// timings, direct links handed to a recording "/player" route, row actions; and
// torrents prepared through the scriptable fake core.
#include "playback/playback_lifecycle.h"
#include "playback/playback_source_lease.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "model/core_fake_test_support.h"
#include "player_route_rig.h"
#include "sources_test_support.h"
#include "trace/trace.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"

#include <QApplication>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::groupEvent;
using testing::httpStream;
using testing::PlayerRouteRig;
using testing::StandInCore;
using testing::streamGroup;
using testing::torrentStream;

// Transport addresses of three add-ons. The last part of the path reappears as the add-on's name,
// for example "First" in the trace lines and in the player's arguments.
const QString A = "http://a/First";
const QString B = "http://b/Second";
const QString C = "http://c/Third";

// Works on its own copy, so the entry passed in keeps its old name.
StreamEntry named(StreamEntry e, const QString &name) {
  e.name = name;
  return e;
}

// Qt events and microtasks can queue each other, so both are drained in turn, four times, before a
// result is checked.
void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    drainMicrotasks();
  }
}

// Searches the whole trace kept so far. A test that relies on a line, or on its absence, resets
// the trace first so that earlier tests cannot answer for it.
bool traced(const QString &needle) { return Trace::local().join('\n').contains(needle); }

// Runs the gathering directly, without a panel. In the first case the "[RD+]" in the stream's name
// marks it as cached, and that outweighs both the higher resolution and the earlier add-on of its
// rival.
TEST(SourcesChoosing, BestCandidateTable) {
  struct Case {
    const char *name;
    QList<StreamGroup> groups;
    QStringList dead;
    QString best;  // the chosen stream's title, empty for none
  } cases[] = {
      {"a cached 1080p of the third add-on beats an uncached 4K of the first",
       {streamGroup(A, {torrentStream("a1", {}, "Film 2160p")}), streamGroup(B, {torrentStream("b1", {}, "Film 720p")}),
        streamGroup(C, {named(httpStream("http://h/c1", "Film 1080p"), "[RD+] Third")})},
       {},
       "Film 1080p"},
      {"dead streams are never chosen",
       {streamGroup(A, {httpStream("http://h/dead", "Film 2160p"), httpStream("http://h/live", "Film 720p")})},
       {"http://h/dead"},
       "Film 720p"},
      {"equal ranks: the earlier group",
       {streamGroup(A, {httpStream("http://h/a", "First 1080p")}), streamGroup(B, {httpStream("http://h/b", "Second 1080p")})},
       {},
       "First 1080p"},
      {"equal ranks in one group: the earlier row",
       {streamGroup(A, {httpStream("http://h/1", "One 1080p"), httpStream("http://h/2", "Two 1080p")})},
       {},
       "One 1080p"},
      {"nothing playable",
       {streamGroup(A, {httpStream("magnet:?xt=urn:btih:aa", "Magnet 2160p"), httpStream("file:///x", "File 4K")})},
       {},
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StandInCore core;
    // The order is in place before the gathering is built from the core's functions, so it already
    // applies when the groups arrive.
    core.addonOrder = {A, B, C};
    SourcesGathering gathering(core.ops());
    gathering.start("movie", "tt1");
    for (const StreamGroup &g : c.groups) core.resolution.send(groupEvent(g));
    // Only the dead addresses get a probe answer. The others stay unanswered and can still be
    // chosen, so a missing answer does not count against a stream.
    for (const QString &url : c.dead) core.probes.answer(url, false);
    const auto best = gathering.bestCandidate();
    // With no candidate the title is a null QString, which Qt compares equal to the empty text in
    // the table.
    EXPECT_EQ(best ? gathering.factsAt(*best).title : QString(), c.best);
  }
}

// Season 1, episode 2, with episode 3 as the next one. Every optional field except the resume
// position is filled, so a test can follow each of them into the player's arguments.
PlayRequest episodeRequest(std::optional<double> resumeAt = std::nullopt) {
  PlayRequest r;
  r.mediaType = "series";
  r.videoId = "tt9:1:2";
  r.metaId = "tt9";
  r.metaName = "Series";
  r.title = QString::fromUtf8("Series — Episode 2");
  r.poster = "https://img/p.jpg";
  r.season = 1;
  r.episode = 2;
  r.resumeAt = resumeAt;
  r.nextVideoId = "tt9:1:3";
  r.nextSeason = 1;
  r.nextEpisode = 3;
  r.nextTitle = "Episode 3";
  return r;
}

// A panel with a player route that records what it is opened with. The callbacks append to lists,
// so tests can check how often and in which order the panel reported something, not just its
// latest state.
struct PlayRig {
  StandInCore core;
  PlayerRouteRig player;
  QWidget window;
  SourcesPanel *panel = nullptr;
  QList<bool> busy;
  QStringList returns;

  explicit PlayRig(PlayRequest request = episodeRequest(), bool autoPlay = false,
                   const std::function<void(StandInCore &)> &prepare = {}) {
    core.addonOrder = {A, B, C};
    // Runs before the panel exists, because the panel reads the remembered source from these
    // settings while it starts up.
    if (prepare) prepare(core);
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    new ui::Messenger(&window);
    auto *layout = new QVBoxLayout(&window);
    SourcesPanel::Options options;
    options.autoPlay = autoPlay;
    options.onBusyChanged = [this](bool b) { busy.append(b); };
    // Stores how many settings reads had happened at the moment of the callback. That number shows
    // whether the panel read the remembered source again before or after reporting the return.
    options.onPlaybackReturn = [this] {
      returns.append(QString("return after %1 reads").arg(core.settingsReads.size()));
    };
    panel = new SourcesPanel(std::move(request), options, core.ops(), &window);
    layout->addWidget(panel);
    window.resize(900, 1200);
    window.show();
    settle();
  }
  void send(const StreamsEvent &event) {
    core.resolution.send(event);
    settle();
  }
};

TEST(SourcesChoosing, APressThatCannotBeServedIsForgottenWithoutAutoplay) {
  PlayRig rig(episodeRequest(), false);
  // The panel reports its busy state once at the start, even when it is idle.
  EXPECT_EQ(rig.busy, QList<bool>{false});
  // With nothing to play and autoplay off, the press is refused and not kept. The playable stream
  // that arrives afterwards must therefore not open the player.
  EXPECT_FALSE(rig.panel->playBest());
  EXPECT_FALSE(rig.panel->busy());
  rig.send(groupEvent(streamGroup(A, {httpStream("http://h/a", "Film 1080p")})));
  rig.send(StreamsDoneEvent{1});
  EXPECT_TRUE(rig.player.opened.isEmpty());
}

TEST(SourcesChoosing, AutoplayPlaysTheFirstEligibleArrivalWithoutWaitingForProbes) {
  Trace::resetForTesting();
  PlayRig rig(episodeRequest(), true);
  // With autoplay the panel is busy from the start, because it is already waiting for a stream it
  // can play.
  EXPECT_EQ(rig.busy, QList<bool>{true});
  // A magnet link is not playable as a direct address, so this arrival must leave autoplay waiting
  // instead of using it up.
  rig.send(groupEvent(streamGroup(B, {httpStream("magnet:?xt=urn:btih:x", "Nothing 1080p")})));
  EXPECT_TRUE(rig.player.opened.isEmpty());
  rig.send(groupEvent(streamGroup(A, {httpStream("http://h/a", "Film 1080p")})));
  // The player opens although no probe was answered and no end event was sent. The first group
  // with a playable stream is enough.
  ASSERT_EQ(rig.player.opened.size(), 1);
  EXPECT_EQ(rig.player.opened[0].url, "http://h/a");
  EXPECT_EQ(rig.busy, (QList<bool>{true, false}));
  EXPECT_TRUE(traced(QString::fromUtf8("play best -> First: \"Film 1080p\" cached=false p2p=false res=1080p")));
  EXPECT_TRUE(traced("play http First \"Film 1080p\" host=h"));
  // Busy and preparing end at different times: busy stops once the player opens, while preparing
  // lasts until the player returns.
  EXPECT_TRUE(rig.panel->isPreparing());
  // Answers true because a playback is already under way, but starts nothing. The count of opened
  // players is still 1 at the end.
  EXPECT_TRUE(rig.panel->playBest());  // one playback at a time
  rig.player.returnFromPlayer();
  settle();
  EXPECT_FALSE(rig.panel->isPreparing());
  EXPECT_EQ(rig.player.opened.size(), 1);
}

// Resuming needs exactly one match for the remembered source, and that match must be alive.
// Otherwise nothing plays and the viewer is asked to choose. Each case replays its events one by
// one and notes after which of them the player opened.
TEST(SourcesChoosing, ResumeTable) {
  const StreamGroup firstGroup = streamGroup(A, {httpStream("http://h/a-low", "A 720p"), httpStream("http://h/a-hi", "A 2160p")});
  const StreamGroup secondGroup = streamGroup(B, {httpStream("http://h/b", "B 2160p")});
  // Remembers the weaker of the group's two streams. If "a-hi" played instead, the ranking would
  // have decided and not the memory.
  const QString rememberedLow = PlaybackSource::fromStream(firstGroup, firstGroup.streams[0]).toJsonText();
  // Holds just the add-on and a file name. Both twins below carry that file name, so this source
  // fits two rows and cannot be resolved to one.
  PlaybackSource byFilename;
  byFilename.transportUrl = A;
  byFilename.filename = "film.mkv";
  auto withFile = [](StreamEntry e) {
    e.behaviorHints = std::make_shared<const json::Json>(json::Json::parse(R"({"filename":"film.mkv"})"));
    return e;
  };
  const StreamGroup twins = streamGroup(A, {withFile(httpStream("http://h/t1", "T 1080p")),
                                            withFile(httpStream("http://h/t2", "T 720p"))});

  struct Case {
    const char *name;
    std::optional<QString> stored;
    bool fromStart;
    QList<StreamsEvent> events;
    QStringList deadUrls;
    QString played;  // address played, empty for none
    bool banner;
    // In the first case 3 is the remembered add-on's own end, later than its group (2) and earlier
    // than the overall end (4). In the second case the end of another add-on changes nothing, so
    // playing waits for event 4.
    int playedAfterEvent;  // how many events had arrived when it played (-1 any)
  } cases[] = {
      {"remembered add-on done before the end plays it",
       rememberedLow,
       false,
       {groupEvent(secondGroup), groupEvent(firstGroup), StreamsProviderDoneEvent{A}, StreamsDoneEvent{3}},
       {},
       "http://h/a-low",
       false,
       3},
      {"waits for the remembered add-on, not for others",
       rememberedLow,
       false,
       {groupEvent(firstGroup), StreamsProviderDoneEvent{B}, groupEvent(secondGroup), StreamsDoneEvent{3}},
       {},
       "http://h/a-low",
       false,
       4},
      {"missing history: banner, nothing plays", std::nullopt, false,
       {groupEvent(firstGroup), StreamsDoneEvent{2}}, {}, "", true, -1},
      {"stored text that is not JSON counts as missing", QString("{not json"), false,
       {groupEvent(firstGroup), StreamsDoneEvent{2}}, {}, "", true, -1},
      {"a removed add-on: no match", rememberedLow, false,
       {groupEvent(secondGroup), StreamsDoneEvent{1}}, {}, "", true, -1},
      {"the remembered stream is dead: unavailable", rememberedLow, false,
       {groupEvent(firstGroup), StreamsProviderDoneEvent{A}}, {"http://h/a-low"}, "", true, -1},
      {"two rows match: ambiguous", byFilename.toJsonText(), false,
       {groupEvent(twins), StreamsDoneEvent{2}}, {}, "", true, -1},
      {"from the start: the best stream", rememberedLow, true,
       {groupEvent(firstGroup), groupEvent(secondGroup), StreamsDoneEvent{3}}, {}, "http://h/a-hi", false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Trace::resetForTesting();
    // An unset value leaves the settings without an entry, which is the missing history case. The
    // resume position of 300 is in every request, so the checks below can tell whether it was kept
    // or dropped.
    PlayRig rig(episodeRequest(300), false, [&](StandInCore &core) {
      if (c.stored) core.settings.insert(PlaybackSource::settingsKey("tt9:1:2"), *c.stored);
    });
    // Pressing before the remembered source is loaded would test a different path, so the case
    // stops here if it is not.
    ASSERT_TRUE(rig.panel->rememberedLoaded());
    // Pressed before anything arrived: resuming waits and keeps the request.
    const bool served = rig.panel->playBest(c.fromStart);
    EXPECT_EQ(served, !c.fromStart);
    if (c.fromStart) {
      // Nothing to play yet and no autoplay: the press is forgotten; press again at the end.
      EXPECT_FALSE(rig.panel->busy());
    }
    int arrived = 0;
    int playedAt = -1;
    for (const StreamsEvent &e : c.events) {
      // Dead addresses are answered just before the add-on's end is sent. By then the group has
      // arrived and the match has not been decided, so the panel must take the failed probe into
      // account. A case with dead addresses needs such an event in its list.
      if (std::holds_alternative<StreamsProviderDoneEvent>(e)) {
        for (const QString &url : c.deadUrls) rig.core.probes.answer(url, false);
      }
      rig.send(e);
      ++arrived;
      // Keeps the first event after which a player was open; later events do not move it.
      if (playedAt < 0 && !rig.player.opened.isEmpty()) playedAt = arrived;
    }
    if (c.fromStart) {
      // The second press, with all groups present. Both add-ons offer a 2160p stream, and the
      // earlier add-on wins with "a-hi".
      EXPECT_TRUE(rig.panel->playBest(true));
      settle();
    }
    EXPECT_EQ(rig.player.opened.isEmpty() ? QString() : rig.player.opened[0].url, c.played);
    if (c.playedAfterEvent >= 0) {
      EXPECT_EQ(playedAt, c.playedAfterEvent);
    }
    EXPECT_EQ(rig.panel->showsChoiceBanner(), c.banner);
    EXPECT_EQ(rig.panel->awaitsChoice(), c.banner);
    if (c.banner) {
      settle();
      // The first row takes the focus along with the banner, so the viewer can pick a source at
      // once.
      EXPECT_EQ(QApplication::focusWidget(), rig.panel->firstRow());
      EXPECT_TRUE(traced("saved source missing or ambiguous for tt9:1:2; awaiting source choice"));
      EXPECT_FALSE(rig.panel->busy());
      // Play from the start clears the banner and plays the best.
      EXPECT_TRUE(rig.panel->playBest(true));
      settle();
      EXPECT_FALSE(rig.panel->showsChoiceBanner());
      ASSERT_EQ(rig.player.opened.size(), 1);
      EXPECT_FALSE(rig.player.opened[0].resumeAt);
    } else if (!c.played.isEmpty()) {
      // Resuming hands over the 300 from the request; starting over hands over no position.
      EXPECT_EQ(rig.player.opened[0].resumeAt, c.fromStart ? std::nullopt : std::optional<double>(300));
    }
  }
}

TEST(SourcesPlaying, DirectLinkArgumentsReturnAndBusy) {
  Trace::resetForTesting();
  PlayRig rig(episodeRequest(95.5));
  // The line break in the name and the dots in the title are deliberate. The player receives the
  // name unchanged, while the trace shows the title with spaces instead of dots.
  StreamEntry entry = named(httpStream("https://cdn.example:8443/v/film.mkv", "Film.2019.1080p.WEB"), "Addon\n1080p");
  entry.behaviorHints = std::make_shared<const json::Json>(json::Json::parse(
      R"({"bingeGroup":"grp-1080","filename":"film.mkv","proxyHeaders":{"request":{"User-Agent":"UA"}}})"));
  const StreamGroup group = streamGroup(A, {entry});
  rig.send(groupEvent(group));
  rig.send(StreamsDoneEvent{1});
  // A fresh request from the page's rebuild is what plays.
  PlayRequest rebuilt = episodeRequest(120);
  rig.panel->setRequest(rebuilt);
  rig.panel->rows().first()->activate();
  settle();
  ASSERT_EQ(rig.player.opened.size(), 1);
  const PlayArgs &args = rig.player.opened[0];
  EXPECT_EQ(args.url, "https://cdn.example:8443/v/film.mkv");
  EXPECT_EQ(args.title, QString::fromUtf8("Series — Episode 2"));
  EXPECT_EQ(args.streamName, QString("Addon\n1080p"));
  EXPECT_EQ(args.videoId, "tt9:1:2");
  EXPECT_EQ(args.metaId, "tt9");
  EXPECT_EQ(args.metaName, "Series");
  EXPECT_EQ(args.mediaType, "series");
  EXPECT_EQ(args.poster, QString("https://img/p.jpg"));
  EXPECT_EQ(args.season, 1);
  EXPECT_EQ(args.episode, 2);
  EXPECT_EQ(args.resumeAt, 120.0);
  EXPECT_EQ(args.filename, QString("film.mkv"));
  EXPECT_EQ(args.httpHeaders, (HeaderList{{"User-Agent", "UA"}}));
  EXPECT_EQ(args.bingeGroup, QString("grp-1080"));
  EXPECT_EQ(args.transportUrl, A);
  ASSERT_TRUE(args.source);
  // Compared as JSON text, the form in which the source is stored, so every stored field counts.
  EXPECT_EQ(args.source->toJsonText(), PlaybackSource::fromStream(group, entry).toJsonText());
  ASSERT_TRUE(args.entry);
  EXPECT_EQ(args.entry->url, entry.url);
  EXPECT_EQ(args.addonName, QString("First"));
  EXPECT_TRUE(args.files.isEmpty());
  EXPECT_FALSE(args.fileIdx);
  EXPECT_EQ(args.nextVideoId, QString("tt9:1:3"));
  EXPECT_EQ(args.nextSeason, 1);
  EXPECT_EQ(args.nextEpisode, 3);
  EXPECT_EQ(args.nextTitle, QString("Episode 3"));
  // A direct link has no torrent session, so there is no lease to release after playing.
  EXPECT_FALSE(args.torrentSessionId);
  EXPECT_EQ(args.lease, nullptr);
  EXPECT_FALSE(args.isTrailer);
  EXPECT_FALSE(args.audioUrl);
  EXPECT_TRUE(traced("play http First \"Film 2019 1080p WEB\" host=cdn.example"));
  // Pressing a row plays that row without going through the choice of the best stream.
  EXPECT_FALSE(traced("play best"));

  // Back from the player: the remembered source is read again before the page hears of it.
  const int reads = int(rig.core.settingsReads.size());
  rig.player.returnFromPlayer();
  settle();
  EXPECT_EQ(rig.returns, QStringList{QString("return after %1 reads").arg(reads + 1)});
  EXPECT_FALSE(rig.panel->isPreparing());
  EXPECT_TRUE(traced("returned from /player (mounted=true)"));
}

TEST(SourcesPlaying, DownloadAndPlayOnAnotherDevice) {
  PlayRig rig(episodeRequest());
  StreamEntry entry = httpStream("https://h/film.mkv", "Film 1080p");
  rig.send(groupEvent(streamGroup(A, {entry, torrentStream("aa", {}, "Torrent 720p")})));
  auto *row = rig.panel->rows().first();
  // The row creates its action buttons on focus. Index 0 downloads and index 1 plays on another
  // device.
  row->setFocus();
  settle();
  ASSERT_EQ(row->actionButtons().size(), 2);
  row->actionButtons()[0]->activate();
  settle();
  ASSERT_EQ(rig.core.downloads.size(), 1);
  const SourceDownload &d = rig.core.downloads[0];
  EXPECT_EQ(d.videoId, "tt9:1:2");
  EXPECT_EQ(d.metaId, "tt9");
  EXPECT_EQ(d.mediaType, "series");
  EXPECT_EQ(d.name, QString::fromUtf8("Series — Episode 2"));
  EXPECT_EQ(d.season, 1);
  EXPECT_EQ(d.episode, 2);
  EXPECT_EQ(d.url, "https://h/film.mkv");
  EXPECT_EQ(ui::Messenger::current()->currentText(), QString::fromUtf8("Download started — track it in Library"));

  // From here on downloads fail. Moving the messenger on first clears away the earlier success
  // text, so the next check cannot be looking at a leftover.
  rig.core.downloadFailure = QString(R"(tavro-err:{"code":"disk","msg":"full"})");
  ui::Messenger::current()->next();
  row->actionButtons()[0]->activate();
  settle();
  EXPECT_NE(ui::Messenger::current()->currentText(), QString::fromUtf8("Download started — track it in Library"));

  row->actionButtons()[1]->activate();
  settle();
  ASSERT_EQ(rig.core.playOnPayloads.size(), 1);
  const json::Json &p = rig.core.playOnPayloads[0];
  // Collected in the order the JSON object yields them. The expected list is not alphabetical, so
  // the payload must keep the order in which its keys were added.
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "title", "streamName", "videoId", "metaId", "metaName", "mediaType",
                                            "poster", "season", "episode", "httpHeaders"}));
  EXPECT_EQ(p["url"], "https://h/film.mkv");
  EXPECT_EQ(p["season"], 1);
  // The stream has no proxy headers, and the key is still sent, with null.
  EXPECT_TRUE(p["httpHeaders"].is_null());

  // A film: no season, episode or poster, all still present as null.
  PlayRequest film = episodeRequest();
  film.season.reset();
  film.episode.reset();
  film.poster.reset();
  // The row is not rebuilt for the new request. The same pointer is pressed again and has to send
  // the film's data.
  rig.panel->setRequest(film);
  row->actionButtons()[1]->activate();
  settle();
  ASSERT_EQ(rig.core.playOnPayloads.size(), 2);
  // Still 11 keys, as for the episode: missing values become null instead of dropping out.
  EXPECT_EQ(rig.core.playOnPayloads[1].size(), 11u);
  EXPECT_TRUE(rig.core.playOnPayloads[1]["poster"].is_null());
  EXPECT_TRUE(rig.core.playOnPayloads[1]["season"].is_null());
  EXPECT_TRUE(rig.core.playOnPayloads[1]["episode"].is_null());
}

// Torrents through the real preparation on the scriptable fake core.
class TorrentPlaying : public testing::OnFakeCore {
 protected:
  // Like PlayRig, except that preparation is the real one, so its start, cancel and stop calls
  // reach the fake core. The panel is held by a QPointer, which turns null when a test deletes the
  // panel.
  struct Rig {
    StandInCore core;
    PlayerRouteRig player;
    QWidget window;
    QPointer<SourcesPanel> panel;
    QStringList events;
    explicit Rig(TorrentPlaying *test) {
      SourcesOps ops = core.ops();
      ops.prepare = SourcesOps::core().prepare;
      new LocalizationScope(&window, AppLocale::parse(u"en"));
      new ui::Messenger(&window);
      auto *layout = new QVBoxLayout(&window);
      SourcesPanel::Options options;
      // Records how many stop calls the fake core had seen when the page was told of the return,
      // which fixes the order of the two.
      options.onPlaybackReturn = [this, test] {
        events.append(QString("return (stops %1)").arg(test->callsOf(wire::Op::torrentStreamStop)));
      };
      panel = new SourcesPanel(episodeRequest(), options, ops, &window);
      layout->addWidget(panel);
      window.resize(900, 900);
      window.show();
      // The hash is written in upper case on purpose: the tests expect it in lower case wherever
      // it reaches the core.
      core.resolution.send(groupEvent(streamGroup(
          A, {named(torrentStream("0123456789ABCDEF0123456789ABCDEF01234567", 1, "Film.1080p.BluRay"), "First")})));
      settle();
    }
    // Null both when the window has no modal layer and when the layer has nothing open.
    ui::ModalEntry *dialog() const {
      auto *layer = ui::ModalLayer::find(&window);
      return layer ? layer->top() : nullptr;
    }
  };
  // Replies to the latest call of the given kind, which must already have been made. The assertion
  // inside leaves just this helper, not the calling test, so callers wait for the call first.
  void answer(wire::Op op, const testing::Bytes &bytes) {
    const int call = lastCallOf(op);
    ASSERT_GE(call, 0);
    fake.post(fake.callPort(call), bytes);
  }
  // The reply of a successful start. Its id 31 comes back as the session id in the player's
  // arguments, and its address and file index are passed on as well.
  static constexpr const char *kReady = R"({"id":31,"url":"http://127.0.0.1:9/s","fileName":"film.mkv","fileIdx":1})";
};

TEST_F(TorrentPlaying, CancelCancelsTheCoresStartOnce) {
  Trace::resetForTesting();
  // The start stays unanswered until the test replies, which keeps the dialog open long enough to
  // press Cancel.
  fake.hold(wire::Op::torrentStreamStart);
  Rig rig(this);
  rig.panel->rows().first()->activate();
  rig.panel->rows().first()->activate();  // a second quick press prepares nothing more
  ASSERT_TRUE(testing::waitUntil([&] { return callsOf(wire::Op::torrentStreamStart) == 1; }));
  ASSERT_TRUE(rig.dialog());
  EXPECT_TRUE(rig.panel->busy());
  auto *cancel = rig.dialog()->findChild<ui::TvButton *>();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->activate();
  ASSERT_TRUE(testing::waitUntil([&] { return callsOf(wire::Op::torrentStreamCancel) == 1; }));
  // The core gets the hash in lower case, while the trace line below keeps the stream's own
  // spelling.
  EXPECT_EQ(firstStringArg(lastCallOf(wire::Op::torrentStreamCancel)), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_TRUE(traced("torrent resolve cancelled hash=0123456789ABCDEF0123456789ABCDEF01234567"));
  // The start still completes: stopped at once, no player.
  answer(wire::Op::torrentStreamStart, testing::okString(kReady));
  ASSERT_TRUE(testing::waitUntil([&] { return !rig.panel->isPreparing(); }));
  settle();
  EXPECT_EQ(callsOf(wire::Op::torrentStreamStart), 1);
  EXPECT_EQ(callsOf(wire::Op::torrentStreamCancel), 1);
  EXPECT_EQ(callsOf(wire::Op::torrentStreamStop), 1);
  EXPECT_TRUE(rig.player.opened.isEmpty());
  EXPECT_FALSE(rig.dialog());
  // Cancelling was the viewer's own choice, so no failure message is shown.
  EXPECT_TRUE(ui::Messenger::current()->currentText().isEmpty());
}

TEST_F(TorrentPlaying, ReadyTorrentPlaysAndIsStoppedOnceAfterTheReturn) {
  Trace::resetForTesting();
  fake.hold(wire::Op::torrentStreamStart);
  Rig rig(this);
  rig.panel->rows().first()->activate();
  ASSERT_TRUE(testing::waitUntil([&] { return callsOf(wire::Op::torrentStreamStart) == 1; }));
  EXPECT_TRUE(traced("play torrent First \"Film 1080p BluRay\" hash=0123456789ABCDEF0123456789ABCDEF01234567 trackers=0"));
  answer(wire::Op::torrentStreamStart, testing::okString(kReady));
  ASSERT_TRUE(testing::waitUntil([&] { return rig.player.playerShown(); }));
  settle();
  EXPECT_FALSE(rig.dialog());
  EXPECT_TRUE(traced("torrent ready id=31 file=film.mkv in "));
  ASSERT_EQ(rig.player.opened.size(), 1);
  const PlayArgs &args = rig.player.opened[0];
  EXPECT_EQ(args.url, "http://127.0.0.1:9/s");
  EXPECT_EQ(args.torrentSessionId, 31);
  // The lease ties the session to the player. No stop may be sent while the player is open, as the
  // count of 0 below confirms.
  ASSERT_TRUE(args.lease);
  EXPECT_EQ(args.fileIdx, 1);
  EXPECT_FALSE(args.httpHeaders);
  EXPECT_FALSE(rig.panel->busy());
  EXPECT_EQ(callsOf(wire::Op::torrentStreamStop), 0);

  rig.player.returnFromPlayer();
  ASSERT_TRUE(testing::waitUntil([&] { return !rig.panel->isPreparing(); }));
  settle();
  // The page is told of the return while the stop count is still 0, and the one stop follows
  // afterwards.
  EXPECT_EQ(rig.events, QStringList{"return (stops 0)"});
  EXPECT_EQ(callsOf(wire::Op::torrentStreamStop), 1);
}

TEST_F(TorrentPlaying, AFailedStartShowsAFriendlyMessage) {
  Rig rig(this);
  // The reply has an address but no id, so it is treated as a failed start. Without an id there is
  // no session to stop, hence the expected stop count of 0.
  replyText(wire::Op::torrentStreamStart, R"({"url":"http://127.0.0.1:9/s"})");
  rig.panel->rows().first()->activate();
  ASSERT_TRUE(testing::waitUntil([&] { return !rig.panel->isPreparing(); }));
  settle();
  EXPECT_FALSE(rig.dialog());
  EXPECT_TRUE(rig.player.opened.isEmpty());
  EXPECT_FALSE(ui::Messenger::current()->currentText().isEmpty());
  EXPECT_EQ(callsOf(wire::Op::torrentStreamStop), 0);
}

TEST_F(TorrentPlaying, DisposalDuringPreparationCancelsAndStopsTheLateStart) {
  fake.hold(wire::Op::torrentStreamStart);
  Rig rig(this);
  rig.panel->rows().first()->activate();
  ASSERT_TRUE(testing::waitUntil([&] { return callsOf(wire::Op::torrentStreamStart) == 1; }));
  ASSERT_TRUE(rig.dialog());
  // Deletes the panel in the middle of a start. The cancel must go out and the dialog must close
  // without the panel's help from then on.
  delete rig.panel.data();
  ASSERT_TRUE(testing::waitUntil([&] { return callsOf(wire::Op::torrentStreamCancel) == 1; }));
  settle();
  EXPECT_FALSE(rig.dialog());
  // The start completes when the panel is gone. Something other than the panel has to receive the
  // reply and stop the session, so the preparation must outlive the panel.
  answer(wire::Op::torrentStreamStart, testing::okString(kReady));
  ASSERT_TRUE(testing::waitUntil([&] { return callsOf(wire::Op::torrentStreamStop) == 1; }));
  settle();
  EXPECT_TRUE(rig.player.opened.isEmpty());
  // The preparer is a shared instance that knows a preparation by its lower-case hash. No entry
  // may remain once the late session has been stopped.
  EXPECT_FALSE(PlaybackSourcePreparer::instance().isPreparing("0123456789abcdef0123456789abcdef01234567"));
}

}  // namespace
}  // namespace tavro
