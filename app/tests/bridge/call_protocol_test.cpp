// The call protocol against the scriptable fake core: the bytes each call
// sends, reply decoding by tag, and streams.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <dlfcn.h>

#include "bridge/bridge_errors.h"
#include "bridge/core_lib.h"
#include "bridge_test_support.h"
#include "fake_core_control.h"

namespace tavro {
namespace {

using testing::Bytes;
using testing::collect;
using testing::errorOf;
using testing::FakeCoreControl;
using testing::okString;
using testing::waitFor;
using testing::waitUntil;
using wire::Op;

// All tests share the process's one bridge, while the fake core's record of calls is reset before
// each. Call indexes therefore start at 0 in every test.
class CallProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's bridge, on the fake core (once per process).
    static bool initialised = [] {
      // Set before init(), so that the bridge finds the fake library. If init() throws, the static
      // stays uninitialised and the next test tries again.
      qputenv("TAVRO_CORE_LIB_DIR", QByteArray::fromStdString(FakeCoreControl::defaultDir()));
      waitFor(CoreLib::instance().init());
      return true;
    }();
    ASSERT_TRUE(initialised);
    fake_.reset();
  }
  // Needs at least one recorded call; with none the index would be -1.
  Bytes lastArgs() { return fake_.callArgs(fake_.callCount() - 1); }
  FakeCoreControl fake_{FakeCoreControl::defaultDir()};
};

// The encoding of an argument: a reply string without its tag. "a" gives 1, 0, 0, 0, 0x61, a
// four-byte little-endian length and then the text.
Bytes str(std::string_view s) {
  Bytes out = testing::okString(s);  // tag, length, text
  out.erase(out.begin());
  return out;
}
// Joins the fields with nothing between them, as the arguments are sent without separators or
// padding.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(CallProtocol, SettingsSetBytes) {
  waitFor(bridge::settingsSet("a", "b"));
  ASSERT_EQ(fake_.callCount(), 1);
  EXPECT_EQ(fake_.callFunc(0), 53);
  EXPECT_EQ(fake_.callVecLen(0), 16);
  // Each string takes 4 length bytes and 1 text byte, 10 bytes in all.
  EXPECT_EQ(fake_.callArgs(0), (Bytes{0x01, 0, 0, 0, 0x61, 0x01, 0, 0, 0, 0x62}));
}

TEST_F(CallProtocol, ArgumentOrderOfTheTable) {
  waitFor(bridge::traceLog("info", "app", "hi"));
  EXPECT_EQ(lastArgs(), cat({str("info"), str("app"), str("hi")}));

  // Tag 0 for success, then the id 7 as eight little-endian bytes.
  fake_.script(Op::downloadsStart, {FakeCoreControl::reply({0, 7, 0, 0, 0, 0, 0, 0, 0})});
  EXPECT_EQ(waitFor(bridge::downloadsStart("v", "m", "movie", std::nullopt, std::nullopt, std::nullopt, 3,
                                           "http://127.0.0.1/f", std::nullopt)),
            7);
  const Bytes noHeaders = lastArgs();
  // An absent optional is the single byte 0. A present one is 1 followed by its value, so 3
  // becomes 1, 3 and seven zeros.
  EXPECT_EQ(noHeaders, cat({str("v"), str("m"), str("movie"), {0}, {0}, {0}, {1, 3, 0, 0, 0, 0, 0, 0, 0},
                            str("http://127.0.0.1/f"), {0}}));
  EXPECT_EQ(noHeaders.back(), 0);

  fake_.script(Op::downloadsStart, {FakeCoreControl::reply({0, 8, 0, 0, 0, 0, 0, 0, 0})});
  waitFor(bridge::downloadsStart("v", "m", "movie", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 "u", QStringLiteral("{}")));
  const Bytes emptyHeaders = lastArgs();
  // Headers of "{}" are present, not absent: flag 1, length 2 and two characters make these last 7
  // bytes, where no headers at all would be a lone 0.
  EXPECT_EQ(Bytes(emptyHeaders.end() - 7, emptyHeaders.end()), (Bytes{1, 2, 0, 0, 0, '{', '}'}));

  fake_.script(Op::catalogPage, {FakeCoreControl::reply(okString("{}"))});
  waitFor(bridge::catalogPage("u", "movie", "top", std::nullopt, 20));
  // 20 goes out as four bytes and without a flag, as this argument is not optional.
  EXPECT_EQ(lastArgs(), cat({str("u"), str("movie"), str("top"), {0}, {20, 0, 0, 0}}));

  waitFor(bridge::traktScrobble("start", "series", "tt1", 1, std::nullopt, 12.5));
  Bytes pct(8);
  const double p = 12.5;
  // The double travels as its eight raw bytes, so the expected bytes are copied from memory and
  // not written out.
  std::memcpy(pct.data(), &p, 8);
  EXPECT_EQ(lastArgs(), cat({str("start"), str("series"), str("tt1"), {1, 1, 0, 0, 0, 0, 0, 0, 0}, {0}, pct}));

  waitFor(bridge::torrentStreamStop(static_cast<uint64_t>(-1)));
  // The largest unsigned value must pass through unchanged, all eight bytes 0xFF.
  EXPECT_EQ(lastArgs(), Bytes(8, 0xFF));
}

TEST_F(CallProtocol, StreamingCallSendsItsSinkLast) {
  // The reply only reports that the call succeeded; the item with tag 2 is what ends the stream.
  fake_.script(Op::resolveStreams, {FakeCoreControl::item({2}), FakeCoreControl::reply({0})});
  auto events = collect(bridge::resolveStreams("movie", "tt1", "5"));
  ASSERT_TRUE(waitUntil([&] { return events->done; }));
  const auto itemPort = fake_.callItemPort(0);
  ASSERT_GT(itemPort, 0);
  // The item port is sent as decimal text with a length in front, like any other string argument.
  EXPECT_EQ(fake_.callArgs(0), cat({str("movie"), str("tt1"), str("5"), str(std::to_string(itemPort))}));
}

TEST_F(CallProtocol, RepliesDecodeByTag) {
  struct Case {
    const char* name;
    Bytes reply;
    std::string error;  // empty: success
  };
  // Malformed replies must fail the call and not read past the end. The length 9 with one byte
  // behind it is too short, and four 0xFF bytes read as the signed length -1.
  const Case cases[] = {
      {"string", okString("ok"), ""},
      {"error", {0x01, 0x01, 0, 0, 0, 0x78}, "CoreCallException(x)"},
      {"fault", testing::faultString("bad"), "CoreFaultException(bad)"},
      {"unknown tag", {7}, "Unsupported message (action=7)"},
      {"end on a plain call", {2}, "end of stream"},
      {"too short", {0}, "reply too short"},
      {"negative length", {0, 0xFF, 0xFF, 0xFF, 0xFF}, "negative text length"},
      {"overlong length", {0, 9, 0, 0, 0, 'a'}, "reply too short"},
      {"invalid UTF-8", {0, 1, 0, 0, 0, 0xFF}, "invalid UTF-8"},
      {"empty message", {}, "reply too short"},
  };
  for (const auto& c : cases) {
    fake_.script(Op::syncGenerateCode, {FakeCoreControl::reply(c.reply)});
    auto future = bridge::syncGenerateCode();
    if (c.error.empty()) {
      EXPECT_EQ(waitFor(future), "ok") << c.name;
    } else {
      // A substring check, so the wording around the expected part may differ.
      EXPECT_NE(errorOf(future).find(c.error), std::string::npos) << c.name << ": " << errorOf(future);
    }
  }
  // After the tag comes the flag 1 for a present value, then length 1 and 'v'.
  fake_.script(Op::settingsGet, {FakeCoreControl::reply({0, 1, 1, 0, 0, 0, 'v'})});
  EXPECT_EQ(waitFor(bridge::settingsGet("k")), "v");
  // The byte 2 still reads as true, so the decoder does not insist on 1.
  fake_.script(Op::libraryContains, {FakeCoreControl::reply({0, 2})});
  EXPECT_TRUE(waitFor(bridge::libraryContains("tt1", "movie")));
  fake_.script(Op::traceClear, {FakeCoreControl::reply({0, 9, 9})});  // trailing bytes are ignored
  waitFor(bridge::traceClear());
}

TEST_F(CallProtocol, RepliesMayComeInAnyOrder) {
  // Held twice, once for each of the two calls, so neither is answered until the test posts.
  fake_.hold(Op::syncGenerateCode);
  fake_.hold(Op::syncGenerateCode);
  auto first = bridge::syncGenerateCode();
  auto second = bridge::syncGenerateCode();
  ASSERT_EQ(fake_.callCount(), 2);  // both dispatched inside the calls, in call order
  // Answering the second call first shows that a reply is matched by its port and not by the order
  // of the calls.
  EXPECT_TRUE(fake_.post(fake_.callPort(1), okString("two")));
  EXPECT_EQ(waitFor(second), "two");
  EXPECT_FALSE(first.isReady());
  EXPECT_TRUE(fake_.post(fake_.callPort(0), okString("one")));
  EXPECT_EQ(waitFor(first), "one");
  // A reply port takes one message; a second post is refused.
  EXPECT_FALSE(fake_.post(fake_.callPort(0), okString("again")));
}

TEST_F(CallProtocol, StreamBuffersUntilListenedAndEnds) {
  fake_.script(Op::search, {FakeCoreControl::item(okString("a")), FakeCoreControl::item(okString("b")),
                            FakeCoreControl::reply({0}), FakeCoreControl::item({2})});
  auto stream = bridge::search("q", "1");
  // Every item is already posted; let the event loop deliver them before anyone listens.
  QCoreApplication::processEvents();
  auto events = collect(stream);
  ASSERT_TRUE(waitUntil([&] { return events->done; }));
  // The success reply was posted between "b" and the end item, and neither item is lost or
  // reordered by it.
  EXPECT_EQ(events->items, (QStringList{"a", "b"}));
  EXPECT_FALSE(events->error);
  // The item port is closed once the stream ended.
  EXPECT_FALSE(fake_.post(fake_.callItemPort(0), okString("late")));
}

TEST_F(CallProtocol, ErrorItemEndsTheStream) {
  struct Case {
    Bytes item;
    std::string error;
  };
  const Case cases[] = {
      {testing::errorString("tavro-err:{\"code\":\"network\"}"), "CoreCallException(tavro-err:{\"code\":\"network\"})"},
      {testing::faultString("f"), "CoreFaultException(f)"},
      {{9}, "Unsupported message (action=9)"},
      {{0, 0xFF, 0xFF, 0xFF, 0xFF}, "negative text length"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Makes index 0 mean this round's call again, and drops what the last round left behind.
    fake_.reset();
    fake_.script(Op::homeBoardRefresh, {FakeCoreControl::item(okString("x")), FakeCoreControl::item(cases[i].item)});
    auto events = collect(bridge::homeBoardRefresh("1"));
    ASSERT_TRUE(waitUntil([&] { return events->done; }));
    EXPECT_EQ(events->items, QStringList{"x"});
    // A failing item sets both `error` and `done`, after "x" has been delivered. The stream then
    // closes its port just as it does after a normal end.
    ASSERT_TRUE(events->error);
    EXPECT_NE(testing::whatOf(events->error).find(cases[i].error), std::string::npos) << testing::whatOf(events->error);
    EXPECT_FALSE(fake_.post(fake_.callItemPort(0), okString("late")));
  }
}

TEST_F(CallProtocol, ErrorReplyToAStreamingCallReachesTheStream) {
  // No item is ever posted, so the error arrives on the reply port alone and still has to end the
  // stream and close the item port.
  fake_.script(Op::syncEvents, {FakeCoreControl::reply(testing::errorString("tavro-err:{\"code\":\"db\"}"))});
  auto events = collect(bridge::syncEvents());
  ASSERT_TRUE(waitUntil([&] { return events->done; }));
  ASSERT_TRUE(events->error);
  EXPECT_EQ(testing::whatOf(events->error), "CoreCallException(tavro-err:{\"code\":\"db\"})");
  EXPECT_FALSE(fake_.post(fake_.callItemPort(0), okString("late")));
}

TEST_F(CallProtocol, CancelClosesTheItemPort) {
  fake_.script(Op::remoteCommands, {FakeCoreControl::item(okString("1")), FakeCoreControl::reply({0})});
  auto events = collect(bridge::remoteCommands());
  ASSERT_TRUE(waitUntil([&] { return events->items.size() == 1; }));
  const auto port = fake_.callItemPort(0);
  // Accepted although the call has already been answered, since a success reply leaves the item
  // port open.
  EXPECT_TRUE(fake_.post(port, okString("2")));
  ASSERT_TRUE(waitUntil([&] { return events->items.size() == 2; }));
  waitFor(events->subscription.cancel());
  EXPECT_FALSE(fake_.post(port, okString("3")));
  // Gives a wrongly accepted "3" the chance to arrive before the count is checked. `done` stays
  // false because a cancel is not the end of the stream.
  QCoreApplication::processEvents();
  EXPECT_EQ(events->items.size(), 2);
  EXPECT_FALSE(events->done);
}

TEST_F(CallProtocol, MessageThatIsNotABytesArrayFailsTheCall) {
  fake_.hold(Op::syncGenerateCode);
  auto future = bridge::syncGenerateCode();
  // A null data pointer with a length: nothing to copy.
  auto post = reinterpret_cast<decltype(&fake_core_post)>(dlsym(
      dlopen((FakeCoreControl::defaultDir() + "/libtavro_native.so").c_str(), RTLD_NOW), "fake_core_post"));
  // The post itself is accepted; the failure appears only when the bridge handles the message, and
  // it reaches the waiting call as an error.
  EXPECT_TRUE(post(fake_.callPort(0), nullptr, 4));
  EXPECT_NE(errorOf(future).find("not a byte array"), std::string::npos);
}

}  // namespace
}  // namespace tavro
