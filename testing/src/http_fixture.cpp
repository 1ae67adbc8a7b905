/*
 * Runs a small HTTP/1.1 server on a loopback port, on a thread of its own, with replies scripted
 * by the test. The accept loop starts one coroutine per connection; each request it reads is
 * recorded, matched to a handler, and answered after any delay, drop, range, cut or stall the
 * reply asks for. The test thread and the server thread share the routes and the recorded
 * requests, both under one mutex. stop() ends the thread before it destroys the io_context, and
 * with it the sessions still suspended.
 */
#include "testing/http_fixture.h"

// Boost 1.74's awaitable header uses std::exchange without including it.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>
#include <thread>

namespace tavro::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size test must come first, because std::equal reads as many characters from `b` as `a`
  // has. The casts are needed because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool hasHeader(const HttpReply &reply, std::string_view name) {
  return std::any_of(reply.headers.begin(), reply.headers.end(),
                     [&](const auto &h) { return equalsIgnoreCase(h.first, name); });
}

// Accepts plain decimal digits and nothing else. from_chars stops at the first character it can't
// use, so "12x" is rejected by the end check, and a value too large for size_t by `ec`.
std::optional<std::size_t> parseNumber(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Applies one "bytes=a-b" range to a static body. Malformed ranges are ignored
// (a full 200), as servers commonly do.
void applyRange(HttpReply &reply, std::string_view range) {
  const std::size_t size = reply.body.size();
  // Added before any early return, so a reply whose range is ignored still announces range
  // support.
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.substr(0, 6) != "bytes=" || range.find(',') != std::string_view::npos) return;
  range.remove_prefix(6);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return;
  auto firstText = range.substr(0, dash);
  auto lastText = range.substr(dash + 1);
  std::size_t first = 0;
  // `last` is inclusive. With a 10-byte body it starts at 9, so "7-" gives 7 to 9 and "8-100" is
  // clamped to 8 to 9.
  std::size_t last = size ? size - 1 : 0;
  if (firstText.empty()) {
    auto suffix = parseNumber(lastText);
    if (!suffix) return;
    if (*suffix == 0 || size == 0) {
      first = size;  // unsatisfiable
    } else {
      // A suffix counts from the end: "-3" of 10 bytes starts at 7, and "-50" starts at 0 because
      // the count is capped at the size.
      first = size - std::min(*suffix, size);
    }
  } else {
    auto f = parseNumber(firstText);
    if (!f) return;
    first = *f;
    if (!lastText.empty()) {
      auto l = parseNumber(lastText);
      if (!l || *l < first) return;
      last = std::min(*l, last);
    }
  }
  // Also catches the suffix case above and an empty body. Past this point first <= last < size
  // holds, so the length below can't underflow: 2-5 yields 5 - 2 + 1 = 4 bytes.
  if (first >= size) {
    reply.status = 416;
    reply.body.clear();
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  reply.body = reply.body.substr(first, last - first + 1);
}

struct Route {
  std::string method;
  std::string path;
  HttpFixtureServer::Handler handler;
};

}  // namespace

// Returns the first match by value. A missing header and an empty one both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

// Without a '?' find() gives npos and substr() returns the whole target; "/echo?a=b" becomes
// "/echo".
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

// State kept apart from the server object at a fixed address, which the server thread and the
// coroutines refer to.
struct HttpFixtureServer::Impl {
  // Optional so that stop() can destroy it early; being empty also marks the server as stopped. It
  // is declared before the acceptor, which refers to it and so must be destroyed first.
  std::optional<asio::io_context> io{std::in_place};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;

  // Guards `routes` and `requests`. `port` needs no lock because it is set before the thread
  // starts.
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<RecordedRequest> requests;

  // Records the request before matching, so unmatched, hanging and dropped ones are counted too.
  // The handler is returned as a copy and called after the lock is released, so it may itself call
  // route() or requests() without deadlock.
  HttpFixtureServer::Handler find(const RecordedRequest &request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    // Searched newest first, which lets a later route replace an earlier one.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      // HEAD is served by the GET route, without the body.
      bool methodMatches = it->method == "*" || it->method == request.method ||
                           (request.method == "HEAD" && it->method == "GET");
      // A route path with a '?' must equal the whole target; one without ignores the request's
      // query.
      bool pathMatches = it->path.find('?') != std::string::npos ? it->path == request.target
                                                                  : it->path == request.path();
      if (methodMatches && pathMatches) return it->handler;
    }
    return [](const RecordedRequest &) { return HttpReply::of(404, "not found"); };
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      auto socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // The socket moves into the session's coroutine frame, so it closes when that frame ends or
      // is destroyed.
      asio::co_spawn(*io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Lives outside the loop because a read may already have taken in bytes of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 256 << 20 is 268435456 bytes (256 MiB), raised from Beast's much smaller default so that
      // large uploads can be tested.
      parser.body_limit(256u << 20);
      boost::system::error_code ec;
      // The header is read on its own so that an Expect can be answered before the body arrives;
      // the same parser then reads the rest. A client closing an idle connection also ends the
      // session here.
      co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Clients such as libcurl hold back a large body until they see this.
      if (equalsIgnoreCase(std::string(parser.get()[http::field::expect]), "100-continue")) {
        static const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(continueLine), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const auto &message = parser.get();

      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto &field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      const bool keepAlive = message.keep_alive();

      HttpReply reply;
      try {
        // Runs on the one server thread, so a handler that blocks holds up every connection; a
        // reply's `delay` suspends just its own session.
        reply = find(request)(request);
      } catch (const std::exception &e) {
        reply = HttpReply::of(500, e.what());
      }

      if (reply.delay.count() > 0 || reply.hang) {
        asio::steady_timer timer(*io);
        if (reply.hang) {
          // A timer that never expires keeps the coroutine, and so the connection, open until
          // stop() destroys it. A hang takes precedence over a delay.
          timer.expires_at(asio::steady_timer::time_point::max());
        } else {
          timer.expires_after(reply.delay);
        }
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || reply.hang) co_return;
      }
      if (reply.drop) {
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return;
      }

      if (reply.ranges) {
        auto range = request.header("Range");
        if (!range.empty()) {
          applyRange(reply, range);
        } else {
          reply.headers.emplace_back("Accept-Ranges", "bytes");
        }
      }

      // The response is written by hand so that its Content-Length can disagree with the bytes
      // sent, which cut and stalled replies need.
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                        std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
      for (const auto &[name, value] : reply.headers) out += name + ": " + value + "\r\n";
      // Counts the whole body, after any range was applied, even for HEAD or a cut reply. A length
      // set by the handler is kept.
      if (!hasHeader(reply, "Content-Length")) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (!keepAlive) out += "Connection: close\r\n";
      out += "\r\n";
      const bool head = request.method == "HEAD";
      // If both are set, cutAfter decides how many bytes go out, but the connection then stalls
      // instead of closing.
      const auto partial = reply.cutAfter ? reply.cutAfter : reply.stallAfter;
      if (!head) out += partial ? reply.body.substr(0, std::min(*partial, reply.body.size())) : reply.body;
      co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      const bool writeError = static_cast<bool>(ec);
      if (!writeError && reply.stallAfter) {
        asio::steady_timer forever(*io, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      if (writeError || reply.cutAfter || !keepAlive) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
    }
  }
};

HttpFixtureServer::HttpFixtureServer() : impl_(std::make_unique<Impl>()) {
  auto &impl = *impl_;
  // Port 0 lets the system pick a free port, read back on the next line. The acceptor is already
  // listening here, so clients can connect as soon as the constructor returns.
  impl.acceptor.emplace(*impl.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl.port = impl.acceptor->local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(*impl.io, impl.acceptLoop(), asio::detached);
  impl.thread = std::thread([&impl] { impl.io->run(); });
}

HttpFixtureServer::~HttpFixtureServer() { stop(); }

// Can be called again without effect. It must not be called from a handler, since the server
// thread would then join itself. Recorded requests and the port stay readable afterwards.
void HttpFixtureServer::stop() {
  auto &impl = *impl_;
  if (!impl.io) return;
  // Makes run() return although sessions are still waiting; the join then ensures that no
  // coroutine is running while its frame is destroyed.
  impl.io->stop();
  if (impl.thread.joinable()) impl.thread.join();
  // Destroying the context destroys the suspended sessions, closing their sockets.
  impl.acceptor.reset();
  impl.io.reset();
}

std::uint16_t HttpFixtureServer::port() const { return impl_->port; }

std::string HttpFixtureServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void HttpFixtureServer::route(std::string method, std::string path, HttpReply reply) {
  // Each request gets its own copy of the reply, so the range handling never alters the stored
  // one.
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest &) { return reply; });
}

void HttpFixtureServer::route(std::string method, std::string path, Handler handler) {
  // Routes may be added while the server runs; they apply from the next look-up.
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

std::vector<RecordedRequest> HttpFixtureServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t HttpFixtureServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

void HttpFixtureServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace tavro::testing
