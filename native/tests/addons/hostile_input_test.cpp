// Hostile input through the core's dispatcher: deeply nested JSON from add-ons,
// from the cache and in arguments, and add-on addresses carrying credentials.
// A fault here takes the whole process down, so every case is followed by a call
// that must still be answered.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "core/json_depth.h"
#include "core_harness.h"
#include "fake_addon.h"

using namespace tavro::testing;
using tavro::addons::testing::addFakeAddon;
using tavro::addons::testing::fakeManifest;

namespace {

std::string nested(size_t depth, bool objects, std::string_view inner = "1") {
  std::string text;
  text.reserve(depth * 6 + inner.size());
  for (size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
  return text;
}

// A manifest of the fake add-on with `member` spliced in before its closing brace.
std::string manifestWith(const std::string& member) {
  std::string m = fakeManifest("org.deep", "deep");
  m.insert(m.size() - 1, "," + member);
  return m;
}

struct NoDefaultAddons {
  NoDefaultAddons() {
    ::setenv("TAVRO_CINEMETA_URL", "", 1);
    ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
  }
  ~NoDefaultAddons() {
    ::unsetenv("TAVRO_CINEMETA_URL");
    ::unsetenv("TAVRO_OPENSUBTITLES_URL");
  }
};

void expectStillAnswering(CoreHarness& h) {
  h.call<Op::settingsSet>(std::string("probe"), std::string("alive")).expectOk();
  EXPECT_EQ(h.call<Op::settingsGet>(std::string("probe")).optString(), "alive");
}

void execSql(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  sqlite3_busy_timeout(raw, 5000);
  char* error = nullptr;
  const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(raw);
}

}  // namespace

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  using tavro::core::jsonNestingWithin;
  const struct {
    std::string text;
    size_t limit;
    bool within;
  } cases[] = {
      {"1", 0, true},
      {"[]", 0, false},
      {"[[1],[2],{\"a\":[3]}]", 3, true},
      {"[[[1]]]", 2, false},
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[[\\", {"k\"{{":1}])", 2, true},
      {R"(["\\"], [[[1]]])", 3, true},  // an escaped backslash ends before the quote
      {R"(["\\"], [[[1]]])", 2, false},
      {"]]]][[", 1, false},  // stray closers never earn extra depth
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within) << c.text << " within " << c.limit;
  }
  EXPECT_TRUE(jsonNestingWithin(nested(tavro::core::kMaxJsonDepth, true)));
  EXPECT_FALSE(jsonNestingWithin(nested(tavro::core::kMaxJsonDepth + 1, false)));
  // The throwing form fails the way bad JSON does, so callers' handling covers it.
  using tavro::core::parseJsonBounded;
  EXPECT_THROW(parseJsonBounded<nlohmann::json>(nested(200'000, true)), nlohmann::json::parse_error);
  EXPECT_EQ(parseJsonBounded<nlohmann::json>("[[1]]")[0][0], 1);
  EXPECT_TRUE(tavro::core::parseJsonOrDiscard<nlohmann::json>(nested(200'000, false)).is_discarded());
}

TEST(HostileInput, DeeplyNestedAddonAnswersAreParseErrors) {
  NoDefaultAddons noDefaults;
  HttpFixtureServer server;
  CoreHarness h;
  h.initCore();

  for (size_t depth : {size_t{10'000}, size_t{200'000}}) {
    for (bool objects : {false, true}) {
      const std::string deep = nested(depth, objects);
      const std::string label = std::to_string(depth) + (objects ? " objects" : " arrays");

      // Install: a member nobody reads, and a catalogue's extra list.
      for (const std::string& manifest :
           {manifestWith(R"("unused":)" + deep),
            manifestWith(R"("catalogs":[{"type":"movie","id":"list","name":"List","extra":[)" + deep + "]}]")}) {
        server.route("GET", "/deep/manifest.json", HttpReply::json(manifest));
        auto reply = h.call<Op::addonInstall>(server.url("/deep/manifest.json"));
        EXPECT_EQ(reply.errorCode(), "parse") << label;
        expectStillAnswering(h);
      }
      EXPECT_TRUE(h.call<Op::addonsList>(false).json().empty()) << label;

      // Lookups at an add-on installed while it answered sensibly.
      addFakeAddon(server, "bad", HttpReply::json("{}"));
      h.call<Op::addonInstall>(server.url("/bad/manifest.json")).expectOk();

      server.route("GET", "/bad/catalog/movie/list.json",
                   HttpReply::json(R"({"metas":[{"id":"tt1","name":"One","links":[)" + deep + "]}]}"));
      auto page = h.call<Op::catalogPage>(server.url("/bad"), std::string("movie"), std::string("list"),
                                          std::optional<std::string>(), 0u);
      EXPECT_EQ(page.errorCode(), "parse") << label;
      expectStillAnswering(h);

      server.route("GET", "/bad/stream/movie/tt1.json",
                   HttpReply::json(R"({"streams":[{"url":"https://cdn.example/a.mp4","behaviorHints":{"a":)" + deep +
                                   "}}]}"));
      const std::string opId = h.call<Op::addonStreamReserve>().string();
      auto streams = h.stream<Op::resolveStreams>(std::string("movie"), std::string("tt1"), opId);
      std::vector<std::string> errors;
      for (const auto& item : streams.all()) {
        if (!item.ok()) continue;
        const auto event = item.json();
        EXPECT_NE(event.value("kind", ""), "group") << label << ": a stream came through";
        if (event.value("kind", "") == "groupError") errors.push_back(event.value("error", ""));
      }
      ASSERT_EQ(errors.size(), 1u) << label;
      EXPECT_NE(errors[0].find("invalid JSON"), std::string::npos) << errors[0];
      EXPECT_TRUE(streams.reply().ok());
      h.call<Op::addonStreamCancel>(opId).expectOk();
      expectStillAnswering(h);
      h.call<Op::addonRemove>(server.url("/bad")).expectOk();
    }
  }
}

TEST(HostileInput, DeeplyNestedArgumentsAreInvalid) {
  CoreHarness h;
  h.initCore();
  const std::optional<std::string> deep = nested(200'000, false);
  const std::optional<std::string> deepObjects = nested(200'000, true);
  const std::optional<int64_t> none;
  for (const auto& arg : {deep, deepObjects}) {
    EXPECT_EQ(h.call<Op::downloadsStart>("tt1", "tt1", "movie", std::nullopt, std::nullopt, none, none,
                                         std::string("http://127.0.0.1:9/a.mp4"), arg)
                  .errorCode(),
              "invalid");
    EXPECT_EQ(h.call<Op::probeStream>(std::string("http://127.0.0.1:9/a.mp4"), arg).errorCode(), "invalid");
    EXPECT_EQ(h.call<Op::getSubtitles>(std::string("movie"), std::string("tt1"), std::nullopt, std::nullopt, arg)
                  .errorCode(),
              "invalid");
    expectStillAnswering(h);
  }
  EXPECT_TRUE(h.call<Op::downloadsList>().json().empty()) << "nothing was stored";
}

TEST(HostileInput, DeepCachedRowsAreDroppedAndFetchedAgain) {
  NoDefaultAddons noDefaults;
  HttpFixtureServer server;
  addFakeAddon(server, "ok", HttpReply::json(R"({"metas":[{"id":"tt1","name":"One"}]})"));
  server.route("GET", "/ok/meta/movie/tt1.json", HttpReply::json(R"({"meta":{"id":"tt1","name":"Fresh"}})"));
  CoreHarness h;
  h.initCore();
  h.call<Op::addonInstall>(server.url("/ok/manifest.json")).expectOk();

  // Rows as a build without the nesting limit could have stored them.
  const std::string deep = nested(200'000, false);
  execSql(h.dataDir() / "tavro.db",
          "INSERT OR REPLACE INTO meta_cache(type, id, json, fetched_at) VALUES('movie', 'tt1', "
          R"('{"id":"tt1","name":"Stale","links":)" + deep + "}', 0);"
          "INSERT OR REPLACE INTO board_cache(key, position, json, fetched_at) VALUES('k', 0, "
          R"('{"key":"k","items":)" + deep + "}', 0);");

  EXPECT_EQ(h.call<Op::getMeta>(std::string("movie"), std::string("tt1"), false).json()["name"], "Fresh");
  EXPECT_TRUE(h.call<Op::homeBoardCached>().json().empty());
  // The fetched copy replaced the dropped one.
  EXPECT_EQ(h.call<Op::getMeta>(std::string("movie"), std::string("tt1"), false).json()["name"], "Fresh");
  EXPECT_EQ(server.requestCount(), 2u) << "one manifest, one meta fetch";
}

TEST(HostileInput, AddressRefusalsDoNotEchoCredentials) {
  NoDefaultAddons noDefaults;
  CoreHarness h;
  h.initCore();
  for (const std::string address : {
           "https://alice:hunter2@127.0.0.1/manifest.json",
           "stremio://alice:hunter2@127.0.0.1:9/x/manifest.json?q=1",
           "ftp://alice:hunter2@127.0.0.1/manifest.json",
           "alice:hunter2@127.0.0.1/manifest.json",
           "https://alice:hunter2@127.0.0.1/a|b",
       }) {
    auto reply = h.call<Op::addonInstall>(address);
    ASSERT_EQ(reply.errorCode(), "badUrl") << address;
    const std::string text = reply.errorText();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  }
}
