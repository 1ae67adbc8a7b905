/*
 * Serves canned responses to download tests over real sockets. One thread accepts connections and
 * starts a handler thread for each; a handler reads one request, records it, copies the matching
 * route and sends the response, then the connection closes. Tests may change routes and read the
 * recorded requests while the server runs, because both are guarded by one mutex. Destruction
 * stops the acceptor first and then waits for the handlers.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavro::library::test {

// A small HTTP/1.1 server on 127.0.0.1 for download tests: serves fixed bodies with Range
// support, can send them slowly, cut them off, or answer with an error status, and
// records the request headers it received.
class LoopbackHttpServer {
public:
  // Tests fill this by position, so the order of the fields is part of its use. A body alone gives
  // a 200 response with Range support, no cut and no delay.
  struct Route {
    std::string body;
    int status = 200;
    bool ranges = true;
    size_t cutAfter = std::string::npos;  // close after this many body bytes
    size_t chunk = 1 << 20;
    std::chrono::milliseconds delay{0};  // between chunks
  };
  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
  };

  // Listens on port 0, which lets the system pick a free port, so tests can run side by side. The
  // real port is read back before the accept thread starts.
  LoopbackHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // The flag goes first so that both loops see it, then shutdown wakes the blocked accept. The
  // acceptor must have ended before the handlers are collected, as it is the one that adds them.
  ~LoopbackHttpServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers.swap(handlers_);
    }
    // Joined without the mutex, since a handler may still need it to finish.
    for (auto& h : handlers) h.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Replaces an earlier route for later requests; a response already under way keeps its own copy.
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  void acceptLoop() {
    while (!stopping_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      // Held while the thread is added, because the destructor takes the list under the same
      // mutex.
      std::lock_guard lock(mutex_);
      handlers_.emplace_back([this, c] {
        serve(c);
        close(c);
      });
    }
  }

  bool sendAll(int c, const char* data, size_t n) {
    while (n > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the client, as on a paused download, into an error instead of a signal that
      // would end the test process.
      ssize_t k = send(c, data, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      data += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  void serve(int c) {
    std::string head;
    char buf[4096];
    // The head can arrive in pieces, so reading goes on until the blank line that ends it. A
    // request body is not read.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t k = recv(c, buf, sizeof buf, 0);
      if (k <= 0) return;
      head.append(buf, static_cast<size_t>(k));
    }
    Request req;
    auto lineEnd = head.find("\r\n");
    auto first = head.substr(0, lineEnd);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    // "GET /film.mp4 HTTP/1.1" has its spaces at 3 and 13, which leaves the nine characters of
    // "/film.mp4".
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd + 2;
    while (true) {
      auto end = head.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      auto line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      req.headers[name] = value;
      pos = end + 2;
    }
    Route r;
    bool found;
    {
      // Recording and lookup happen in one step. The route is copied, so a slow transfer does not
      // hold the mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      // The query is cut off for the lookup only; the recorded path keeps it.
      auto it = routes_.find(req.path.substr(0, req.path.find('?')));
      found = it != routes_.end();
      if (found) r = it->second;
    }
    if (!found) r = Route{"not found", 404};
    size_t from = 0;
    int status = r.status;
    auto range = req.headers.find("range");
    if (status == 200 && r.ranges && range != req.headers.end() && range->second.starts_with("bytes=")) {
      // Parsing stops at the dash: "bytes=65536-" gives 65536, and the response runs to the end of
      // the body.
      from = std::stoul(range->second.substr(6));
      // A start equal to the size is refused too, as no byte is left to send.
      if (from >= r.body.size()) {
        std::string resp = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                           std::to_string(r.body.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(c, resp.data(), resp.size());
        return;
      }
      status = 206;
    }
    std::string body = r.body.substr(from);
    std::string resp = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Error") + "\r\n";
    // Announces the full remaining length even when cutAfter ends the transfer early, so the
    // client can tell that data is missing.
    resp += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 206) {
      resp += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(r.body.size() - 1) + "/" +
              std::to_string(r.body.size()) + "\r\n";
    }
    resp += "Connection: close\r\n\r\n";
    if (!sendAll(c, resp.data(), resp.size())) return;
    // Counted from the start of this response, not of the whole file, so a resumed request gets
    // its own allowance.
    size_t limit = std::min(body.size(), r.cutAfter);
    // Checks the flag between chunks, so a slow route does not hold up the destructor for its
    // whole length.
    for (size_t off = 0; off < limit && !stopping_;) {
      size_t n = std::min(r.chunk, limit - off);
      if (!sendAll(c, body.data() + off, n)) return;
      off += n;
      if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Guards handlers_, routes_ and requests_.
  std::mutex mutex_;
  std::vector<std::thread> handlers_;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
};

}  // namespace tavro::library::test
