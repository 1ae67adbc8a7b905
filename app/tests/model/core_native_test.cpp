/*
 * Tests the TavroCore facade against the scripted fake core, in both directions: reply texts must
 * turn into typed values or the right error, and the recorded calls must carry the right argument
 * bytes. A plain call is scripted, made and waited for, then looked up in the call log. Add-on
 * streams first reserve an id, so their tests script that reply before listening and later read
 * from the log which ids were given back. The fixture resets the fake before each test, so scripts
 * and call counts do not carry over.
 */
#include "model/core_native.h"

#include "bridge/bridge_errors.h"
#include "core_fake_test_support.h"

#include <QCoreApplication>

namespace tavro {
namespace {

using testing::Bytes;
using testing::FakeCoreControl;
using testing::waitFor;
using wire::Op;

class Facade : public testing::OnFakeCore {};

TEST_F(Facade, DecodesRecordsAndLists) {
  replyText(Op::getMeta, R"({"id":"tt1","videos":[{"id":"a"},3]})");
  const MetaDetail meta = waitFor(TavroCore::getMeta("movie", "tt1"));
  // The 3 among the videos is not an object and is skipped rather than failing the whole record.
  EXPECT_EQ(meta.videos.size(), 1);
  EXPECT_EQ(fake.callArgs(lastCallOf(Op::getMeta)).back(), 1); // full by default

  replyText(Op::continueWatching, R"([{"videoId":"v","metaId":"m"},1,"x",null,{"videoId":"w","metaId":"m"}])");
  const auto progress = waitFor(TavroCore::continueWatching());
  // Two of the five elements are objects; the number, the text and the null are dropped and the
  // order is kept. Fatal, because progress[1] is read next.
  ASSERT_EQ(progress.size(), 2);
  EXPECT_EQ(progress[1].videoId, "w");
  // The default limit of 20 is sent as an eight-byte integer, lowest byte first, and is the sole
  // argument.
  EXPECT_EQ(fake.callArgs(lastCallOf(Op::continueWatching)), (Bytes{20, 0, 0, 0, 0, 0, 0, 0}));

  replyText(Op::traceRecent, R"(["a",1,"b"])");
  // In a list of texts the elements of other types are skipped, here the 1.
  EXPECT_EQ(waitFor(TavroCore::traceRecent(5)), QStringList({"a", "b"}));

  replyText(Op::homeBoardCached, R"([{"key":"k","position":0}])");
  EXPECT_EQ(waitFor(TavroCore::homeBoardCached()).size(), 1);
}

TEST_F(Facade, ReplyShapeFailures) {
  // Valid JSON of the wrong shape is a TypeError, and text that isn't JSON at all is a
  // FormatError. The cases below keep the two apart.
  replyText(Op::libraryList, R"({"id":"not a list"})");
  EXPECT_THROW(waitFor(TavroCore::libraryList()), TypeError);
  replyText(Op::syncStatus, "[]");
  EXPECT_THROW(waitFor(TavroCore::syncStatus()), TypeError);
  replyText(Op::remoteInfo, "{not json");
  EXPECT_THROW(waitFor(TavroCore::remoteInfo()), FormatError);
  // Here an element that does not fit fails the whole list, unlike continueWatching, which skips
  // what is not an object.
  replyText(Op::downloadsList, R"([{"id":1}])");
  EXPECT_THROW(waitFor(TavroCore::downloadsList()), TypeError);
  replyText(Op::listBackups, R"([{"path":"/b"},3])");
  EXPECT_THROW(waitFor(TavroCore::listBackups("/d")), TypeError);

  replyError(Op::addonInstall, R"(tavro-err:{"code":"http","status":502})");
  // The future is kept in a variable because its error is parsed again after the wait has thrown.
  // The status 502 comes from the JSON behind the "tavro-err:" prefix.
  const Future<AddonView> failed = TavroCore::addonInstall("https://127.0.0.1/manifest.json");
  EXPECT_THROW(waitFor(failed), CoreCallException);
  EXPECT_EQ(CoreException::parse(failed.error()).status, 502);
}

TEST_F(Facade, UpdateCheckAndProbe) {
  // Both a JSON null and the JSON text "none" mean that there is no update, which gives an empty
  // optional and no error.
  replyText(Op::updateCheck, "null");
  EXPECT_FALSE(waitFor(TavroCore::updateCheck(7)));
  replyText(Op::updateCheck, R"("none")");
  EXPECT_FALSE(waitFor(TavroCore::updateCheck(7)));
  replyText(Op::updateCheck, R"({"build":42})");
  EXPECT_EQ(waitFor(TavroCore::updateCheck(7))->build, 42);
  // Without quotes this is not JSON, so it must fail instead of passing for "no update".
  replyText(Op::updateCheck, "nope");
  EXPECT_THROW(waitFor(TavroCore::updateCheck(7)), FormatError);

  // A probe answers yes or no: a structured error and a fault of the core both become false, and
  // the caller sees no exception.
  replyError(Op::probeStream, R"(tavro-err:{"code":"network"})");
  EXPECT_FALSE(waitFor(TavroCore::probeStream("http://127.0.0.1:9/x")));
  fake.script(Op::probeStream, {FakeCoreControl::reply(testing::faultString("boom"))});
  EXPECT_FALSE(waitFor(TavroCore::probeStream("http://127.0.0.1:9/x", HeaderList{{"A", "1"}})));
  // The value follows a leading 0 byte, so {0, 1} reads as true.
  fake.script(Op::probeStream, {FakeCoreControl::reply({0, 1})});
  EXPECT_TRUE(waitFor(TavroCore::probeStream("http://127.0.0.1:9/x")));
}

TEST_F(Facade, RequestTexts) {
  // An empty id list is answered without asking the core at all, as the call count of 0 shows.
  EXPECT_TRUE(waitFor(TavroCore::watchSummary({})).isEmpty());
  EXPECT_EQ(fake.callCount(), 0);
  replyText(Op::watchSummary, "[]");
  waitFor(TavroCore::watchSummary({"a", "b\"c"}));
  // The quote inside the second id must be escaped, or the core would receive broken JSON.
  EXPECT_EQ(firstStringArg(lastCallOf(Op::watchSummary)), R"(["a","b\"c"])");

  replyText(Op::torrentStreamStart, "{}");
  waitFor(TavroCore::torrentStreamStart("abc", {"udp://t"}, std::nullopt, "N"));
  // A missing file index is left out of the request. The next call passes 0, a real index, which
  // must be written; a test for zero in place of absence would lose it.
  EXPECT_EQ(firstStringArg(lastCallOf(Op::torrentStreamStart)), R"({"infoHash":"abc","trackers":["udp://t"],"name":"N"})");
  replyText(Op::torrentStreamStart, "{}");
  waitFor(TavroCore::torrentStreamStart("abc", {}, 0, "N"));
  EXPECT_EQ(firstStringArg(lastCallOf(Op::torrentStreamStart)), R"({"infoHash":"abc","trackers":[],"fileIdx":0,"name":"N"})");

  replyText(Op::torrentStreamObserve, "{}");
  waitFor(TavroCore::torrentStreamObserve(9, 1.5, 100, 2, false, true));
  // The field names and their order are compared as text. The whole numbers 100 and 2 are written
  // as 100.0 and 2.0 because these fields are floating point.
  EXPECT_EQ(firstStringArg(lastCallOf(Op::torrentStreamObserve)),
            R"({"id":9,"observation":{"positionSecs":1.5,"durationSecs":100.0,"playerBufferSecs":2.0,)"
            R"("buffering":false,"playing":true}})");

  // Headers keep their order; an empty map is still sent.
  fake.script(Op::downloadsStart, {FakeCoreControl::reply({0, 7, 0, 0, 0, 0, 0, 0, 0})});
  // The reply is the 0 byte and then an eight-byte id, lowest byte first, giving 7.
  EXPECT_EQ(waitFor(TavroCore::downloadsStart("v", "m", "movie", std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, "u", HeaderList{{"Z", "1"}, {"A", "2"}})),
            7);
  const Bytes args = fake.callArgs(lastCallOf(Op::downloadsStart));
  // The header JSON is the last argument and 17 characters long, so the final 17 bytes are exactly
  // that text. A map sorted by key would put "A" first.
  const std::string tail(args.end() - 17, args.end());
  EXPECT_EQ(tail, R"({"Z":"1","A":"2"})");
  fake.script(Op::downloadsStart, {FakeCoreControl::reply({0, 8, 0, 0, 0, 0, 0, 0, 0})});
  waitFor(TavroCore::downloadsStart("v", "m", "movie", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    "u", HeaderList{}));
  const Bytes empty = fake.callArgs(lastCallOf(Op::downloadsStart));
  // Byte 1 marks the optional value as present, the next four give the length 2, lowest byte
  // first, and then comes "{}". No headers given and an empty set of headers thus stay different
  // on the wire.
  EXPECT_EQ(Bytes(empty.end() - 7, empty.end()), (Bytes{1, 2, 0, 0, 0, '{', '}'}));
}

TEST_F(Facade, SyncEventsSkipNothingAfterABadText) {
  // The "[]" costs one error and the stream goes on to the next item. The revision 2.5 is no
  // error: it is cut to the whole number 2.
  fake.script(Op::syncEvents, {FakeCoreControl::item(testing::okString(R"({"revision":1})")),
                               FakeCoreControl::item(testing::okString("[]")),
                               FakeCoreControl::item(testing::okString(R"({"revision":2.5})")),
                               FakeCoreControl::reply({0}), FakeCoreControl::item({2})});
  std::vector<qint64> revisions;
  int errors = 0;
  bool done = false;
  auto sub = TavroCore::syncEvents().listen([&](const SyncEvent &e) { revisions.push_back(e.revision); },
                                            [&](std::exception_ptr) { ++errors; }, [&] { done = true; });
  ASSERT_TRUE(testing::waitUntil([&] { return done; }));
  EXPECT_EQ(revisions, (std::vector<qint64>{1, 2}));
  EXPECT_EQ(errors, 1);
}

} // namespace
} // namespace tavro

namespace tavro {
namespace {

using testing::Bytes;
using testing::FakeCoreControl;
using testing::okString;
using testing::waitFor;
using testing::waitUntil;
using wire::Op;

// The add-on streams of the facade against the fake core: the reserved id goes
// back through addonStreamCancel exactly once.
class FacadeAddonStreams : public testing::OnFakeCore {
protected:
  // The callbacks made by record hold a reference to this, so it must outlive the delivery of
  // events.
  template <class T>
  struct Seen {
    std::vector<T> items;
    std::vector<std::string> errors;
    bool done = false;
  };
  template <class T>
  AddonSubscription record(const AddonStream<T> &stream, Seen<T> &seen) {
    return stream.listen([&seen](const T &v) { seen.items.push_back(v); },
                         [&seen](std::exception_ptr e) { seen.errors.push_back(errorText(e).toStdString()); },
                         [&seen] { seen.done = true; });
  }
  void reserveAs(std::string_view id) { replyText(Op::addonStreamReserve, id); }
  // Built from the fake's call log, so it shows each give-back call in order, a repeated or failed
  // one included.
  std::vector<std::string> givenBack() {
    std::vector<std::string> ids;
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) == int32_t(Op::addonStreamCancel)) ids.push_back(firstStringArg(i));
    }
    return ids;
  }
};

TEST_F(FacadeAddonStreams, ResolveStreamsRunsAndGivesBackOnce) {
  reserveAs("op-7");
  // The second group has no streams and becomes an error, yet the items after it still arrive. The
  // item of kind "done" is an ordinary event with a total; seen.done is set by the end of the
  // stream itself.
  fake.script(Op::resolveStreams,
              {FakeCoreControl::item(okString(R"({"kind":"group","transportUrl":"t","streams":[{"url":"https://x"}]})")),
               FakeCoreControl::item(okString(R"({"kind":"group"})")),
               FakeCoreControl::item(okString(R"({"kind":"providerDone","transportUrl":"t"})")),
               FakeCoreControl::item(okString(R"({"kind":"done","totalStreams":1})")), FakeCoreControl::reply({0}),
               FakeCoreControl::item({2})});
  Seen<StreamsEvent> seen;
  auto sub = record(TavroCore::resolveStreams("movie", "tt1"), seen);
  ASSERT_TRUE(waitUntil([&] { return seen.done; }));
  ASSERT_EQ(seen.items.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<StreamsGroupEvent>(seen.items[0]));
  EXPECT_EQ(seen.errors.size(), 1u); // the group without streams
  EXPECT_EQ(std::get<StreamsDoneEvent>(seen.items[2]).totalStreams, 1);
  // Arguments: media type, video id, then the reserved id.
  const Bytes args = fake.callArgs(lastCallOf(Op::resolveStreams));
  // Looks for the id anywhere in the argument bytes, which spares the test from decoding the two
  // length-prefixed texts before it.
  EXPECT_NE(std::string(args.begin(), args.end()).find("op-7"), std::string::npos);
  waitFor(sub.cancel()); // after the end: nothing more to give back
  EXPECT_EQ(givenBack(), std::vector<std::string>{"op-7"});
}

TEST_F(FacadeAddonStreams, CancelBeforeTheReservationCompletes) {
  // Holding the operation leaves the reservation unanswered until the test posts the reply itself,
  // which opens the gap for the cancel.
  fake.hold(Op::addonStreamReserve);
  Seen<SearchEvent> seen;
  auto sub = record(TavroCore::search("q"), seen);
  const int reserveCall = lastCallOf(Op::addonStreamReserve);
  // Listening sends the reservation at once, without waiting, so the call must already be in the
  // log. The index is needed below to find the port to answer on.
  ASSERT_GE(reserveCall, 0);
  Future<void> cancelled = sub.cancel();
  ASSERT_TRUE(fake.post(fake.callPort(reserveCall), okString("op-1")));
  waitFor(cancelled);
  // The id arrived after the cancel, so the search is skipped and the id goes straight back.
  EXPECT_EQ(callsOf(Op::search), 0);
  EXPECT_EQ(givenBack(), std::vector<std::string>{"op-1"});
  EXPECT_TRUE(seen.items.empty() && seen.errors.empty() && !seen.done);
}

TEST_F(FacadeAddonStreams, CancelWhileRunningAndFailingGiveBack) {
  reserveAs("op-2");
  // Held so that the refresh is still running at the cancel; its items are posted by hand on the
  // call's item port.
  fake.hold(Op::homeBoardRefresh);
  replyError(Op::addonStreamCancel, R"(tavro-err:{"code":"db","msg":"locked"})");
  Seen<BoardEvent> seen;
  auto sub = record(TavroCore::homeBoardRefresh(), seen);
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::homeBoardRefresh) == 1; }));
  const int call = lastCallOf(Op::homeBoardRefresh);
  fake.post(fake.callItemPort(call), okString(R"({"kind":"row","row":{"key":"k","position":0}})"));
  ASSERT_TRUE(waitUntil([&] { return seen.items.size() == 1; }));
  Future<void> cancelled = sub.cancel();
  EXPECT_THROW(waitFor(cancelled), CoreCallException);
  // The cancel's future carries the core's structured error, so its code can still be read.
  EXPECT_EQ(CoreException::parse(cancelled.error()).code, "db");
  // Posted after the cancel, with the result of post left unchecked. The events and then the
  // microtasks are run below, so that a late item would have its chance to show before the count
  // is compared.
  fake.post(fake.callItemPort(call), okString(R"({"kind":"done"})"));
  QCoreApplication::processEvents();
  drainMicrotasks();
  EXPECT_EQ(seen.items.size(), 1u);
  // One entry only: a give-back that failed is not tried again.
  EXPECT_EQ(givenBack(), std::vector<std::string>{"op-2"});
}

TEST_F(FacadeAddonStreams, NativeErrorAndReservationFailure) {
  {
    SCOPED_TRACE("error item from the core");
    reserveAs("op-3");
    fake.script(Op::search, {FakeCoreControl::item(okString(R"({"kind":"section","items":[]})")),
                             FakeCoreControl::item(testing::errorString(R"(tavro-err:{"code":"offline"})")),
                             FakeCoreControl::reply({0})});
    Seen<SearchEvent> seen;
    auto sub = record(TavroCore::search("q"), seen);
    // The error item is enough to end the stream; unlike the scripts of the normal runs, this one
    // has no closing {2} item.
    ASSERT_TRUE(waitUntil([&] { return seen.done; }));
    EXPECT_EQ(seen.items.size(), 1u);
    ASSERT_EQ(seen.errors.size(), 1u);
    // The recorded text still holds the structured error, so the code survives the way through
    // errorText.
    EXPECT_EQ(CoreException::parse(QString::fromStdString(seen.errors[0])).code, "offline");
    EXPECT_EQ(givenBack(), std::vector<std::string>{"op-3"});
  }
  // Clears the call log, or the "op-3" given back above would spoil the check for an empty list
  // below.
  fake.reset();
  {
    SCOPED_TRACE("reservation fails");
    replyError(Op::addonStreamReserve, R"(tavro-err:{"code":"db"})");
    Seen<BoardEvent> seen;
    auto sub = record(TavroCore::homeBoardRefresh(), seen);
    ASSERT_TRUE(waitUntil([&] { return seen.done; }));
    EXPECT_EQ(seen.errors.size(), 1u);
    // Without an id the refresh itself must not be sent, as there would be nothing to cancel it
    // by.
    EXPECT_EQ(callsOf(Op::homeBoardRefresh), 0);
    waitFor(sub.cancel());
    EXPECT_TRUE(givenBack().empty());
  }
}

TEST_F(FacadeAddonStreams, LargeBoardRowsKeepTheirPlace) {
  // A row event padded to an exact length in UTF-16 code units.
  auto rowOfLength = [](const std::string &key, size_t length) {
    // The text is plain ASCII, so its size in bytes equals its length in UTF-16 units. The padding
    // is whatever head and tail leave over; the subtraction is unsigned, so the length asked for
    // must not be smaller than those two together.
    const std::string head = R"({"kind":"row","row":{"key":")" + key + R"(","position":0,"title":")";
    const std::string tail = R"("}})";
    return head + std::string(length - head.size() - tail.size(), 't') + tail;
  };
  const std::string atLimit = rowOfLength("at", 65536);
  const std::string overLimit = rowOfLength("over", 65537);
  // Makes sure the padding is right, since a row one unit off would test the wrong side of the
  // limit.
  ASSERT_EQ(atLimit.size(), 65536u);
  reserveAs("op-4");
  // The row over the limit is placed before the one at the limit: the second can be decoded at
  // once and would overtake the first if the order were not kept.
  fake.script(Op::homeBoardRefresh,
              {FakeCoreControl::item(okString(R"({"kind":"rowError","title":"x"})")),
               FakeCoreControl::item(okString(overLimit)), FakeCoreControl::item(okString(atLimit)),
               FakeCoreControl::item(okString(R"({"total":2})")), FakeCoreControl::reply({0}),
               FakeCoreControl::item({2})});
  Seen<BoardEvent> seen;
  auto sub = record(TavroCore::homeBoardRefresh(), seen);
  ASSERT_TRUE(waitUntil([&] { return seen.done; }));
  ASSERT_EQ(seen.items.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<BoardRowErrorEvent>(seen.items[0]));
  EXPECT_EQ(std::get<BoardRowEvent>(seen.items[1]).row.key, "over");
  EXPECT_EQ(std::get<BoardRowEvent>(seen.items[2]).row.key, "at");
  // The item with a total but no "kind" is read as the done event.
  EXPECT_EQ(std::get<BoardDoneEvent>(seen.items[3]).total, 2);
  EXPECT_EQ(givenBack(), std::vector<std::string>{"op-4"});
}

} // namespace
} // namespace tavro
