#include <gtest/gtest.h>

#include "addon_error.h"
#include "addon_test_env.h"
#include "testing/http_fixture.h"

using namespace tavro::addons;
using namespace tavro::addons::testing;

namespace {

std::vector<std::string> transports(const std::string& listJson) {
  std::vector<std::string> out;
  for (const auto& a : Json::parse(listJson)) {
    out.push_back(a["transportUrl"]);
  }
  return out;
}

}  // namespace

TEST(AddonRegistry, InstallListReorderDisableRemoveAgainstSdkAddon) {
  TAVRO_REQUIRE_PEER();
  SdkPeer main("main");
  SdkPeer second("streams2");
  AddonTestEnv env;

  const auto view = Json::parse(env.service->install(main.manifestUrl()));
  EXPECT_EQ(view["transportUrl"], main.base());
  EXPECT_EQ(view["name"], "Test Main");
  EXPECT_EQ(view["version"], "1.2.3");
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["configurable"], true);
  EXPECT_EQ(view["catalogCount"], 2);
  EXPECT_EQ(view["resources"], Json::parse(R"(["catalog","meta","stream","subtitles"])"));
  ASSERT_EQ(view["homeCatalogs"].size(), 2u);
  EXPECT_EQ(view["homeCatalogs"][0]["key"], main.base() + "|movie|top");
  EXPECT_EQ(view["homeCatalogs"][0]["genres"], Json::parse(R"(["Action","Drama","Comedy"])"));

  // Installed by its base address (no "/manifest.json"): still the same add-on.
  env.service->install(second.base());
  EXPECT_EQ(transports(env.service->list()), (std::vector<std::string>{main.base(), second.base()}));

  env.service->reorder({second.base(), "https://not.installed.example"});
  EXPECT_EQ(transports(env.service->list()), (std::vector<std::string>{second.base(), main.base()}));

  // Reinstalling refreshes the manifest and keeps the user's order and state.
  env.service->setEnabled(main.base(), false);
  env.service->install(main.base() + "/");
  auto listed = Json::parse(env.service->list());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["transportUrl"], main.base());
  EXPECT_EQ(listed[1]["enabled"], false);

  // A stremio:// link means https: the plain-http peer cannot answer it.
  try {
    env.service->install("stremio://" + main.base().substr(7) + "/manifest.json");
    ADD_FAILURE();
  } catch (const AddonError& e) {
    EXPECT_EQ(e.code(), "network");
  }

  env.service->remove(main.manifestUrl());  // the manifest address names the add-on too
  EXPECT_EQ(transports(env.service->list()), (std::vector<std::string>{second.base()}));

  try {
    env.service->remove(main.base());
    ADD_FAILURE() << "removed twice";
  } catch (const AddonError& e) {
    EXPECT_EQ(e.code(), "notFound");
  }
  EXPECT_THROW(env.service->setEnabled("https://nothing.example", true), AddonError);
}

TEST(AddonRegistry, RefusesBrokenManifestsAndAddresses) {
  tavro::testing::HttpFixtureServer server;
  using tavro::testing::HttpReply;
  server.route("GET", "/noid/manifest.json", HttpReply::json(R"({"name":"x","resources":[]})"));
  server.route("GET", "/bad/manifest.json", HttpReply::json("<html>"));
  AddonTestEnv env;
  const std::pair<std::string, const char*> cases[] = {
      {server.url("/noid/manifest.json"), "parse"},   {server.url("/bad/manifest.json"), "parse"},
      {server.url("/missing/manifest.json"), "http"}, {"ftp://127.0.0.1/manifest.json", "badUrl"},
      {server.url("/a|b/manifest.json"), "badUrl"},
  };
  for (const auto& [url, code] : cases) {
    try {
      env.service->install(url);
      ADD_FAILURE() << "installed " << url;
    } catch (const AddonError& e) {
      EXPECT_EQ(e.code(), code) << url;
      EXPECT_EQ(e.errorText().rfind("tavro-err:{\"code\":\"" + std::string(code) + "\"", 0), 0u) << e.errorText();
    }
  }
  EXPECT_EQ(env.service->list(), "[]");
}

TEST(AddonRegistry, SeedsDefaultAddonsOnceAndRespectsRemoval) {
  TAVRO_REQUIRE_PEER();
  SdkPeer main("main");
  auto config = AddonTestEnv::quickConfig();
  config.defaultAddons = {main.manifestUrl(), "http://127.0.0.1:9/manifest.json"};
  {
    AddonTestEnv env(config);
    EXPECT_EQ(transports(env.service->list()), (std::vector<std::string>{main.base()}));
    env.service->remove(main.base());
    EXPECT_EQ(env.service->list(), "[]");
    EXPECT_TRUE(env.store->defaultSeeded(main.manifestUrl()));
    EXPECT_FALSE(env.store->defaultSeeded("http://127.0.0.1:9/manifest.json"));  // retried on a later start

    // The next start does not bring back what the user removed.
    AddonService nextStart(*env.store, *env.http, config);
    EXPECT_EQ(nextStart.list(), "[]");
  }
}
