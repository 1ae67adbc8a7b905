/*
 * Runs whole players against a real engine and checks both what they send and what comes back:
 * setup, command texts, HTTP playback, the playlist file and teardown. Tests that care about exact
 * calls pass in a RecordingMpv table and clear it once initialization is done, so that only later
 * calls are counted. The fixture owns the players until TearDown. Engine results arrive over time,
 * so most checks on them poll with a limit.
 */
#include "engine_test_support.h"
#include "player_test_support.h"
#include "recording_mpv.h"
#include "reelkit/errors.h"
#include "reelkit/native_library.h"
#include "reelkit/player.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::collect;
using testing::failureOf;
using testing::waitFor;
using testing::waitUntil;

class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepareEngine(); }

  // Leaves no engine running for the next test, whatever state the test stopped in.
  void TearDown() override {
    for (auto &player : players_) {
      // Disposal is refused while a video output is attached, and a test may have stopped with the
      // flag still set.
      player->platform()->videoOutputAttached = false;
      if (!player->platform()->disposed()) {
        // A player whose teardown fails must not keep the remaining ones from being disposed.
        try {
          waitFor(player->dispose(), 15s);
        } catch (...) {
        }
      }
    }
  }

  // The reference stays valid when more players are added, because the vector moves its unique
  // pointers and not the players.
  Player &newPlayer(std::shared_ptr<MPV> table = nullptr) {
    players_.push_back(table ? std::make_unique<Player>(std::move(table)) : std::make_unique<Player>());
    return *players_.back();
  }

  std::shared_ptr<testing::RecordingMpv> recorder() {
    return std::make_shared<testing::RecordingMpv>(MPV::open(NativeLibrary::path())->library());
  }

  static QString clipUrl(testing::HttpFixtureServer &server, const std::string &target) {
    return QString::fromStdString(server.url(target));
  }

  std::vector<std::unique_ptr<Player>> players_;
};

// Serves the 10 s clip, with Range support, only to requests carrying X-Token: abc.
void serveProtectedClip(testing::HttpFixtureServer &server, const std::string &path) {
  const std::string bytes = testing::readAll(testing::clipPath(testing::Clip::Pattern10s));
  // The bytes are captured by value, since the handler runs after this function has returned.
  server.route("GET", path, [bytes](const testing::RecordedRequest &request) {
    // Without the token the clip is refused, so successful playback is itself evidence that the
    // header was sent.
    if (request.header("x-token") != "abc") return testing::HttpReply::of(403, "forbidden");
    return testing::HttpReply::of(200, bytes).withRanges().withHeader("Content-Type", "video/mp4");
  });
}

TEST_F(PlayerTest, CreationConfiguresTheEngineInOneBatch) {
  auto table = recorder();
  Player &player = newPlayer(table);
  waitFor(player.platform()->waitForPlayerInitialization(), 10s);

  const auto calls = table->calls();
  std::vector<testing::RecordedCall> setup;
  for (const auto &c : calls) {
    if (c.function != QLatin1StringView("mpv_wait_event")) setup.push_back(c);
  }
  QStringList options;
  for (const auto &c : table->callsTo(QStringLiteral("mpv_set_option_string"))) options << c.arguments.join(u'=');
  EXPECT_EQ(options.mid(0, 7), (QStringList{"vid=no", "config=no", "ytdl=no", "load-scripts=no",
                                            "load-stats-overlay=no", "load-osd-console=no", "load-auto-profiles=no"}));
  EXPECT_TRUE(options.contains(QStringLiteral("cache-dir=") + TempFile::privateFolder()));
  // The options are pinned at both ends of the list: seven at the start and these two at the end.
  // In between, only the cache folder is checked.
  EXPECT_EQ(options.mid(options.size() - 2), (QStringList{"ao=null", "hwdec=no"}));

  // The 28 writes, back to back with consecutive ids, before any event was taken.
  const QStringList expectedWrites{
      "idle=yes", "pause=yes", "keep-open=yes", "audio-display=no", "network-timeout=5", "scale=bilinear",
      "dscale=bilinear", "dither=no", "cache=yes", "cache-on-disk=yes", "hr-seek=yes", "hr-seek-framedrop=no",
      "correct-downscaling=no", "linear-downscaling=no", "sigmoid-upscaling=no", "hdr-compute-peak=no",
      "subs-fallback=yes", "subs-with-matching-audio=yes", "osc=no", "osd-level=0", "title=Tavro",
      "demuxer-max-bytes=33554432", "demuxer-max-back-bytes=33554432", "vo=null",
      "demuxer-lavf-o=seg_max_retry=5,strict=experimental,allowed_extensions=ALL,protocol_whitelist=[udp,rtp,tcp,"
      "tls,data,file,http,https,crypto]",
      "sub-ass=no", "sub-visibility=no", "secondary-sub-visibility=no"};
  // Finds the start of the batch in the full call list. The loop below then compares 28
  // neighbouring entries, so a wait for events or another call in between would shift the list and
  // fail the test.
  std::size_t first = 0;
  while (first < calls.size() && calls[first].function != QLatin1StringView("mpv_set_property_async")) ++first;
  // Keeps the indexes below within the list, and also requires at least one call after the batch.
  ASSERT_LT(first + expectedWrites.size(), calls.size());
  for (qsizetype i = 0; i < expectedWrites.size(); ++i) {
    const auto &c = calls[first + static_cast<std::size_t>(i)];
    EXPECT_EQ(c.function, QStringLiteral("mpv_set_property_async"));
    EXPECT_EQ(c.arguments.join(u'='), expectedWrites[i]);
    // Ids rise by one per write, so the last of the 28 has the first id plus 27.
    EXPECT_EQ(c.id, calls[first].id + static_cast<quint64>(i));
  }

  QStringList observed;
  for (const auto &c : table->callsTo(QStringLiteral("mpv_observe_property"))) observed << c.arguments.join(u'/');
  // The digit after each name is the mpv_format asked for: 3 is a flag, 5 a double and 6 a node.
  // The handler ignores a report in another format, so the two have to agree.
  EXPECT_EQ(observed, (QStringList{"pause/3", "time-pos/5", "duration/5", "volume/5", "core-idle/3",
                                   "paused-for-cache/3", "demuxer-cache-time/5", "video-params/6", "track-list/6",
                                   "eof-reached/3", "idle-active/3", "sub-text/6", "secondary-sub-text/6"}));
  const auto logs = table->callsTo(QStringLiteral("mpv_request_log_messages"));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].arguments, QStringList{"error"});
  QStringList hooks;
  for (const auto &c : table->callsTo(QStringLiteral("mpv_hook_add"))) hooks << c.arguments.join(u'/');
  EXPECT_EQ(hooks, (QStringList{"on_load/0", "on_unload/0"}));
}

TEST_F(PlayerTest, CommandsCarryTheirExactTexts) {
  auto table = recorder();
  Player &player = newPlayer(table);
  waitFor(player.platform()->waitForPlayerInitialization(), 10s);
  // Drops the setup calls, so the command list below starts with the first seek.
  table->clear();

  waitFor(player.seek(5400s));
  // 999 µs would print as 0.0010 with four decimals, yet 0.0000 is expected: a part below one
  // millisecond is cut off before formatting. The negative seek after it is raised to 0.
  waitFor(player.seek(999us));
  waitFor(player.seek(-10s));
  // Without a title and a language, the words "external" and "auto" take their places, so the
  // command keeps the same number of arguments.
  waitFor(player.setSubtitleTrack(SubtitleTrack::external(QStringLiteral("http://127.0.0.1:9/sub.srt"))));
  waitFor(player.setSubtitleTrack(
      SubtitleTrack::external(QStringLiteral("http://127.0.0.1:9/de.srt"), QStringLiteral("Deutsch"),
                              QStringLiteral("de"))));
  EXPECT_EQ(table->commands(),
            (QStringList{"seek 5400.0000 absolute", "seek 0.0000 absolute", "seek 0.0000 absolute",
                         "sub-add http://127.0.0.1:9/sub.srt select external auto",
                         "sub-add http://127.0.0.1:9/de.srt select Deutsch de"}));
  // The state names the track by its address, and the latest choice wins.
  EXPECT_EQ(player.state().track.subtitle.id, QStringLiteral("http://127.0.0.1:9/de.srt"));

  // Bad input changes nothing and reaches nothing.
  table->clear();
  // NaN is neither above nor below 0. It is only caught by a check that the rate is greater than
  // 0, not by one that it is at most 0.
  for (double rate : {0.0, -1.0, std::nan("")}) {
    const auto error = failureOf<ArgumentError>(player.setRate(rate));
    EXPECT_EQ(error, "Must be greater than 0.0");
  }
  EXPECT_EQ(player.state().rate, 1.0);
  QStringList tooMany;
  // A list of 128 arguments is refused with an error rather than cut short.
  for (int i = 0; i < 128; ++i) tooMany << QStringLiteral("x");
  failureOf<ArgumentError>(player.platform()->command(tooMany));
  EXPECT_TRUE(table->calls().empty() || table->commands().isEmpty());

  auto rates = collect(player.stream().rate);
  waitFor(player.setRate(0.25));
  waitUntil([&] { return !rates->empty(); });
  EXPECT_EQ(rates->back(), 0.25);
  // Properties come back as text in the engine's own format, here with six decimals.
  EXPECT_EQ(waitFor(player.platform()->getProperty(QStringLiteral("speed"))), "0.250000");
  // A property the engine does not know reads as empty text and is not a failure.
  EXPECT_EQ(waitFor(player.platform()->getProperty(QStringLiteral("no-such-property"))), "");
}

TEST_F(PlayerTest, PlaysOverHttpWithItsRequestHeaders) {
  testing::HttpFixtureServer server;
  // Targets as they go over the wire.
  const std::vector<std::pair<QString, std::string>> rows{
      {QStringLiteral("/clip.mp4?sig=a%2Fb&x=1"), "/clip.mp4"},
      {QStringLiteral("/dir%2Fclip.mp4"), "/dir%2Fclip.mp4"},
      {QStringLiteral("/my clip.mp4"), "/my%20clip.mp4"},
      {QStringLiteral(u"/clïp.mp4"), "/cl%C3%AFp.mp4"},
  };
  // Each route is registered in its escaped form without the query, so a path that was decoded or
  // escaped twice on the way would not match.
  for (const auto &row : rows) serveProtectedClip(server, row.second);

  Player &player = newPlayer();
  for (const auto &[path, wire] : rows) {
    SCOPED_TRACE(path.toStdString());
    // The path is appended as typed, so the raw space and the ï reach Media and are encoded there.
    const QString url = QString::fromStdString(server.url("")) + path;
    waitFor(player.open(Media(url, HttpHeaders{{QStringLiteral("X-Token"), QStringLiteral("abc")}})), 10s);
    waitFor(player.play());
    // A position past one second shows that the clip is advancing and did not merely open.
    EXPECT_TRUE(waitUntil([&] { return player.state().position > 1s; }, 20s));
    bool sent = false;
    // The server's list covers earlier rows too, so the search is for this row's path together
    // with its token.
    for (const auto &request : server.requests()) {
      if (request.path() == wire && request.header("x-token") == "abc") sent = true;
    }
    EXPECT_TRUE(sent);
  }

  auto errors = collect(player.stream().error);
  // The added query makes this a different address, so the headers registered for the plain one do
  // not apply. The server answers 403 and the engine reports that it failed to open.
  waitFor(player.open(Media(clipUrl(server, "/dir%2Fclip.mp4") + QStringLiteral("?other"))), 10s);
  waitFor(player.play());
  EXPECT_TRUE(waitUntil(
      [&] {
        return std::any_of(errors->begin(), errors->end(),
                           [](const QString &e) { return e.contains(QStringLiteral("Failed to open")); });
      },
      20s));
  // The position reached by the previous clip was reset by the open and did not survive the
  // failure.
  EXPECT_EQ(player.state().position, 0us);
}

TEST_F(PlayerTest, StartsWhereTheMediaSaysAndEveryControlReachesTheEngine) {
  testing::HttpFixtureServer server;
  serveProtectedClip(server, "/clip.mp4");
  Player &player = newPlayer();
  const HttpHeaders headers{{QStringLiteral("X-Token"), QStringLiteral("abc")}};

  waitFor(player.open(Media(clipUrl(server, "/clip.mp4"), headers, 2500ms)), 10s);
  auto positions = collect(player.stream().position);
  auto durations = collect(player.stream().duration);
  auto tracks = collect(player.stream().tracks);
  auto subtitles = collect(player.stream().subtitle);
  auto completed = collect(player.stream().completed);
  waitFor(player.play());
  ASSERT_TRUE(waitUntil([&] { return !positions->empty(); }, 20s));
  // The first position reported already lies at the start of 2.5 s, so listeners do not see a jump
  // from 0.
  EXPECT_GE(positions->front(), 2500ms);
  ASSERT_TRUE(waitUntil([&] { return !durations->empty() && durations->back() > 9s; }, 10s));
  // One engine track after the two built-in entries gives 3, with the real one at index 2.
  ASSERT_TRUE(waitUntil([&] { return !tracks->empty() && tracks->back().audio.size() == 3; }, 10s));
  EXPECT_EQ(tracks->back().audio[2].id, QStringLiteral("1"));

  waitFor(player.pause());
  // Playing is already off when pause() completes, so it is checked at once. The volume below is
  // polled instead.
  EXPECT_FALSE(player.state().playing);
  waitFor(player.setVolume(40));
  EXPECT_TRUE(waitUntil([&] { return player.state().volume == 40.0; }));
  waitFor(player.setAudioTrack(AudioTrack::noTrack()));
  // Asks the engine itself, so the test does not rely on the player's own record of the choice.
  EXPECT_EQ(waitFor(player.platform()->getProperty(QStringLiteral("aid"))), "no");
  waitFor(player.setAudioTrack(AudioTrack{QStringLiteral("1"), {}, {}}));
  EXPECT_EQ(player.state().track.audio.id, QStringLiteral("1"));

  waitFor(player.setSubtitleTrack(SubtitleTrack::external(testing::externalSubtitlePath())));
  waitFor(player.play());
  // Index 0 is the primary line.
  EXPECT_TRUE(waitUntil(
      [&] { return !subtitles->empty() && subtitles->back().at(0) == QStringLiteral("External line"); }, 10s));

  // Half a second before the end of the 10 s clip, so completion follows soon through normal
  // playback.
  waitFor(player.seek(9500ms));
  EXPECT_TRUE(waitUntil([&] { return !completed->empty() && completed->back(); }, 20s));
  EXPECT_TRUE(player.state().completed);
  EXPECT_FALSE(player.state().playing);
  // Playing again from the end starts over.
  positions->clear();
  waitFor(player.play());
  EXPECT_FALSE(player.state().completed);
  // The list was emptied before playing again, so a position under 2 s must be new and shows that
  // playback did not stay near the end.
  EXPECT_TRUE(waitUntil([&] { return !positions->empty() && positions->back() < 2s; }, 10s));

  // The next open without a start begins at 0.
  waitFor(player.open(Media(clipUrl(server, "/clip.mp4"), headers)), 10s);
  EXPECT_EQ(player.state().position, 0us);
  positions->clear();
  waitFor(player.play());
  ASSERT_TRUE(waitUntil([&] { return !positions->empty(); }, 20s));
  // The earlier media's start of 2.5 s must not carry over to an open that gives none.
  EXPECT_LT(positions->front(), 1s);
}

TEST_F(PlayerTest, ThePlaylistFileIsPrivateAndShortLived) {
  Player &player = newPlayer();
  const QDir folder(TempFile::privateFolder());
  // The folder may already hold files, so new ones are found by comparing against this list.
  const auto before = folder.entryList(QDir::Files);

  // The playlist has one address per line, so a line break would turn one entry into two. The open
  // is refused before a file is created, as the unchanged folder shows.
  const auto error = failureOf<ArgumentError>(player.open(Media(QStringLiteral("http://127.0.0.1:9/a\nb.mp4"))));
  EXPECT_NE(error.find("line break"), std::string::npos);
  EXPECT_EQ(folder.entryList(QDir::Files), before);

  waitFor(player.open(Media(testing::clipPath(testing::Clip::Pattern10s))), 10s);
  QStringList added;
  for (const QString &name : folder.entryList(QDir::Files)) {
    if (!before.contains(name)) added << name;
  }
  // The file still exists right after open completes. It is removed a little later, which the last
  // check waits for.
  ASSERT_EQ(added.size(), 1);
  const QString path = folder.filePath(added.front());
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The content is the bare address and one line feed, with no header or title lines.
  EXPECT_EQ(testing::readAll(path), testing::clipPath(testing::Clip::Pattern10s).toStdString() + "\n");
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(path); }, 10s));
}

// Three groups are expected: three commands that stop what played, then the pause and the list
// load, then the choice of the entry. Within a group, requests go out back to back, and its
// replies are taken before the next group starts. That makes 3, 2 and 1 replies, 6 in all.
TEST_F(PlayerTest, AnOpenSendsItsRequestsWithoutWaitingForEachReply) {
  auto table = recorder();
  Player &player = newPlayer(table);
  waitFor(player.platform()->waitForPlayerInitialization(), 10s);
  table->clear();
  waitFor(player.open(Media(testing::clipPath(testing::Clip::Pattern10s))), 10s);

  // The requests in the order sent, with the replies taken between them.
  QStringList sequence;
  // Each call is shortened to one word or pair: a command to its name, a write to name=value, and
  // an event wait to "reply" if it returned one. Other calls and events are left out.
  for (const auto &c : table->calls()) {
    if (c.function == QLatin1StringView("mpv_command_async")) {
      sequence << c.arguments.front();
    } else if (c.function == QLatin1StringView("mpv_set_property_async")) {
      sequence << c.arguments.join(u'=');
    } else if (c.function == QLatin1StringView("mpv_wait_event") &&
               (c.arguments == QStringList{QString::number(MPV_EVENT_COMMAND_REPLY)} ||
                c.arguments == QStringList{QString::number(MPV_EVENT_SET_PROPERTY_REPLY)})) {
      sequence << QStringLiteral("reply");
    }
  }
  // Stopping what played resets the state before the load; the entry is chosen
  // once the list is read.
  EXPECT_EQ(sequence, (QStringList{"stop", "playlist-clear", "playlist-play-index", "reply", "reply", "reply",
                                   "pause=1", "loadlist", "reply", "reply", "playlist-pos=0", "reply"}));
  EXPECT_TRUE(waitUntil([&] { return player.state().duration > 0us; }, 10s)) << "the file opens";
}

TEST_F(PlayerTest, TeardownRunsOnceInOrderAndResumesWhereItFailed) {
  {
    auto table = recorder();
    Player &player = newPlayer(table);
    waitFor(player.platform()->waitForPlayerInitialization(), 10s);
    player.platform()->videoOutputAttached = true;
    EXPECT_EQ(failureOf<UnsupportedError>(player.dispose()),
              "Awaited native destruction requires an unattached native embedding");
    // A refused disposal changes nothing, so the same player can be disposed once the output is
    // detached.
    EXPECT_FALSE(player.platform()->disposed());
    player.platform()->videoOutputAttached = false;

    table->clear();
    Future<void> first = player.dispose();
    // Called while the first teardown is still running. It joins that one and shares its result,
    // so the engine is destroyed once.
    Future<void> second = player.dispose();
    EXPECT_EQ(first.state(), second.state());
    waitFor(first, 10s);
    EXPECT_EQ(player.platform()->nativeHandle(), nullptr);
    const auto destroys = table->callsTo(QStringLiteral("mpv_terminate_destroy"));
    ASSERT_EQ(destroys.size(), 1u);
    // The destroy call runs on a thread of its own, not on the one that asked for disposal.
    EXPECT_EQ(destroys[0].thread, QStringLiteral("reelkit.native-destroy"));
    EXPECT_EQ(table->commands(), (QStringList{"stop", "playlist-clear", "playlist-play-index none"}));
    // After a completed teardown a further call has nothing to wait for and is ready at once.
    EXPECT_TRUE(player.dispose().isReady());
    EXPECT_EQ(failureOf<AssertionError>(player.play()), "[Player] has been disposed");
  }
  {
    auto table = recorder();
    Player &player = newPlayer(table);
    waitFor(player.platform()->waitForPlayerInitialization(), 10s);
    // Makes a middle step fail: the stop commands are done, but the engine has not been destroyed
    // yet.
    table->failNextWakeupReset = true;
    failureOf<std::runtime_error>(player.dispose());
    // The flag is set although teardown did not finish, so it does not tell whether the engine is
    // gone.
    EXPECT_TRUE(player.platform()->disposed());
    // From here on only the second attempt is counted. It begins with the wakeup reset that failed
    // and goes on to the destroy.
    table->clear();
    waitFor(player.dispose(), 10s);
    EXPECT_TRUE(table->commands().isEmpty());  // steps 1 and 2 did not run again
    EXPECT_EQ(table->callsTo(QStringLiteral("mpv_set_wakeup_callback")).size(), 1u);
    EXPECT_EQ(table->callsTo(QStringLiteral("mpv_terminate_destroy")).size(), 1u);
  }
  {
    auto table = recorder();
    Player &player = newPlayer(table);
    waitFor(player.platform()->waitForPlayerInitialization(), 10s);
    table->failDestroy = true;
    EXPECT_EQ(failureOf<std::runtime_error>(player.dispose()), "injected destroy failure");
    // A failed destroy is final. The second call returns the stored error, and the count below
    // stays at 1.
    EXPECT_EQ(failureOf<std::runtime_error>(player.dispose()), "injected destroy failure");
    EXPECT_EQ(table->callsTo(QStringLiteral("mpv_terminate_destroy")).size(), 1u);
    // Not retried by the binding; the test frees the engine itself.
    table->failDestroy = false;
    // The qualified name calls the base class version directly, past the recorder's own. The
    // handle is still available here, while a successful teardown leaves it null.
    table->MPV::mpv_terminate_destroy(player.platform()->nativeHandle());
  }
}

// The callbacks are registered as 1, 3, 2 but must run as 1, 2, 3. The second player's play waits
// for its own creation, which in turn comes after the first player's.
TEST_F(PlayerTest, LockedCallsQueueBehindAnotherPlayersCreation) {
  Player &first = newPlayer();
  Player &second = newPlayer();
  std::vector<int> order;
  first.platform()->creation().then([&] { order.push_back(1); });
  // If play fails, the empty error handler adds nothing, so the list stays short and the wait
  // below reports it.
  second.play().then([&] { order.push_back(3); }, [](std::exception_ptr) {});
  second.platform()->creation().then([&] { order.push_back(2); });
  ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }, 15s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tavro
