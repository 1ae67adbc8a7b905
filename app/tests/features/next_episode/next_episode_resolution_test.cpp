// The next episode's resolution against a stand-in of the core's event stream
// that the test feeds event by event.
#include "features/next_episode/next_episode_resolution.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

namespace tavro::next_episode {
namespace {

using testing::waitUntil;

// Feeds a resolution hand-made stream events and checks when it settles and on which candidate.
// CoreStream supplies the open function; once the stream is listened to, its stored callbacks let
// a test send groups, provider ends, errors or the final end. A test that feeds events first waits
// until the data callback is set, because calling an empty std::function throws. The shared
// control counts cancels, which shows whether the stream was released exactly once.
const QString kResolveAddon = QStringLiteral("http://127.0.0.1:7000/manifest.json");
const QString kOther = QStringLiteral("http://127.0.0.1:7001/manifest.json");
const QString kResolveHash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");

// The core's stream of one resolution: fed by the test, counting cancels.
struct CoreStream {
  // Pausing does nothing because the test alone decides when events come. cancel() returns a
  // finished future, so nothing that waits on it is held up.
  struct Control : detail::AddonStreamControl {
    int cancels = 0;
    void pause() override {}
    void resume() override {}
    bool isPaused() const override { return false; }
    Future<void> cancel() override {
      ++cancels;
      return Future<void>::ready();
    }
  };
  // Shared with the subscription, so the count can still be read after the subscription is gone.
  std::shared_ptr<Control> control = std::make_shared<Control>();
  int opens = 0;
  std::function<void(const StreamsEvent &)> data;
  std::function<void(std::exception_ptr)> error;
  std::function<void()> done;

  // The returned function captures this, so the CoreStream has to be declared before the
  // resolution that uses it. opens counts calls of that function, while the callbacks are filled
  // in only by the inner lambda. A second listen would overwrite them.
  NextEpisodeResolution::Open open() {
    return [this] {
      ++opens;
      return AddonStream<StreamsEvent>([this](auto onData, auto onError, auto onDone) {
        data = std::move(onData);
        error = std::move(onError);
        done = std::move(onDone);
        return AddonSubscription(control);
      });
    };
  }
};

StreamGroup streamGroup(const QString &transport, QList<StreamEntry> streams) {
  StreamGroup g;
  g.transportUrl = transport;
  g.addonName = QStringLiteral("Addon");
  g.streams = std::move(streams);
  return g;
}

StreamEntry httpEntry(const QString &url, const QString &title) {
  StreamEntry s;
  s.url = url;
  s.title = title;
  s.name = QStringLiteral("Addon\n1080p");
  return s;
}

// Describes S01E01 playing from kResolveAddon and asks for S01E02. That transport address is what
// makes the end of kResolveAddon decisive in the tests, and the end of kOther not.
NextEpisodeMatcher matcher() {
  NextEpisodeMatcher::Playing p;
  p.current =
      httpEntry(QStringLiteral("http://127.0.0.1:9/now.mkv"), QStringLiteral("Show.S01E01.1080p.WEB-DL.x264-GRP.mkv"));
  p.transportUrl = kResolveAddon;
  p.season = 1;
  p.episode = 1;
  p.nextSeason = 1;
  p.nextEpisode = 2;
  return NextEpisodeMatcher(p);
}

// The same release name as the playing stream apart from the episode number, so the outcome of a
// test hangs on the events and not on how well the names match.
const StreamEntry kNext =
    httpEntry(QStringLiteral("http://127.0.0.1:9/next.mkv"), QStringLiteral("Show.S01E02.1080p.WEB-DL.x264-GRP.mkv"));

// Call it only once the result is ready. No candidate and a candidate without a url both come out
// as nullopt.
std::optional<QString> urlOf(const Future<std::optional<StreamCandidate>> &result) {
  const std::optional<StreamCandidate> &value = result.result();
  return value ? value->second.url : std::nullopt;
}

TEST(NextEpisodeResolution, TheAddonOfThePlayingStreamDecidesEarly) {
  CoreStream core;
  NextEpisodeResolution resolution(matcher());
  Future<std::optional<StreamCandidate>> result = resolution.resolve(core.open());
  ASSERT_TRUE(waitUntil([&] { return bool(core.data); }));
  // Another add-on's answer decides nothing; errors and skips are ignored.
  core.data(StreamsGroupErrorEvent{QStringLiteral("Broken"), QStringLiteral("boom")});
  core.data(StreamsProviderDoneEvent{kOther});
  core.data(StreamsGroupEvent{streamGroup(kResolveAddon, {kNext})});
  // A fitting candidate has arrived, yet the result stays open until its add-on reports that it is
  // done.
  EXPECT_FALSE(result.isReady());
  core.data(StreamsProviderDoneEvent{kResolveAddon});
  ASSERT_TRUE(waitUntil([&] { return result.isReady(); }));
  EXPECT_EQ(urlOf(result), kNext.url);
  // An early decision cancels the stream that is still running, and the resolution then counts as
  // cancelled although it did choose something.
  EXPECT_EQ(core.control->cancels, 1);
  EXPECT_TRUE(resolution.isCancelled());
}

TEST(NextEpisodeResolution, DoneDecidesErrorsAndEarlyEndsChooseNothing) {
  // Every case holds the same candidate from kOther before finish runs, so only the way the stream
  // ends differs. An error or an end without StreamsDoneEvent drops the candidate already
  // collected.
  const struct Case {
    const char *name;
    std::function<void(CoreStream &)> finish;
    bool chosen;
  } cases[] = {
      {"done", [](CoreStream &c) { c.data(StreamsDoneEvent{2}); }, true},
      {"error", [](CoreStream &c) { c.error(std::make_exception_ptr(std::runtime_error("gone"))); }, false},
      {"early end", [](CoreStream &c) { c.done(); }, false},
  };
  for (const Case &c : cases) {
    CoreStream core;
    NextEpisodeResolution resolution(matcher());
    Future<std::optional<StreamCandidate>> result = resolution.resolve(core.open());
    ASSERT_TRUE(waitUntil([&] { return bool(core.data); })) << c.name;
    // From another add-on: only the end decides.
    core.data(StreamsGroupEvent{streamGroup(kOther, {kNext})});
    core.data(StreamsProviderDoneEvent{kOther});
    EXPECT_FALSE(result.isReady()) << c.name;
    c.finish(core);
    ASSERT_TRUE(waitUntil([&] { return result.isReady(); })) << c.name;
    EXPECT_EQ(urlOf(result).has_value(), c.chosen) << c.name;
    // One cancel is expected even when the stream has failed or ended by itself.
    EXPECT_EQ(core.control->cancels, 1) << c.name;
  }
}

TEST(NextEpisodeResolution, CancelAndTheLimitChooseNothing) {
  {
    CoreStream core;
    NextEpisodeResolution resolution(matcher());
    Future<std::optional<StreamCandidate>> result = resolution.resolve(core.open());
    ASSERT_TRUE(waitUntil([&] { return bool(core.data); }));
    // The candidate from the playing add-on is already in, so the empty result below shows that
    // cancelling discards it.
    core.data(StreamsGroupEvent{streamGroup(kResolveAddon, {kNext})});
    Future<void> first = resolution.cancel();
    // The second cancel must not reach the control again, hence a count of one below.
    Future<void> second = resolution.cancel();
    ASSERT_TRUE(waitUntil([&] { return result.isReady(); }));
    EXPECT_FALSE(urlOf(result).has_value());
    EXPECT_EQ(core.control->cancels, 1);
    // A cancelled resolution answers nothing and opens nothing.
    Future<std::optional<StreamCandidate>> again = resolution.resolve(core.open());
    ASSERT_TRUE(waitUntil([&] { return again.isReady(); }));
    EXPECT_FALSE(urlOf(again).has_value());
    EXPECT_EQ(core.opens, 1);
  }
  CoreStream core;
  // No end event follows here, so only the 50 ms limit can settle the result. The candidate held
  // by then is not used as a fallback.
  NextEpisodeResolution resolution(matcher(), std::chrono::milliseconds(50));
  Future<std::optional<StreamCandidate>> result = resolution.resolve(core.open());
  ASSERT_TRUE(waitUntil([&] { return bool(core.data); }));
  core.data(StreamsGroupEvent{streamGroup(kOther, {kNext})});
  ASSERT_TRUE(waitUntil([&] { return result.isReady(); }));
  EXPECT_FALSE(urlOf(result).has_value());
  EXPECT_EQ(core.control->cancels, 1);
}

TEST(NextEpisodeResolution, APackSiblingNeedsNoCore) {
  NextEpisodeMatcher::Playing p;
  p.current.infoHash = kResolveHash;
  p.current.fileIdx = 0;
  p.current.title = QStringLiteral("Show.S01.1080p");
  p.filename = QStringLiteral("Show.S01E01.1080p.mkv");
  p.nextSeason = 1;
  p.nextEpisode = 2;
  // The pack's file list already names S01E02 as file 1 next to the playing file 0, so the answer
  // is the same torrent with fileIdx 1 and the core's stream is never opened.
  p.files = {{0, "Show.S01E01.1080p.mkv", 10}, {1, "Show.S01E02.1080p.mkv", 10}};
  CoreStream core;
  // Braces are needed: with parentheses this line would declare a function taking a parameter
  // named p.
  NextEpisodeResolution resolution{NextEpisodeMatcher(p)};
  Future<std::optional<StreamCandidate>> result = resolution.resolve(core.open());
  ASSERT_TRUE(waitUntil([&] { return result.isReady(); }));
  ASSERT_TRUE(result.result().has_value());
  EXPECT_EQ(result.result()->second.fileIdx, 1);
  EXPECT_EQ(core.opens, 0);
}

}  // namespace
}  // namespace tavro::next_episode
