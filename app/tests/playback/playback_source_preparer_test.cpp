/*
 * Checks how a stream entry becomes a playable source, with a fake core answering the torrent
 * calls. An entry with an address resolves without a core call; one with a hash goes out as a
 * start request, and the reply gives an address plus a lease that owns the core session. The
 * preparer is one shared instance that keeps the lower-cased hash busy while a preparation runs,
 * so a test must let its preparations end. Cancelling goes through the playback lifecycle, where a
 * newer begin or a close makes the older operation stale. The last test takes the lease alone and
 * follows its release.
 */
#include "playback/playback_lifecycle.h"
#include "playback/playback_source_lease.h"
#include "playback/playback_source_preparer.h"
#include "model/core_fake_test_support.h"
#include "model/errors.h"

#include <QCoreApplication>

namespace tavro {
namespace {

using testing::Bytes;
using testing::FakeCoreControl;
using testing::okString;
using testing::waitFor;
using testing::waitUntil;
using wire::Op;

StreamEntry entryOf(const char *jsonText) { return StreamEntry::fromJson(json::Json::parse(jsonText)); }

// Turns the outcome of a future into text that a table row can hold: a fixed word for a cancel or
// a type error, the message for other standard exceptions, and a null string on success. The two
// specific handlers stand first because handlers are tried in order, so a general one above them
// could take their exceptions.
template <class T>
QString failureOf(const Future<T> &future) {
  try {
    waitFor(future);
  } catch (const PlaybackPreparationCancelled &) {
    return QStringLiteral("cancelled");
  } catch (const TypeError &) {
    return QStringLiteral("type");
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

class Preparer : public testing::OnFakeCore {
 protected:
  void TearDown() override {
    // Later tests reuse the hashes: nothing may stay in flight.
    EXPECT_FALSE(PlaybackSourcePreparer::instance().isPreparing("abcdef"));
  }
  // Answers a held call by hand, through the port of the latest call of that operation. The call
  // must have been sent already, so tests wait for its count first. If there is none, the assert
  // leaves this helper but not the calling test.
  void answer(Op op, const Bytes &bytes) {
    const int call = lastCallOf(op);
    ASSERT_GE(call, 0);
    fake.post(fake.callPort(call), bytes);
  }
};

// An element is kept when its index and size are numbers and its name is text; a bad one is
// skipped without losing its neighbours. A document that is not an array gives an empty list.
// Fractions are cut, not rounded: index 2.9 and size 7.5 come out as 2 and 7.
TEST(TorrentFileList, KeepsWellFormedElements) {
  const struct {
    const char *json;
    QList<TorrentFile> files;
  } rows[] = {
      {R"([{"index":1,"name":"a.mkv","size":10.0},{"index":"2","name":"b","size":1}])", {{1, "a.mkv", 10}}},
      {R"({"index":1})", {}},
      {R"(null)", {}},
      {R"([1,"x",null,{"index":2.9,"name":"c","size":7.5},{"index":3,"name":4,"size":1},{"index":3,"name":"d"}])",
       {{2, "c", 7}}},
  };
  for (const auto &row : rows) EXPECT_EQ(TorrentFile::parseList(json::Json::parse(row.json)), row.files) << row.json;
}

TEST_F(Preparer, DirectStreams) {
  // This entry has both an address and a hash. The address wins, so there is no lease and the hash
  // is not started.
  const auto headers = waitFor(preparePlaybackSource(
      entryOf(R"({"url":"https://h/a.mkv","infoHash":"abcdef",
                 "behaviorHints":{"filename":"a.mkv","proxyHeaders":{"request":{"User-Agent":"UA","X":1}}}})"),
      "T"));
  EXPECT_EQ(headers.url, "https://h/a.mkv");
  EXPECT_EQ(headers.fileName, QString("a.mkv"));
  // The header value 1 is a JSON number and comes out as the text "1".
  EXPECT_EQ(headers.headers, (HeaderList{{"User-Agent", "UA"}, {"X", "1"}}));
  EXPECT_EQ(headers.lease, nullptr);
  const auto other = waitFor(preparePlaybackSource(entryOf(R"({"url":"rtmp://h/live"})"), "T"));
  EXPECT_EQ(other.url, "rtmp://h/live");
  // Without proxy headers the field is absent, which differs from an empty list.
  EXPECT_EQ(other.headers, std::nullopt);
  EXPECT_EQ(failureOf(preparePlaybackSource(entryOf(R"({"url":""})"), "T")), "Source has no playable URL");
  EXPECT_EQ(failureOf(preparePlaybackSource(entryOf(R"({"infoHash":""})"), "T")), "Source has no playable URL");
  EXPECT_EQ(fake.callCount(), 0);

  // The second begin makes the first operation stale. Even a direct entry, which has nothing to
  // wait for, then ends as cancelled instead of handing out its address.
  auto lifecycle = PlaybackLifecycle::create();
  auto operation = lifecycle->begin();
  lifecycle->begin();
  EXPECT_EQ(failureOf(preparePlaybackSource(entryOf(R"({"url":"https://h/a"})"), "T", operation)), "cancelled");
}

TEST_F(Preparer, TorrentStartsWithTheStreamsNameAndHash) {
  // The id 12.9 is cut to 12, and the second file is dropped because its index is text.
  replyText(Op::torrentStreamStart,
            R"({"id":12.9,"url":"http://127.0.0.1:9/s","fileName":"e.mkv","fileIdx":2,
                "files":[{"index":2,"name":"e.mkv","size":5},{"index":"x"}]})");
  const auto source = waitFor(preparePlaybackSource(
      entryOf(R"({"infoHash":"ABCDEF","fileIdx":2,"name":"Addon","title":"Release","sources":["tracker:udp://t"]})"),
      "Fallback"));
  // The request keeps the case of the hash as the entry wrote it, strips the "tracker:" prefix
  // from the source and prefers the title to the name. The caller's "Fallback" is used further
  // down, where the entry has neither, and fileIdx is then left out rather than sent as null.
  EXPECT_EQ(firstStringArg(lastCallOf(Op::torrentStreamStart)),
            R"({"infoHash":"ABCDEF","trackers":["udp://t"],"fileIdx":2,"name":"Release"})");
  ASSERT_NE(source.lease, nullptr);
  EXPECT_EQ(source.lease->id(), 12);
  EXPECT_EQ(source.url, "http://127.0.0.1:9/s");
  EXPECT_EQ(source.fileName, QString("e.mkv"));
  EXPECT_EQ(source.fileIdx, 2);
  EXPECT_EQ(source.files, (QList<TorrentFile>{{2, "e.mkv", 5}}));
  // The source still holds its lease here, so the session must be running.
  EXPECT_EQ(callsOf(Op::torrentStreamStop), 0);

  replyText(Op::torrentStreamStart, R"({"id":1,"url":"http://127.0.0.1:9/s"})");
  waitFor(preparePlaybackSource(entryOf(R"({"infoHash":"abcdef"})"), "Fallback"));
  EXPECT_EQ(firstStringArg(lastCallOf(Op::torrentStreamStart)), R"({"infoHash":"abcdef","trackers":[],"name":"Fallback"})");
}

// What counts is whether the reply gave an id. Without one there is no session to stop. In the
// five rows with id 4 the preparation fails later, and the session must be stopped once, or the
// core would go on with a session that has no owner.
TEST_F(Preparer, BadStartReplies) {
  const struct {
    const char *reply;
    int stops;
    QString failure;
  } rows[] = {
      {R"({"url":"http://127.0.0.1:9/s"})", 0, "Torrent start returned no owned session"},
      {R"([1])", 0, "type"},
      {R"({"id":4})", 1, "Torrent start returned no stream URL"},
      {R"({"id":4,"url":""})", 1, "Torrent start returned no stream URL"},
      {R"({"id":4,"url":5})", 1, "Torrent start returned no stream URL"},
      {R"({"id":4,"url":"http://127.0.0.1:9/s","fileName":3})", 1, "type"},
      {R"({"id":4,"url":"http://127.0.0.1:9/s","fileIdx":"2"})", 1, "type"},
  };
  for (const auto &row : rows) {
    // Drops the calls of the row before, so that the stop count below belongs to this row alone.
    fake.reset();
    replyText(Op::torrentStreamStart, row.reply);
    EXPECT_EQ(failureOf(preparePlaybackSource(entryOf(R"({"infoHash":"abcdef"})"), "T")), row.failure) << row.reply;
    EXPECT_EQ(callsOf(Op::torrentStreamStop), row.stops) << row.reply;
  }
}

TEST_F(Preparer, CancelDuringStartStopsTheLateSession) {
  // Both calls are held so that the test sets the order of the answers: first the start, then the
  // cancel.
  fake.hold(Op::torrentStreamStart);
  fake.hold(Op::torrentStreamCancel);
  auto lifecycle = PlaybackLifecycle::create();
  auto operation = lifecycle->begin();
  auto preparing = preparePlaybackSource(entryOf(R"({"infoHash":"AbCdEf"})"), "T", operation);
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStart) == 1; }));

  // The same hash in another case is refused; the running one goes on.
  EXPECT_EQ(failureOf(preparePlaybackSource(entryOf(R"({"infoHash":"ABCDEF"})"), "T")),
            "This torrent is already being prepared");
  EXPECT_FALSE(preparing.isReady());

  // Closing makes the running operation stale, which sends the cancel to the core. The close
  // itself does not wait for the preparation, which is still pending further down.
  waitFor(lifecycle->close([] { return Future<void>::ready(); }));
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamCancel) == 1; }));
  // The cancel carries the lower-cased key, although the entry wrote "AbCdEf".
  EXPECT_EQ(firstStringArg(lastCallOf(Op::torrentStreamCancel)), "abcdef");

  answer(Op::torrentStreamStart, okString(R"({"id":8,"url":"http://127.0.0.1:9/s"})"));
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStop) == 1; }));
  // Several rounds of the event loop give an early finish the chance to show before the checks
  // below.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  // The key stays taken until the core's cancel has answered.
  EXPECT_FALSE(preparing.isReady());
  EXPECT_TRUE(PlaybackSourcePreparer::instance().isPreparing("abcdef"));
  answer(Op::torrentStreamCancel, Bytes{0, 1});
  EXPECT_EQ(failureOf(preparing), "cancelled");
  EXPECT_FALSE(PlaybackSourcePreparer::instance().isPreparing("abcdef"));
  EXPECT_EQ(callsOf(Op::torrentStreamCancel), 1);
  EXPECT_EQ(callsOf(Op::torrentStreamStop), 1);

  // Freed: the same torrent can be prepared again.
  replyText(Op::torrentStreamStart, R"({"id":9,"url":"http://127.0.0.1:9/s"})");
  EXPECT_EQ(waitFor(preparePlaybackSource(entryOf(R"({"infoHash":"ABCDEF"})"), "T")).lease->id(), 9);
}

TEST_F(Preparer, FailedCancelAndFailedStartStillFreeTheKey) {
  fake.hold(Op::torrentStreamStart);
  // The cancel fails as well, and this must not keep the preparation from ending. The check in
  // TearDown then sees that the key is free.
  replyError(Op::torrentStreamCancel, R"(tavro-err:{"code":"network","msg":"down"})");
  auto lifecycle = PlaybackLifecycle::create();
  auto preparing = preparePlaybackSource(entryOf(R"({"infoHash":"abcdef"})"), "T", lifecycle->begin());
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStart) == 1; }));
  // A newer begin makes the first operation stale just as a close does.
  lifecycle->begin();
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamCancel) == 1; }));
  answer(Op::torrentStreamStart, testing::errorString(R"(tavro-err:{"code":"network","msg":"gone"})"));
  ASSERT_TRUE(waitUntil([&] { return preparing.isReady(); }));
  EXPECT_EQ(CoreException::parse(preparing.error()).code, "network");
  // The failed start gave no id, so there is nothing to stop.
  EXPECT_EQ(callsOf(Op::torrentStreamStop), 0);
}

// Two releases during one stop share that call, and with it the error. A failed stop leaves the
// lease unreleased, so a later release sends a second stop instead of reporting success for a
// session that may still run.
TEST_F(Preparer, CoreLeaseReleasesOnceAndRetriesAFailedStop) {
  fake.hold(Op::torrentStreamStop);
  auto lease = PlaybackSourceLease::forCoreSession(21);
  auto a = lease->release();
  auto b = lease->release();
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStop) == 1; }));
  answer(Op::torrentStreamStop, testing::errorString(R"(tavro-err:{"code":"network","msg":"x"})"));
  ASSERT_TRUE(waitUntil([&] { return a.isReady() && b.isReady(); }));
  EXPECT_EQ(CoreException::parse(a.error()).code, "network");
  EXPECT_EQ(CoreException::parse(b.error()).code, "network");
  EXPECT_FALSE(lease->released());
  waitFor(lease->release());  // unscripted: the stop succeeds
  EXPECT_EQ(callsOf(Op::torrentStreamStop), 2);
  EXPECT_TRUE(lease->released());
}

}  // namespace
}  // namespace tavro
