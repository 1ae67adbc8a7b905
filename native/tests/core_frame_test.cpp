// The frame of the core: dispatch, argument decoding, replies, streams,
// operation ids, schema steps and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/schema.h"
#include "core_harness.h"

namespace tavro::testing {
namespace {

using core::CoreError;
using core::OpRegistry;
using core::StreamSink;

core::CoreInstance::Options withOps(std::function<void(OpRegistry&)> ops) {
  core::CoreInstance::Options options;
  options.extraOps = std::move(ops);
  return options;
}

TEST(CoreFrame, OperationsWithoutHandlerAnswerUnavailable) {
  CoreHarness h(withOps([](OpRegistry& r) { r.off<Op::addonInstall>(); }));
  struct Case {
    int32_t id;
    std::vector<uint8_t> args;
  };
  const Case cases[] = {
      {1, encodeArgs<Op::addonInstall>("http://127.0.0.1:1/manifest.json")},  // in the table, no handler
      {34, {}},                                                               // a gap in the table
      {999, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    auto reply = h.wait(h.dispatchRaw(c.id, c.args));
    ASSERT_TRUE(reply.isError()) << c.id;
    EXPECT_EQ(reply.errorCode(), "unavailable") << c.id;
    EXPECT_EQ(reply.error()["status"], nullptr);
  }
}

TEST(CoreFrame, MalformedArgumentsFailTheCallOnly) {
  CoreHarness h;
  h.initCore();
  core::WireWriter negative;
  negative.scalar<int32_t>(-5);
  core::WireWriter overlong;
  overlong.scalar<int32_t>(1000).string("short");
  core::WireWriter badUtf8;
  badUtf8.string("\xC3\x28");
  core::WireWriter surrogate;
  surrogate.string("\xED\xA0\x80");
  const std::vector<std::vector<uint8_t>> cases = {
      {}, {1, 0}, negative.bytes(), overlong.bytes(), badUtf8.bytes(), surrogate.bytes()};
  for (const auto& args : cases) {
    auto reply = h.wait(h.dispatchRaw(static_cast<int32_t>(Op::settingsGet), args));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode(), "invalid");
  }
  // The instance still works.
  EXPECT_EQ(h.call<Op::settingsGet>("k").optString(), std::nullopt);
}

TEST(CoreFrame, BufferLengthsAreChecked) {
  CoreHarness h;
  for (auto [vecLen, dataLen] : {std::pair{4, 8}, {-1, 0}, {8, -1}}) {
    const int64_t port = h.newPort();
    auto* vec = static_cast<uint8_t*>(std::calloc(8, 1));
    h.core().dispatch(static_cast<int32_t>(Op::settingsGet), port, vec, vecLen, dataLen);
    auto reply = h.wait(port);
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode(), "invalid");
  }
}

TEST(CoreFrame, ErrorsAndFaultsReachTheReply) {
  CoreHarness h(withOps([](OpRegistry& r) {
    r.on<Op::syncNow>([](core::Call&) -> Json { throw CoreError("http", "relay said \"no\"\n", 503); });
    r.on<Op::syncStatus>([](core::Call&) -> Json { throw std::runtime_error("boom"); });
    r.on<Op::syncGenerateCode>([](core::Call&) -> std::string { return "caf\xC3\xA9"; });
  }));
  auto error = h.call<Op::syncNow>();
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(error.errorText(), R"(tavro-err:{"code":"http","msg":"relay said \"no\"\n","status":503})");

  auto fault = h.call<Op::syncStatus>();
  ASSERT_TRUE(fault.isFault());
  EXPECT_EQ(fault.string(), "syncStatus: boom");

  EXPECT_EQ(h.call<Op::syncGenerateCode>().string(), "caf\xC3\xA9");
}

TEST(CoreFrame, LaterRepliesArePostedOnceByTheirHolder) {
  std::mutex mutex;
  std::vector<core::LaterReply> held;
  CoreHarness h(withOps([&](OpRegistry& r) {
    // Handed over and answered by the test thread.
    r.on<Op::syncDisable>([&](core::Call& call) {
      std::lock_guard lock(mutex);
      held.push_back(call.replyLater());
    });
    // Taken over, then the handler fails: its error is the one reply.
    r.on<Op::syncRequest>([](core::Call& call) {
      auto later = call.replyLater();
      throw CoreError("timeout", "no answer");
    });
    // Taken over and dropped.
    r.on<Op::remoteStop>([](core::Call& call) { (void)call.replyLater(); });
  }));
  const int64_t answered = h.dispatchRaw(wire::OpInfo<Op::syncDisable>::id, {});
  const int64_t failed = h.dispatchRaw(wire::OpInfo<Op::syncDisable>::id, {});
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (held.size() == 2) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(h.hasMessage(answered));
  held[0].ok();
  held[0].fail(CoreError("network", "late"));  // ignored: already answered
  held[1].fail(CoreError("network", "gone"));
  EXPECT_TRUE(h.wait(answered).ok());
  EXPECT_EQ(h.wait(failed).errorCode(), "network");

  EXPECT_EQ(h.call<Op::syncRequest>().errorCode(), "timeout");
  EXPECT_EQ(h.call<Op::remoteStop>().errorCode(), "unavailable");
  h.shutdown();
  EXPECT_FALSE(h.hasMessage(answered));
  EXPECT_FALSE(h.hasMessage(failed));
}

TEST(CoreFrame, ArgumentsArriveTyped) {
  // Every wire type, in one operation's order.
  std::atomic<bool> seen{false};
  CoreHarness h(withOps([&](OpRegistry& r) {
    r.on<Op::downloadsStart>([&](core::Call&, std::string vid, std::string mid, std::string type,
                                 std::optional<std::string> name, std::optional<std::string> poster,
                                 std::optional<int64_t> season, std::optional<int64_t> episode, std::string url,
                                 std::optional<Json> headers) -> int64_t {
      EXPECT_EQ(vid, "tt1:1:2");
      EXPECT_EQ(mid, "tt1");
      EXPECT_EQ(type, "series");
      EXPECT_EQ(name, "Show");
      EXPECT_EQ(poster, std::nullopt);
      EXPECT_EQ(season, 1);
      EXPECT_EQ(episode, std::nullopt);
      EXPECT_EQ(url, "http://127.0.0.1/x");
      EXPECT_EQ(headers, Json({{"A", "b"}}));
      seen = true;
      return -42;
    });
    r.on<Op::addonsReorder>([](core::Call&, std::vector<std::string> urls) {
      if (urls != std::vector<std::string>{"a", "", "c"}) throw CoreError("invalid", "list");
    });
    r.on<Op::torrentStreamStatus>([](core::Call&, uint64_t id) -> Json { return id; });
    r.on<Op::remoteBroadcast>([](core::Call&, Json) {});
  }));
  auto reply = h.call<Op::downloadsStart>("tt1:1:2", "tt1", "series", std::optional<std::string>("Show"),
                                          std::nullopt, std::optional<int64_t>(1), std::nullopt,
                                          "http://127.0.0.1/x", std::optional<std::string>(R"({"A":"b"})"));
  EXPECT_EQ(reply.int64(), -42);
  EXPECT_TRUE(seen);
  h.call<Op::addonsReorder>(std::vector<std::string>{"a", "", "c"}).expectOk();
  EXPECT_EQ(h.call<Op::torrentStreamStatus>(UINT64_MAX).json(), Json(UINT64_MAX));

  // A list whose count exceeds what the bytes can hold is refused up front.
  core::WireWriter huge;
  huge.scalar<uint32_t>(0xFFFFFFFF);
  auto refused = h.wait(h.dispatchRaw(static_cast<int32_t>(Op::addonsReorder), huge.bytes()));
  EXPECT_EQ(refused.errorCode(), "invalid");
  // JSON arguments must parse.
  auto badJson = h.call<Op::remoteBroadcast>("{not json");
  EXPECT_EQ(badJson.errorCode(), "invalid");
}

TEST(CoreFrame, StreamItemsThenEnd) {
  CoreHarness h(withOps([](OpRegistry& r) {
    r.on<Op::search>([](core::Call& call, std::string query, std::string opId, StreamSink sink) {
      sink.stopOn(call.operation(opId));
      for (int i = 0; i < 3; ++i) sink.item(Json{{"kind", "result"}, {"q", query}, {"i", i}});
      // Returning drops the sink: the end follows the items.
    });
  }));
  const auto opId = h.call<Op::addonStreamReserve>().string();
  auto s = h.stream<Op::search>("matrix", opId);
  auto all = s.all();
  ASSERT_EQ(all.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i].json()["i"], i);
  EXPECT_TRUE(all[3].isEnd());
  EXPECT_TRUE(s.reply().ok());
}

TEST(CoreFrame, CancelledOperationStopsItsStream) {
  std::atomic<bool> release{false};
  std::atomic<int> emittedAfterCancel{0};
  CoreHarness h(withOps([&](OpRegistry& r) {
    r.on<Op::resolveStreams>(
        [&](core::Call& call, std::string, std::string, std::string opId, StreamSink sink) {
          sink.stopOn(call.operation(opId));
          sink.item(Json{{"n", 1}});
          while (!release) std::this_thread::sleep_for(1ms);
          if (sink.item(Json{{"n", 2}})) ++emittedAfterCancel;
        },
        core::Lane::Pool);
  }));
  const auto opId = h.call<Op::addonStreamReserve>().string();
  auto s = h.stream<Op::resolveStreams>("movie", "tt1", opId);
  EXPECT_EQ(s.items(1)[0].json()["n"], 1);
  h.call<Op::addonStreamCancel>(opId).expectOk();
  release = true;
  EXPECT_TRUE(s.reply().ok());
  EXPECT_EQ(emittedAfterCancel, 0);
  // Giving an id back twice, or one never issued, is harmless.
  h.call<Op::addonStreamCancel>(opId).expectOk();
  h.call<Op::addonStreamCancel>("nonsense").expectOk();
}

TEST(CoreFrame, OperationIds) {
  core::OperationIds ids;
  const auto a = ids.reserve();
  const auto b = ids.reserve();
  EXPECT_NE(a, b);
  auto token = ids.token(a);
  EXPECT_FALSE(token.cancelled());
  ids.cancel(a);
  EXPECT_TRUE(token.cancelled());
  // Work that starts after its id was given back stops at once.
  EXPECT_TRUE(ids.token(a).cancelled());
  EXPECT_TRUE(ids.token("77").cancelled());
  EXPECT_FALSE(ids.token(b).cancelled());
  ids.cancelAll();
  EXPECT_TRUE(ids.token(b).cancelled());
}

TEST(CoreFrame, FailingStreamReportsOnItsItemPortBeforeTheReply) {
  CoreHarness h(withOps([](OpRegistry& r) {
    r.on<Op::syncEvents>([](core::Call&, StreamSink sink) {
      sink.item(Json{{"kind", "first"}});
      throw CoreError("network", "relay unreachable");
    });
    r.on<Op::remoteCommands>([](core::Call&, StreamSink) { throw std::logic_error("broken"); });
  }));
  auto events = h.stream<Op::syncEvents>();
  auto all = events.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].errorCode(), "network");
  EXPECT_EQ(events.reply().errorCode(), "network");
  EXPECT_FALSE(h.hasMessage(events.itemPort()));  // no end after the error

  auto commands = h.stream<Op::remoteCommands>();
  auto items = commands.all();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].isFault());
  EXPECT_TRUE(commands.reply().isFault());
}

TEST(CoreFrame, ClosedItemPortStopsEmitting) {
  std::atomic<bool> release{false};
  std::atomic<bool> secondDelivered{true};
  CoreHarness h(withOps([&](OpRegistry& r) {
    r.on<Op::remoteCommands>(
        [&](core::Call&, StreamSink sink) {
          sink.item("{}");
          while (!release) std::this_thread::sleep_for(1ms);
          secondDelivered = sink.item("{}");
          EXPECT_FALSE(sink.open());
        },
        core::Lane::Pool);
  }));
  auto s = h.stream<Op::remoteCommands>();
  s.items(1);
  h.closePort(s.itemPort());
  release = true;
  EXPECT_TRUE(s.reply().ok());
  EXPECT_FALSE(secondDelivered);
}

TEST(CoreFrame, ShutdownWakesWaitersAndJoins) {
  std::atomic<bool> finished{false};
  auto options = withOps([&](OpRegistry& r) {
    r.on<Op::syncEvents>(
        [&](core::Call& call, StreamSink sink) {
          // A long-lived stream that waits for the core to stop.
          std::mutex m;
          std::condition_variable cv;
          bool stop = false;
          call.core().onShutdown([&] {
            std::lock_guard lock(m);
            stop = true;
            cv.notify_all();
          });
          sink.item("{}");
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return stop; });
          finished = true;
        },
        core::Lane::Pool);
  });
  CoreHarness h(options);
  auto s = h.stream<Op::syncEvents>();
  s.items(1);
  h.shutdown();
  EXPECT_TRUE(finished);
  // Calls after shutdown are answered no more: every lane is joined, so an
  // answer could only have come from within the dispatch itself.
  const int64_t port = h.dispatchRaw(static_cast<int32_t>(Op::settingsGet), {});
  EXPECT_FALSE(h.hasMessage(port));
}

TEST(CoreFrame, QuickReadsNeverWaitForTheDatabaseOnTheCallersThread) {
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  auto options = withOps([&](OpRegistry& r) {
    r.on<Op::libraryList>(
        [&](core::Call& call) {
          auto db = call.db();
          holding = true;
          while (!release) std::this_thread::sleep_for(1ms);
          return core::Json::array();
        },
        core::Lane::Pool);
  });
  CoreHarness h(options);
  h.initCore();
  h.call<Op::settingsSet>(std::string("k"), std::string("v")).expectOk();
  const int64_t holder = h.dispatchRaw(static_cast<int32_t>(Op::libraryList), {});
  while (!holding) std::this_thread::sleep_for(1ms);
  // Should the read wait for the database on this thread, only the watchdog
  // (a hang guard) releases the holder, and it says so.
  std::atomic<bool> watchdogFired{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 30000 && !release; ++i) std::this_thread::sleep_for(1ms);
    if (!release.exchange(true)) watchdogFired = true;
  });
  const int64_t read = h.dispatchRaw(static_cast<int32_t>(Op::settingsGet), encodeArgs<Op::settingsGet>("k"));
  EXPECT_FALSE(watchdogFired) << "the read waited for the database on the caller's thread";
  EXPECT_FALSE(h.hasMessage(read));
  release = true;
  EXPECT_EQ(h.wait(read).optString(), "v");
  h.wait(holder).expectOk();
  watchdog.join();
}

TEST(CoreFrame, ShutdownJoinsWhileCallsComeFromManyThreads) {
  CoreHarness h;
  h.initCore();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if ((i + t) % 2) {
          h.dispatchRaw(static_cast<int32_t>(Op::settingsSet), encodeArgs<Op::settingsSet>("k", std::to_string(i)));
        } else {
          h.dispatchRaw(static_cast<int32_t>(Op::settingsGet), encodeArgs<Op::settingsGet>("k"));
        }
      }
    });
  }
  h.shutdown();  // returns only once every lane's thread is joined
  for (auto& caller : callers) caller.join();
  // No lane is left to answer: an answer could only come from within the dispatch.
  const int64_t late = h.dispatchRaw(static_cast<int32_t>(Op::settingsGet), encodeArgs<Op::settingsGet>("k"));
  EXPECT_FALSE(h.hasMessage(late));
}

class SchemaSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavro-schema-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<core::Database>(dir_ / "tavro.db");
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  int count(const std::string& table) {
    auto st = db_->prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1");
    st.bind(1, table);
    st.step();
    return static_cast<int>(st.int64(0));
  }
  std::filesystem::path dir_;
  std::unique_ptr<core::Database> db_;
};

TEST_F(SchemaSteps, RunOnceInOrderPerComponent) {
  std::vector<core::SchemaStep> steps = {
      "CREATE TABLE a(x TEXT)",
      core::SchemaStep([](core::Database& db) { db.exec("ALTER TABLE a ADD COLUMN y INTEGER"); }),
  };
  core::upgradeSchema(*db_, "alpha", steps);
  core::upgradeSchema(*db_, "alpha", steps);  // nothing left to do
  EXPECT_EQ(core::schemaVersion(*db_, "alpha"), 2);
  EXPECT_EQ(core::schemaVersion(*db_, "beta"), 0);
  db_->prepare("INSERT INTO a(x, y) VALUES ('v', 1)").run();

  steps.push_back("CREATE TABLE b(z TEXT)");
  core::upgradeSchema(*db_, "alpha", steps);
  EXPECT_EQ(core::schemaVersion(*db_, "alpha"), 3);
  EXPECT_EQ(count("b"), 1);
}

TEST_F(SchemaSteps, FailingStepKeepsThePreviousVersion) {
  const std::vector<core::SchemaStep> steps = {"CREATE TABLE a(x TEXT)", "CREATE TABLE c(x TEXT); SELECT nope FROM a"};
  try {
    core::upgradeSchema(*db_, "alpha", steps);
    FAIL() << "the broken step must fail";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.code(), "db");
  }
  EXPECT_EQ(core::schemaVersion(*db_, "alpha"), 1);
  EXPECT_EQ(count("c"), 0);  // rolled back with its version
}

TEST_F(SchemaSteps, NewerDataIsRefused) {
  core::upgradeSchema(*db_, "alpha", {"CREATE TABLE a(x TEXT)", "CREATE TABLE b(x TEXT)"});
  try {
    core::upgradeSchema(*db_, "alpha", {"CREATE TABLE a(x TEXT)"});
    FAIL() << "a downgrade must fail";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.code(), "db");
  }
}

TEST(ContentHash, FollowsTheTableText) {
  EXPECT_EQ(wire::kContentHash, wire::contentHashOf(wire::kOperationTableText));
  std::string changed(wire::kOperationTableText);
  changed.replace(changed.find("settingsSet Nothing (Str, Str)"), 30, "settingsSet Nothing (Str, Str, Bool)");
  EXPECT_NE(wire::contentHashOf(changed), wire::kContentHash);
  EXPECT_EQ(std::size(wire::kOperationIds), 84u);
}

}  // namespace
}  // namespace tavro::testing
