/*
 * Drives a running relay over HTTP and checks the status, headers and body of its replies. body
 * and row build the JSON of a sync request, which goes out through postSync or httpRequest, or as
 * hand-written bytes through rawExchange where framing matters. The RelayHttp tests share one
 * relay and one database, so what one test stores or uses up is still there for the next. They
 * stay independent by using their own space values and, for the rate limit, their own caller
 * address. The household limits need other settings and get a relay of their own.
 */
#include "relay_process.hpp"

#include <chrono>
#include <cstdio>
#include <cctype>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavro::relay {
namespace {

using namespace testing;
using nlohmann::json;

// Tests that store rows use another space ('b', 'c', 'e'). Rows stored under this one would move
// its cursor and break the cases in BodyReaderRejections that expect a cursor of 0.
const std::string kSpace(64, 'a');

// With the default empty changes the request is a pure pull. since is signed so that a test can
// send a negative value.
std::string body(const std::string& device, std::int64_t since, const json& changes = json::array(),
                 const std::string& space = kSpace)
{
    return json{{"space", space}, {"deviceId", device}, {"since", since}, {"changes", changes}}.dump();
}

json row(const std::string& key, const json& payload, std::int64_t at, const std::string& device)
{
    return {{"entity", "e"}, {"key", key}, {"payload", payload}, {"updatedAt", at}, {"deleted", false}, {"deviceId", device}};
}

class RelayHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // The database file lies in dir_, so the folder has to exist before the relay starts.
        relay_ = new RelayProcess({dir_->file("http.db"), {}, {}});
    }
    static void TearDownTestSuite()
    {
        // Reverse order of the setup: the relay must be gone before the folder that holds its
        // database.
        delete relay_;
        delete dir_;
    }
    std::uint16_t port() { return relay_->port(); }
    static TempDir* dir_;
    static RelayProcess* relay_;
};
TempDir* RelayHttp::dir_ = nullptr;
RelayProcess* RelayHttp::relay_ = nullptr;

TEST_F(RelayHttp, RoutingAndMethods)
{
    struct Case {
        const char* method;
        const char* target;
        int status;
        // Null means that the reply must carry no Allow header at all.
        const char* allow;
        const char* body;
    };
    // A query string does not affect routing, while a trailing slash or other letter case makes
    // the path unknown. A known path with the wrong method gets 405 and the list of methods it
    // takes.
    const Case cases[] = {
        {"GET", "/v1/health", 200, nullptr, "ok"},
        {"GET", "/v1/health?verbose=1", 200, nullptr, "ok"},
        {"HEAD", "/v1/health", 200, nullptr, ""},
        {"GET", "/v1/health/", 404, nullptr, ""},
        {"GET", "/v1", 404, nullptr, ""},
        {"GET", "/", 404, nullptr, ""},
        {"GET", "/V1/HEALTH", 404, nullptr, ""},
        {"POST", "/v1/health", 405, "GET,HEAD", ""},
        {"GET", "/v1/sync", 405, "POST", ""},
        {"DELETE", "/v1/sync", 405, "POST", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto reply = httpRequest(port(), c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (c.allow) {
            EXPECT_EQ(reply.headers["allow"], c.allow);
        } else {
            EXPECT_FALSE(reply.has("allow"));
        }
        if (c.status == 200) {
            EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8");
            // This holds for HEAD too: its body is empty, yet the length is that of the "ok" a GET
            // would return.
            EXPECT_EQ(reply.headers["content-length"], "2");
        } else {
            EXPECT_FALSE(reply.has("content-type"));
        }
    }
}

TEST_F(RelayHttp, BodyReaderRejections)
{
    const std::string valid = body("d", 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
        std::string text; // a prefix of the reply body
    };
    // The rows also fix the order of the checks. In "missing member" the space "x" is too short as
    // well, but the absent since is reported first, with 422; a bad value in a complete object
    // gives 400. Column 28 is the closing brace, the last character of that 28-character body.
    const std::vector<Case> cases = {
        {"no content type", {}, valid, 415, "Expected request with `Content-Type: application/json`"},
        {"text/plain", {{"Content-Type", "text/plain"}}, valid, 415, "Expected request"},
        {"charset", {{"Content-Type", "application/json; charset=utf-8"}}, valid, 200, "{\"cursor\":0"},
        {"capitals", {{"Content-Type", "APPLICATION/JSON"}}, valid, 200, "{\"cursor\":0"},
        {"empty body", {{"Content-Type", "application/json"}}, "", 400, "Failed to parse the request body as JSON: "},
        {"bad json", {{"Content-Type", "application/json"}}, "{\"space\"", 400, "Failed to parse the request body as JSON: "},
        {"missing member", {{"Content-Type", "application/json"}}, R"({"space":"x","deviceId":"d"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `since` at line 1 column 28"},
        {"bad space", {{"Content-Type", "application/json"}}, body("d", 0, json::array(), "abc"), 400, ""},
        {"negative since", {{"Content-Type", "application/json"}}, body("d", -1), 400, ""},
        {"entity too long", {{"Content-Type", "application/json"}}, body("d", 0, json::array({{{"entity", std::string(33, 'e')}, {"key", "k"}, {"updatedAt", 1}, {"deleted", false}, {"deviceId", "d"}}})), 413, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = httpRequest(port(), "POST", "/v1/sync", c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.body.substr(0, c.text.size()), c.text);
        // An empty prefix matches any reply, so the comparison above proves nothing for these
        // cases and emptiness is checked separately.
        if (c.text.empty()) {
            EXPECT_TRUE(reply.body.empty());
        }
    }
}

TEST_F(RelayHttp, BodyLimitIsExact)
{
    // Padding with white space after the object keeps the JSON valid at any length.
    std::string atLimit = body("d", 0);
    // 4194304 is 4 * 1024 * 1024 bytes; the second request is longer by a single space.
    atLimit.append(4194304 - atLimit.size(), ' ');
    auto ok = httpRequest(port(), "POST", "/v1/sync", atLimit, {{"Content-Type", "application/json"}});
    EXPECT_EQ(ok.status, 200);
    auto tooLong = httpRequest(port(), "POST", "/v1/sync", atLimit + " ", {{"Content-Type", "application/json"}});
    EXPECT_EQ(tooLong.status, 413);
    EXPECT_EQ(tooLong.body, "Failed to buffer the request body: length limit exceeded");

    // Chunked bodies are held to the same limit while they stream in.
    std::string chunked = "POST /v1/sync HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 1 << 20 is 1048576, or 100000 in hex, which is the size line written before each chunk. Five
    // chunks make 5242880 bytes, over the limit, with no Content-Length to announce it. White
    // space alone is not valid JSON, so a 413 here shows that the limit acted and not the parser.
    std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 5; ++i)
        chunked += "100000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    auto streamed = parseHttpReply(rawExchange(port(), chunked));
    EXPECT_EQ(streamed.status, 413);
}

TEST_F(RelayHttp, ExchangeBetweenTwoDevices)
{
    const std::string space(64, 'b');
    auto push = postSync(port(), body("A", 0, json::array({row("1", "one", 5, "A"), row("2", nullptr, 6, "A")}), space));
    ASSERT_EQ(push.status, 200) << push.body;
    EXPECT_EQ(push.headers["content-type"], "application/json");
    // The cursor has moved by the two stored rows, and the sender does not get its own rows back,
    // though it asked from 0.
    EXPECT_EQ(json::parse(push.body), json::parse(R"({"cursor":2,"changes":[],"hasMore":false})"));

    auto pull = postSync(port(), body("B", 0, json::array(), space));
    ASSERT_EQ(pull.status, 200);
    auto reply = json::parse(pull.body);
    ASSERT_EQ(reply["changes"].size(), 2u);
    EXPECT_EQ(reply["changes"][1]["payload"], nullptr);
    // Comparing parsed JSON ignores the order of members, so the raw text is needed to check that
    // cursor comes first.
    EXPECT_EQ(pull.body.substr(0, 10), "{\"cursor\":");
}

// "relay;dur=" and milliseconds with three decimals; nullopt when the value has another form.
std::optional<double> relayTime(const HttpReply& reply)
{
    auto it = reply.headers.find("server-timing");
    if (it == reply.headers.end())
        return std::nullopt;
    const std::string& v = it->second;
    const std::string prefix = "relay;dur=";
    auto dot = v.find('.');
    // The dot right after the prefix means that no whole digits precede it, as in ".125", which is
    // refused.
    if (v.rfind(prefix, 0) != 0 || dot == std::string::npos || dot == prefix.size() || v.size() - dot - 1 != 3)
        return std::nullopt;
    // Each character but the first dot must be a digit, so signs, a second dot and trailing
    // parameters are refused before stod, which would accept some of them.
    for (std::size_t i = prefix.size(); i < v.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(v[i])))
            return std::nullopt;
    return std::stod(v.substr(prefix.size()));
}

TEST_F(RelayHttp, RepliesCarryTheRelaysOwnTime)
{
    const std::string space(64, 'c');
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(row(std::to_string(i), std::string(200, 'x'), 1, "A"));
    ASSERT_EQ(postSync(port(), body("A", 0, rows, space)).status, 200);

    // The relay's share lies within the round trip that the client saw, so it is in milliseconds.
    const auto started = std::chrono::steady_clock::now();
    auto pull = postSync(port(), body("B", 0, json::array(), space));
    const double roundTripMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(pull.status, 200);
    auto pulled = relayTime(pull);
    // The test has to stop here if there is no value, because the lines below dereference the
    // optional.
    ASSERT_TRUE(pulled) << pull.headers["server-timing"];
    EXPECT_GE(*pulled, 0.0);
    EXPECT_LE(*pulled, roundTripMs);

    // Refusals and the health route carry it too.
    for (auto reply : {httpRequest(port(), "GET", "/v1/health"), httpRequest(port(), "GET", "/nowhere"),
                       postSync(port(), body("B", -1, json::array(), space))})
        EXPECT_TRUE(relayTime(reply)) << reply.status << " " << reply.headers["server-timing"];
}

TEST(RelayHttpLimits, CodedRefusalsCarryTheirJsonBody)
{
    TempDir dir;
    // Room for two households in all, and one new household per hour for each caller.
    RelayProcess relay({dir.file("full.db"), {{"TAVRO_RELAY_MAX_HOUSEHOLDS", "2"}, {"TAVRO_RELAY_NEW_HOUSEHOLDS_PER_HOUR", "1"}}, {}});
    auto push = [&](char space, const std::string& caller) {
        return postSync(relay.port(), body("d", 0, json::array({row("k", "v", 1, "d")}), std::string(64, space)), caller);
    };
    ASSERT_EQ(push('1', "203.0.113.1").status, 200);
    // The first caller has spent its one new household, so a second space is refused. The same
    // space then succeeds from another caller, which shows that the refusal was tied to the caller
    // and took up no room.
    auto hourly = push('2', "203.0.113.1");
    EXPECT_EQ(hourly.status, 429);
    EXPECT_EQ(hourly.body, R"({"error":"too_many_households"})");
    EXPECT_FALSE(hourly.has("retry-after"));
    ASSERT_EQ(push('2', "203.0.113.2").status, 200);
    // A fresh caller still has its hourly allowance, so only the total of two can refuse this one.
    auto full = push('3', "203.0.113.3");
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.headers["content-type"], "application/json");
    EXPECT_EQ(full.body, R"({"error":"relay_full"})");
    EXPECT_NE(relay.err().find("relay: household capacity reached (2); new households are refused\n"), std::string::npos);
}

TEST_F(RelayHttp, PerMinuteLimitCountsRefusedRoutesButNotUnknownPaths)
{
    // An address of its own keeps the spent allowance from reaching other tests on the shared
    // relay.
    const std::string caller = "198.51.100.77";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(httpRequest(port(), "GET", "/nowhere", "", {{"X-Forwarded-For", caller}}).status, 404);
    // These 405 replies use up the allowance of 240. The five 404s before them must not count, or
    // the loop would run into a 429 before its end.
    for (int i = 0; i < 240; ++i)
        ASSERT_EQ(httpRequest(port(), "GET", "/v1/sync", "", {{"X-Forwarded-For", caller}}).status, 405) << i;
    auto limited = httpRequest(port(), "GET", "/v1/health", "", {{"X-Forwarded-For", caller}});
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.headers["retry-after"], "1");
    EXPECT_TRUE(limited.body.empty());
    // Even a caller over its limit gets 404 for an unknown path, so routing is decided before the
    // limit applies.
    EXPECT_EQ(httpRequest(port(), "GET", "/v1/health/", "", {{"X-Forwarded-For", caller}}).status, 404);
    EXPECT_EQ(httpRequest(port(), "GET", "/v1/health", "", {{"X-Forwarded-For", "198.51.100.78"}}).status, 200);
}

TEST_F(RelayHttp, ExpectContinueGetsLeaveOnlyWhenTheBodyIsWanted)
{
    // This string hides the json type alias for the rest of the test.
    const std::string json = body("d", 0);
    std::string head = "POST /v1/sync HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                       "Content-Type: application/json\r\nContent-Length: ";
    auto raw = rawExchange(port(), head + std::to_string(json.size()) + "\r\n\r\n" + json);
    EXPECT_EQ(raw.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", 0), 0u) << raw;
    // One byte over the limit is declared and no body is sent. The refusal must come from the
    // header alone, with no 100 Continue before it.
    auto refused = rawExchange(port(), head + "4194305\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
}

TEST_F(RelayHttp, KeepAliveServesSeveralRequests)
{
    // Both requests are sent at once. The first has no Connection header, and HTTP/1.1 then keeps
    // the connection open for the second.
    std::string two = "GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto raw = rawExchange(port(), two);
    EXPECT_EQ(raw.find("HTTP/1.1 200"), 0u);
    // Searching from 10 skips the first status line, so a match can only be a later reply.
    EXPECT_NE(raw.find("HTTP/1.1 200", 10), std::string::npos);
    auto http10 = parseHttpReply(rawExchange(port(), "GET /v1/health HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(http10.status, 200);
    EXPECT_EQ(http10.body, "ok");
}

TEST_F(RelayHttp, LargeBodiesArriveWholeOnAKeptAliveConnection)
{
    // A push many reads long, a chunked pull and a last request, sent at once: each body is read to its end and
    // no byte of the request behind it is lost when the connection gives back the body's room.
    const std::string space(64, 'e');
    std::string payload(250000, 'x');
    // Distinct first and last characters make a cut or shifted payload show up in the comparison.
    payload[0] = 'a';
    payload.back() = 'z';
    const std::string push = body("writer", 0, json::array({row("big", payload, 1, "writer")}), space);
    const std::string pull = body("reader", 0, json::array(), space);
    std::string bytes = "POST /v1/sync HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(push.size()) + "\r\n\r\n" + push;
    bytes += "POST /v1/sync HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Pieces of 7 bytes split the JSON in the middle of names and values, so the relay has to join
    // chunks before it parses. The last piece may be shorter, hence its size is taken from the
    // piece itself.
    for (std::size_t at = 0; at < pull.size(); at += 7) {
        const std::string piece = pull.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        bytes += size + piece + "\r\n";
    }
    bytes += "0\r\n\r\nGET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

    std::string raw = rawExchange(port(), bytes);
    std::vector<HttpReply> replies;
    // The bound is one more than the three replies expected, so a surplus reply fails the count
    // below while the loop still ends.
    while (!raw.empty() && replies.size() < 4) {
        replies.push_back(parseHttpReply(raw));
        // Drops one reply: its head, the 4 bytes of the blank line and its body. This works only
        // while parseHttpReply returns the body of the first reply without the bytes behind it.
        raw.erase(0, raw.find("\r\n\r\n") + 4 + replies.back().body.size());
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].status, 200) << replies[0].body;
    EXPECT_EQ(replies[1].status, 200) << replies[1].body.substr(0, 200);
    const auto page = json::parse(replies[1].body);
    ASSERT_EQ(page["changes"].size(), 1u);
    EXPECT_EQ(page["changes"][0]["payload"], payload);
    EXPECT_EQ(replies[2].status, 200);
    EXPECT_EQ(replies[2].body, "ok");
}

} // namespace
} // namespace tavro::relay
