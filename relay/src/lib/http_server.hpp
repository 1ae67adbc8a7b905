#pragma once

#include "relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavro::relay {

// HTTP/1.1 over the routes, with a graceful stop: stop accepting, let requests in flight finish,
// close idle keep-alive connections. Open connections are capped in all and per caller address, and a
// connection is closed when its request head is late or it stays idle too long.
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

    // Counts the connection against its caller's cap; false when the caller is at the cap.
    bool admitConnection(const std::string& callerKey, const std::string& networkKey);
    void connectionEnded(const std::string& callerKey, const std::string& networkKey);

    boost::asio::io_context& io_;
    RelayState state_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Wakes the accept loop waiting at the total cap; used on the acceptor's strand only.
    boost::asio::steady_timer capacityFreed_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> accepting_{false};
    std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
    std::mutex connectionsMutex_;
    std::list<std::weak_ptr<Connection>> connections_;
    std::unordered_map<std::string, std::uint64_t> perCaller_; // guarded by connectionsMutex_
    std::unordered_map<std::string, std::uint64_t> perNetwork_; // guarded by connectionsMutex_
};

} // namespace tavro::relay
