#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for failure cases (slow, errors,
// malformed or huge bodies, hangs). One thread per connection, so slow answers
// overlap the way real add-ons do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavro::addons::testing {

class LoopbackServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        bool hang = false;
    };
    using Handler = std::function<Reply(const std::string& path)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler))
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
            throw std::runtime_error("loopback server: bind failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        acceptThread_.join();
        ::close(listenFd_);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            for (int fd : clientFds_) {
                ::shutdown(fd, SHUT_RDWR);
            }
            workers.swap(workers_);
        }
        for (auto& t : workers) {
            t.join();
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_.load(); }

private:
    void acceptLoop()
    {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex_);
            clientFds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        ++requests_;
        const auto firstSpace = request.find(' ');
        const auto secondSpace = request.find(' ', firstSpace + 1);
        const std::string path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        const Reply reply = handler_(path);
        {
            std::unique_lock lock(mutex_);
            if (reply.hang) {
                stopped_.wait(lock, [this] { return stopping_; });
            } else if (reply.delay.count() > 0) {
                stopped_.wait_for(lock, reply.delay, [this] { return stopping_; });
            }
            if (stopping_ && reply.hang) {
                ::close(fd);
                return;
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        std::string out = head + reply.body;
        size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<int> clientFds_;
    std::vector<std::thread> workers_;
    std::thread acceptThread_;
};

// A manifest for a fake add-on at the loopback server, with one movie catalogue
// (searchable) and streams for "tt" ids.
inline std::string fakeManifest(const std::string& id, const std::string& name)
{
    return R"({"id":")" + id + R"(","name":")" + name
        + R"(","version":"1.0.0","resources":["catalog","stream","meta"],"types":["movie"],"idPrefixes":["tt"],)"
          R"("catalogs":[{"type":"movie","id":"list","name":"List","extra":[{"name":"search"}]}]})";
}

} // namespace tavro::addons::testing
