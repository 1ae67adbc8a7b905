#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "addon_error.h"
#include "addon_test_env.h"
#include "fake_addon.h"

using namespace tavro::addons;
using namespace tavro::addons::testing;
using namespace std::chrono_literals;

namespace {

using tavro::testing::HttpFixtureServer;
using tavro::testing::HttpReply;

// Runs `call` on a thread of its own. One that has not returned within the
// generous `guard` hangs: the program ends there, as joining it would hang too.
template <class Call>
bool returns(Call call, std::chrono::seconds guard = 60s) {
  auto run = std::async(std::launch::async, std::move(call));
  if (run.wait_for(guard) != std::future_status::ready) {
    std::fprintf(stderr, "hung: no return within %lld s\n", static_cast<long long>(guard.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  run.get();
  return true;
}

// Timeouts that never run out within a test: what ends a transfer is the cancel.
AddonServiceConfig patientConfig() {
  AddonServiceConfig config = AddonTestEnv::quickConfig();
  config.manifestTimeout = config.resourceTimeout = config.streamTimeout = std::chrono::hours(1);
  return config;
}

// Each fake add-on misbehaves in its own way; "ok" and "slow" answer.
struct AddonFailures : ::testing::Test {
  HttpFixtureServer server;
  AddonTestEnv env;

  AddonFailures() {
    const std::string okBody =
        R"({"streams":[{"url":"https://cdn.example/ok.mp4"}],"metas":[{"id":"tt1","name":"One"}]})";
    addFakeAddon(server, "ok", HttpReply::json(okBody));
    addFakeAddon(server, "slow",
                 HttpReply::json(R"({"streams":[{"url":"https://cdn.example/slow.mp4"}],"metas":[{"id":"tt2"}]})")
                     .withDelay(300ms));
    addFakeAddon(server, "status500", HttpReply::json("{}", 500));
    addFakeAddon(server, "malformed", HttpReply::json(R"({"streams":[{"url":)"));
    addFakeAddon(server, "wrongshape", HttpReply::json(R"({"streams":"none","metas":{"id":"x"}})"));
    addFakeAddon(server, "huge",
                 HttpReply::json(R"({"streams":[{"url":"https://x/)" + std::string(400 * 1024, 'a') + R"("}]})"));
    addFakeAddon(server, "cut", HttpReply::json(okBody).withCutAfter(10));
    addFakeAddon(server, "hang", HttpReply::hanging());
  }

  void install(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      env.service->install(server.url("/" + std::string(name) + "/manifest.json"));
    }
  }
};

}  // namespace

TEST_F(AddonFailures, EachFailingAddonGetsItsOwnErrorWhileOthersAnswer) {
  install({"ok", "slow", "status500", "malformed", "wrongshape", "huge", "cut", "hang"});
  EventLog log;
  // "hang" never answers: only its timeout ends the resolution ("no answer in time" below).
  ASSERT_TRUE(returns([&] {
    env.service->resolveStreams("movie", "tt1", std::make_shared<CancelToken>(), log.emitter());
  })) << "the hanging add-on is not cut by its timeout";

  const auto kinds = log.kinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "done");
  EXPECT_EQ(log.ofKind("providerDone").size(), 8u);
  std::map<std::string, std::string> errors;
  for (const auto& e : log.ofKind("groupError")) {
    errors[e["addonName"]] = e["error"];
  }
  EXPECT_EQ(log.ofKind("group").size(), 2u);
  const std::pair<const char*, const char*> expected[] = {
      {"status500", "HTTP 500"}, {"malformed", "invalid JSON"}, {"wrongshape", "no streams list"},
      {"huge", "larger than"},   {"cut", "transfer closed"},    {"hang", "no answer in time"},
  };
  for (const auto& [name, text] : expected) {
    ASSERT_TRUE(errors.count(name)) << name;
    EXPECT_NE(errors[name].find(text), std::string::npos) << name << ": " << errors[name];
  }
  // The fast add-on's group does not wait for the slow one.
  const auto groups = log.ofKind("group");
  EXPECT_EQ(groups[0]["addonName"], "ok");
}

TEST_F(AddonFailures, PlainOperationsReportErrorCodes) {
  install({"status500", "malformed", "hang", "huge"});
  const std::pair<const char*, const char*> cases[] = {
      {"status500", "http"}, {"malformed", "parse"}, {"hang", "timeout"}, {"huge", "parse"}};
  for (const auto& [name, code] : cases) {
    try {
      env.service->catalogPage(server.url("/" + std::string(name)), "movie", "list", std::nullopt, 0);
      ADD_FAILURE() << name;
    } catch (const AddonError& e) {
      EXPECT_EQ(e.code(), code) << name;
      if (e.code() == "http") {
        EXPECT_EQ(e.status(), 500);
        EXPECT_NE(e.errorText().find("\"status\":500"), std::string::npos);
      }
    }
  }
  // Nothing listens there: a network error, not a crash or a hang.
  try {
    env.service->install("http://127.0.0.1:9/manifest.json");
    ADD_FAILURE();
  } catch (const AddonError& e) {
    EXPECT_EQ(e.code(), "network");
  }
}

TEST(AddonCancel, CancelStopsTransfersAndNoEventFollows) {
  HttpFixtureServer server;
  addFakeAddon(server, "ok", HttpReply::json(R"({"streams":[{"url":"https://cdn.example/ok.mp4"}]})"));
  addFakeAddon(server, "hang", HttpReply::hanging());
  // With timeouts of an hour, a resolution that ends at all was ended by the cancel.
  AddonTestEnv env(patientConfig());
  for (const char* name : {"ok", "hang"}) {
    env.service->install(server.url("/" + std::string(name) + "/manifest.json"));
  }
  auto token = std::make_shared<CancelToken>();
  std::atomic<int> afterCancel{0};
  std::atomic<bool> cancelled{false};
  EventLog log;
  auto emit = log.emitter();
  auto run = std::async(std::launch::async, [&] {
    env.service->resolveStreams("movie", "tt1", token, [&](const std::string& text) {
      if (cancelled) {
        ++afterCancel;
      }
      emit(text);
    });
  });
  // Wait until the answering add-on has delivered; the other hangs.
  for (int i = 0; i < 200 && log.ofKind("providerDone").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(log.ofKind("providerDone").size(), 1u);
  cancelled = true;
  token->cancel();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "cancel must stop the hanging transfer";
  EXPECT_EQ(afterCancel, 0);
  EXPECT_TRUE(log.ofKind("done").empty());

  // Cancelled through a linked flag (how the core gives an operation id back): the hanging
  // transfer still ends at once and nothing more is emitted.
  auto linked = std::make_shared<CancelToken>();
  std::atomic<bool> flag{false};
  linked->linkTo([&flag] { return flag.load(); });
  EventLog viaFlag;
  auto flagged =
      std::async(std::launch::async, [&] { env.service->resolveStreams("movie", "tt1", linked, viaFlag.emitter()); });
  for (int i = 0; i < 200 && viaFlag.ofKind("providerDone").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  flag = true;
  ASSERT_EQ(flagged.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(viaFlag.ofKind("done").empty());

  // A token cancelled before the start emits nothing at all.
  auto early = std::make_shared<CancelToken>();
  early->cancel();
  EventLog none;
  env.service->homeBoardRefresh(early, none.emitter());
  env.service->search("one", early, none.emitter());
  EXPECT_TRUE(none.kinds().empty());
}

TEST_F(AddonFailures, ProbeStreamAnswersWithinItsLimit) {
  HttpFixtureServer media;
  media.route("GET", "/alive.mp4", HttpReply::of(200, "0123456789").withRanges());
  media.route("GET", "/hang.mp4", HttpReply::hanging());
  struct Case {
    std::string url;
    std::optional<std::string> headers;
    bool alive;
  };
  const Case cases[] = {
      {media.url("/alive.mp4"), std::nullopt, true},
      {media.url("/alive.mp4"), std::string(R"({"User-Agent":"A","X-N":5,"X-Null":null})"), true},
      {media.url("/gone.mp4"), std::nullopt, false},
      {"http://127.0.0.1:9/dead.mp4", std::nullopt, false},
      {"file:///etc/hostname", std::nullopt, false},
      {media.url("/alive.mp4"), std::string(R"({"X":"a\r\nHost: evil"})"), false},
      {media.url("/alive.mp4"), std::string(R"({"Bad Name":"a"})"), false},
      {media.url("/alive.mp4"), std::string("[1]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env.service->probeStream(c.url, c.headers), c.alive) << c.url << " " << c.headers.value_or("");
  }
  // The media server never answers: only the probe's own limit ends it.
  bool alive = true;
  ASSERT_TRUE(returns([&] { alive = env.service->probeStream(media.url("/hang.mp4"), std::nullopt); }));
  EXPECT_FALSE(alive);
}

TEST(AddonTrailer, DirectAddressesPlayAndWatchPagesDoNot) {
  AddonTestEnv env;
  EXPECT_EQ(Json::parse(env.service->trailerStream("https://cdn.example/t.mp4"))["videoUrl"],
            "https://cdn.example/t.mp4");
  EXPECT_THROW(env.service->trailerStream("https://www.youtube.com/watch?v=abc"), AddonError);
  EXPECT_THROW(env.service->trailerStream("file:///etc/passwd"), AddonError);
}
