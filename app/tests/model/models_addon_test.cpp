/*
 * Checks how JSON objects become the addon, directory, sync, remote, Trakt and update models.
 * Absent optional fields take their defaults, numbers with a fraction are cut to integers, and
 * list elements that are not objects are dropped. A scalar of the wrong type is not replaced by a
 * default: it throws TypeError, as does a missing required field.
 */
#include "model/models_addon.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::J;

TEST(AddonModels, Decode) {
  // The string "x" is dropped from homeCatalogs and the object stays, hence one entry. Its
  // mediaType and the addon's enabled flag are absent, so they come from defaults.
  const AddonView a = AddonView::fromJson(J(
      R"({"transportUrl":"https://a/","homeCatalogs":["x",{"key":"k"}],"lastMs":12.5,"lastOk":false,"sortOrder":1})"));
  EXPECT_TRUE(a.enabled);
  ASSERT_EQ(a.homeCatalogs.size(), 1);
  EXPECT_EQ(a.homeCatalogs[0].mediaType, "movie");
  EXPECT_EQ(a.lastMs, 12);
  EXPECT_EQ(a.lastOk, false);
  // The suffix is appended to transportUrl as it stands, so a trailing slash there shows up as a
  // double slash.
  EXPECT_EQ(a.configureUrl(), "https://a//configure");

  const char *failing[] = {
      R"({"transportUrl":"t","enabled":"false"})",
      R"({"transportUrl":"t","addonId":1})",
      R"({"transportUrl":"t","sortOrder":"1"})",
      R"({"name":"no url"})",
  };
  for (const char *text : failing) {
    SCOPED_TRACE(text);
    EXPECT_THROW(AddonView::fromJson(J(text)), TypeError);
  }

  const DirectoryIndex d = DirectoryIndex::fromJson(J(R"({"transportUrl":"d","catalogs":[{"id":"c"},2]})"));
  ASSERT_EQ(d.catalogs.size(), 1);
  EXPECT_EQ(d.catalogs[0].mediaType, "all");
  EXPECT_THROW(DirectoryIndex::fromJson(J(R"({"transportUrl":"d","logo":1})")), TypeError);
  EXPECT_THROW(DirectoryEntry::fromJson(J(R"({"transportUrl":"d","configurable":"yes"})")), TypeError);
  EXPECT_FALSE(DirectoryEntry::fromJson(J(R"({"transportUrl":"d","catalogCount":3.5})")).installed);
}

TEST(SyncRemoteTraktUpdate, Decode) {
  struct {
    const char *relay, *defaultRelay;
    // An absent or empty relayUrl means the default relay. Any other value is compared as plain
    // text, so a trailing slash or an upper-case scheme already counts as a different relay.
    bool uses;
  } relays[] = {{nullptr, "", true}, {"", "", true}, {"https://r", "https://r", true},
                {"https://r/", "https://r", false}, {"HTTPS://r", "https://r", false}};
  for (const auto &r : relays) {
    json::Json o = {{"defaultRelay", r.defaultRelay}};
    // A null relay leaves the member out altogether, which keeps the absent case apart from the
    // empty string.
    if (r.relay) {
      o["relayUrl"] = r.relay;
    }
    EXPECT_EQ(SyncStatus::fromJson(o).usesDefaultRelay(), r.uses) << (r.relay ? r.relay : "(none)");
  }
  EXPECT_EQ(SyncStatus::fromJson(J(R"({"lastSyncAt":1.7e9})")).lastSyncAt, 1700000000);
  EXPECT_EQ(SyncEvent::fromJson(J(R"({"libraryRevision":3})")).libraryRevision, 3);
  EXPECT_THROW(SyncSummary::fromJson(J(R"({"pushed":"1"})")), TypeError);
  EXPECT_TRUE(SyncLocalData::fromJson(J(R"({"sameSpace":true})")).sameSpace);
  EXPECT_EQ(RemoteInfo::fromJson(J("{}")).pin, "");

  EXPECT_EQ(DiscoveredDevice::fromJson(J(R"({"host":"h","port":1})")).name, "Tavro");
  // The port has no default, unlike the name, and 1e30 fails because it does not fit an integer.
  EXPECT_THROW(DiscoveredDevice::fromJson(J(R"({"host":"h"})")), TypeError);
  EXPECT_THROW(DiscoveredDevice::fromJson(J(R"({"host":"h","port":1e30})")), TypeError);

  // The closing brace is left off so that each case can append one more member before ending the
  // object.
  const char *code = R"({"userCode":"U","verificationUrl":"V","deviceCode":"D")";
  EXPECT_EQ(TraktDeviceCode::fromJson(J(std::string(code) + "}")).interval, 5);
  EXPECT_EQ(TraktDeviceCode::fromJson(J(std::string(code) + R"(,"interval":7.9})")).interval, 7);
  EXPECT_THROW(TraktDeviceCode::fromJson(J(std::string(code) + R"(,"expiresIn":"600"})")), TypeError);
  EXPECT_THROW(TraktDeviceCode::fromJson(J(R"({"userCode":"U"})")), TypeError);
  EXPECT_FALSE(TraktStatus::fromJson(J(R"({"username":null})")).connected);
  EXPECT_EQ(TraktImportSummary::fromJson(J(R"({"movies":2})")).episodes, 0);

  const UpdateInfo u = UpdateInfo::fromJson(J(R"({"build":42})"));
  EXPECT_EQ(u.version, "");
  EXPECT_EQ(u.url, "");
  EXPECT_EQ(u.build, 42);
  EXPECT_THROW(UpdateInfo::fromJson(J(R"({"kind":1})")), TypeError);
}

} // namespace
} // namespace tavro
