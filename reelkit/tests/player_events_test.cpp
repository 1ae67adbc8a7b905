/*
 * Feeds hand-built mpv events to a NativePlayer's handler and checks the resulting state and
 * streams, then checks what a real open writes to the engine while media loads and unloads. Each
 * feed waits for the handler, so the state can be checked on the next line, while stream listeners
 * are given time through waitUntil. The first test is one long sequence in which pauses, tracks
 * and sizes carry over from step to step, so its order matters. The second sends calls through a
 * recording table.
 */
#include "engine_test_support.h"
#include "player_test_support.h"
#include "recording_mpv.h"
#include "reelkit/native_library.h"
#include "reelkit/player.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::collect;
using testing::waitFor;
using testing::waitUntil;

// Engine events built by hand, fed straight to the handler.
class EventFeeder {
 public:
  explicit EventFeeder(NativePlayer &player) : player_(player) {}

  // The event carries the address of this parameter. That works because event waits for the
  // handler before the parameter goes out of scope.
  void flag(const char *name, int value) { property(name, MPV_FORMAT_FLAG, &value); }
  void number(const char *name, double value) { property(name, MPV_FORMAT_DOUBLE, &value); }
  // This is the form in which mpv reports a property that currently has no value.
  void none(const char *name) { property(name, MPV_FORMAT_NONE, nullptr); }
  void node(const char *name, mpv_node value) { property(name, MPV_FORMAT_NODE, &value); }
  // The event starts zeroed, so its error field reads as success and only the given fields differ.
  void event(mpv_event_id id, void *data = nullptr, uint64_t reply = 0) {
    mpv_event e{};
    e.event_id = id;
    e.reply_userdata = reply;
    e.data = data;
    waitFor(player_._handler(&e));
  }
  void log(const char *prefix, const char *level, const char *text) {
    mpv_event_log_message m{};
    m.prefix = prefix;
    m.level = level;
    m.text = text;
    event(MPV_EVENT_LOG_MESSAGE, &m);
  }

 private:
  void property(const char *name, mpv_format format, void *data) {
    mpv_event_property p{name, format, data};
    event(MPV_EVENT_PROPERTY_CHANGE, &p);
  }
  // Only a reference, so the player has to outlive the feeder.
  NativePlayer &player_;
};

mpv_node intNode(int64_t v) {
  mpv_node n{};
  n.format = MPV_FORMAT_INT64;
  n.u.int64 = v;
  return n;
}
mpv_node stringNode(const char *s) {
  mpv_node n{};
  n.format = MPV_FORMAT_STRING;
  // mpv_node declares its string as a writable pointer, while the tests pass literals. The handler
  // may therefore only read it.
  n.u.string = const_cast<char *>(s);
  return n;
}

// A node map over caller-owned storage.
struct MapNode {
  std::vector<mpv_node> values;
  std::vector<char *> keys;
  mpv_node_list list{};
  // The node points into this object's vectors and list. Call it after the last add, since growth
  // can move the storage, and keep the object alive and in place while the node is in use.
  mpv_node node() {
    list.num = static_cast<int>(values.size());
    list.values = values.data();
    list.keys = keys.data();
    mpv_node n{};
    n.format = MPV_FORMAT_NODE_MAP;
    n.u.list = &list;
    return n;
  }
  void add(const char *key, mpv_node value) {
    keys.push_back(const_cast<char *>(key));
    values.push_back(value);
  }
};

class PlayerEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepareEngine(); }
  void TearDown() override {
    // A test may have disposed its player already. The platform object can still be asked about
    // that afterwards.
    if (player_ && !player_->platform()->disposed()) waitFor(player_->dispose(), 15s);
  }
  std::unique_ptr<Player> player_;
};

TEST_F(PlayerEventsTest, HandlerKeepsTheStateByTheRules) {
  player_ = std::make_unique<Player>();
  NativePlayer &p = *player_->platform();
  EventFeeder feed(p);

  // Before readiness only replies count.
  feed.number("volume", 50);
  // The 50 fed before initialization was dropped, so the default is still there.
  EXPECT_EQ(p.state().volume, 100.0);
  waitFor(p.waitForPlayerInitialization(), 10s);

  auto volumes = collect(p.stream().volume);
  feed.number("volume", 50);
  feed.number("volume", 50);  // a repeat reaches nobody
  feed.none("volume");        // no value: ignored
  feed.flag("volume", 1);     // wrong format: ignored
  EXPECT_EQ(p.state().volume, 50.0);

  feed.number("time-pos", 12.3456789);
  // 12.3456789 s is 12345678.9 µs. The fraction is cut off, not rounded up to 12345679.
  EXPECT_EQ(p.state().position, 12345678us);
  feed.number("duration", 60.0);
  EXPECT_EQ(p.state().duration, 60s);
  feed.number("demuxer-cache-time", 3.5);
  EXPECT_EQ(p.state().buffer, 3500ms);

  // A pause gates the engine's reports until the next play.
  waitFor(p.pause());
  // The engine reports that it is not paused, but after pause() this no longer switches playing
  // on.
  feed.flag("pause", 0);
  EXPECT_FALSE(p.state().playing);
  // The first idle report after the pause is absorbed. The second one, with the same value, sets
  // buffering.
  feed.flag("core-idle", 1);
  EXPECT_FALSE(p.state().buffering);
  feed.flag("core-idle", 1);
  EXPECT_TRUE(p.state().buffering);
  feed.flag("core-idle", 0);
  EXPECT_FALSE(p.state().buffering);
  waitFor(p.pause());
  // This report is not held back by the pause: buffering turns on at the first one.
  feed.flag("paused-for-cache", 1);
  EXPECT_TRUE(p.state().buffering);

  // End of file after a pause: playing and completed stay, the lists reset.
  // The engine's own choice marks the current audio track; no subtitle chosen is "no".
  mpv_node selected{};
  selected.format = MPV_FORMAT_FLAG;
  selected.u.flag = 1;
  MapNode audio;
  audio.add("id", intNode(1));
  audio.add("type", stringNode("audio"));
  audio.add("lang", stringNode("eng"));
  audio.add("selected", selected);
  MapNode other;
  other.add("id", intNode(2));
  other.add("type", stringNode("data"));
  MapNode sub;
  sub.add("id", intNode(3));
  sub.add("type", stringNode("sub"));
  sub.add("title", stringNode("Forced"));
  // Copying a node copies its pointers only, so audio, other and sub must stay alive until the
  // handler is done. The "data" track and the bare integer 9 belong to no list and have to be
  // skipped without disturbing the rest.
  std::vector<mpv_node> elements{audio.node(), other.node(), sub.node(), intNode(9)};
  mpv_node_list list{static_cast<int>(elements.size()), elements.data(), nullptr};
  mpv_node array{};
  array.format = MPV_FORMAT_NODE_ARRAY;
  array.u.list = &list;
  feed.node("track-list", array);
  // Two built-in entries come first, so the engine's track is at index 2 and the size is 3. The
  // video list has no engine track and stays at 2.
  ASSERT_EQ(p.state().tracks.audio.size(), 3u);
  EXPECT_EQ(p.state().tracks.audio[2].id, QStringLiteral("1"));
  EXPECT_FALSE(p.state().tracks.audio[2].title.has_value());
  EXPECT_EQ(p.state().tracks.audio[2].language, QStringLiteral("eng"));
  ASSERT_EQ(p.state().tracks.subtitle.size(), 3u);
  EXPECT_EQ(p.state().tracks.subtitle[2].title, QStringLiteral("Forced"));
  EXPECT_EQ(p.state().tracks.video.size(), 2u);
  // Track 1 carries the selected flag and becomes current. Subtitle track 3 is listed without the
  // flag, so the choice is "no".
  EXPECT_EQ(p.state().track.audio.id, QStringLiteral("1"));
  EXPECT_EQ(p.state().track.subtitle.id, QStringLiteral("no"));

  feed.flag("eof-reached", 1);
  EXPECT_FALSE(p.state().completed);
  // The cache report above had left buffering on, so this shows that the end of the file turns it
  // off.
  EXPECT_FALSE(p.state().buffering);
  EXPECT_EQ(p.state().tracks, Tracks{});

  // Video parameters and rotation.
  struct Row {
    std::optional<int64_t> dw, dh, rotate;
    std::optional<qint64> width, height;
  };
  // A quarter turn swaps the sides, so 1920 by 1080 at 90 becomes 1080 by 1920, while 180 keeps
  // them. A missing rotation counts as none. The last row expects the size left by the row before
  // it, so the rows cannot be reordered.
  const Row rows[] = {
      {1920, 1080, 90, 1080, 1920},
      {1920, 1080, 180, 1920, 1080},
      {1280, 720, std::nullopt, 1280, 720},
      {std::nullopt, 500, 0, 1280, 720},  // no dw: the size stays
  };
  auto params = collect(p.stream().videoParams);
  for (const Row &row : rows) {
    MapNode map;
    // An absent value leaves its key out of the map altogether.
    if (row.dw) map.add("dw", intNode(*row.dw));
    if (row.dh) map.add("dh", intNode(*row.dh));
    if (row.rotate) map.add("rotate", intNode(*row.rotate));
    map.add("pixelformat", stringNode("yuv420p"));
    feed.node("video-params", map.node());
    EXPECT_EQ(p.state().width, row.width);
    EXPECT_EQ(p.state().height, row.height);
  }
  // All four reports arrive, even the last, which changed no size.
  waitUntil([&] { return params->size() == 4; });

  // Subtitle lines.
  feed.node("sub-text", stringNode("first"));
  feed.node("secondary-sub-text", stringNode("second"));
  // An integer is not text, so the primary line keeps "first". Each line is updated without
  // touching the other.
  feed.node("sub-text", intNode(4));
  EXPECT_EQ(p.state().subtitle, (QStringList{"first", "second"}));

  // Error log lines.
  auto errors = collect(p.stream().error);
  feed.log("ffmpeg", "error", "tcp: Connection refused\n");
  feed.log("ffmpeg", "error", "http: HTTP error 404\n");
  feed.log("cplayer", "warn", "not an error\n");
  feed.log(" stream ", "error", "  Failed to open x.  \n");
  // The second and third lines were fed before the last one, so once "Failed to open x." is in, a
  // count of 2 shows that the HTTP status line and the warning were dropped. The spaces around the
  // prefix do not matter, and the text arrives trimmed.
  ASSERT_TRUE(waitUntil([&] { return errors->size() == 2; }));
  EXPECT_EQ(*errors, (std::vector<QString>{"tcp: Connection refused", "Failed to open x."}));

  // An unknown reply identifier completes nothing.
  feed.event(MPV_EVENT_COMMAND_REPLY, nullptr, 987654321);
  feed.event(MPV_EVENT_SET_PROPERTY_REPLY, nullptr, 987654321);

  waitUntil([&] { return !volumes->empty(); });
  // Of the four volume events after initialization, only the first 50 got through.
  EXPECT_EQ(*volumes, std::vector<double>{50.0});
}

TEST_F(PlayerEventsTest, LoadHookGivesHeadersAndStart) {
  testing::prepareEngine();
  // The recorder works on the same loaded library, so its calls can be noted while a real engine
  // plays.
  auto table = std::make_shared<testing::RecordingMpv>(MPV::open(NativeLibrary::path())->library());
  player_ = std::make_unique<Player>(table);
  testing::HttpFixtureServer server;
  server.route("GET", "/clip.mp4",
               testing::HttpReply::of(200, testing::readAll(testing::clipPath(testing::Clip::Pattern10s))).withRanges());
  // The middle value contains a line break that would start a header of its own. That entry is
  // left out and its neighbours are still sent.
  const HttpHeaders headers{{QStringLiteral("X-A"), QStringLiteral("1")},
                            {QStringLiteral("X-Bad"), QStringLiteral("x\r\nInjected: 1")},
                            {QStringLiteral("X-B"), QStringLiteral("2")}};
  // The start lies beyond the 10 s clip, which is no obstacle here: only the written text "83.500"
  // is checked.
  waitFor(player_->open(Media(QString::fromStdString(server.url("/clip.mp4")), headers, 83500ms)), 10s);

  auto headerWrites = [&] {
    QStringList out;
    for (const auto &c : table->callsTo(QStringLiteral("mpv_set_property"))) out << c.arguments.join(u'|');
    return out;
  };
  // The headers are written while the engine loads the file, which can be after open has
  // completed, so the test polls for them.
  ASSERT_TRUE(waitUntil([&] { return !headerWrites().isEmpty(); }, 10s));
  EXPECT_EQ(headerWrites().front(), QStringLiteral("http-header-fields|X-A: 1|X-B: 2"));
  const auto starts = table->callsTo(QStringLiteral("mpv_set_property_string"));
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front().arguments, (QStringList{"start", "83.500"}));

  // The next open unloads the first media: headers, start and end are cleared.
  table->clear();
  waitFor(player_->open(Media(testing::clipPath(testing::Clip::Pattern10s))), 10s);
  // Unloading writes two string properties, so waiting for two makes both indexes below valid.
  ASSERT_TRUE(waitUntil([&] { return table->callsTo(QStringLiteral("mpv_set_property_string")).size() >= 2; }, 10s));
  EXPECT_EQ(headerWrites().front(), QStringLiteral("http-header-fields"));  // an empty list
  const auto clears = table->callsTo(QStringLiteral("mpv_set_property_string"));
  EXPECT_EQ(clears[0].arguments, (QStringList{"start", "none"}));
  EXPECT_EQ(clears[1].arguments, (QStringList{"end", "none"}));
  for (const auto &c : table->callsTo(QStringLiteral("mpv_set_property"))) EXPECT_EQ(c.thread, QStringLiteral("main"));
}

}  // namespace
}  // namespace tavro
