/*
 * Serves torrent files over HTTP on a loopback port, with a thread for each connection. The accept
 * thread reaps ended connections, makes room at the cap by shutting an idle one, and starts the
 * thread that runs serve. serve reads a request, checks its host, method, token and range, then
 * sends the body in chunks, waiting in StreamFile until each chunk is on disk. mutex_ guards the
 * connection list and the idle marks, while the atomic stopping_ is polled by the loops. stop ends
 * the accept thread before it shuts the sockets, so no connection is added meanwhile.
 */
#include "torrent/stream_server.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "torrent/byte_range.h"
#include "torrent/media_files.h"

namespace tavro::torrent {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Connections beyond this are closed at once; a player opens one or two.
constexpr size_t kMaxConnections = 32;
constexpr uint64_t kChunkBytes = 256 * 1024;

// Copies nothing, so the result is valid only as long as the request it points into.
std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for a negative char, which a byte above
           // 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only our own names for ourselves: a page on another host name that resolves
// to 127.0.0.1 (DNS rebinding) must not read the stream.
bool hostAllowed(std::string_view host, uint16_t port) {
  // The port must be part of the header: on port 8080 "localhost:8080" passes, while "localhost"
  // alone, "localhost:80" and a missing Host are refused.
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equalsIgnoreCase(name, "localhost");
}

// "/<token>/<name>" → token.
std::string_view tokenOf(std::string_view target) {
  if (target.empty() || target.front() != '/') return {};
  target.remove_prefix(1);
  // "/ab12/film.mkv" gives "ab12". Without a second slash or a question mark the rest of the
  // target is the token.
  return target.substr(0, target.find_first_of("/?"));
}

using Response = http::response<http::empty_body>;

// The served file, open for one connection. Opened without following links:
// only the file libtorrent wrote is ever sent.
class OpenFile {
 public:
  OpenFile() = default;
  // A copy would close the same descriptor twice.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  bool open(const std::filesystem::path& path) {
    // Chunks of the same file share one descriptor, also across requests on the connection. After
    // a failed open fd_ is negative, so the next call tries again.
    if (fd_ >= 0 && path == path_) return true;
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    path_ = path;
    return fd_ >= 0;
  }

  // Sends the bytes [pos, pos + n) of the file to the socket.
  bool send(tcp::socket& socket, uint64_t pos, uint64_t n, std::vector<char>& buffer) {
#ifdef __linux__
    (void)buffer;  // the kernel copies from the page cache to the socket
    auto offset = static_cast<off_t>(pos);
    // sendfile may send less than asked and moves offset on itself, so only n is counted down. A
    // result of 0 means the file ended early and fails the send.
    while (n > 0) {
      const ssize_t sent = ::sendfile(socket.native_handle(), fd_, &offset, n);
      if (sent <= 0) return false;
      n -= static_cast<uint64_t>(sent);
    }
    return true;
#else
    buffer.resize(n);
    size_t have = 0;
    // pread may return fewer bytes than asked. The socket is written only once the whole chunk is
    // read, so a short file sends nothing of it.
    while (have < n) {
      const ssize_t got = ::pread(fd_, buffer.data() + have, n - have, static_cast<off_t>(pos + have));
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(buffer.data(), n), ec);
    return !ec;
#endif
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::filesystem::path path_;
};

bool writeHeader(tcp::socket& socket, Response& response) {
  boost::system::error_code ec;
  // Only the head goes out here. The response type has no body, so the caller must send exactly as
  // many bytes as content_length announced.
  http::response_serializer<http::empty_body> serializer(response);
  http::write_header(socket, serializer, ec);
  return !ec;
}

bool writeSmall(tcp::socket& socket, http::status status, unsigned version, bool keepAlive,
                const std::vector<std::pair<http::field, std::string>>& fields = {}) {
  const std::string body = std::string(http::obsolete_reason(status)) + "\n";
  Response response(status, version);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.content_length(body.size());
  for (const auto& [field, value] : fields) response.set(field, value);
  response.keep_alive(keepAlive);
  if (!writeHeader(socket, response)) return false;
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(body), ec);
  return !ec;
}

}  // namespace

StreamServer::StreamServer(Lookup lookup) : StreamServer(std::move(lookup), Timeouts{}) {}

StreamServer::StreamServer(Lookup lookup, Timeouts timeouts)
    : lookup_(std::move(lookup)), timeouts_(timeouts), acceptor_(io_) {
  // Port 0 lets the system choose a free port, which is read back after the bind.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the io_context has no work.
  accept();
  acceptThread_ = std::thread([this] { io_.run(); });
}

StreamServer::~StreamServer() { stop(); }

void StreamServer::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    // During a stop, returning without another accept() leaves io_ out of work, so run() ends and
    // the accept thread can be joined.
    if (ec || stopping_) return;
    std::lock_guard lock(mutex_);
    // Reap connections that have ended.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    bool room = connections_.size() < kMaxConnections;
    if (!room) {
      // Idle sockets must not keep the player out: the one idle the longest goes.
      Connection* oldest = nullptr;
      for (auto& connection : connections_) {
        if (connection.idle && !connection.done && (!oldest || connection.idleSince < oldest->idleSince)) {
          oldest = &connection;
        }
      }
      if (oldest) {
        oldest->idle = false;  // closed once
        boost::system::error_code ignored;
        // The shutdown wakes the thread from its poll, but its entry stays until a later accept
        // reaps it, so the list can briefly be longer than the cap.
        oldest->socket.shutdown(tcp::socket::shutdown_both, ignored);
        room = true;
      }
    }
    if (!room) {
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      // The thread keeps a reference to this entry, which relies on std::list never moving its
      // elements when others are added or erased.
      auto& connection = connections_.emplace_back(std::move(socket));
      connection.thread = std::thread([this, &connection] {
        // One broken connection must not end the process: it just closes.
        try {
          serve(connection);
        } catch (const std::exception&) {
          boost::system::error_code ignored;
          connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
        // Must stay the thread's last step: accept() joins threads marked done while it holds
        // mutex_, so nothing after this may take that lock.
        connection.done = true;
      });
    }
    accept();
  });
}

void StreamServer::stop() {
  if (stopping_.exchange(true)) return;
  // Posted to the accept thread because an Asio acceptor must not be used from two threads at
  // once.
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  if (acceptThread_.joinable()) acceptThread_.join();
  std::lock_guard lock(mutex_);
  // Wakes reads blocked on the socket; waits for pieces notice stopping_.
  for (auto& connection : connections_) {
    boost::system::error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  for (auto& connection : connections_) connection.thread.join();
  connections_.clear();
}

bool StreamServer::peerGone(Connection& connection) const {
  // waitFor calls this between its sleeps, so a stop also ends a wait for pieces.
  if (stopping_) return true;
  // A non-blocking peek tells a closed connection (0 bytes) from an idle one.
  boost::system::error_code ec;
  connection.socket.non_blocking(true, ec);
  char byte = 0;
  // The peek leaves the byte in the socket, so a request sent ahead is not lost; it counts as a
  // peer still there.
  const size_t n = connection.socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  boost::system::error_code ignored;
  // Blocking mode must come back before the body is sent, or a full socket buffer would look like
  // a failed send.
  connection.socket.non_blocking(false, ignored);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
  return ec || n == 0;
}

void StreamServer::setIdle(Connection& connection, bool idle) {
  std::lock_guard lock(mutex_);
  connection.idle = idle;
  if (idle) connection.idleSince = std::chrono::steady_clock::now();
}

bool StreamServer::readRequest(Connection& connection, boost::beast::flat_buffer& buffer,
                               http::request_parser<http::empty_body>& parser) {
  using Clock = std::chrono::steady_clock;
  auto& socket = connection.socket;
  // Waits for bytes with poll: a blocking read alone would wait for ever on a silent peer.
  auto deadline = Clock::now() + timeouts_.idle;
  // Bytes left from the last read belong to a new request, so the head timeout applies at once
  // instead of the idle one.
  bool started = buffer.size() > 0;
  if (started) deadline = Clock::now() + timeouts_.head;
  // Bytes of the next request may be buffered already: parse them before waiting.
  bool waitFirst = !started;
  while (!parser.is_header_done()) {
    if (stopping_) return false;
    if (waitFirst) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{socket.native_handle(), POLLIN, 0};
      // Sleeps at most a second at a time so that stopping_ is noticed on a silent connection. A
      // timeout or an interrupted call goes round again with the time left worked out afresh.
      const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (polled < 0 && errno != EINTR) return false;
      if (polled <= 0) continue;
    }
    if (!started) {
      started = true;
      setIdle(connection, false);
      // Set once, at the first bytes, and not renewed by later ones: a head that trickles in has
      // the head timeout in total.
      deadline = Clock::now() + timeouts_.head;
    }
    waitFirst = true;
    boost::system::error_code ec;
    http::read_some(socket, buffer, parser, ec);
    // need_more means the head is still incomplete, not broken; the next round polls for the rest.
    if (ec && ec != http::error::need_more) return false;
  }
  setIdle(connection, false);
  return true;
}

void StreamServer::serve(Connection& connection) {
  auto& socket = connection.socket;
  boost::system::error_code noDelayError;
  socket.set_option(tcp::no_delay(true), noDelayError);
  // Lives across requests, because a read may take in the start of the next one. The parser
  // handles a single message and is made anew each time.
  boost::beast::flat_buffer buffer;
  std::shared_ptr<StreamFile> file;
  HeldDeadlines held;
  OpenFile source;
  std::vector<char> chunk;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    setIdle(connection, true);
    if (!readRequest(connection, buffer, parser) || stopping_) break;
    const auto& request = parser.get();
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();

    if (!hostAllowed(view(request[http::field::host]), port_)) {
      if (!writeSmall(socket, http::status::forbidden, version, keepAlive) || !keepAlive) break;
      continue;
    }
    const bool head = request.method() == http::verb::head;
    if (!head && request.method() != http::verb::get) {
      if (!writeSmall(socket, http::status::method_not_allowed, version, keepAlive, {{http::field::allow, "GET, HEAD"}}) ||
          !keepAlive) {
        break;
      }
      continue;
    }
    auto next = lookup_(tokenOf(view(request.target())));
    if (!next) {
      if (!writeSmall(socket, http::status::not_found, version, keepAlive) || !keepAlive) break;
      continue;
    }
    // A new request leaves the position of the last one: its deadlines go.
    if (file) file->release(held);
    file = std::move(next);

    const uint64_t size = file->size();
    // Both ends are inclusive. An empty file has no last byte and size - 1 would wrap, so it gets
    // 0 here and its length is set to 0 separately.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    bool partial = false;
    const auto rangeHeader = view(request[http::field::range]);
    if (!rangeHeader.empty()) {
      const auto answer = answerRange(rangeHeader, size);
      if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
        if (!writeSmall(socket, http::status::range_not_satisfiable, version, keepAlive,
                        {{http::field::content_range, "bytes */" + std::to_string(size)}}) ||
            !keepAlive) {
          break;
        }
        continue;
      }
      // An answer of any other kind falls through to the whole file with status 200.
      if (answer.kind == RangeAnswer::Kind::Part) {
        range = answer.range;
        partial = true;
      }
    }
    const uint64_t length = size == 0 ? 0 : range.length();

    Response response(partial ? http::status::partial_content : http::status::ok, version);
    response.set(http::field::content_type, contentTypeFor(file->fileName()));
    response.set(http::field::accept_ranges, "bytes");
    response.set(http::field::cache_control, "no-store");
    if (partial) {
      response.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                   std::to_string(range.last) + "/" + std::to_string(size));
    }
    response.content_length(length);
    response.keep_alive(keepAlive);
    if (!writeHeader(socket, response)) break;
    if (head || length == 0) {
      if (!keepAlive) break;
      continue;
    }

    bool complete = true;
    uint64_t pos = range.first;
    // One past the last byte: a range of 0 to 499 runs pos from 0 up to 500.
    const uint64_t end = range.last + 1;
    while (pos < end) {
      // A chunk also stops at the piece's end: with 100 KiB left in the piece it is 100 KiB, so
      // those bytes go out without waiting for the next piece.
      const uint64_t n = file->chunkAt(pos, std::min(kChunkBytes, end - pos));
      if (!file->waitFor(pos, n, held, [&] { return peerGone(connection); })) {
        complete = false;
        break;
      }
      // The stream may have stopped since the wait ended, so that is asked again. The file is
      // opened only after waitFor, since it may not exist before its pieces are written.
      if (file->stopped() || !source.open(file->path()) || !source.send(socket, pos, n, chunk)) {
        complete = false;
        break;
      }
      pos += n;
    }
    // The header has already promised a length, so after a cut body the connection must close;
    // otherwise the player would take the next response for the missing bytes.
    if (!complete || !keepAlive) break;
  }
  if (file) file->release(held);
  boost::system::error_code ignored;
  // Ends the traffic only; the socket itself is closed when its entry leaves connections_.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace tavro::torrent
