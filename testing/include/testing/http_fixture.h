// A scripted HTTP/1.1 server on 127.0.0.1 for tests. Runs on its own thread, so
// it also serves tests without a Qt event loop. Keeps connections alive and
// records every request.
//
//   tavro::testing::HttpFixtureServer server;
//   using tavro::testing::HttpReply;
//   server.route("GET", "/manifest.json", HttpReply::json(R"({"id":"x"})"));
//   server.route("GET", "/missing", HttpReply::of(404));
//   server.route("GET", "/video.mp4", HttpReply::of(200, bytes).withRanges());   // 206 on Range
//   server.route("GET", "/slow", HttpReply::of(200, "late").withDelay(200ms));
//   server.route("GET", "/cut", HttpReply::of(200, "0123456789").withCutAfter(4)); // closes after 4 bytes
//   server.route("GET", "/stall", HttpReply::of(200, body).withStallAfter(100)); // then silence
//   server.route("GET", "/never", HttpReply::hanging());                        // answers nothing
//   server.route("GET", "/reset", HttpReply::dropped());                        // closes at once
//   server.route("POST", "/echo", [](const auto &req) { return HttpReply::of(200, req.body); });
//   fetch(server.url("/manifest.json"));
//   EXPECT_EQ(server.requests().at(0).header("user-agent"), "...");
//
// Unknown paths answer 404. A route path with '?' matches the whole target,
// otherwise only the path before the query. Method "*" matches any method; HEAD
// also matches GET routes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::testing {

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before sending anything.
  std::chrono::milliseconds delay{0};
  // Announce the full length but send only this many body bytes, then close.
  std::optional<std::size_t> cutAfter;
  // Announce the full length, send only this many body bytes, then go silent
  // with the connection open until the server stops.
  std::optional<std::size_t> stallAfter;
  // Never answer; the connection stays open until the server stops.
  bool hang = false;
  // Close the connection without a byte of reply.
  bool drop = false;
  // Honour a single "Range: bytes=a-b" on the body with 206 / Content-Range (416 when unsatisfiable).
  bool ranges = false;

  static HttpReply of(int status, std::string body = {}) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static HttpReply json(std::string body, int status = 200) {
    return of(status, std::move(body)).withHeader("Content-Type", "application/json");
  }
  static HttpReply hanging() {
    HttpReply r;
    r.hang = true;
    return r;
  }
  static HttpReply dropped() {
    HttpReply r;
    r.drop = true;
    return r;
  }
  HttpReply withStallAfter(std::size_t bytes) && {
    stallAfter = bytes;
    return std::move(*this);
  }
  HttpReply withHeader(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  HttpReply withDelay(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
  HttpReply withCutAfter(std::size_t bytes) && {
    cutAfter = bytes;
    return std::move(*this);
  }
  HttpReply withRanges() && {
    ranges = true;
    return std::move(*this);
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  // The target without its query.
  std::string path() const;
};

class HttpFixtureServer {
 public:
  using Handler = std::function<HttpReply(const RecordedRequest &)>;

  HttpFixtureServer();
  ~HttpFixtureServer();
  HttpFixtureServer(const HttpFixtureServer &) = delete;
  HttpFixtureServer &operator=(const HttpFixtureServer &) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" + path.
  std::string url(std::string_view path = "/") const;

  // Later routes for the same method and path replace earlier ones. Thread-safe.
  void route(std::string method, std::string path, HttpReply reply);
  void route(std::string method, std::string path, Handler handler);

  // Everything received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  void clearRequests();

  // Closes every connection and joins the thread; the destructor calls it.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::testing
