#pragma once

#include "relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace tavro::relay {

// HTTP/1.1 over the routes, with a graceful stop: stop accepting, let requests in flight finish,
// close idle keep-alive connections.
class HttpServer {
public:
    HttpServer(boost::asio::io_context& io, RelayState state);
    ~HttpServer();

    // Throws boost::system::system_error when the address cannot be bound.
    void listen(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint localEndpoint() const;
    void start();
    void beginStop();
    // Completes when the listener is closed and every connection has ended.
    boost::asio::awaitable<void> drained();

    struct Connection;

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> session(std::shared_ptr<Connection> connection);

    boost::asio::io_context& io_;
    RelayState state_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> accepting_{false};
    std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
    std::mutex connectionsMutex_;
    std::list<std::weak_ptr<Connection>> connections_;
};

} // namespace tavro::relay
