// The local HTTP server of torrent streams: 127.0.0.1 only, an ephemeral port,
// GET and HEAD of /<token>/<name> with one byte range. Only the files of live
// streams are served, found by their random token; nothing of the request
// path reaches the file system.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

// Boost 1.74's Asio headers need std::exchange from <utility> first.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "torrent/stream_file.h"

namespace tavro::torrent {

class StreamServer {
 public:
  using Lookup = std::function<std::shared_ptr<StreamFile>(std::string_view token)>;

  // How long a connection may wait for its next request, and how long a
  // started request head may take; a player asks at once.
  struct Timeouts {
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds head{10000};
  };

  explicit StreamServer(Lookup lookup);
  StreamServer(Lookup lookup, Timeouts timeouts);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  uint16_t port() const { return port_; }
  // Closes the listener and every connection and joins their threads. Idempotent.
  void stop();

 private:
  struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    std::thread thread;
    std::atomic<bool> done{false};
    // Waiting for a request (guarded by the server's mutex): the first to go when the cap is reached.
    bool idle = true;
    std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
  };

  // Reads one request head within the timeouts; false when the peer is gone, too slow or silent.
  bool readRequest(Connection& connection, boost::beast::flat_buffer& buffer,
                   boost::beast::http::request_parser<boost::beast::http::empty_body>& parser);
  void setIdle(Connection& connection, bool idle);

  void accept();
  void serve(Connection& connection);
  bool peerGone(Connection& connection) const;

  Lookup lookup_;
  Timeouts timeouts_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<Connection> connections_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tavro::torrent
