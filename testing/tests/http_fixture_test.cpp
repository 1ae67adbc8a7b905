/*
 * Checks the fixture server over real loopback sockets. Well-formed exchanges go through a
 * blocking client that parses replies, while cut, stalled, dropped and hanging ones use raw bytes,
 * since there the exact bytes and the moment of closing matter. Tests that expect a connection to
 * stay open read it on a second thread and call stop() to release that read.
 */
#include "testing/http_fixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace tavro::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A blocking client on one connection, so keep-alive is visible.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // Sends one request and waits for its reply on the shared connection. A failed write throws,
  // whereas a failed read is kept in `lastError`.
  http::response<http::string_body> send(http::verb method, std::string target,
                                         std::vector<std::pair<std::string, std::string>> headers = {},
                                         std::string body = {}) {
    // 11 stands for HTTP/1.1, where a connection stays open unless one side asks to close it.
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    for (auto &[k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Derives the length header from the body, so it must come after the body is set.
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // A HEAD reply announces a length but has no body; without this the parser would wait for
    // bytes that never come.
    parser.skip(method == http::verb::head);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    lastError = ec;
    return parser.release();
  }

  // Raw bytes until the server closes the connection.
  std::string readToEnd() {
    std::string out;
    boost::system::error_code ec;
    // The end of the stream arrives as an error code, which is expected here and dropped. If the
    // server keeps the connection open, this call blocks.
    asio::read(socket_, asio::dynamic_buffer(out), ec);
    return out;
  }

  void writeRaw(const std::string &text) { asio::write(socket_, asio::buffer(text)); }
  tcp::socket &socket() { return socket_; }

  boost::system::error_code lastError;

 private:
  asio::io_context io_;
  tcp::socket socket_;
  // Kept between calls, because a read may take in more than one reply's bytes.
  boost::beast::flat_buffer buffer_;
};

TEST(HttpFixtureServer, ServesRoutesOverOneKeptAliveConnectionAndRecordsRequests) {
  HttpFixtureServer server;
  server.route("GET", "/manifest.json", HttpReply::json(R"({"id":"x"})"));
  server.route("POST", "/echo", [](const RecordedRequest &r) {
    // The client sends "X-Token" and the handler asks for "x-token", so this also checks that
    // header names ignore case.
    return HttpReply::of(201, r.method + " " + r.target + " " + r.body).withHeader("X-Seen", r.header("x-token"));
  });
  server.route("GET", "/search?q=exact", HttpReply::of(200, "exact query"));
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.url("/a"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a");

  Client client(server.port());
  // The route has no query, so "?x=1" doesn't stop it from matching.
  auto manifest = client.send(http::verb::get, "/manifest.json?x=1");
  EXPECT_EQ(manifest.result_int(), 200);
  EXPECT_EQ(manifest.body(), R"({"id":"x"})");
  EXPECT_EQ(manifest[http::field::content_type], "application/json");

  auto echo = client.send(http::verb::post, "/echo?a=b", {{"X-Token", "t1"}}, "payload");
  EXPECT_EQ(echo.result_int(), 201);
  EXPECT_EQ(echo.body(), "POST /echo?a=b payload");
  EXPECT_EQ(echo["X-Seen"], "t1");

  EXPECT_EQ(client.send(http::verb::get, "/search?q=exact").body(), "exact query");
  // This route's path includes its query, so another query finds nothing and gets the 404.
  EXPECT_EQ(client.send(http::verb::get, "/search?q=other").result_int(), 404);
  // The path exists for GET alone; a method that doesn't match is answered with 404, not 405.
  EXPECT_EQ(client.send(http::verb::post, "/manifest.json").result_int(), 404);
  auto head = client.send(http::verb::head, "/manifest.json");
  EXPECT_EQ(head.result_int(), 200);
  // {"id":"x"} is 10 characters long: HEAD reports the length GET would send.
  EXPECT_EQ(head[http::field::content_length], "10");

  auto got = server.requests();
  // Both searches and both 404 replies count: manifest, echo, two searches, the POST and the HEAD
  // make six. Index 1 is the echo.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].target, "/echo?a=b");
  EXPECT_EQ(got[1].path(), "/echo");
  EXPECT_EQ(got[1].body, "payload");
  EXPECT_EQ(got[1].header("X-TOKEN"), "t1");
  server.clearRequests();
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpFixtureServer, LaterRoutesReplaceEarlierOnesAndWildcardMethodMatches) {
  HttpFixtureServer server;
  // The wildcard is registered first on purpose. Registered last, it would be found first and
  // answer the GET as well.
  server.route("*", "/thing", HttpReply::of(200, "any"));
  server.route("GET", "/thing", HttpReply::of(200, "get"));
  Client client(server.port());
  EXPECT_EQ(client.send(http::verb::get, "/thing").body(), "get");
  // DELETE passes over the newer GET route and falls back to the wildcard.
  EXPECT_EQ(client.send(http::verb::delete_, "/thing").body(), "any");
}

TEST(HttpFixtureServer, RangeRequestsOnAStaticBody) {
  HttpFixtureServer server;
  // Ten bytes whose digits equal their offsets, so an expected body can be read straight from its
  // range.
  server.route("GET", "/clip", HttpReply::of(200, "0123456789").withRanges());
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const Case cases[] = {
      {"", 200, "", "0123456789"},
      {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=5-2", 200, "", "0123456789"},  // malformed: ignored
      {"items=1-2", 200, "", "0123456789"},
  };
  // One connection serves all the cases, so a wrong length in one reply would upset the next.
  Client client(server.port());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    auto res = client.send(http::verb::get, "/clip", headers);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(std::string(res[http::field::content_range]), c.contentRange);
    EXPECT_EQ(res.body(), c.body);
    // Expected in every case, including the ignored ranges and the 416.
    EXPECT_EQ(res[http::field::accept_ranges], "bytes");
  }
}

TEST(HttpFixtureServer, CutOffBodyAnnouncesTheFullLengthThenCloses) {
  HttpFixtureServer server;
  server.route("GET", "/cut", HttpReply::of(200, "0123456789").withCutAfter(4));
  Client client(server.port());
  // Sent raw because the parser would treat the short body as an error; here the bytes themselves
  // are compared.
  client.writeRaw("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
  auto raw = client.readToEnd();
  EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos);
  // Adding 4 skips the blank line that ends the headers, leaving the 4 body bytes sent out of the
  // 10 announced.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "0123");
}

TEST(HttpFixtureServer, StalledAndDroppedReplies) {
  HttpFixtureServer server;
  server.route("GET", "/stall", HttpReply::of(200, "0123456789").withStallAfter(3));
  server.route("GET", "/drop", HttpReply::dropped());

  Client dropped(server.port());
  dropped.writeRaw("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
  // Empty means that not even a status line was sent before the close.
  EXPECT_EQ(dropped.readToEnd(), "");

  Client stalled(server.port());
  stalled.writeRaw("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  // Read on another thread, since this call can't return until the server closes the connection.
  auto reading = std::async(std::launch::async, [&] { return stalled.readToEnd(); });
  // Another client is answered after the stall began: the stalled one is still open.
  while (server.requestCount() < 2) std::this_thread::sleep_for(1ms);
  Client later(server.port());
  EXPECT_EQ(later.send(http::verb::get, "/later").result_int(), 404);
  // A zero wait just polls: timeout means the reader is still blocked, so the connection is open.
  EXPECT_EQ(reading.wait_for(0s), std::future_status::timeout) << "closed instead of stalling";
  // Must come before get(), which would otherwise wait forever. A fatal assertion above would skip
  // it and block in the destructor of `reading`, which runs before the server's; hence the EXPECT
  // checks.
  server.stop();
  auto raw = reading.get();
  EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "012");
}

TEST(HttpFixtureServer, AnswersExpectContinueBeforeTheBody) {
  HttpFixtureServer server;
  server.route("PUT", "/upload", [](const RecordedRequest &r) { return HttpReply::of(200, std::to_string(r.body.size())); });
  Client client(server.port());
  // The body is held back, as a client that waits for the interim reply would do. "Connection:
  // close" lets readToEnd() finish later.
  client.writeRaw("PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  // The interim reply is exactly 25 bytes: 21 for the status line and 4 for the two line ends.
  // Reading just that many leaves the final reply in the socket.
  std::string interim(25, '\0');
  boost::asio::read(client.socket(), boost::asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  client.writeRaw("hello");
  auto raw = client.readToEnd();
  EXPECT_EQ(raw.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "5");
}

TEST(HttpFixtureServer, DelayedReplyArrivesAfterTheDelay) {
  HttpFixtureServer server;
  server.route("GET", "/slow", HttpReply::of(200, "late").withDelay(50ms));
  Client client(server.port());
  // Taken before the request is sent, so the whole delay falls inside the measured time. There is
  // no upper bound, because a busy machine may take longer.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.send(http::verb::get, "/slow").body(), "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(HttpFixtureServer, HangingRequestIsRecordedAndReleasedByStop) {
  HttpFixtureServer server;
  server.route("GET", "/never", HttpReply::hanging());
  Client client(server.port());
  client.writeRaw("GET /never HTTP/1.1\r\nHost: x\r\n\r\n");
  // The count rises when the request is matched, before the reply hangs, so the loop below ends
  // although no answer is sent.
  auto reading = std::async(std::launch::async, [&] { return client.readToEnd(); });
  while (server.requestCount() == 0) std::this_thread::sleep_for(1ms);
  Client later(server.port());
  // An answer to a second client shows that the hanging session doesn't block the server thread.
  EXPECT_EQ(later.send(http::verb::get, "/later").result_int(), 404);
  EXPECT_EQ(reading.wait_for(0s), std::future_status::timeout) << "answered although it should hang";
  server.stop();
  EXPECT_EQ(reading.get(), "");  // closed without a byte
  server.stop();                 // idempotent
}

TEST(HttpFixtureServer, ConnectionCloseIsHonoured) {
  HttpFixtureServer server;
  server.route("GET", "/", HttpReply::of(200, "hi"));
  Client client(server.port());
  client.writeRaw("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto raw = client.readToEnd();  // returns only because the server closed
  EXPECT_NE(raw.find("Connection: close"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "hi");
}

}  // namespace
}  // namespace tavro::testing
