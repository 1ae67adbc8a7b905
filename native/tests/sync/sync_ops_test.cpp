// Two core instances in one process act as two devices of a household; the
// real relay runs on 127.0.0.1, sometimes behind a loopback proxy that counts,
// refuses or tampers with the exchange.
#include <atomic>
#include <future>
#include <thread>

#include "sync/sync_crypto.h"
#include "sync_test_support.h"

namespace tavro::testing {
namespace {

// Each test creates its devices after SetUp, so the cores start with these variables in place. The
// default relay address has no listener, which means a device reaches a relay only when a test
// names one.
class SyncOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TAVRO_CINEMETA_URL", "", 1);
    ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
    ::setenv("TAVRO_SYNC_RELAY_URL", "http://127.0.0.1:9/", 1);
    ::setenv("TAVRO_SYNC_PULL_SECS", "3600", 1);  // these tests sync by hand
  }
  // A joins first with a new code, then B with the same code.
  std::string pair(Device& a, Device& b, const std::string& relay) {
    // configure already runs an exchange, so when B joins, the relay holds what A had before
    // pairing.
    const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
    a.configure(relay, code);
    b.configure(relay, code);
    return code;
  }
};

TEST_F(SyncOps, StatusAnswersBeforeAnyPairingAndBadInputStoresNothing) {
  Device a;
  auto status = a.status();
  // The fallback given to value() is the opposite of what is expected, here and in most checks
  // below, so a missing field fails the test instead of passing unnoticed.
  EXPECT_EQ(status.value("enabled", true), false);
  // SetUp set this address with a slash at its end; the status shows it without.
  EXPECT_EQ(status.value("defaultRelay", ""), "http://127.0.0.1:9");
  EXPECT_EQ(status.value("dirtyCount", -1), 0);
  EXPECT_FALSE(status.contains("pairCode"));
  EXPECT_EQ(a.h.call<Op::traktStatus>().expectOk().json().value("connected", true), false);

  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  // One fault per address: a foreign scheme, credentials, no scheme, a query, a fragment and a
  // space in the host. Both operations that take a relay must refuse them alike.
  for (const std::string relay : {"ftp://127.0.0.1:1", "http://user:pw@127.0.0.1:1", "127.0.0.1:1",
                                  "http://127.0.0.1:1/?x=1", "http://127.0.0.1:1/#top", "http://127.0.0.1 :1"}) {
    EXPECT_EQ(a.h.call<Op::syncConfigure>(relay, code, std::string("merge")).errorCode(), "invalid") << relay;
    EXPECT_EQ(a.h.call<Op::syncLocalData>(relay, code).errorCode(), "invalid") << relay;
  }
  // Too few symbols, a letter that is not a symbol, and no code at all.
  for (const std::string bad : {"0123-4567", "UUUUU-UUUUU-UUUUU-UUUUU", ""}) {
    EXPECT_EQ(a.h.call<Op::syncConfigure>(std::string("http://127.0.0.1:1"), bad, std::string("merge")).errorCode(),
              "invalid");
  }
  EXPECT_EQ(a.h.call<Op::syncConfigure>(std::string("http://127.0.0.1:1"), code, std::string("join")).errorCode(),
            "invalid");
  EXPECT_EQ(a.h.call<Op::syncNow>().errorCode(), "invalid");

  // Nobody listens on the discard port: the first exchange fails and sync stays off.
  a.addTitle("tt1", "Kept");
  EXPECT_EQ(a.h.call<Op::syncConfigure>(std::string(""), code, std::string("merge")).errorCode(), "offline");
  status = a.status();
  EXPECT_EQ(status.value("enabled", true), false);
  // A pairing that failed leaves no error in the status, because sync was never turned on, and the
  // local title is untouched.
  EXPECT_FALSE(status.contains("lastError"));
  EXPECT_EQ(a.titles().count("tt1"), 1u);
}

TEST_F(SyncOps, ChangesOfEitherDeviceReachTheOtherRemovalsIncluded) {
  Relay relay;
  HttpFixtureServer addons;
  // Three add-ons are the fewest with which one can be removed and the order of the rest still be
  // checked.
  for (const std::string id : {"one", "two", "three"}) {
    addons.route("GET", "/" + id + "/manifest.json", HttpFixtureReply::json(manifestJson("org." + id)));
  }
  Device a, b;
  a.addTitle("tt-old-title", "Before pairing");
  // The added slash checks that the relay address is trimmed before it is stored, as the status
  // shows below.
  const std::string code = pair(a, b, relay.url() + "/");
  EXPECT_EQ(b.titles().count("tt-old-title"), 1u) << "merge brings what the household held";
  EXPECT_EQ(a.status().value("relayUrl", ""), relay.url());
  auto local = b.h.call<Op::syncLocalData>(std::string(""), code).expectOk().json();
  // The code is the one in use, so the space is the same. pairedBefore stays false while sync is
  // on; it turns true in the test that switches sync off.
  EXPECT_TRUE(local.value("sameSpace", false));
  EXPECT_TRUE(local.value("pairedBefore", false));

  a.addTitle("tt7654321", "First title");
  a.h.call<Op::progressUpdate>(std::string("tt7654321"), std::string("tt7654321"), std::string("movie"),
                               std::optional<std::string>("First title"), std::nullopt, std::nullopt, std::nullopt,
                               600.0, 6000.0)
      .expectOk();
  for (const std::string id : {"one", "two", "three"}) {
    a.h.call<Op::addonInstall>(addons.url("/" + id + "/manifest.json")).expectOk();
  }
  a.set("sub.langs", "de,en");
  a.set("player.volume", "80");
  a.set("player.lastSource.tt7654321", "local only");
  a.set("tmdb.apiKey", "secret");
  // At least seven changes wait: one title, one progress row, three add-ons and two settings. The
  // last source of a title and the API key belong to this device and must not travel.
  EXPECT_GT(a.status().value("dirtyCount", 0), 6);

  auto summary = a.syncNow();
  EXPECT_GE(summary.value("pushed", 0), 7);
  summary = b.syncNow();
  EXPECT_GE(summary.value("applied", 0), 7);
  EXPECT_EQ(b.titles().at("tt7654321"), "First title");
  // The position is cast because the helper's result is compared as a whole number.
  EXPECT_EQ(b.sql("SELECT CAST(position_secs AS INTEGER) FROM watch_progress WHERE video_id = 'tt7654321'"), 600);
  EXPECT_EQ(b.addons().size(), 3u);
  EXPECT_EQ(b.setting("sub.langs"), "de,en");
  EXPECT_EQ(b.setting("player.volume"), "80");
  EXPECT_EQ(b.setting("player.lastSource.tt7654321"), std::nullopt);
  EXPECT_EQ(b.setting("tmdb.apiKey"), std::nullopt);

  // B removes, disables and reorders; A follows.
  b.h.call<Op::libraryRemove>(std::string("tt7654321"), std::string("movie")).expectOk();
  // Taken before any change, so the indexes below keep meaning the first order. Reordering gives
  // 2, 1, 0, and removing 1 leaves 2 and 0, with 0 disabled.
  const auto urls = b.addons();
  b.h.call<Op::addonSetEnabled>(urls[0].first, false).expectOk();
  b.h.call<Op::addonsReorder>(std::vector<std::string>{urls[2].first, urls[1].first, urls[0].first}).expectOk();
  b.h.call<Op::addonRemove>(urls[1].first).expectOk();
  // Deleted with plain SQL and not through an operation, and the removal must still reach the
  // other device.
  b.exec("DELETE FROM settings WHERE key = 'player.volume'");
  // B has to push before A pulls; the other way round A would not see these changes yet.
  b.syncNow();
  a.syncNow();
  EXPECT_EQ(a.titles().count("tt7654321"), 0u);
  const auto after = a.addons();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].first, urls[2].first);
  EXPECT_EQ(after[1].first, urls[0].first);
  EXPECT_FALSE(after[1].second);
  EXPECT_EQ(a.setting("player.volume"), std::nullopt);

  for (Device* d : {&a, &b}) {
    const auto status = d->status();
    EXPECT_TRUE(status.value("enabled", false));
    EXPECT_EQ(status.value("dirtyCount", -1), 0);
    EXPECT_TRUE(status.contains("lastSyncAt"));
    EXPECT_FALSE(status.contains("lastError")) << status.dump();
    // The status shows the code in its canonical display form, however it was typed.
    EXPECT_EQ(status.value("pairCode", ""), sync::displayCode(*sync::normaliseCode(code)));
  }
  // A line that holds the code, from the client's trace as from anywhere, is scrubbed.
  a.h.call<Op::traceLog>(std::string("info"), std::string("settings"), "pasted " + code).expectOk();
  EXPECT_NE(a.log().find("pasted [redacted]"), std::string::npos);

  // Nothing left over: a second round moves nothing.
  EXPECT_EQ(a.syncNow(), (Json{{"pushed", 0}, {"pulled", 0}, {"applied", 0}}));

  // The relay never saw a title, an id or an address; no log holds the code, the space or a payload.
  const sync::HouseholdKeys keys(*sync::normaliseCode(code));
  const auto stored = relay.stored();
  ASSERT_FALSE(stored.empty());
  for (const auto& text : stored) {
    // Long enough that base64 text does not hold them by chance.
    for (const std::string secret : {"First title", "tt7654321", "tt-old-title", "127.0.0.1", "manifest", "de,en",
                                     "sub.langs"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
  for (Device* d : {&a, &b}) {
    const auto log = d->log();
    // Proves that the exchange was logged, so the searches below do not pass merely because the
    // log is empty.
    EXPECT_NE(log.find("exchange: pushed"), std::string::npos);
    // The code with hyphens, the code without them and the space derived from it: each would be
    // enough to recognise the household.
    for (const auto& secret : {code, *sync::normaliseCode(code), keys.space()}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // In stored, the odd positions hold the payloads. The first 40 characters are enough to find
    // one that a log line had cut short.
    for (size_t i = 1; i < stored.size(); i += 2) {
      EXPECT_EQ(log.find(stored[i].substr(0, 40)), std::string::npos) << "a payload";
    }
  }
}

TEST_F(SyncOps, NewerVersionsWinAndEqualStampsGoToTheHigherDevice) {
  Relay relay;
  Device a, b;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  // The title is added, paired and then removed, so the relay holds its removal before B joins
  // with an old copy.
  a.addTitle("tt-gone", "Removed later");
  a.configure(relay.url(), code);
  a.h.call<Op::libraryRemove>(std::string("tt-gone"), std::string("movie")).expectOk();
  a.syncNow();
  // B held the title from before: its older add loses to the household's removal.
  b.addTitle("tt-gone", "Old copy");
  // Moves B's add far into the past, so that the removal is clearly the newer of the two whatever
  // the clock says.
  b.exec("UPDATE library_items SET added_at = 1000");
  b.configure(relay.url(), code);
  EXPECT_EQ(b.titles().count("tt-gone"), 0u);

  // Both devices rename one title at the same stamp: the higher device id wins on both.
  a.addTitle("tt-tie", "From A");
  b.addTitle("tt-tie", "From B");
  // Writes one identical stamp into both records, which leaves the device id as the only thing to
  // decide by. The pattern matches the end of the key, where the title's id stands.
  for (Device* d : {&a, &b}) d->exec("UPDATE sync_records SET updated_at = 4102444800000 WHERE key LIKE '%tt-tie'");
  // A pushes its version, B takes that in and pushes its own, and only A's second round lets A see
  // B's version.
  a.syncNow();
  b.syncNow();
  a.syncNow();
  const std::string idA = a.status().value("deviceId", "");
  const std::string idB = b.status().value("deviceId", "");
  ASSERT_NE(idA, idB);
  // The ids differ from device to device, so the expected winner is worked out with the same
  // string comparison.
  const std::string winner = idA > idB ? "From A" : "From B";
  EXPECT_EQ(a.titles().at("tt-tie"), winner);
  EXPECT_EQ(b.titles().at("tt-tie"), winner);
  // A later local change is stamped after the highest stamp seen, so it still wins.
  b.addTitle("tt-tie", "Renamed by B");
  // The record changes three times before B syncs, and A must end with the last state and not with
  // the removal in between.
  b.h.call<Op::libraryRemove>(std::string("tt-tie"), std::string("movie")).expectOk();
  b.addTitle("tt-tie", "Renamed by B");
  b.syncNow();
  a.syncNow();
  EXPECT_EQ(a.titles().at("tt-tie"), "Renamed by B");
}

TEST_F(SyncOps, TamperedPagesAreNotAppliedAndTheCursorMovesOn) {
  Relay relay;
  Proxy proxy(relay);
  Device a, b;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  // A talks to the relay directly and only B goes through the proxy, so the edits touch what B
  // pulls and never what A stored.
  a.configure(relay.url(), code);
  b.configure(proxy.url(), code);

  using Mutation = std::function<void(Json& rows)>;
  const std::vector<std::pair<std::string, Mutation>> cases = {
      {"payloads swapped", [](Json& rows) { std::swap(rows[0]["payload"], rows[1]["payload"]); }},
      {"deleted flipped", [](Json& rows) { for (auto& r : rows) r["deleted"] = !r["deleted"].get<bool>(); }},
      {"stamp raised", [](Json& rows) { for (auto& r : rows) r["updatedAt"] = r["updatedAt"].get<int64_t>() + 1; }},
      {"payload nulled", [](Json& rows) { for (auto& r : rows) r["payload"] = nullptr; }},
      {"keys copied", [](Json& rows) {
         // The two rows trade keys, so each payload sits under a key it was not sealed for, while
         // each row on its own still looks well formed.
         const Json first = rows[0]["key"];
         rows[0]["key"] = rows[1]["key"];
         rows[1]["key"] = first;
       }},
      {"device changed", [](Json& rows) { for (auto& r : rows) r["deviceId"] = "ffffffffffffffffffffffffffffffff"; }},
  };
  int n = 0;
  for (const auto& [name, mutate] : cases) {
    // Two new titles for each case, since the swaps need two rows: tt-1 and tt-2 first, then tt-3
    // and tt-4. New ids keep one case's rows from being taken for another's.
    const std::string one = "tt-" + std::to_string(++n), two = "tt-" + std::to_string(++n);
    a.addTitle(one, "Title " + one);
    a.addTitle(two, "Title " + two);
    a.syncNow();
    // The proxy calls the edit with status 0 before it asks the relay, and with the relay's status
    // once a page is there. Returning nothing lets the page go on as edited. The capture copies
    // mutate, because a structured binding cannot be captured by its bare name in C++17.
    proxy.setEdit([mutate = mutate](const Json&, Json& page, int status) -> std::optional<HttpFixtureReply> {
      if (status == 200 && page["changes"].size() >= 2) mutate(page["changes"]);
      return std::nullopt;
    });
    const auto summary = b.syncNow();
    // pulled counts the rows that arrived and applied those that took effect, so a rejected page
    // shows 2 and 0.
    EXPECT_EQ(summary.value("pulled", 0), 2) << name;
    EXPECT_EQ(summary.value("applied", -1), 0) << name;
    EXPECT_EQ(b.titles().count(one) + b.titles().count(two), 0u) << name;
    EXPECT_NE(b.status().value("lastError", "").find("verification"), std::string::npos) << name;
    // The cursor moved past the bad rows: an honest exchange brings nothing again.
    proxy.setEdit(nullptr);
    EXPECT_EQ(b.syncNow().value("pulled", -1), 0) << name;
    // An exchange without bad rows clears the error that the tampered one left.
    EXPECT_FALSE(b.status().contains("lastError")) << name;
  }
  // A replayed old version loses against the newer local one.
  a.addTitle("tt-replay", "Old name");
  a.syncNow();
  Json oldRows;
  proxy.setEdit([&oldRows](const Json&, Json& page, int) -> std::optional<HttpFixtureReply> {
    if (!page["changes"].empty()) oldRows = page["changes"];
    return std::nullopt;
  });
  b.syncNow();
  ASSERT_EQ(b.titles().at("tt-replay"), "Old name");
  a.addTitle("tt-replay", "New name");
  a.syncNow();
  b.syncNow();
  ASSERT_EQ(b.titles().at("tt-replay"), "New name");
  proxy.setEdit([&oldRows](const Json&, Json& page, int) -> std::optional<HttpFixtureReply> {
    page["changes"] = oldRows;
    return std::nullopt;
  });
  EXPECT_EQ(b.syncNow().value("applied", -1), 0);
  EXPECT_EQ(b.titles().at("tt-replay"), "New name");
}

TEST_F(SyncOps, PushesAreBatchedAndRelayRefusalsKeepChangesPending) {
  Relay relay;
  Proxy proxy(relay);
  Device a;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(proxy.url(), code);
  std::string insert = "INSERT INTO settings(key, value) VALUES";
  // Builds one statement with 4500 rows; the comma is left out before the first. The rows bypass
  // the operations and must still be counted as pending.
  for (int i = 0; i < 4500; ++i) insert += std::string(i ? "," : "") + "('player.k" + std::to_string(i) + "', 'v')";
  a.exec(insert);
  EXPECT_EQ(a.status().value("dirtyCount", 0), 4500);

  // The first try meets a busy relay and is retried after its wait.
  std::atomic<int> refused{0};
  proxy.setEdit([&refused](const Json&, Json&, int status) -> std::optional<HttpFixtureReply> {
    // Refuses the first request only. A wait of zero seconds exercises the retry without slowing
    // the test down.
    if (status == 0 && refused++ == 0) return HttpFixtureReply::of(429).withHeader("Retry-After", "0");
    return std::nullopt;
  });
  // The index the next request will have, which is the one that gets refused.
  const size_t before = proxy.requests().size();
  EXPECT_EQ(a.syncNow().value("pushed", 0), 4500);
  std::vector<size_t> pushes;
  const auto requests = proxy.requests();
  // Starts behind the refused request. Requests without changes only pull, so they are left out of
  // the batch sizes.
  for (size_t i = before + 1; i < requests.size(); ++i) {
    if (!requests[i]["changes"].empty()) pushes.push_back(requests[i]["changes"].size());
  }
  // 4500 changes go out as two full batches of 2000 and a rest of 500. The refused batch is sent
  // again in full, which makes it the first one here.
  EXPECT_EQ(pushes, (std::vector<size_t>{2000, 2000, 500}));
  EXPECT_EQ(requests[before]["changes"].size(), 2000u) << "the refused request";
  EXPECT_EQ(a.status().value("dirtyCount", -1), 0);

  // A record too large to seal is skipped once, reported, and not sent again.
  a.set("player.big", std::string(300000, 'x'));
  a.syncNow();
  EXPECT_NE(a.status().value("lastError", "").find("too large"), std::string::npos);
  // Nothing is pushed the second time: the oversized record was dropped from the queue and does
  // not block later exchanges.
  EXPECT_EQ(a.syncNow().value("pushed", -1), 0);
}

TEST_F(SyncOps, AFullHouseholdIsReportedAndTheChangesStayPending) {
  Relay relay(std::map<std::string, std::string>{{"TAVRO_RELAY_HOUSEHOLD_MAX_ROWS", "10"}});
  Device a;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(relay.url(), code);
  // Twenty titles fit into one push but not into a household limited to ten rows.
  for (int i = 0; i < 20; ++i) a.addTitle("tt" + std::to_string(i), "T");
  const auto reply = a.h.call<Op::syncNow>();
  EXPECT_EQ(reply.errorCode(), "http");
  // 507 is the HTTP status for insufficient storage; it must come through to the caller as it is.
  EXPECT_EQ(reply.error().value("status", 0), 507);
  const auto status = a.status();
  EXPECT_NE(status.value("lastError", "").find("507"), std::string::npos);
  // All twenty are still pending, so the refused push was not taken as stored in part.
  EXPECT_EQ(status.value("dirtyCount", 0), 20);
}

TEST_F(SyncOps, RepliesThatAreNotPagesAndRefusalsFailWithoutRetry) {
  Relay relay;
  Proxy proxy(relay);
  Device a;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(proxy.url(), code);
  a.addTitle("tt1", "Pending");
  // After the empty body and the text that is not JSON come an array, a cursor given as a string,
  // changes given as an object, and a page without hasMore. Valid JSON of the wrong shape must
  // fail just like unreadable text.
  const std::vector<std::string> bodies = {"", "not json", "[]", R"({"cursor":"1","changes":[],"hasMore":false})",
                                           R"({"cursor":1,"changes":{},"hasMore":false})", R"({"cursor":1,"changes":[]})"};
  for (const auto& body : bodies) {
    proxy.setEdit([body](const Json&, Json&, int status) -> std::optional<HttpFixtureReply> {
      // Answered before the relay is asked, so the relay never receives the title and it has to
      // stay pending.
      if (status == 0) return HttpFixtureReply::json(body);
      return std::nullopt;
    });
    EXPECT_EQ(a.h.call<Op::syncNow>().errorCode(), "parse") << body;
  }
  // Unlike the 429 in the batching test, these refusals are final for the exchange, and the count
  // of requests proves that no second try was made.
  for (const int status : {400, 404, 500}) {
    proxy.setEdit([status](const Json&, Json&, int seen) -> std::optional<HttpFixtureReply> {
      if (seen == 0) return HttpFixtureReply::of(status);
      return std::nullopt;
    });
    const size_t before = proxy.requests().size();
    const auto reply = a.h.call<Op::syncNow>();
    EXPECT_EQ(reply.errorCode(), "http");
    EXPECT_EQ(reply.error().value("status", 0), status);
    EXPECT_EQ(proxy.requests().size(), before + 1) << "no retry of " << status;
  }
  // Nine failed exchanges later the one change is still there, and the status shows the most
  // recent error.
  EXPECT_EQ(a.status().value("dirtyCount", 0), 1);
  EXPECT_NE(a.status().value("lastError", "").find("500"), std::string::npos);
  proxy.setEdit(nullptr);
  EXPECT_EQ(a.syncNow().value("pushed", 0), 1);
  // The first exchange that succeeds sends the change and clears the error.
  EXPECT_FALSE(a.status().contains("lastError"));
}

TEST_F(SyncOps, AnAddonTooLargeToSealIsFetchedByTheReceiver) {
  Relay relay;
  HttpFixtureServer addons;
  // Makes the manifest too large to travel inside a sealed record. Both A's installation and B's
  // later fetch are served by the route below.
  const std::string description(300000, 'd');
  const std::string manifest = R"({"id":"org.big","version":"1.0.0","name":"Big","description":")" + description +
                               R"(","resources":["stream"],"types":["movie"],"catalogs":[]})";
  addons.route("GET", "/big/manifest.json", HttpFixtureReply::json(manifest));
  Device a, b;
  pair(a, b, relay.url());
  a.h.call<Op::addonInstall>(addons.url("/big/manifest.json")).expectOk();
  // The add-on's record is still pushed, unlike an oversized setting, which is skipped and
  // reported.
  EXPECT_EQ(a.syncNow().value("pushed", 0), 1);
  b.syncNow();
  ASSERT_EQ(b.addons().size(), 1u);
  // The full length shows that B fetched the manifest from the add-on itself and did not store a
  // shortened one.
  EXPECT_EQ(b.sql("SELECT length(manifest) FROM addons"), static_cast<int64_t>(manifest.size()));
  EXPECT_FALSE(b.status().contains("lastError"));
}

TEST_F(SyncOps, TurningOffCancelsTheExchangeAndKeepsTheData) {
  Relay relay;
  Proxy proxy(relay);
  Device a;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(proxy.url(), code);
  a.addTitle("tt1", "Stays");
  const std::string device = a.status().value("deviceId", "");
  ASSERT_EQ(device.size(), 32u);

  std::promise<void> arrived;
  // A promise can be fulfilled only once and a second set_value would throw. exchange returns the
  // old value, so only the first request gets in.
  std::atomic<bool> once{false};
  proxy.setEdit([&](const Json&, Json&, int status) -> std::optional<HttpFixtureReply> {
    if (status == 0 && !once.exchange(true)) {
      arrived.set_value();
      return HttpFixtureReply::hanging();
    }
    return std::nullopt;
  });
  // Sends the call without waiting for its reply, which leaves this thread free to turn sync off
  // while the exchange hangs. The reply is collected through the port afterwards.
  const int64_t port = a.h.dispatchRaw(wire::OpInfo<Op::syncNow>::id, {});
  // Without this wait, sync could be turned off before the request was under way, and there would
  // be no exchange to cancel.
  arrived.get_future().wait();
  a.h.call<Op::syncDisable>().expectOk();
  // The cancelled call still gets an answer, so a caller is not left waiting.
  EXPECT_TRUE(a.h.wait(port).isError());

  const auto status = a.status();
  EXPECT_FALSE(status.value("enabled", true));
  EXPECT_FALSE(status.contains("pairCode"));
  // The device keeps its id and its pending change when sync is off; only the code is gone from
  // the status.
  EXPECT_EQ(status.value("deviceId", ""), device);
  EXPECT_EQ(status.value("dirtyCount", 0), 1);
  EXPECT_EQ(a.titles().count("tt1"), 1u);
  EXPECT_EQ(a.h.call<Op::syncNow>().errorCode(), "invalid");
  auto local = a.h.call<Op::syncLocalData>(std::string(""), code).expectOk().json();
  // With sync off there is no current space to compare with, but the device still knows that it
  // was paired with this code before.
  EXPECT_FALSE(local.value("sameSpace", true));
  EXPECT_TRUE(local.value("pairedBefore", false));
  EXPECT_EQ(local.value("library", 0), 1);
  EXPECT_EQ(local.value("pending", 0), 1);
}

TEST_F(SyncOps, ShutdownEndsAHangingExchange) {
  Relay relay;
  Proxy proxy(relay);
  Device a;
  a.configure(proxy.url(), a.h.call<Op::syncGenerateCode>().expectOk().string());
  std::promise<void> arrived;
  // Serves the same purpose as in the test before: only the first request hangs and signals, any
  // further one passes.
  std::atomic<bool> once{false};
  proxy.setEdit([&](const Json&, Json&, int status) -> std::optional<HttpFixtureReply> {
    if (status == 0 && !once.exchange(true)) {
      arrived.set_value();
      return HttpFixtureReply::hanging();
    }
    return std::nullopt;
  });
  const int64_t port = a.h.dispatchRaw(wire::OpInfo<Op::syncNow>::id, {});
  // Makes sure that the shutdown meets an exchange in progress and not one that has yet to start.
  arrived.get_future().wait();
  a.h.shutdown();  // returns without waiting for the relay
  // The pending call is answered with an error, and its reply can still be collected after the
  // core has shut down.
  EXPECT_TRUE(a.h.wait(port).isError());
}

}  // namespace
}  // namespace tavro::testing
