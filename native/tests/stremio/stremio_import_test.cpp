// The Stremio import through the core's dispatcher, against a loopback stand-in of
// Stremio's public API (each handler checks the request's JSON), the core's own
// add-on installer and a real tavro.db.
#include "testing/prerequisite.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core_harness.h"
#include "fake_addon.h"
#include "sdk_peer.h"
#include "stremio/stremio_importer.h"
#include "testing/http_fixture.h"

namespace tavro::stremio {
namespace {

using tavro::addons::testing::addFakeAddon;
using tavro::addons::testing::SdkPeer;
using tavro::testing::CoreHarness;
using tavro::testing::CoreReply;
using tavro::testing::HttpReply;
using tavro::testing::Json;
using tavro::testing::Op;
using tavro::testing::RecordedRequest;
using namespace std::chrono_literals;

// Distinctive values, because the error test searches the log and the error texts for them.
// kSession is what a login hands out; kBrowserKey is passed straight to stremioImport, and the
// logout handler does not accept it.
const std::string kEmail = "viewer@mail.example";
const std::string kPassword = "pa55-Word-9Q";
const std::string kSession = "session-key-7Hf2";
const std::string kBrowserKey = "browser-key-Zt81";

// Stremio's public API as the import uses it.
class StremioStandIn {
 public:
  // Requests are compared by content; the core need not keep any member order.
  using Plain = nlohmann::json;

  // A malformed request is noted in bad and still answered, so the import runs on and the test
  // fails later, when bad is found non-empty. The mutex guards addons, items and bad inside the
  // handlers.
  StremioStandIn() {
    server.route("POST", "/api/login", [this](const RecordedRequest& r) {
      Plain body = Plain::parse(r.body);
      // The second half lets a login with a different password through, since one error case sends
      // that on purpose. With kPassword the body must match exactly, extra members included.
      check(body == Plain({{"type", "Login"}, {"email", kEmail}, {"password", kPassword}, {"facebook", false}}) ||
                body.value("password", "") != kPassword,
            "login body");
      if (body.value("password", "") != kPassword) return error("Wrong password", 3);
      return result({{"authKey", kSession}, {"user", {{"_id", "u1"}, {"email", kEmail}}}});
    });
    server.route("POST", "/api/addonCollectionGet", [this](const RecordedRequest& r) {
      Plain body = Plain::parse(r.body);
      // Three members leave room for authKey and nothing else. Its value is judged separately
      // below, where a missing key reads as an empty string and is refused as an unknown session.
      check(body.size() == 3 && body["type"] == "AddonCollectionGet" && body["update"] == true, "collection body");
      if (!known(body.value("authKey", ""))) return error("Session does not exist", 1);
      // Taken only after check has returned: check locks the same mutex, which is not recursive,
      // so holding it across that call would deadlock.
      std::lock_guard lock(mutex);
      return result({{"addons", addons}, {"lastModified", "2024-01-01T00:00:00.000Z"}});
    });
    server.route("POST", "/api/datastoreGet", [this](const RecordedRequest& r) {
      Plain body = Plain::parse(r.body);
      // The fourth member is authKey, as in the handler above. An empty ids list together with all
      // set to true asks for the whole collection.
      check(body.size() == 4 && body["collection"] == "libraryItem" && body["ids"] == Plain::array() &&
                body["all"] == true,
            "datastore body");
      if (!known(body.value("authKey", ""))) return error("Session does not exist", 1);
      std::lock_guard lock(mutex);
      return result(items);
    });
    server.route("POST", "/api/logout", [this](const RecordedRequest& r) {
      Plain body = Plain::parse(r.body);
      // Only the session from a login may be closed. A logout with the browser's key would land in
      // bad and fail the test.
      check(body == Plain({{"type", "Logout"}, {"authKey", kSession}}), "logout body");
      return result({{"success", true}});
    });
  }

  static HttpReply result(const Json& value) { return HttpReply::json(Json({{"result", value}}).dump()); }
  static HttpReply error(const std::string& message, int code) {
    return HttpReply::json(Json({{"error", {{"message", message}, {"code", code}}}}).dump());
  }
  bool known(const std::string& key) const { return key == kSession || key == kBrowserKey; }
  void check(bool ok, const std::string& what) {
    std::lock_guard lock(mutex);
    if (!ok) bad.push_back(what);
  }
  // Adds each comparison as 0 or 1. The cast is there so that a const method can reach requests().
  size_t calls(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : const_cast<tavro::testing::HttpFixtureServer&>(server).requests()) n += r.path() == path;
    return n;
  }

  tavro::testing::HttpFixtureServer server;
  std::mutex mutex;
  Json addons = Json::array();
  Json items = Json::array();
  std::vector<std::string> bad;
};

// With its defaults this is a plain library title that was never played: an empty state, neither
// removed nor temporary.
Json item(const std::string& id, const std::string& type, Json state = Json::object(), bool removed = false,
          bool temp = false) {
  return {{"_id", id},       {"name", "Name " + id}, {"type", type},          {"poster", "https://img.example/" + id},
          {"removed", removed}, {"temp", temp},      {"_mtime", "2024-01-01"}, {"state", std::move(state)}};
}

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// stremio is declared before h, so the core is destroyed first and its server is still there while
// the core winds down.
class StremioImport : public ::testing::Test {
 protected:
  explicit StremioImport(core::CoreInstance::Options options = {}) : h(std::move(options)) {
    ::setenv("TAVRO_STREMIO_API_URL", stremio.server.url("").c_str(), 1);
    ::setenv("TAVRO_CINEMETA_URL", "", 1);
    ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
    h.initCore();
  }
  ~StremioImport() override {
    ::unsetenv("TAVRO_STREMIO_API_URL");
    // Runs after the test body, so every fixture test also checks the form of the requests it
    // caused. front() is reached only when there is an entry.
    EXPECT_TRUE(stremio.bad.empty()) << (stremio.bad.empty() ? "" : stremio.bad.front());
  }

  CoreReply signIn(const Json& options, const std::string& password = kPassword) {
    return h.call<Op::stremioSignInImport>(kEmail, password, options);
  }

  const Json all = {{"addons", true}, {"library", true}, {"progress", true}};
  StremioStandIn stremio;
  CoreHarness h;
};

TEST_F(StremioImport, SignInImportBringsAddonsLibraryAndProgress) {
  // prepare() gives the reason why the SDK peer cannot run, or an empty string when it can.
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  SdkPeer peer("main");
  tavro::testing::HttpFixtureServer addonHost;
  addFakeAddon(addonHost, "mine", HttpReply::json("{}"));
  // Installed before the import, so the account's copy of this add-on counts as skipped and the
  // user's own stays first in the list.
  h.call<Op::addonInstall>(addonHost.url("/mine/manifest.json")).expectOk();

  // The five entries in order: the SDK add-on is installed, the user's own is skipped, the closed
  // port fails, the repeated SDK address is skipped, and the entry without an address fails. That
  // makes installed 1, skipped 2 and two failures, the last with an empty transportUrl.
  stremio.addons = Json::array({
      {{"transportUrl", peer.manifestUrl()}, {"manifest", {{"id", "sdk"}}}, {"flags", Json::object()}},
      {{"transportUrl", addonHost.url("/mine/manifest.json")}, {"flags", Json::object()}},
      {{"transportUrl", "http://127.0.0.1:9/manifest.json"}},
      {{"transportUrl", peer.manifestUrl()}},  // listed twice
      {{"manifest", {{"id", "nameless"}}}},
  });

  // A local row played after the account's last play of that movie stays.
  h.call<Op::progressUpdate>("tt0000009", "tt0000009", "movie", std::optional<std::string>("Kept"), std::nullopt,
                             std::optional<int64_t>(), std::optional<int64_t>(), 300.0, 6000.0)
      .expectOk();
  // Makes tt0000003 the one title the library part reports as already there.
  h.call<Op::libraryAdd>("tt0000003", "movie", std::optional<std::string>("Had"), std::nullopt).expectOk();

  // Two damaged entries: one whose state has the wrong type, one without its removed flag. Each
  // must be skipped alone, without failing the whole import.
  Json broken = item("tt0000012", "movie");
  broken["state"] = "not an object";
  Json noRemoved = item("tt0000013", "movie");
  noRemoved.erase("removed");
  // Library: 1, 2, 8, 9 and 10 are added, 3 is already there, and six are skipped: yt_id, local,
  // bt, 11 and the two damaged ones. Progress: 2 and 7 are resumed, 8 and 10 are watched, and five
  // are skipped, the same six without yt_id. Title 9 changes no progress and is not counted as
  // skipped there either.
  stremio.items = Json::array({
      item("tt0000001", "movie"),  // added
      item("tt0000002", "series",
           {{"timeOffset", 1250000}, {"duration", 2600000}, {"video_id", "tt0000002:2:5"},
            {"lastWatched", "2024-03-01T20:00:00.000Z"}}),  // added, resumed
      item("tt0000003", "movie"),                            // already
      item("yt_id:abc", "other"),                            // skipped
      item("local:9f8e", "movie"),                           // skipped (both)
      item("bt:0123abcd", "movie"),                          // skipped (both)
      item("tt0000006", "movie", {{"timeOffset", 5000}}, true),  // removed: nowhere
      item("tt0000007", "movie", {{"timeOffset", 61000}, {"duration", 7200000}, {"lastWatched", "2024-02-01T10:00:00Z"}},
           false, true),  // temp: resumed only
      item("tt0000008", "movie", {{"timesWatched", 2}}),  // added, watched
      item("tt0000009", "movie", {{"timeOffset", 900000}, {"duration", 6000000}, {"lastWatched", "2020-01-01T00:00:00Z"}}),
      item("tt0000010", "series", {{"flaggedWatched", 1}}),  // added, watched
      item("tt0000011", "movie", {{"timeOffset", -4}}),       // unreadable (both)
      broken,                                                 // unreadable (both)
      noRemoved,                                              // unreadable (both)
  });

  const Json reply = signIn(all).json();
  const Json expected = {
      {"addons",
       {{"installed", 1},
        {"skipped", 2},
        {"failed", Json::array({{{"transportUrl", "http://127.0.0.1:9/manifest.json"}}, {{"transportUrl", ""}}})}}},
      {"library", {{"added", 5}, {"already", 1}, {"skipped", 6}}},
      {"progress", {{"resumed", 2}, {"watched", 2}, {"skipped", 5}}},
      {"signedOut", true}};
  // The wording of a failure is not fixed, so each error only has to be a non-empty string and is
  // then erased from the copy. The rest is compared as a whole, and reply stays intact for the
  // failure message.
  Json shape = reply;
  for (auto& f : shape["addons"]["failed"]) {
    EXPECT_TRUE(f["error"].is_string() && !f["error"].get<std::string>().empty());
    f.erase("error");
  }
  EXPECT_EQ(shape, expected) << reply.dump();

  // What landed: add-ons after the user's own, titles, progress rows.
  auto addons = h.call<Op::addonsList>(false).json();
  // Stops here on a wrong count, because the next line reads the second entry.
  ASSERT_EQ(addons.size(), 2u);
  // The account listed the manifest's address, but the installed add-on is kept under the peer's
  // base address.
  EXPECT_EQ(addons[1]["transportUrl"], peer.base());
  EXPECT_TRUE(h.call<Op::libraryContains>("tt0000002", "series").boolean());
  // A temporary entry gives a resume position without becoming a library title.
  EXPECT_FALSE(h.call<Op::libraryContains>("tt0000007", "movie").boolean());
  auto episode = h.call<Op::metaProgress>("tt0000002").json();
  ASSERT_EQ(episode.size(), 1u);
  // Season 2 and episode 5 below are the last two parts of this video id. Stremio's times are in
  // milliseconds and the stored ones in seconds, so 1250000 becomes 1250.
  EXPECT_EQ(episode[0]["videoId"], "tt0000002:2:5");
  EXPECT_EQ(episode[0]["season"], 2);
  EXPECT_EQ(episode[0]["episode"], 5);
  EXPECT_EQ(episode[0]["positionSecs"], 1250.0);
  EXPECT_EQ(episode[0]["durationSecs"], 2600.0);
  // The account offered 900 seconds, last watched in 2020. The local row was written during this
  // test, so its 300 seconds win.
  EXPECT_EQ(h.call<Op::metaProgress>("tt0000009").json()[0]["positionSecs"], 300.0);
  EXPECT_EQ(h.call<Op::metaProgress>("tt0000007").json()[0]["positionSecs"], 61.0);
  EXPECT_EQ(h.call<Op::watchSummary>(Json::array({"tt0000008"})).json()[0]["watched"], true);
  // Counted before the second import, which signs in and out again.
  EXPECT_EQ(stremio.calls("/api/logout"), 1u);

  // The same account again adds nothing.
  const Json again = signIn(all).json();
  EXPECT_EQ(again["addons"]["installed"], 0);
  EXPECT_EQ(again["library"]["added"], 0);
  // The five titles added the first time plus tt0000003, which was there from the start.
  EXPECT_EQ(again["library"]["already"], 6);
  EXPECT_EQ(again["progress"]["resumed"], 0);
  EXPECT_EQ(again["progress"]["watched"], 0);
}

TEST_F(StremioImport, KeyModeLeavesTheSessionAlone) {
  // There is no lastWatched here, and the position must still be taken over: 60 of 120 seconds
  // count as resumed.
  stremio.items = Json::array({item("tt0000001", "movie", {{"timeOffset", 60000}, {"duration", 120000}})});
  const Json reply = h.call<Op::stremioImport>(kBrowserKey, Json({{"addons", false}, {"library", true}, {"progress", true}})).json();
  // With a key from outside, the reply has no signedOut member, and the add-ons part that was
  // switched off is missing altogether instead of being reported with zeros.
  EXPECT_EQ(reply, Json({{"library", {{"added", 1}, {"already", 0}, {"skipped", 0}}},
                         {"progress", {{"resumed", 1}, {"watched", 0}, {"skipped", 0}}}}));
  EXPECT_EQ(stremio.calls("/api/logout"), 0u);
  EXPECT_EQ(stremio.calls("/api/login"), 0u);
  EXPECT_EQ(stremio.calls("/api/addonCollectionGet"), 0u);  // that option was off
}

TEST_F(StremioImport, OnlyTheChosenPartsAreFetched) {
  const Json reply = signIn(Json({{"addons", true}, {"library", false}, {"progress", false}})).json();
  // The account's add-on list is empty, so the chosen part reports zeros. The session opened for
  // it is closed even though nothing was imported.
  EXPECT_EQ(reply, Json({{"addons", {{"installed", 0}, {"skipped", 0}, {"failed", Json::array()}}}, {"signedOut", true}}));
  EXPECT_EQ(stremio.calls("/api/datastoreGet"), 0u);
}

TEST_F(StremioImport, BadInputMakesNoRequest) {
  // The options must be an object with all three switches as booleans. Tried here are an array, an
  // object without progress, and a string in place of a boolean.
  for (const Json& options : {Json::array(), Json({{"addons", true}, {"library", true}}),
                              Json({{"addons", "yes"}, {"library", true}, {"progress", true}})}) {
    EXPECT_EQ(signIn(options).errorCode(), "invalid") << options.dump();
  }
  EXPECT_EQ(h.call<Op::stremioImport>(std::string(), all).errorCode(), "invalid");
  EXPECT_EQ(h.call<Op::stremioSignInImport>(std::string(), kPassword, all).errorCode(), "invalid");
  EXPECT_EQ(h.call<Op::stremioSignInImport>(kEmail, std::string(), all).errorCode(), "invalid");
  // Shows that the input is checked before the login, so a bad call cannot open a session that
  // would then have to be closed.
  EXPECT_EQ(stremio.server.requestCount(), 0u);
}

TEST_F(StremioImport, ErrorsAndSigningOutAfterThem) {
  using Arrange = std::function<void(StremioStandIn&)>;
  // logouts is 1 where a login handed out a session before the failure. It is 0 where no session
  // was obtained or where the key came from outside.
  struct Case {
    std::string name;
    Arrange arrange;
    bool keyMode;
    std::string code;
    size_t logouts;
  };
  // Each arrange replaces one default handler and leaves the others working, logout among them.
  // The codes tell apart a refused password, a refused session, an HTTP status and a body that
  // cannot be read. A login reply without a key, or a web page with status 200, counts as
  // unreadable.
  const std::vector<Case> cases = {
      {"wrong password", [](StremioStandIn&) {}, false, "stremio_auth", 0},
      {"refused key",
       [](StremioStandIn& s) {
         s.server.route("POST", "/api/datastoreGet", StremioStandIn::error("Session does not exist", 1));
       },
       true, "stremio_session", 0},
      {"refused fresh session",
       [](StremioStandIn& s) {
         s.server.route("POST", "/api/addonCollectionGet", StremioStandIn::error("Session does not exist", 1));
       },
       false, "stremio_session", 1},
      {"server error",
       [](StremioStandIn& s) { s.server.route("POST", "/api/datastoreGet", HttpReply::of(500, "<html>oops</html>")); },
       false, "http", 1},
      {"garbage", [](StremioStandIn& s) { s.server.route("POST", "/api/datastoreGet", HttpReply::json("{\"resu")); },
       false, "parse", 1},
      {"login without a key",
       [](StremioStandIn& s) { s.server.route("POST", "/api/login", StremioStandIn::result({{"user", Json::object()}})); },
       false, "parse", 0},
      {"login as a web page",
       [](StremioStandIn& s) { s.server.route("POST", "/api/login", HttpReply::of(200, "<!doctype html><p>hi")); },
       false, "parse", 0},
  };
  // Verbose tracing gives the search for secrets at the end more log lines to look through.
  h.call<Op::traceSetVerbose>(true).expectOk();
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    StremioStandIn s;
    ::setenv("TAVRO_STREMIO_API_URL", s.server.url("").c_str(), 1);
    c.arrange(s);
    // The case's name decides which password is sent, so renaming "wrong password" would turn it
    // into an ordinary sign-in that succeeds.
    auto reply = c.keyMode ? h.call<Op::stremioImport>(kBrowserKey, all)
                           : signIn(all, c.name == "wrong password" ? "not-" + kPassword : kPassword);
    EXPECT_EQ(reply.errorCode(), c.code) << c.name;
    if (c.code == "http") {
      EXPECT_EQ(reply.error()["status"], 500);
    }
    EXPECT_EQ(s.calls("/api/logout"), c.logouts) << c.name;
    EXPECT_TRUE(s.bad.empty()) << c.name;
    // Kept for the search below, since an error text is shown to the user and must not repeat a
    // secret either.
    texts.push_back(reply.errorText());
  }

  // Nothing listens: no connection at all.
  ::setenv("TAVRO_STREMIO_API_URL", "http://127.0.0.1:9", 1);
  auto closed = signIn(all);
  EXPECT_TRUE(closed.errorCode() == "offline" || closed.errorCode() == "network") << closed.errorText();
  texts.push_back(closed.errorText());

  // Read once after all the cases, so a single pass covers what every one of them logged.
  const std::string log = fileText(h.dataDir() / "tavro.log");
  for (const auto& secret : {kEmail, kPassword, "not-" + kPassword, kSession, kBrowserKey}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in " << t;
  }
}

TEST(StremioImportTimeout, AHangingApiTimesOutAndTheSessionIsStillClosed) {
  StremioStandIn s;
  // Only the library request hangs. Login and logout still answer, so the timeout strikes while a
  // session is open.
  s.server.route("POST", "/api/datastoreGet", HttpReply::hanging());
  ::setenv("TAVRO_STREMIO_API_URL", s.server.url("").c_str(), 1);
  core::CoreInstance::Options options;
  // Registers a handler for the sign-in operation whose importer gives up after 700 ms, which
  // keeps the test short. The call still passes through the dispatcher like any other.
  options.extraOps = [](core::OpRegistry& r) {
    r.on<Op::stremioSignInImport>(
        [](core::Call& call, std::string email, std::string password, core::Json o) {
          struct Quick : StremioImporter {
            explicit Quick(core::CoreInstance& core) : StremioImporter(core, 700ms) {}
          };
          return call.core().service<Quick>().run(std::nullopt, email, password, o);
        },
        core::Lane::Pool);
  };
  CoreHarness h(options);
  h.initCore();
  auto reply = h.call<Op::stremioSignInImport>(kEmail, kPassword,
                                               Json({{"addons", false}, {"library", true}, {"progress", false}}));
  EXPECT_EQ(reply.errorCode(), "timeout");
  // The timed-out request must not keep the importer from closing the session that the login
  // opened.
  EXPECT_EQ(s.calls("/api/logout"), 1u);
  ::unsetenv("TAVRO_STREMIO_API_URL");
}

}  // namespace
}  // namespace tavro::stremio
