#include "http_server.hpp"

#include "caller.hpp"
#include "routes.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

namespace tavro::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket s, std::string key, std::string network)
        : socket(std::move(s)), callerKey(std::move(key)), networkKey(std::move(network))
    {
    }
    tcp::socket socket;
    std::string callerKey;
    std::string networkKey;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool idle = true;
};

namespace {

// Closes the connection once `after` has passed, unless it goes out of scope first. Closing rather than
// cancelling: a read that completed just before the deadline would otherwise be followed by one that waits on.
class ConnectionDeadline {
public:
    ConnectionDeadline(const std::shared_ptr<HttpServer::Connection>& c, std::chrono::milliseconds after)
        : timer_(c->socket.get_executor(), after)
    {
        timer_.async_wait([c, expired = expired_](boost::system::error_code ec) {
            if (ec)
                return;
            *expired = true;
            c->socket.close(ec);
        });
    }
    ~ConnectionDeadline() { timer_.cancel(); }
    ConnectionDeadline(const ConnectionDeadline&) = delete;
    ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;
    bool expired() const { return *expired_; }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> expired_ = std::make_shared<bool>(false);
};

std::string serverTiming(std::chrono::steady_clock::duration spent)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
    char text[48];
    std::snprintf(text, sizeof text, "relay;dur=%lld.%03lld", static_cast<long long>(micros / 1000),
                  static_cast<long long>(micros % 1000));
    return text;
}

void closeNow(HttpServer::Connection& c)
{
    boost::system::error_code ec;
    c.socket.shutdown(tcp::socket::shutdown_both, ec);
    c.socket.close(ec);
}

Method methodOf(http::verb v)
{
    switch (v) {
    case http::verb::get: return Method::Get;
    case http::verb::head: return Method::Head;
    case http::verb::post: return Method::Post;
    default: return Method::Other;
    }
}

std::optional<std::string> firstHeader(const http::request_header<>& h, std::string_view name)
{
    auto it = h.find(name);
    if (it == h.end())
        return std::nullopt;
    return std::string(it->value());
}

// The most that Beast reads from the socket at once, and what a connection's buffer keeps between requests.
constexpr std::uint64_t kBodyReadRoom = 65536;
constexpr std::size_t kHeadReadRoom = 4096;

struct BodyPace {
    std::uint64_t minBytesPerSecond = 0;
    std::chrono::milliseconds window{0};
};

asio::awaitable<BodyRead> readBody(std::shared_ptr<HttpServer::Connection> c, std::uint64_t limit, BodyPace pace)
{
    BodyRead result;
    auto& parser = *c->parser;
    if (!parser.is_done()) {
        if (auto length = parser.content_length(); length && *length > limit) {
            result.result = BodyRead::Result::TooLarge;
            co_return result;
        }
        parser.body_limit(limit);
        boost::system::error_code ec;
        // A client that waits for leave to send its body gets it only now, once the body is wanted.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue") && parser.get().version() >= 11) {
            static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(c->socket, asio::buffer(proceed), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                result.result = BodyRead::Result::Failed;
                result.error = ec.message();
                co_return result;
            }
        }
        // The reader takes at most the room the buffer has left, and after the head that is a few hundred bytes:
        // a body of some hundred kilobytes came in a thousand reads, each a system call and a turn of this loop.
        // Room for the body, up to the reader's own cap on one read, makes it a handful; it is given back below.
        const std::uint64_t bodyRoom = std::min<std::uint64_t>(parser.content_length().value_or(kBodyReadRoom), kBodyReadRoom);
        if (c->buffer.capacity() - c->buffer.size() < bodyRoom)
            c->buffer.reserve(c->buffer.size() + static_cast<std::size_t>(bodyRoom));
        // Read window by window: a body that trickles in slower than the minimum rate is refused, so a slow
        // sender holds its connection only, never the relay's work.
        const std::uint64_t windowMinimum =
            pace.minBytesPerSecond * static_cast<std::uint64_t>(pace.window.count()) / 1000;
        auto windowEnd = std::chrono::steady_clock::now() + pace.window;
        std::uint64_t inWindow = 0;
        while (!ec && !parser.is_done()) {
            const auto now = std::chrono::steady_clock::now();
            if (pace.window.count() > 0 && now >= windowEnd) {
                if (inWindow < windowMinimum) {
                    result.result = BodyRead::Result::TooSlow;
                    co_return result;
                }
                inWindow = 0;
                windowEnd = now + pace.window;
            }
            std::size_t got = 0;
            if (pace.window.count() > 0) {
                asio::steady_timer windowTimer(c->socket.get_executor(), windowEnd - now);
                // A timer that fired just as the read ended must not cancel the next read.
                auto reading = std::make_shared<bool>(true);
                windowTimer.async_wait([c, reading](boost::system::error_code waitEc) {
                    if (!waitEc && *reading) {
                        boost::system::error_code ignored;
                        c->socket.cancel(ignored);
                    }
                });
                got = co_await http::async_read_some(c->socket, c->buffer, parser,
                                                     asio::redirect_error(asio::use_awaitable, ec));
                *reading = false;
                windowTimer.cancel();
                // The window ended while waiting for bytes: judge it on the next turn.
                if (ec == asio::error::operation_aborted && std::chrono::steady_clock::now() >= windowEnd)
                    ec = {};
            } else {
                got = co_await http::async_read_some(c->socket, c->buffer, parser,
                                                     asio::redirect_error(asio::use_awaitable, ec));
            }
            inWindow += got;
        }
        if (ec == http::error::body_limit) {
            result.result = BodyRead::Result::TooLarge;
            co_return result;
        }
        if (ec) {
            result.result = BodyRead::Result::Failed;
            result.error = ec.message();
            co_return result;
        }
    }
    result.body = std::move(parser.get().body());
    // A kept-alive connection waits for its next request without the body's room.
    if (c->buffer.capacity() > kHeadReadRoom)
        c->buffer.shrink_to_fit();
    co_return result;
}

// Lets the peer read our reply before the socket goes: stop sending, drain what it still sends
// for a short, bounded while, then close.
asio::awaitable<void> lingeringClose(std::shared_ptr<HttpServer::Connection> c)
{
    boost::system::error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer timer(c->socket.get_executor(), std::chrono::seconds(2));
    timer.async_wait([c](boost::system::error_code e) {
        if (!e) {
            boost::system::error_code ignored;
            c->socket.cancel(ignored);
        }
    });
    std::array<char, 16384> scratch;
    std::size_t total = 0;
    while (total < (16u << 20)) {
        auto n = co_await c->socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        total += n;
    }
    timer.cancel();
    c->socket.close(ec);
}

} // namespace

HttpServer::HttpServer(asio::io_context& io, RelayState state)
    : io_(io), state_(std::move(state)), acceptor_(asio::make_strand(io)), capacityFreed_(acceptor_.get_executor())
{
}

HttpServer::~HttpServer() = default;

void HttpServer::listen(const tcp::endpoint& endpoint)
{
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    if (endpoint.address().is_v6()) {
        boost::system::error_code ignored;
        acceptor_.set_option(asio::ip::v6_only(true), ignored);
    }
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

tcp::endpoint HttpServer::localEndpoint() const
{
    return acceptor_.local_endpoint();
}

void HttpServer::start()
{
    accepting_ = true;
    asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached);
}

bool HttpServer::admitConnection(const std::string& callerKey, const std::string& networkKey)
{
    std::lock_guard lock(connectionsMutex_);
    auto caller = perCaller_.find(callerKey);
    if (caller != perCaller_.end() && caller->second >= state_.limits.max_connections_per_caller)
        return false;
    if (!networkKey.empty()) {
        auto network = perNetwork_.find(networkKey);
        if (network != perNetwork_.end() && network->second >= state_.limits.max_connections_per_network)
            return false;
        ++perNetwork_[networkKey];
    }
    ++perCaller_[callerKey];
    return true;
}

void HttpServer::connectionEnded(const std::string& callerKey, const std::string& networkKey)
{
    {
        std::lock_guard lock(connectionsMutex_);
        auto it = perCaller_.find(callerKey);
        if (it != perCaller_.end() && --it->second == 0)
            perCaller_.erase(it);
        if (!networkKey.empty()) {
            auto net = perNetwork_.find(networkKey);
            if (net != perNetwork_.end() && --net->second == 0)
                perNetwork_.erase(net);
        }
    }
    --*active_;
    asio::post(acceptor_.get_executor(), [this] { capacityFreed_.cancel(); });
}

asio::awaitable<void> HttpServer::acceptLoop()
{
    for (;;) {
        boost::system::error_code ec;
        // At the total cap the next connection waits in the backlog until one of ours ends.
        while (!stopping_ && static_cast<std::uint64_t>(*active_) >= state_.limits.max_connections) {
            capacityFreed_.expires_at(asio::steady_timer::time_point::max());
            co_await capacityFreed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (stopping_)
            break;
        tcp::socket socket(asio::make_strand(io_));
        co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (stopping_)
            break;
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                break;
            // Out of descriptors or a connection reset before accept: keep serving.
            asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto peer = socket.remote_endpoint(ec);
        if (ec) {
            socket.close(ec);
            continue;
        }
        std::string key = callerKey(peer.address());
        std::string network = networkKey(peer.address());
        if (!admitConnection(key, network)) {
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket), std::move(key), std::move(network));
        {
            std::lock_guard lock(connectionsMutex_);
            std::erase_if(connections_, [](const auto& w) { return w.expired(); });
            connections_.push_back(connection);
        }
        ++*active_;
        asio::co_spawn(connection->socket.get_executor(), session(connection), asio::detached);
    }
    accepting_ = false;
}

asio::awaitable<void> HttpServer::session(std::shared_ptr<Connection> c)
{
    struct Done {
        HttpServer* server;
        const std::string& callerKey;
        const std::string& networkKey;
        ~Done() { server->connectionEnded(callerKey, networkKey); }
    } done{this, c->callerKey, c->networkKey};
    const std::chrono::milliseconds headTimeout(state_.limits.request_head_timeout_ms);
    const std::chrono::milliseconds idleTimeout(state_.limits.idle_timeout_ms);

    std::optional<IpAddress> peer;
    {
        boost::system::error_code ec;
        auto endpoint = c->socket.remote_endpoint(ec);
        if (!ec)
            peer = endpoint.address();
    }
    for (bool first = true;; first = false) {
        if (stopping_)
            break;
        c->parser.emplace();
        // The body limit is the route's business; the header alone is read here.
        // (Boost 1.74's parser refuses every body when the limit is boost::none.)
        c->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        c->idle = true;
        boost::system::error_code ec;
        // A kept-alive connection may stay quiet for the idle timeout before its next request begins.
        if (!first && c->buffer.size() == 0) {
            ConnectionDeadline idle(c, idleTimeout);
            co_await c->socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || idle.expired()) {
                closeNow(*c);
                co_return;
            }
        }
        {
            // The whole head must follow in time, so that a trickle of bytes cannot hold the connection.
            ConnectionDeadline head(c, headTimeout);
            co_await http::async_read_header(c->socket, c->buffer, *c->parser, asio::redirect_error(asio::use_awaitable, ec));
            if (head.expired()) {
                closeNow(*c);
                co_return;
            }
        }
        c->idle = false;
        const auto headRead = std::chrono::steady_clock::now();
        if (ec) {
            if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || stopping_) {
                c->socket.close(ec);
                co_return;
            }
            // Malformed HTTP never reaches the routes.
            http::response<http::string_body> bad{http::status::bad_request, 11};
            bad.keep_alive(false);
            bad.prepare_payload();
            co_await http::async_write(c->socket, bad, asio::redirect_error(asio::use_awaitable, ec));
            co_await lingeringClose(c);
            co_return;
        }
        const auto& header = c->parser->get();
        auto request = std::make_shared<RequestContext>();
        request->method = methodOf(header.method());
        request->target = std::string(header.target());
        request->peer = peer;
        request->forwardedFor = firstHeader(header, "x-forwarded-for");
        request->contentType = firstHeader(header, "content-type");
        const BodyPace pace{state_.limits.body_min_bytes_per_second,
                            std::chrono::milliseconds(state_.limits.body_rate_window_ms)};
        request->readBody = [c, pace](std::uint64_t limit) { return readBody(c, limit, pace); };
        const unsigned version = header.version();
        const bool wantsKeepAlive = header.keep_alive();
        const bool head = request->method == Method::Head;

        Reply reply = co_await routeRequest(state_, request);
        request.reset();

        const bool bodyConsumed = c->parser->is_done();
        const bool keep = wantsKeepAlive && bodyConsumed && !reply.closeConnection && !stopping_;
        http::response<http::string_body> res;
        res.version(version);
        res.result(reply.status);
        if (!reply.contentType.empty())
            res.set(http::field::content_type, reply.contentType);
        for (auto& [name, value] : reply.headers)
            res.set(name, value);
        // The relay's own share of the request (from its head to its reply), so that a load test can tell it
        // from the time its clients spend on their side of the socket.
        res.set("server-timing", serverTiming(std::chrono::steady_clock::now() - headRead));
        res.content_length(reply.body.size());
        if (!head)
            res.body() = std::move(reply.body);
        res.keep_alive(keep);
        {
            // A peer that stops reading holds the connection no longer than an idle one.
            ConnectionDeadline write(c, idleTimeout);
            co_await http::async_write(c->socket, res, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) {
            c->socket.close(ec);
            co_return;
        }
        if (!keep) {
            if (reply.status == 408 || bodyConsumed) {
                // A request left behind by the deadline may still have a body read pending.
                c->socket.shutdown(tcp::socket::shutdown_both, ec);
                c->socket.close(ec);
            } else {
                co_await lingeringClose(c);
            }
            co_return;
        }
    }
    boost::system::error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
}

void HttpServer::beginStop()
{
    if (stopping_.exchange(true))
        return;
    asio::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ec;
        acceptor_.close(ec);
        capacityFreed_.cancel();
    });
    std::lock_guard lock(connectionsMutex_);
    for (auto& weak : connections_) {
        if (auto c = weak.lock()) {
            asio::post(c->socket.get_executor(), [c] {
                if (c->idle) {
                    boost::system::error_code ec;
                    c->socket.cancel(ec);
                }
            });
        }
    }
}

asio::awaitable<void> HttpServer::drained()
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (accepting_ || *active_ > 0) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

} // namespace tavro::relay
