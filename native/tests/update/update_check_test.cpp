// The update check through the core's dispatcher against a loopback feed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_harness.h"
#include "testing/http_fixture.h"
#include "update/update_check.h"

namespace tavro::update {
namespace {

using tavro::testing::CoreHarness;
using tavro::testing::HttpFixtureServer;
using tavro::testing::HttpReply;
using tavro::testing::Json;
using tavro::testing::Op;
using namespace std::chrono_literals;

// Runs the update check against a loopback feed and compares what comes back: an offer for a newer
// build, null when there is none, or an error code. The fixture names the feed in
// TAVRO_UPDATE_URL, and tests then swap the feed's answer or the variable itself between checks on
// the same running core. The timeout test builds its own core instead, because it needs a handler
// with a much shorter limit.
const std::string kFeed =
    R"({"version":"1.4.0","build":120,"url":"https://get.example/tavro-1.4.0.exe","notesUrl":"https://get.example/notes","kind":"stable"})";

class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() {
    ::setenv("TAVRO_UPDATE_URL", feed.url("/feed.json").c_str(), 1);
    h.initCore();
  }
  ~UpdateCheck() override { ::unsetenv("TAVRO_UPDATE_URL"); }

  // Gives an offer as its JSON text, no offer as "null" and a failure as "error:" plus its code,
  // so one table can hold all three.
  std::string outcome(int64_t build) {
    auto reply = h.call<Op::updateCheck>(build);
    return reply.ok() ? reply.json().dump() : "error:" + reply.errorCode();
  }

  // Declared before the core so that it is still serving when the core is destroyed.
  HttpFixtureServer feed;
  CoreHarness h;
};

TEST_F(UpdateCheck, NewerBuildIsOfferedOthersAreNot) {
  feed.route("GET", "/feed.json", HttpReply::json(kFeed));
  EXPECT_EQ(h.call<Op::updateCheck>(int64_t{119}).json(),
            Json::parse(R"({"version":"1.4.0","build":120,"url":"https://get.example/tavro-1.4.0.exe",)"
                        R"("notesUrl":"https://get.example/notes","kind":"stable"})"));
  // Only a higher build counts: the feed's 120 is offered to 119, but not to 120 itself or to 121.
  EXPECT_EQ(outcome(120), "null");
  EXPECT_EQ(outcome(121), "null");
  // Only what the client reads, in its names; unknown members stay behind.
  feed.route("GET", "/feed.json", HttpReply::json(R"({"build":7,"url":"http://get.example/x","extra":{"a":1}})"));
  // A missing version comes back as an empty string, while missing notesUrl and kind are left out.
  // Plain http is accepted as well as https.
  EXPECT_EQ(outcome(1), R"({"version":"","build":7,"url":"http://get.example/x"})");
}

TEST_F(UpdateCheck, BadFeedsAndFailures) {
  // Valid JSON with a newer build and a good link, so its size of over 70 KiB is the only reason
  // to refuse it.
  const std::string big = R"({"build":130,"url":"https://get.example/x","pad":")" + std::string(70 * 1024, 'x') + "\"}";
  struct Case {
    HttpReply reply;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {HttpReply::json("not json"), "error:parse"},
      {HttpReply::json("[" + kFeed + "]"), "error:parse"},
      {HttpReply::json(R"({"build":"130","url":"https://get.example/x"})"), "error:parse"},
      {HttpReply::json(R"({"build":-1,"url":"https://get.example/x"})"), "error:parse"},
      {HttpReply::json(R"({"build":1.5,"url":"https://get.example/x"})"), "error:parse"},
      {HttpReply::json(R"({"url":"https://get.example/x"})"), "error:parse"},
      {HttpReply::json(R"j({"build":130,"url":"javascript:alert(1)"})j"), "error:parse"},
      {HttpReply::json(R"({"build":130,"url":"file:///etc/passwd"})"), "error:parse"},
      {HttpReply::json(R"({"build":130,"url":"https://get.example/x","notesUrl":"file:///tmp/n"})"), "error:parse"},
      {HttpReply::json(R"({"build":130,"url":"https:///nohost"})"), "error:parse"},
      {HttpReply::json(big), "error:parse"},
      {HttpReply::of(404), "error:http"},
  };
  for (const auto& c : cases) {
    feed.route("GET", "/feed.json", c.reply);
    // Asked with build 100, below the 120 and 130 in the feeds, so a feed wrongly accepted would
    // show up as an offer and not pass as "null".
    EXPECT_EQ(outcome(100), c.outcome) << c.reply.body.substr(0, 80);
  }
  EXPECT_EQ(h.call<Op::updateCheck>(int64_t{100}).error()["status"], 404);

  ::setenv("TAVRO_UPDATE_URL", "http://127.0.0.1:9/feed.json", 1);
  // Relies on nothing listening on that loopback port. The variable changed after the core had
  // started, so the address is read anew for each check.
  EXPECT_EQ(outcome(100), "error:offline");

  // Set but empty: switched off, nothing asked.
  ::setenv("TAVRO_UPDATE_URL", "", 1);
  // Drops the requests of the cases above, so the count below covers this check alone.
  feed.clearRequests();
  EXPECT_EQ(outcome(100), "null");
  EXPECT_EQ(feed.requestCount(), 0u);
}

TEST(UpdateCheckTimeout, AHangingFeedTimesOut) {
  HttpFixtureServer feed;
  feed.route("GET", "/feed.json", HttpReply::hanging());
  core::CoreInstance::Options options;
  const std::string url = feed.url("/feed.json");
  // The address is captured by value, so the handler does not depend on this function's locals.
  options.extraOps = [url](core::OpRegistry& r) {
    r.on<Op::updateCheck>(
        [url](core::Call& call, int64_t build) {
          // Services are built from the core, so this small type exists only to hold the HTTP
          // client that checkForUpdate takes.
          struct Quick {
            explicit Quick(core::CoreInstance& core) : http(core) {}
            net::CoreHttp http;
          };
          UpdateFeedConfig config;
          config.url = url;
          // Half a second keeps the test short, as the feed never answers.
          config.timeout = 500ms;
          return checkForUpdate(call.core().service<Quick>().http, config, build);
        },
        core::Lane::Pool);
  };
  CoreHarness h(options);
  h.initCore();
  // A feed that accepts the request but stays silent is told apart from one that cannot be
  // reached, which gives "offline".
  EXPECT_EQ(h.call<Op::updateCheck>(int64_t{1}).errorCode(), "timeout");
}

}  // namespace
}  // namespace tavro::update
