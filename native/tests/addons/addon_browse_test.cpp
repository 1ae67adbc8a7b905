/*
 * Runs the add-on service against small local HTTP servers and checks what it reports for the home
 * board, search, catalogue pages, metadata, streams, subtitles and add-on directories. The fixture
 * installs a working add-on first and a failing one second, and the expected positions rest on
 * that order. Some calls return JSON text, while others send events to an EventLog, which the
 * tests read as soon as the call returns. Several tests build on what earlier steps left in the
 * cache or settings, so their steps cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "addon_error.h"
#include "addon_test_env.h"
#include "fake_addon.h"

using namespace tavro::addons;
using namespace tavro::addons::testing;

namespace {

// One SDK add-on plus an add-on whose catalogue and streams always fail.
struct AddonBrowse : ::testing::Test {
  // The install order sets the board slots: the two catalogues of Test Main take positions 0 and
  // 1, and the one of Broken takes 2.
  void SetUp() override {
    TAVRO_REQUIRE_PEER();
    peer = std::make_unique<SdkPeer>("main");
    // Everything but its manifest answers 404.
    broken = std::make_unique<tavro::testing::HttpFixtureServer>();
    broken->route("GET", "/manifest.json", tavro::testing::HttpReply::json(fakeManifest("org.broken", "Broken")));
    env = std::make_unique<AddonTestEnv>();
    env->service->install(peer->manifestUrl());
    env->service->install(broken->url("/manifest.json"));
  }

  // Members are destroyed in reverse order, so the environment with its service goes before the
  // servers it talks to.
  std::unique_ptr<SdkPeer> peer;
  std::unique_ptr<tavro::testing::HttpFixtureServer> broken;
  std::unique_ptr<AddonTestEnv> env;
};

}  // namespace

TEST_F(AddonBrowse, BoardRefreshEmitsRowsAndErrorsThenDoneAndIsCached) {
  EventLog log;
  auto token = std::make_shared<CancelToken>();
  env->service->homeBoardRefresh(token, log.emitter());

  const auto kinds = log.kinds();
  // Two rows, one error and the final done. The total of 3 counts catalogues, including the failed
  // one.
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds.back(), "done");
  EXPECT_EQ(log.ofKind("done")[0]["total"], 3);
  const auto rows = log.ofKind("row");
  ASSERT_EQ(rows.size(), 2u);
  // Rows are looked up by position, so the test does not depend on which one arrives first.
  std::map<int, Json> byPosition;
  for (const auto& r : rows) {
    byPosition[r["row"]["position"].get<int>()] = r["row"];
  }
  // The key joins transport address, media type and catalogue id with bars; the hidden-catalogue
  // setting below uses the same form.
  EXPECT_EQ(byPosition[0]["key"], peer->base() + "|movie|top");
  EXPECT_EQ(byPosition[0]["title"], "Top");
  EXPECT_EQ(byPosition[0]["addonName"], "Test Main");
  EXPECT_EQ(byPosition[0]["items"].size(), 10u);
  EXPECT_EQ(byPosition[0]["stale"], false);
  EXPECT_EQ(byPosition[1]["mediaType"], "series");
  const auto errors = log.ofKind("rowError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["position"], 2);
  EXPECT_EQ(errors[0]["title"], "List");
  EXPECT_NE(errors[0]["error"].get<std::string>().find("HTTP 404"), std::string::npos);

  // The cached board holds the answered rows, marked stale until the next refresh replaces them.
  auto cached = Json::parse(env->service->homeBoardCached());
  // The failed catalogue leaves no entry, so two of the three slots are cached.
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[0]["position"], 0);
  EXPECT_EQ(cached[0]["stale"], true);
  EXPECT_EQ(cached[0]["items"], byPosition[0]["items"]);

  // Hiding a catalogue leaves it out of the next refresh and out of the cache.
  env->settings["board.hiddenCatalogs"] = Json::array({peer->base() + "|movie|top"}).dump();
  EventLog second;
  env->service->homeBoardRefresh(std::make_shared<CancelToken>(), second.emitter());
  // Hiding one of three catalogues leaves the series one and the failing one.
  EXPECT_EQ(second.ofKind("done")[0]["total"], 2);
  cached = Json::parse(env->service->homeBoardCached());
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0]["mediaType"], "series");
  // Positions are counted after hiding, so the series row moves up from 1 to 0.
  EXPECT_EQ(cached[0]["position"], 0);

  // Add-on health follows the last answers.
  for (const auto& a : Json::parse(env->service->list())) {
    // Compares two booleans: lastOk must be true for Test Main and false for Broken.
    EXPECT_EQ(a["lastOk"], a["name"] == "Test Main") << a.dump();
    EXPECT_TRUE(a.contains("lastMs"));
  }
}

TEST_F(AddonBrowse, SearchEmitsSectionsWithMatchesThenDone) {
  EventLog log;
  // The padded, lower-case query must still find names containing "Movie 1".
  env->service->search("  movie 1 ", std::make_shared<CancelToken>(), log.emitter());
  // The exact list also shows that catalogues without a match, and the failing add-on, add no
  // event of their own.
  EXPECT_EQ(log.kinds(), (std::vector<std::string>{"section", "done"}));
  const auto section = log.ofKind("section")[0];
  EXPECT_EQ(section["position"], 0);
  EXPECT_EQ(section["mediaType"], "movie");
  EXPECT_EQ(section["addonName"], "Test Main");
  ASSERT_FALSE(section["items"].empty());
  for (const auto& item : section["items"]) {
    EXPECT_NE(item["name"].get<std::string>().find("Movie 1"), std::string::npos);
  }

  EventLog series;
  env->service->search("series", std::make_shared<CancelToken>(), series.emitter());
  // The series section keeps its catalogue's position 1 even though no section comes before it.
  EXPECT_EQ(series.ofKind("section").at(0)["position"], 1);
  EXPECT_EQ(series.ofKind("section")[0]["items"].size(), 2u);

  EventLog empty;
  env->service->search("   ", std::make_shared<CancelToken>(), empty.emitter());
  // A blank query still has to finish with done, or a listener would wait for an end that never
  // comes.
  EXPECT_EQ(empty.kinds(), (std::vector<std::string>{"done"}));
}

TEST_F(AddonBrowse, CataloguePagesWithSkipAndGenre) {
  std::vector<std::string> ids;
  // skip advances by the number of items received, not by an assumed page size. With pages of ten
  // it would go 0, 10, 20 and stop at 25.
  for (std::uint32_t skip = 0;;) {
    const auto page = Json::parse(env->service->catalogPage(peer->base(), "movie", "top", std::nullopt, skip));
    for (const auto& item : page["items"]) {
      ids.push_back(item["id"]);
    }
    skip += static_cast<std::uint32_t>(page["items"].size());
    if (!page["hasMore"].get<bool>()) {
      break;
    }
    // Ends the test if pages keep bringing titles far beyond the expected 25.
    ASSERT_LT(ids.size(), 100u);
  }
  // The count together with the first and last id reveals a page that was dropped or fetched
  // twice.
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.front(), "tt1000");
  EXPECT_EQ(ids.back(), "tt1024");

  const auto drama = Json::parse(env->service->catalogPage(peer->base(), "movie", "top", std::string("Drama"), 0));
  ASSERT_FALSE(drama["items"].empty());
  for (const auto& item : drama["items"]) {
    EXPECT_EQ(item["genres"], Json::array({"Drama"}));
  }
  // A catalogue without skip has one page only.
  EXPECT_EQ(Json::parse(env->service->catalogPage(peer->base(), "series", "shows", std::nullopt, 0))["hasMore"], false);

  // An unknown catalogue and an address that is not installed must both throw, not return an empty
  // page.
  EXPECT_THROW(env->service->catalogPage(peer->base(), "movie", "nope", std::nullopt, 0), AddonError);
  EXPECT_THROW(env->service->catalogPage("http://127.0.0.1:9", "movie", "top", std::nullopt, 0), AddonError);
}

TEST_F(AddonBrowse, MetadataFastAndFullFormsAndArtwork) {
  // Fast form without a cached copy asks the add-ons; the broken one comes second and is not needed.
  const auto fast = Json::parse(env->service->getMeta("series", "tt9000", false));
  EXPECT_EQ(fast["name"], "Series Zero");
  // Six videos with index 3 in season 2 fit two seasons of three episodes.
  ASSERT_EQ(fast["videos"].size(), 6u);
  EXPECT_EQ(fast["videos"][3]["season"], 2);

  // getMeta has stored its answer under type and id. The comparison is between parsed values, so
  // text formatting does not matter.
  auto cached = env->store->cachedMeta("series", "tt9000");
  ASSERT_TRUE(cached);
  EXPECT_EQ(Json::parse(*cached), fast);

  // The cached lookup does not ask the add-ons: tt9001 has not been fetched yet, so there is
  // nothing, while tt9000 was cached by the call above.
  EXPECT_FALSE(env->service->cachedEpisodeArtwork("series", "tt9001", "tt9001:1:1"));
  EXPECT_EQ(env->service->cachedEpisodeArtwork("series", "tt9000", "tt9000:1:2"), "http://127.0.0.1:9/art/tt9000/1/2.jpg");
  // This variant may fetch the series, and the cached lookup that follows finds the same artwork
  // without asking again.
  EXPECT_EQ(env->service->episodeArtwork("series", "tt9001", "tt9001:2:3"), "http://127.0.0.1:9/art/tt9001/2/3.jpg");
  EXPECT_EQ(env->service->cachedEpisodeArtwork("series", "tt9001", "tt9001:2:3"), "http://127.0.0.1:9/art/tt9001/2/3.jpg");
  // The series is known by now but has no such episode, so the result is empty and not an error.
  EXPECT_FALSE(env->service->episodeArtwork("series", "tt9001", "tt9001:7:7"));

  const auto full = Json::parse(env->service->getMeta("movie", "tt1003", true));
  EXPECT_EQ(full["description"], "Full Movie 3");
  EXPECT_EQ(full["trailers"][0]["source"], "abc123");

  // Unknown title: every add-on answers, none knows it.
  try {
    env->service->getMeta("movie", "tt4242", true);
    ADD_FAILURE();
  } catch (const AddonError& e) {
    // Either code is accepted, because the failure may be reported from the 404 of one add-on or
    // as a title nobody knows.
    EXPECT_TRUE(e.code() == "http" || e.code() == "notFound") << e.code();
  }
  // No add-on serves this id space at all.
  try {
    env->service->getMeta("movie", "kitsu:1", true);
    ADD_FAILURE();
  } catch (const AddonError& e) {
    EXPECT_EQ(e.code(), "notFound");
  }

  // With the add-on gone, the full form falls back to the cached copy.
  peer.reset();
  // This works because the first step of the test cached tt9000; a title never fetched would have
  // no copy to fall back on.
  EXPECT_EQ(Json::parse(env->service->getMeta("series", "tt9000", true)), fast);
}

TEST_F(AddonBrowse, StreamsPerAddonWithSkippedAndDone) {
  SdkPeer second("streams2");
  env->service->install(second.manifestUrl());

  EventLog log;
  env->service->resolveStreams("movie", "tt1001", std::make_shared<CancelToken>(), log.emitter());
  const auto kinds = log.kinds();
  EXPECT_EQ(kinds.back(), "done");
  // One per add-on asked, so the failing one reports that it has finished as well.
  EXPECT_EQ(log.ofKind("providerDone").size(), 3u);
  const auto groups = log.ofKind("group");
  ASSERT_EQ(groups.size(), 2u);
  // Groups are picked by name because either add-on may answer first.
  const auto mainGroup = groups[0]["addonName"] == "Test Main" ? groups[0] : groups[1];
  EXPECT_EQ(mainGroup["transportUrl"], peer->base());
  EXPECT_EQ(mainGroup["addonId"], "org.tavro.test.main");
  EXPECT_EQ(mainGroup["bridged"], false);
  ASSERT_EQ(mainGroup["streams"].size(), 2u);
  EXPECT_EQ(mainGroup["streams"][0]["behaviorHints"]["proxyHeaders"]["request"]["User-Agent"], "TestAgent");
  EXPECT_EQ(mainGroup["streams"][1]["infoHash"], "0123456789ABCDEF0123456789ABCDEF01234567");
  EXPECT_EQ(mainGroup["streams"][1]["fileIdx"], 1);
  EXPECT_EQ(mainGroup["streams"][1]["sources"][0], "tracker:udp://tracker.example:80");
  const auto errors = log.ofKind("groupError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["addonName"], "Broken");
  const auto done = log.ofKind("done")[0];
  // Two streams from Test Main and one from the second peer. The groups count covers the two that
  // answered, not the failed one.
  EXPECT_EQ(done["totalStreams"], 3);
  EXPECT_EQ(done["groups"], 2);

  // Ids outside an add-on's prefixes: that add-on is skipped with a reason, not asked.
  EventLog kitsu;
  env->service->resolveStreams("movie", "kitsu:44", std::make_shared<CancelToken>(), kitsu.emitter());
  const auto skipped = kitsu.ofKind("skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0]["addonName"], "Test Main");
  EXPECT_EQ(skipped[0]["reason"], "accepts tt");
  // Broken has no stream route, so this one group can only come from the second peer, which
  // accepts the id.
  EXPECT_EQ(kitsu.ofKind("group").size(), 1u);
  EXPECT_EQ(kitsu.kinds().back(), "done");

  // A disabled add-on is not asked at all.
  env->service->setEnabled(broken->url(""), false);
  EventLog enabledOnly;
  env->service->resolveStreams("movie", "tt1001", std::make_shared<CancelToken>(), enabledOnly.emitter());
  // Broken was the sole source of groupError above, so its absence shows the add-on was left out.
  EXPECT_TRUE(enabledOnly.ofKind("groupError").empty());
}

TEST_F(AddonBrowse, SubtitlesAndDirectory) {
  auto groups = Json::parse(
      env->service->getSubtitles("movie", "tt1001", std::nullopt, std::string("my file.mkv"), std::nullopt));
  // The failing add-on is left out of the result and does not make the call throw.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["addonName"], "Test Main");
  ASSERT_EQ(groups[0]["subtitles"].size(), 2u);
  // The peer echoes the file name in the address, which shows that it was passed on with its space
  // intact.
  EXPECT_EQ(groups[0]["subtitles"][1]["url"], "http://127.0.0.1:9/my%20file.mkv.srt");
  EXPECT_EQ(groups[0]["subtitles"][1]["lang"], "fre");

  // With the media address, subtitle add-ons also get the file's hash and size,
  // read with two range requests that carry the stream's headers.
  std::string video(200000, '\0');
  // The hash adds the file size to the little-endian 64-bit words of the first and last 64 KiB.
  // Each byte set here is the lowest of its word, so they add exactly 1 and 2; all other words are
  // zero.
  video[0] = 1;
  video[video.size() - 8] = 2;
  tavro::testing::HttpFixtureServer media;
  media.route("GET", "/video.mkv", tavro::testing::HttpReply::of(200, video).withRanges());
  groups = Json::parse(env->service->getSubtitles("movie", "tt1001", media.url("/video.mkv"), std::nullopt,
                                                  std::string(R"({"User-Agent":"HashAgent"})")));
  ASSERT_EQ(groups.size(), 1u);
  // 200000 is 30d40 in hex, and adding 3 gives 30d43, padded to 16 digits.
  EXPECT_EQ(groups[0]["subtitles"][1]["url"], "http://127.0.0.1:9/0000000000030d43-200000.srt");  // 200000 + 1 + 2
  ASSERT_EQ(media.requestCount(), 2u);
  // The last 65536 bytes start at 200000 - 65536 = 134464, and the end of a range is inclusive.
  EXPECT_EQ(media.requests()[1].header("range"), "bytes=134464-199999");
  EXPECT_EQ(media.requests()[0].header("user-agent"), "HashAgent");

  // The directory lists the main peer's manifest, so its first entry is an add-on the fixture has
  // already installed.
  SdkPeer directory("directory", 0, peer->manifestUrl());
  const auto index = Json::parse(env->service->directoryIndex(directory.manifestUrl()));
  EXPECT_EQ(index["transportUrl"], directory.base());
  EXPECT_EQ(index["name"], "Test Directory");
  EXPECT_EQ(index["catalogs"], Json::parse(R"([{"mediaType":"other","id":"all","name":"All add-ons"}])"));

  const auto entries = Json::parse(env->service->directoryList(directory.base(), "other", "all"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["transportUrl"], peer->base());
  // True because the entry's address matches an installed add-on; the second entry has no such
  // match.
  EXPECT_EQ(entries[0]["installed"], true);
  EXPECT_EQ(entries[0]["name"], "Listed");
  EXPECT_EQ(entries[1]["installed"], false);
  EXPECT_EQ(entries[1]["configurationRequired"], true);

  // An ordinary add-on is no directory.
  try {
    // The same manifest installs without trouble in SetUp, so the error concerns the missing
    // directory, not the address.
    env->service->directoryIndex(peer->manifestUrl());
    ADD_FAILURE();
  } catch (const AddonError& e) {
    EXPECT_EQ(e.code(), "notFound");
  }
}
