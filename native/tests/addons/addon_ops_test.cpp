// The add-on operations through the core's dispatcher: wire arguments in,
// replies and stream items out, operation ids given back.
#include "testing/prerequisite.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core_harness.h"
#include "fake_addon.h"
#include "sdk_peer.h"

using namespace tavro::testing;
using tavro::addons::testing::addFakeAddon;
using tavro::addons::testing::SdkPeer;

namespace {

std::vector<std::string> kindsOf(const std::vector<CoreReply>& items) {
  std::vector<std::string> kinds;
  for (const auto& item : items) {
    kinds.push_back(item.ok() ? item.json().value("kind", "") : "<end>");
  }
  return kinds;
}

// Waits until the fixture has seen n requests besides the manifests.
bool waitUntilRequests(HttpFixtureServer& server, size_t n) {
  for (int i = 0; i < 300; ++i) {
    size_t count = 0;
    for (const auto& request : server.requests()) {
      if (request.path().find("manifest.json") == std::string::npos) ++count;
    }
    if (count >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(AddonOps, DefaultAddonsBoardAndErrorsThroughTheCore) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  SdkPeer peer("main");
  // The first start installs the default add-ons from their (overridden) addresses.
  ::setenv("TAVRO_CINEMETA_URL", peer.manifestUrl().c_str(), 1);
  ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
  CoreHarness h;
  h.initCore();

  auto list = h.call<Op::addonsList>(false).json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["transportUrl"], peer.base());

  auto bad = h.call<Op::addonInstall>(std::string("ftp://127.0.0.1/manifest.json"));
  ASSERT_TRUE(bad.isError());
  EXPECT_EQ(bad.errorCode(), "badUrl");

  const std::string opId = h.call<Op::addonStreamReserve>().string();
  auto board = h.stream<Op::homeBoardRefresh>(opId);
  const auto items = board.all();
  EXPECT_EQ(kindsOf(items), (std::vector<std::string>{"row", "row", "done", "<end>"}));
  EXPECT_TRUE(board.reply().ok());
  h.call<Op::addonStreamCancel>(opId).expectOk();

  auto cached = h.call<Op::homeBoardCached>().json();
  EXPECT_EQ(cached.size(), 2u);

  auto meta = h.call<Op::getMeta>(std::string("series"), std::string("tt9000"), true);
  EXPECT_EQ(meta.json()["name"], "Series Zero");
  EXPECT_EQ(h.call<Op::cachedEpisodeArtwork>(std::string("series"), std::string("tt9000"), std::string("tt9000:1:1"))
                .optString(),
            "http://127.0.0.1:9/art/tt9000/1/1.jpg");
  auto page = h.call<Op::catalogPage>(peer.base(), std::string("movie"), std::string("top"),
                                      std::optional<std::string>("Comedy"), 0u);
  EXPECT_FALSE(page.json()["items"].empty());
  auto missing = h.call<Op::catalogPage>(peer.base(), std::string("movie"), std::string("none"), std::nullopt, 0u);
  EXPECT_EQ(missing.errorCode(), "notFound");

  h.call<Op::addonsReorder>(std::vector<std::string>{peer.base()}).expectOk();
  h.call<Op::addonSetEnabled>(peer.base(), false).expectOk();
  EXPECT_EQ(h.call<Op::addonsList>(false).json()[0]["enabled"], false);
  h.call<Op::addonRemove>(peer.base()).expectOk();
  EXPECT_EQ(h.call<Op::addonRemove>(peer.base()).errorCode(), "notFound");
  EXPECT_TRUE(h.call<Op::addonsList>(false).json().empty()) << "a removed default add-on stays removed";
  ::unsetenv("TAVRO_CINEMETA_URL");
  ::unsetenv("TAVRO_OPENSUBTITLES_URL");
}

TEST(AddonOps, GivingTheIdBackStopsResolveStreams) {
  ::setenv("TAVRO_CINEMETA_URL", "", 1);
  ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
  HttpFixtureServer server;
  addFakeAddon(server, "ok", HttpReply::json(R"({"streams":[{"url":"https://cdn.example/a.mp4"}]})"));
  addFakeAddon(server, "hang", HttpReply::hanging());
  CoreHarness h;
  h.initCore();
  h.call<Op::addonInstall>(server.url("/ok/manifest.json")).expectOk();
  h.call<Op::addonInstall>(server.url("/hang/manifest.json")).expectOk();

  const std::string opId = h.call<Op::addonStreamReserve>().string();
  auto streams = h.stream<Op::resolveStreams>(std::string("movie"), std::string("tt1"), opId);
  const auto first = streams.items(2);  // the answering add-on's group and providerDone
  EXPECT_EQ(kindsOf(first), (std::vector<std::string>{"group", "providerDone"}));
  h.call<Op::addonStreamCancel>(opId).expectOk();
  // The handler ends promptly (its reply comes) and no further event is posted.
  EXPECT_TRUE(streams.reply(2s).ok());
  for (const auto& item : streams.all(2s)) {
    EXPECT_FALSE(item.ok()) << item.string();
  }

  // A stream opened with an id already given back emits no event.
  auto late = h.stream<Op::search>(std::string("one"), opId);
  EXPECT_TRUE(late.reply(2s).ok());
  for (const auto& item : late.all(2s)) {
    EXPECT_FALSE(item.ok()) << item.string();
  }
  EXPECT_FALSE(h.call<Op::probeStream>(std::string("http://127.0.0.1:9/x.mp4"), std::nullopt).boolean());
  ::unsetenv("TAVRO_CINEMETA_URL");
  ::unsetenv("TAVRO_OPENSUBTITLES_URL");
}

TEST(AddonOps, ShutdownDoesNotWaitForHangingAddons) {
  ::setenv("TAVRO_CINEMETA_URL", "", 1);
  ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
  HttpFixtureServer server;
  addFakeAddon(server, "hang", HttpReply::hanging());
  server.route("GET", "/hang/meta/movie/tt1.json", HttpReply::hanging());
  CoreHarness h;
  h.initCore();
  h.call<Op::addonInstall>(server.url("/hang/manifest.json")).expectOk();

  const std::string opId = h.call<Op::addonStreamReserve>().string();
  h.stream<Op::resolveStreams>(std::string("movie"), std::string("tt1"), opId);
  h.dispatchRaw(tavro::wire::OpInfo<Op::getMeta>::id,
                encodeArgs<Op::getMeta>(std::string("movie"), std::string("tt1"), true));
  ASSERT_TRUE(waitUntilRequests(server, 2));

  const auto started = std::chrono::steady_clock::now();
  h.shutdown();
  // Not a speed target: a shutdown that waited would sit out the add-on's own 10 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the shutdown waited for the hanging add-ons";
  ::unsetenv("TAVRO_CINEMETA_URL");
  ::unsetenv("TAVRO_OPENSUBTITLES_URL");
}
