#include <gtest/gtest.h>

#include "addon_error.h"
#include "addon_json.h"
#include "addon_manifest.h"
#include "install_link.h"

using namespace tavro::addons;

TEST(AddonAddress, NormalisesInstallLinks) {
  struct Case {
    const char* input;
    const char* transport;
    const char* manifest;
  };
  const Case cases[] = {
      {"https://a.example/manifest.json", "https://a.example", "https://a.example/manifest.json"},
      {"  stremio://a.example/cfg/manifest.json ", "https://a.example/cfg", "https://a.example/cfg/manifest.json"},
      {"TAVRO://a.example/x/", "https://a.example/x", "https://a.example/x/manifest.json"},
      {"http://127.0.0.1:7000", "http://127.0.0.1:7000", "http://127.0.0.1:7000/manifest.json"},
      {"HTTPS://a.example/m/manifest.json?k=v", "https://a.example/m", "https://a.example/m/manifest.json?k=v"},
  };
  for (const auto& c : cases) {
    const auto address = parseAddonAddress(c.input);
    EXPECT_EQ(address.transportUrl, c.transport) << c.input;
    EXPECT_EQ(address.manifestUrl, c.manifest) << c.input;
  }
  EXPECT_EQ(parseAddonAddress("https://a.example/m/manifest.json?k=v").resourceUrl("meta", "movie", "tt1"),
            "https://a.example/m/meta/movie/tt1.json?k=v");
}

TEST(AddonAddress, RefusesWhatIsNoAddonAddress) {
  const std::string tooLong = "https://a.example/" + std::string(2100, 'a');
  for (const std::string& input : std::vector<std::string>{
           "", "   ", "ftp://a.example/manifest.json", "file:///etc/passwd", "a.example/manifest.json",
           "https://a.example/x|y/manifest.json", "https://a b.example/manifest.json", "stremio:///manifest.json",
           "https://user:pw@a.example/manifest.json", tooLong}) {
    try {
      parseAddonAddress(input);
      ADD_FAILURE() << "accepted " << input;
    } catch (const AddonError& e) {
      EXPECT_EQ(e.code(), "badUrl") << input;
    }
  }
}

TEST(AddonAddress, RefusalsNeverEchoAPassword) {
  // Passwords holding the characters that end an authority, odd slashes, no scheme.
  for (const std::string& input : std::vector<std::string>{
           "http://user:SECRET@127.0.0.1:1/manifest.json",
           "http://user:pa?SECRET@127.0.0.1:1/manifest.json",
           "http://user:pa#SECRET@127.0.0.1:1/manifest.json",
           "http://user:pa/SECRET@127.0.0.1:1/manifest.json",
           "http://user:pa\\SECRET@127.0.0.1:1/manifest.json",
           "http://user:pa@SECRET@127.0.0.1:1/manifest.json",
           "http://user:SECRET@127.0.0.1:1",
           "http://:SECRET@127.0.0.1/manifest.json",
           "http://SECRET@127.0.0.1/manifest.json",
           "https://user:SECRET@[::1]:1/manifest.json",
           "HTTPS://user:SECRET@127.0.0.1/manifest.json",
           "http:/\\user:SECRET@127.0.0.1/manifest.json",
           "http:\\\\user:SECRET@127.0.0.1/manifest.json",
           "http:user:SECRET@127.0.0.1/manifest.json",
           "http:///user:SECRET@127.0.0.1/manifest.json",
           "//user:SECRET@127.0.0.1/manifest.json",
           "user:SECRET@127.0.0.1/manifest.json",
           "ftp://user:SECRET@127.0.0.1/manifest.json",
           "stremio://user:SECRET@127.0.0.1/manifest.json",
           "  http://user:SECRET@127.0.0.1/manifest.json  ",
           "http://user:SE CRET@127.0.0.1/SECRET manifest.json#SECRET@x",
           "http://user:pa%40SECRET@127.0.0.1/manifest.json",
       }) {
    try {
      parseAddonAddress(input);
      ADD_FAILURE() << "accepted " << input;
    } catch (const AddonError& e) {
      EXPECT_EQ(e.code(), "badUrl") << input;
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("CRET"), std::string::npos) << e.what();
    }
  }
}

TEST(AddonManifest, ReadsResourcesCataloguesAndHints) {
  const auto json = Json::parse(R"({
      "id": "x", "name": "X", "version": "1",
      "types": ["movie", "series"], "idPrefixes": ["tt"],
      "resources": ["catalog", {"name": "stream", "types": ["movie"], "idPrefixes": ["kitsu:"]}, 5, {"name": "meta"}],
      "catalogs": [
        {"type": "movie", "id": "top", "name": "Top", "extra": [{"name": "genre", "options": ["A", 3, "B"]}, {"name": "skip"}]},
        {"type": "movie", "id": "s", "extraSupported": ["search", "genre"], "extraRequired": ["search"], "genres": ["G"]},
        {"type": 4, "id": "bad"}
      ],
      "behaviorHints": {"configurable": true, "configurationRequired": "yes"}
    })");
  const auto m = AddonManifest::parse(json);
  ASSERT_EQ(m.catalogs.size(), 2u);
  EXPECT_EQ(m.catalogs[0].genres(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(m.catalogs[0].supportsExtra("skip"));
  EXPECT_FALSE(m.catalogs[0].hasRequiredExtra());
  EXPECT_TRUE(m.catalogs[1].hasRequiredExtra());
  EXPECT_EQ(m.catalogs[1].genres(), (std::vector<std::string>{"G"}));
  EXPECT_TRUE(m.configurable);
  EXPECT_FALSE(m.configurationRequired);  // a text is not a flag

  EXPECT_EQ(m.supports("stream", "movie", "kitsu:1"), AddonManifest::Support::Yes);
  EXPECT_EQ(m.supports("stream", "movie", "tt1"), AddonManifest::Support::OutsideIdPrefixes);
  EXPECT_EQ(m.supports("stream", "series", "kitsu:1"), AddonManifest::Support::NoResource);
  EXPECT_EQ(m.supports("meta", "series", "tt5"),
            AddonManifest::Support::Yes);  // inherits the manifest's types and prefixes
  EXPECT_EQ(m.supports("subtitles", "movie", "tt5"), AddonManifest::Support::NoResource);

  for (const char* bad : {R"([])", R"({"name":"n","resources":[]})", R"({"id":"x","resources":"catalog"})"}) {
    EXPECT_THROW(AddonManifest::parse(Json::parse(bad)), AddonError) << bad;
  }
}

TEST(AddonJson, KeepsOnlyWhatTheClientCanDecode) {
  // Wrong kinds from an add-on are dropped member by member, never the whole row.
  const auto preview = metaPreviewFrom(Json::parse(
      R"({"id":"tt1","name":7,"posterShape":2,"imdbRating":7.5,"releaseInfo":2001,"genres":"Drama","poster":"p","extra":{"x":1}})"));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->dump(), R"({"id":"tt1","poster":"p","releaseInfo":"2001","imdbRating":"7.5","genres":[]})");
  EXPECT_FALSE(metaPreviewFrom(Json::parse(R"({"name":"no id"})")));
  EXPECT_FALSE(metaPreviewFrom(Json::parse(R"("tt1")")));

  const auto detail = metaDetailFrom(Json::parse(R"({"id":"tt9","type":"series","logo":5,"released":{},
      "videos":[{"id":"v1","season":"2","episode":3.9,"rating":8},{"season":1},"x"],
      "trailers":[{"source":"abc"},{"source":""},{"source":3},"s"],
      "links":[{"name":"N","category":"Genres","url":5},4]})"));
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail->contains("logo"));
  EXPECT_FALSE(detail->contains("released"));
  ASSERT_EQ((*detail)["videos"].size(), 1u);
  EXPECT_EQ((*detail)["videos"][0]["season"], 2);
  EXPECT_EQ((*detail)["videos"][0]["episode"], 3);
  EXPECT_EQ((*detail)["videos"][0]["rating"], "8");
  EXPECT_EQ((*detail)["trailers"].size(), 1u);
  EXPECT_EQ((*detail)["links"][0]["url"], "");

  EXPECT_FALSE(streamFrom(Json::parse(R"({"name":"nothing to play"})")));
  const auto stream = streamFrom(Json::parse(R"({"infoHash":"ab","fileIdx":-1,"sources":"x","behaviorHints":[1]})"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->dump(), R"({"infoHash":"ab","sources":[]})");
  EXPECT_FALSE(subtitleFrom(Json::parse(R"({"id":"1","lang":"eng"})")));

  EXPECT_EQ(encodeComponent("a b/c?d&e=é"), "a%20b%2Fc%3Fd%26e%3D%C3%A9");
  EXPECT_THROW(parseAddonJson("{\"a\":1", "x"), AddonError);
  EXPECT_THROW(parseAddonJson("\"\xff\"", "x"), AddonError);
}
