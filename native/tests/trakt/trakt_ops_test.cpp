// The Trakt operations through the core's dispatcher against a loopback stand-in
// of Trakt's API, with a real tavro.db and trakt.json.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "core_harness.h"
#include "trakt_stand_in.h"

namespace tavro::trakt {
namespace {

using tavro::testing::CoreHarness;
using tavro::testing::CoreReply;
using tavro::testing::Json;
using tavro::testing::Op;
using tavro::testing::TraktStandIn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Calls the Trakt operations as a client would and checks three things: the replies, the requests
// the loopback server recorded, and the trakt.json left in the data folder. The fixture puts the
// server's address in the environment and starts a core; most tests then link an account by
// starting a device login, approving the code on the server and polling once. Core and server meet
// only over HTTP, so a test moves the server's clock or scripts a status between two calls and
// reads the effect from the next reply. Where a step must stay local, request counts taken around
// it prove that nothing went out.
const std::optional<int64_t> none;

std::string fileText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TraktOps : public ::testing::Test {
 protected:
  // The address is in the environment before initCore(), so the core cannot start with any other
  // one.
  TraktOps() {
    ::setenv("TAVRO_TRAKT_URL", trakt.url().c_str(), 1);
    // Tests poll twice in a row without waiting; with the check on, the second poll would answer
    // 429 instead of the status under test.
    trakt.setIntervalCheck(false);
    h.initCore();
  }
  ~TraktOps() override { ::unsetenv("TAVRO_TRAKT_URL"); }

  fs::path tokenFile() const { return h.dataDir() / "trakt.json"; }

  // Device login through to "success".
  void link() {
    // ASSERT_EQ returns from link() only. A failed login marks the test as failed, but the
    // caller's next lines still run.
    Json code = h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").json();
    trakt.approve(code["deviceCode"]);
    ASSERT_EQ(h.call<Op::traktPollDeviceToken>(code["deviceCode"].get<std::string>()).string(), "success");
  }

  // Folds reply and error into one string, so a single table can expect "expired" for one status
  // and "error:http" for another.
  std::string poll(const std::string& code) {
    auto reply = h.call<Op::traktPollDeviceToken>(code);
    return reply.ok() ? reply.string() : "error:" + reply.errorCode();
  }

  // Hands back the raw reply, since callers check success, the error code or the status inside the
  // error.
  CoreReply scrobble(const std::string& action, const std::string& type, const std::string& id,
                     std::optional<int64_t> season, std::optional<int64_t> episode, double progress) {
    return h.call<Op::traktScrobble>(action, type, id, season, episode, progress);
  }

  // Declared before the core, so it is built first and destroyed last: the core never outlives the
  // server it talks to.
  TraktStandIn trakt;
  CoreHarness h;
};

TEST_F(TraktOps, DeviceLoginLinksTheAccount) {
  // The whole object is compared, so an unlinked status must not carry a username member at all.
  EXPECT_EQ(h.call<Op::traktStatus>().json(), Json({{"connected", false}}));
  // An interval of 7 differs from the scripted default of 5, so the reply below shows that the
  // server's value is passed on.
  trakt.scriptDeviceCode("dev-code-A1", "ABCD1234", 7, 600);
  Json code = h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").json();
  EXPECT_EQ(code, Json({{"deviceCode", "dev-code-A1"},
                        {"userCode", "ABCD1234"},
                        {"verificationUrl", "https://trakt.example/activate"},
                        {"interval", 7},
                        {"expiresIn", 600}}));
  EXPECT_EQ(poll("dev-code-A1"), "pending");
  trakt.approve("dev-code-A1");
  EXPECT_EQ(poll("dev-code-A1"), "success");
  EXPECT_EQ(h.call<Op::traktStatus>().json(), Json({{"connected", true}, {"username", "sam"}}));

  // Later polls of that code answer from memory.
  const auto before = trakt.server().requestCount();
  EXPECT_EQ(poll("dev-code-A1"), "success");
  EXPECT_EQ(trakt.server().requestCount(), before);

  // The request carried the documented fields.
  for (const auto& r : trakt.server().requests()) {
    // Two requests get past this filter, the pending poll and the approved one; the third poll
    // made none.
    if (r.path() != "/oauth/device/token") continue;
    Json body = Json::parse(r.body);
    EXPECT_EQ(body, Json({{"code", "dev-code-A1"}, {"client_id", "client-id-1"}, {"client_secret", "client-secret-1"}}));
    EXPECT_EQ(r.header("content-type"), "application/json");
  }

  // The link survives a restart of the core; the file is the user's only.
  struct stat st {};
  ASSERT_EQ(::stat(tokenFile().c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  h.shutdown();
  CoreHarness again;
  // A second core on a copy of the folder reads the same link.
  fs::create_directories(again.dataDir());
  // The copy has to be in place before initCore(), because the link is expected to come from the
  // file and not from a new login.
  fs::copy_file(tokenFile(), again.dataDir() / "trakt.json");
  again.initCore();
  EXPECT_EQ(again.call<Op::traktStatus>().json()["connected"], true);
}

TEST_F(TraktOps, PollAnswersByStatus) {
  struct Case {
    int status;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{{404, "expired"},
                                         {410, "expired"},
                                         {418, "denied"},
                                         {409, "error:http"},
                                         {500, "error:http"}}) {
    // Each round gets a code of its own, so the outcome of one status cannot colour the next.
    Json code = h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").json();
    trakt.forcePollStatus(code["deviceCode"], c.status);
    EXPECT_EQ(poll(code["deviceCode"]), c.answer) << c.status;
  }
  // This is the fifth round's code, the one forced to 500. An HTTP failure does not use a code up:
  // it can be polled again, and the error carries the server's status.
  auto failed = h.call<Op::traktPollDeviceToken>(std::string("device-code-5-Vw9"));
  EXPECT_EQ(failed.error()["status"], 500);

  // Codes the core never handed out, and codes past their life, make no request.
  const auto before = trakt.server().requestCount();
  EXPECT_EQ(poll("never-issued"), "expired");
  // With a life of 0 seconds the code is already over when the core receives it.
  trakt.scriptDeviceCode("short-lived", "SHORT", 5, 0);
  h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").expectOk();
  EXPECT_EQ(poll("short-lived"), "expired");
  EXPECT_EQ(trakt.server().requestCount(), before + 1);  // the device code only
  EXPECT_EQ(h.call<Op::traktStatus>().json()["connected"], false);
}

TEST_F(TraktOps, SlowDownHoldsTheNextRequestBack) {
  // The fixture turned this check off; here the 429 is what the test needs.
  trakt.setIntervalCheck(true);
  trakt.scriptDeviceCode("dev-slow", "SLOW", 5, 600);
  h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").expectOk();
  EXPECT_EQ(poll("dev-slow"), "pending");
  EXPECT_EQ(poll("dev-slow"), "slow_down");  // polled again at once
  // Counted after the refused poll, so the comparison below covers the third poll alone.
  const auto polls = trakt.requestsTo("/oauth/device/token");
  EXPECT_EQ(poll("dev-slow"), "pending");  // interval + 5 s not over: no request
  EXPECT_EQ(trakt.requestsTo("/oauth/device/token"), polls);
}

TEST_F(TraktOps, OverlappingPollsOfOneCodeBothSucceed) {
  trakt.scriptDeviceCode("dev-twice", "TWICE", 5, 600);
  h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").expectOk();
  trakt.approve("dev-twice");
  // The delay holds the first answer back long enough for the second poll to be dispatched while
  // the first is still open.
  trakt.setPollDelay(300ms);
  // Two ticks fire without waiting for each other.
  const int64_t a = h.dispatchRaw(wire::OpInfo<Op::traktPollDeviceToken>::id,
                                  testing::encodeArgs<Op::traktPollDeviceToken>(std::string("dev-twice")));
  // dispatchRaw returns a port at once, where call would wait for the reply and the two polls
  // would run one after the other.
  const int64_t b = h.dispatchRaw(wire::OpInfo<Op::traktPollDeviceToken>::id,
                                  testing::encodeArgs<Op::traktPollDeviceToken>(std::string("dev-twice")));
  EXPECT_EQ(h.wait(a).string(), "success");
  EXPECT_EQ(h.wait(b).string(), "success");
  // One request serves both callers: the second poll gets the outcome of the first instead of
  // sending its own.
  EXPECT_EQ(trakt.requestsTo("/oauth/device/token"), 1u);
}

TEST_F(TraktOps, BadInputMakesNoRequest) {
  EXPECT_EQ(h.call<Op::traktStartDeviceAuth>("", "client-secret-1").errorCode(), "invalid");
  EXPECT_EQ(h.call<Op::traktStartDeviceAuth>("client-id-1", "").errorCode(), "invalid");
  // NaN compares false with both ends of a range, so it cannot be clamped the way 140 and -3 are
  // in the scrobble test; it has to be refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string action, type, id;
    std::optional<int64_t> season, episode;
    double progress;
  };
  // In turn: an unknown action, a season without an episode, an episode without a season, an id
  // that is not from IMDb, an unknown type and a progress that is no number. No account is linked
  // here, and a valid scrobble would then succeed silently, so "invalid" also shows that arguments
  // are checked before the link.
  for (const Case& c : std::vector<Case>{{"play", "movie", "tt1", none, none, 5},
                                         {"start", "series", "tt2", 1, none, 5},
                                         {"start", "series", "tt2", none, 3, 5},
                                         {"start", "movie", "kitsu:1", none, none, 5},
                                         {"start", "channel", "tt3", none, none, 5},
                                         {"stop", "movie", "tt1", none, none, nan}}) {
    EXPECT_EQ(scrobble(c.action, c.type, c.id, c.season, c.episode, c.progress).errorCode(), "invalid")
        << c.action << " " << c.type << " " << c.id;
  }
  EXPECT_EQ(trakt.server().requestCount(), 0u);

  // Answers that are not a usable device code.
  for (const std::string body : {R"({"user_code":"U","verification_url":"https://x","expires_in":600,"interval":5})",
                                 R"j({"device_code":"d","user_code":"U","verification_url":"javascript:alert(1)","expires_in":600,"interval":5})j",
                                 R"({"device_code":"d","user_code":"U","verification_url":"https://x","interval":5})",
                                 "<html>", "[]"}) {
    // The bodies lack the device code, carry a link that is not a web address, lack the lifetime,
    // are no JSON, or are JSON of the wrong kind. Each must give "parse" and not a half-filled
    // login.
    trakt.setDeviceCodeBody(body);
    EXPECT_EQ(h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").errorCode(), "parse") << body;
  }
}

TEST_F(TraktOps, ScrobblesCarryTheRightBodyAndHeaders) {
  // Not linked: nothing is sent and nothing fails.
  scrobble("start", "movie", "tt0111161", none, none, 1).expectOk();
  EXPECT_EQ(trakt.requestsTo("/scrobble/start"), 0u);

  link();
  scrobble("start", "movie", "tt0111161", none, none, 12.5).expectOk();
  // Progress is clamped to 0..100 before sending: 140 arrives as 100.0, the -3 below as 0.0, and
  // 12.5 above stays as it is.
  scrobble("pause", "series", "tt0903747", 2, 5, 140).expectOk();
  scrobble("stop", "movie", "tt0111161", none, none, -3).expectOk();
  auto sent = trakt.scrobbles();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].action, "start");
  EXPECT_EQ(sent[0].body, Json::parse(R"({"movie":{"ids":{"imdb":"tt0111161"}},"progress":12.5})"));
  EXPECT_EQ(sent[1].action, "pause");
  EXPECT_EQ(sent[1].body, Json::parse(
                              R"({"show":{"ids":{"imdb":"tt0903747"}},"episode":{"season":2,"number":5},"progress":100.0})"));
  EXPECT_EQ(sent[2].body["progress"], 0.0);
  for (const auto& r : trakt.server().requests()) {
    // rfind with position 0 can match only at the start, so this is a prefix test; the login
    // requests are skipped.
    if (r.path().rfind("/scrobble/", 0) != 0) continue;
    EXPECT_EQ(r.header("trakt-api-version"), "2");
    EXPECT_EQ(r.header("trakt-api-key"), "client-id-1");
    EXPECT_EQ(r.header("authorization").rfind("Bearer access-token-", 0), 0u);
    EXPECT_EQ(r.header("content-type"), "application/json");
  }

  // These two statuses count as done: the player gets a plain success and has nothing to handle.
  for (int status : {409, 422}) {
    trakt.setScrobbleStatus(status);
    scrobble("stop", "movie", "tt0111161", none, none, 0.5).expectOk();
  }
  // A 404 has an error code of its own, while other failures such as the 503 below come back as
  // "http" with the status attached.
  trakt.setScrobbleStatus(404);
  EXPECT_EQ(scrobble("start", "movie", "tt9999999", none, none, 3).errorCode(), "notFound");
  trakt.setScrobbleStatus(503);
  auto failed = scrobble("start", "movie", "tt0111161", none, none, 3);
  EXPECT_EQ(failed.errorCode(), "http");
  EXPECT_EQ(failed.error()["status"], 503);
}

TEST_F(TraktOps, TokensAreRenewedSilently) {
  // Issued a week ago by Trakt's clock with a day's life: renewed before the call.
  trakt.advance(-7 * 86400);
  link();
  // Back to the real time, so the renewed token is stamped with the present and the core takes it
  // as good for a day. That sets up the next step, where only the server believes it has run out.
  trakt.advance(7 * 86400);
  scrobble("start", "movie", "tt0111161", none, none, 1).expectOk();
  EXPECT_EQ(trakt.refreshCount(), 1);
  EXPECT_EQ(trakt.scrobbles().size(), 1u);

  // The renewed token dies early on Trakt's side (a week on): one 401, one renewal, one retry.
  trakt.advance(7 * 86400);
  scrobble("pause", "movie", "tt0111161", none, none, 2).expectOk();
  EXPECT_EQ(trakt.refreshCount(), 2);
  EXPECT_EQ(trakt.scrobbles().size(), 2u);
  EXPECT_EQ(h.call<Op::traktStatus>().json(), Json({{"connected", true}, {"username", "sam"}}));

  // The renewed tokens are what a restart reads.
  Json saved = Json::parse(fileText(tokenFile()));
  // The login issued token 1, the renewal before the first scrobble token 2, and the renewal after
  // the 401 token 3.
  EXPECT_EQ(saved["accessToken"], "access-token-3-x7Q");

  // A refused renewal forgets the link.
  trakt.advance(7 * 86400);
  // Token 3 is dead on the server again after another week, so the scrobble leads to a renewal,
  // and this time that is refused too.
  trakt.setRefreshStatus(401);
  auto failed = scrobble("stop", "movie", "tt0111161", none, none, 3);
  EXPECT_EQ(failed.errorCode(), "http");
  EXPECT_EQ(failed.error()["status"], 401);
  EXPECT_EQ(h.call<Op::traktStatus>().json(), Json({{"connected", false}}));
  EXPECT_FALSE(fs::exists(tokenFile()));
}

TEST_F(TraktOps, DisconnectForgetsEvenWhenTrakIsDown) {
  link();
  h.call<Op::traktDisconnect>().expectOk();
  EXPECT_EQ(trakt.revokeCount(), 1);
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_EQ(h.call<Op::traktStatus>().json()["connected"], false);

  link();
  // A login left half done. It must be started while the server still runs, since the core needs
  // an answer to have a pending code.
  Json code = h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").json();
  trakt.server().stop();
  // The server cannot be told to revoke anything now; the local link must go all the same and the
  // call must not fail.
  h.call<Op::traktDisconnect>().expectOk();
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_EQ(h.call<Op::traktStatus>().json()["connected"], false);
  EXPECT_EQ(poll(code["deviceCode"]), "expired");  // pending codes are dropped too
}

TEST_F(TraktOps, OddTokenFilesReadAsNotLinked) {
  link();
  // Text written by a real login, so the cases below differ from a working file in one respect
  // each.
  const std::string good = fileText(tokenFile());
  h.shutdown();

  // Starts a new core on a folder prepared beforehand and tells whether it counts as linked. The
  // callback gets the path and not a stream, so it can also put a symlink there.
  auto statusWith = [&](const std::function<void(const fs::path&)>& prepare) {
    CoreHarness other;
    fs::create_directories(other.dataDir());
    prepare(other.dataDir() / "trakt.json");
    other.initCore();
    return other.call<Op::traktStatus>().json()["connected"].get<bool>();
  };
  auto write = [&](const fs::path& p, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // core starts.
    std::ofstream(p) << text;
  };
  // The control case: unchanged text links, so a false below comes from what was done to the file.
  EXPECT_TRUE(statusWith([&](const fs::path& p) { write(p, good); }));
  EXPECT_FALSE(statusWith([&](const fs::path& p) { write(p, "{\"clientId\":"); }));
  EXPECT_FALSE(statusWith([&](const fs::path& p) { write(p, "[]"); }));
  EXPECT_FALSE(statusWith([&](const fs::path& p) {
    // The link's target holds valid text, so the file is turned down for being a symlink and not
    // for its content.
    write(p.parent_path() / "elsewhere.json", good);
    fs::create_symlink(p.parent_path() / "elsewhere.json", p);
  }));
  // A file others could read is taken, and tightened.
  CoreHarness widened;
  fs::create_directories(widened.dataDir());
  const auto file = widened.dataDir() / "trakt.json";
  write(file, good);
  ::chmod(file.c_str(), 0644);
  widened.initCore();
  EXPECT_EQ(widened.call<Op::traktStatus>().json()["connected"], true);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(TraktOps, ImportMarksTheHistoryWatched) {
  std::vector<Json> movies;
  // Ids run from tt1000 to tt1149. With the three odd items below that makes 153, enough to need a
  // second page.
  for (int i = 0; i < 150; ++i) movies.push_back(TraktStandIn::movie("tt" + std::to_string(1000 + i)));
  movies.push_back(TraktStandIn::movie("tt1000"));  // seen twice
  movies.push_back(TraktStandIn::movie(""));        // no IMDb id
  // This item has no movie member at all.
  movies.push_back(Json{{"id", 9}, {"type", "movie"}});
  std::vector<Json> episodes;
  // Sixty episodes in three seasons of twenty: e = 20 gives season 1 episode 20, e = 21 gives
  // season 2 episode 1, e = 60 gives season 3 episode 20.
  for (int e = 1; e <= 60; ++e) episodes.push_back(TraktStandIn::episode("tt0903747", 1 + (e - 1) / 20, 1 + (e - 1) % 20));
  episodes.push_back(TraktStandIn::episode("", 1, 1));  // an episode without an IMDb id
  Json malformed = TraktStandIn::episode("tt0903747", 1, 1);
  // A season of the wrong type must cost only this item and not fail the whole import.
  malformed["episode"]["season"] = "one";
  episodes.push_back(malformed);
  episodes.push_back(TraktStandIn::episode("tt0903747", 1, 1));  // watched again
  trakt.setHistory(movies, episodes);

  // Not linked: nothing to import.
  EXPECT_EQ(h.call<Op::traktImportWatched>().errorCode(), "invalid");
  link();
  // Distinct usable titles, not items received: 153 movie items give 150, and 63 episode items
  // give 60.
  const Json expected = {{"movies", 150}, {"episodes", 60}};
  EXPECT_EQ(h.call<Op::traktImportWatched>().json(), expected);
  EXPECT_EQ(trakt.requestsTo("/sync/history/movies"), 2u);

  // The first and the last distinct movie, then the series, which reports a number of watched
  // episodes.
  auto summary = h.call<Op::watchSummary>(Json::array({"tt1000", "tt1149", "tt0903747"})).json();
  EXPECT_EQ(summary[0]["watched"], true);
  EXPECT_EQ(summary[1]["watched"], true);
  EXPECT_EQ(summary[2]["watchedCount"], 60);
  auto rows = h.call<Op::metaProgress>("tt0903747").json();
  ASSERT_EQ(rows.size(), 60u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["mediaType"], "series");
    EXPECT_EQ(row["watched"], true);
    // The video id is the show's id, season and episode joined by colons, as in tt0903747:2:1.
    EXPECT_EQ(row["videoId"], "tt0903747:" + std::to_string(row["season"].get<int>()) + ":" +
                                  std::to_string(row["episode"].get<int>()));
  }

  // Again: the same rows and counts.
  EXPECT_EQ(h.call<Op::traktImportWatched>().json(), expected);
  EXPECT_EQ(h.call<Op::metaProgress>("tt0903747").json().size(), 60u);
}

TEST_F(TraktOps, AFailingPageWritesNothing) {
  std::vector<Json> movies;
  for (int i = 0; i < 250; ++i) movies.push_back(TraktStandIn::movie("tt" + std::to_string(2000 + i)));
  trakt.setHistory(movies, {});
  link();
  // The first page still arrives intact, so the import already holds usable movies when it fails.
  trakt.failHistoryPage("movies", 2, 502);
  auto failed = h.call<Op::traktImportWatched>();
  EXPECT_EQ(failed.errorCode(), "http");
  EXPECT_EQ(failed.error()["status"], 502);
  trakt.failHistoryPage("movies", 2, 200);  // not JSON
  EXPECT_EQ(h.call<Op::traktImportWatched>().errorCode(), "parse");
  // tt2000 is the first item of the first page, which was received in both runs. Its absence shows
  // that nothing is stored before the later pages are in.
  EXPECT_TRUE(h.call<Op::metaProgress>("tt2000").json().empty());
}

TEST_F(TraktOps, NoSecretInLogsErrorsOrReplies) {
  // Verbose tracing makes the log as talkative as it gets, which is when a token would most likely
  // show up.
  h.call<Op::traceSetVerbose>(true).expectOk();
  std::vector<std::string> texts;
  // Keeps the undecoded body of a success or the full text of an error, so a token in an
  // unexpected member is found too.
  auto keep = [&](const CoreReply& r) {
    texts.push_back(r.ok() ? std::string(r.body.begin(), r.body.end()) : r.errorText());
  };
  trakt.advance(-7 * 86400);
  link();
  // As in the renewal test, the first scrobble now has to renew, so refresh tokens pass through
  // the core as well.
  trakt.advance(7 * 86400);
  keep(scrobble("start", "movie", "tt0111161", none, none, 1));
  keep(h.call<Op::traktStatus>());
  trakt.setScrobbleStatus(500);
  keep(scrobble("start", "movie", "tt0111161", none, none, 1));
  keep(h.call<Op::traktImportWatched>());
  trakt.setRefreshStatus(400);
  trakt.advance(7 * 86400);
  keep(scrobble("stop", "movie", "tt0111161", none, none, 1));
  // The code that link() used, the first one the server made up.
  keep(h.call<Op::traktPollDeviceToken>(std::string("device-code-1-Vw9")));
  h.call<Op::traktDisconnect>().expectOk();
  const std::string log = fileText(h.dataDir() / "tavro.log");
  // Without this check an empty log, or one with no Trakt entries, would pass the search below.
  ASSERT_NE(log.find("core/trakt"), std::string::npos);
  for (const auto& secret : trakt.secrets()) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in " << t;
  }
}

TEST_F(TraktOps, ShutdownDoesNotWaitForAHeldPoll) {
  // Replaces the token route before the login starts, so the poll is accepted and then never
  // answered.
  trakt.server().route("POST", "/oauth/device/token", testing::HttpReply::hanging());
  Json code = h.call<Op::traktStartDeviceAuth>("client-id-1", "client-secret-1").json();
  const int64_t port = h.dispatchRaw(wire::OpInfo<Op::traktPollDeviceToken>::id,
                                     testing::encodeArgs<Op::traktPollDeviceToken>(code["deviceCode"].get<std::string>()));
  // The poll is out when the stand-in has it.
  for (int i = 0; i < 500 && trakt.requestsTo("/oauth/device/token") == 0; ++i) std::this_thread::sleep_for(10ms);
  // Timed from when the poll is held, so the wait for it to arrive, up to 5 s, does not count
  // against shutdown.
  const auto started = std::chrono::steady_clock::now();
  h.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // far below the 15 s transfer limit
  // A poll cut off by shutdown must not come out as a success.
  EXPECT_FALSE(h.wait(port, 1s).ok());
}

}  // namespace
}  // namespace tavro::trakt
