// Slow and idle connections against the real relay process; each caller has an address of its own on loopback.
#include "testing/prerequisite.h"
#include "relay_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace tavro::relay {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Room for this many sockets of our own, or false when the hard limit does not allow it.
bool descriptorsFor(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A loopback connection from `from` (any 127.0.0.0/8 address).
int connectFrom(const char* from, std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// True once the relay has closed its end: the next read sees the end of the stream or a reset.
bool closedByRelay(int fd, std::chrono::milliseconds wait = 0ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1)
        return false;
    char byte;
    auto n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

struct TimedReply {
    HttpReply reply;
    std::chrono::milliseconds took;
};

// What arrives until the relay closes, `until` has come, or nothing more came for ten seconds.
std::string readFrom(int fd, std::string_view until = {})
{
    std::string raw;
    char buffer[4096];
    while (until.empty() || raw.find(until) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            break;
        auto n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return raw;
}

// One request from `from` on its own connection, timed from connect to the end of the reply.
TimedReply requestFrom(const char* from, std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = {})
{
    auto start = SteadyClock::now();
    int fd = connectFrom(from, port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw = readFrom(fd);
    close(fd);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    // A connection closed without a word is a reply of status 0.
    return {raw.empty() ? HttpReply{} : parseHttpReply(raw), took};
}

std::string pushBody(const std::string& key)
{
    nlohmann::json change = {{"entity", "e"}, {"key", key}, {"payload", "v"}, {"updatedAt", 1}, {"deleted", false}, {"deviceId", "d"}};
    return nlohmann::json{{"space", std::string(64, 'c')}, {"deviceId", "d"}, {"since", 0}, {"changes", {change}}}.dump();
}

// The other caller's health check and push are answered at once: within milliseconds on a quiet machine, within
// a few seconds on a loaded one, where a starved relay would not answer at all.
void otherCallerIsServed(std::uint16_t port, const std::string& key)
{
    auto health = requestFrom("127.0.0.9", port, "GET", "/v1/health");
    EXPECT_EQ(health.reply.status, 200);
    EXPECT_EQ(health.reply.body, "ok");
    EXPECT_LT(health.took, 5s);
    auto push = requestFrom("127.0.0.9", port, "POST", "/v1/sync", pushBody(key));
    EXPECT_EQ(push.reply.status, 200) << push.reply.body;
    EXPECT_LT(push.took, 5s);
    std::printf("other caller: health %lld ms, push %lld ms\n", static_cast<long long>(health.took.count()),
                static_cast<long long>(push.took.count()));
}

class Sockets {
public:
    ~Sockets()
    {
        for (int fd : fds)
            close(fd);
    }
    std::vector<int> fds;
};

TEST(RelayConnections, IdleCrowdFromOneCallerIsCutAtItsCap)
{
    TAVRO_REQUIRE(descriptorsFor(2600), "the descriptor limit does not allow 2,000 connections");
    TempDir dir;
    RelayProcess relay({dir.file("idle.db"),
                        {{"TAVRO_RELAY_MAX_CONNECTIONS_PER_CALLER", "200"}, {"TAVRO_RELAY_REQUEST_HEAD_TIMEOUT_MS", "600000"}},
                        {}});
    Sockets idle;
    for (int i = 0; i < 2000; ++i)
        idle.fds.push_back(connectFrom("127.0.0.2", relay.port()));

    // Everything past the cap is closed at once; the 200 within it stay until their head deadline.
    std::vector<bool> closed(idle.fds.size(), false);
    int closedCount = 0;
    for (auto deadline = SteadyClock::now() + 30s; closedCount < 1800 && SteadyClock::now() < deadline;) {
        for (std::size_t i = 0; i < idle.fds.size(); ++i)
            if (!closed[i] && closedByRelay(idle.fds[i]))
                closed[i] = true, ++closedCount;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(closedCount, 1800);
    // Served after the crowd was handled: had the relay cut any of the 200, it would have by now.
    otherCallerIsServed(relay.port(), "idle");
    int stillOpen = 0;
    for (std::size_t i = 0; i < idle.fds.size(); ++i)
        stillOpen += !closed[i] && !closedByRelay(idle.fds[i]);
    EXPECT_EQ(stillOpen, 200);

    // The caller's next connection is cut until it gives one of its 200 back.
    EXPECT_EQ(requestFrom("127.0.0.2", relay.port(), "GET", "/v1/health").reply.status, 0);
    for (std::size_t i = 0; i < idle.fds.size(); ++i)
        if (!closed[i]) {
            close(idle.fds[i]);
            idle.fds.erase(idle.fds.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    int status = 0;
    for (auto deadline = SteadyClock::now() + 10s; status != 200 && SteadyClock::now() < deadline;) {
        std::this_thread::sleep_for(50ms); // until the relay has seen the close
        status = requestFrom("127.0.0.2", relay.port(), "GET", "/v1/health").reply.status;
    }
    EXPECT_EQ(status, 200);
}

TEST(RelayConnections, SlowHeadersAreCutAtTheHeadDeadline)
{
    TAVRO_REQUIRE(descriptorsFor(600), "the descriptor limit does not allow 300 connections");
    TempDir dir;
    constexpr auto headDeadline = 2s;
    RelayProcess relay({dir.file("slow.db"),
                        {{"TAVRO_RELAY_REQUEST_HEAD_TIMEOUT_MS", "2000"}, {"TAVRO_RELAY_MAX_CONNECTIONS_PER_CALLER", "100"}},
                        {}});
    // 100 of the 300 are within the caller's cap; the rest are cut at once.
    Sockets slow;
    std::vector<SteadyClock::time_point> opened;
    for (int i = 0; i < 300; ++i) {
        slow.fds.push_back(connectFrom("127.0.0.2", relay.port()));
        opened.push_back(SteadyClock::now());
    }
    const std::string head = "POST /v1/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    std::vector<SteadyClock::time_point> cut(slow.fds.size());
    std::vector<bool> closed(slow.fds.size(), false);
    std::size_t closedCount = 0;
    // One byte per connection every 100 ms, well past the deadline.
    for (std::size_t sent = 0; closedCount < slow.fds.size() && SteadyClock::now() < opened.back() + headDeadline + 30s; ++sent) {
        for (std::size_t i = 0; i < slow.fds.size(); ++i) {
            if (closed[i])
                continue;
            if (closedByRelay(slow.fds[i])) {
                closed[i] = true;
                cut[i] = SteadyClock::now();
                ++closedCount;
                continue;
            }
            char byte = sent < head.size() ? head[sent] : 'x';
            send(slow.fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (sent == 5)
            otherCallerIsServed(relay.port(), "slow");
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(closedCount, slow.fds.size()) << "still open after " << std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - opened.back()).count() << " s";
    int atDeadline = 0;
    for (std::size_t i = 0; i < slow.fds.size(); ++i)
        atDeadline += cut[i] - opened[i] >= headDeadline - 100ms;
    EXPECT_EQ(atDeadline, 100);
}

TEST(RelayConnections, SlowBodiesHoldNoPermitAndAreCutForTheirRate)
{
    TempDir dir;
    RelayProcess relay({dir.file("trickle.db"), {{"TAVRO_RELAY_BODY_RATE_WINDOW_MS", "2000"}}, {}});
    // Three callers with three uploads each, more than the relay's permits: full heads, then a byte at a time.
    Sockets slow;
    const char* callers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    const std::string head = "POST /v1/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 100000\r\n\r\n{";
    for (const char* from : callers)
        for (int i = 0; i < 3; ++i) {
            slow.fds.push_back(connectFrom(from, relay.port()));
            send(slow.fds.back(), head.data(), head.size(), MSG_NOSIGNAL);
        }
    for (const char* from : callers)
        ASSERT_TRUE(eventually([&] { return unreadByRelay(relay.port(), from) == 0; }, 30s)) << from;

    // Every other caller is still served: the health check and a push.
    otherCallerIsServed(relay.port(), "trickle");

    // Two bytes a second is far below the minimum rate: each upload ends with 408 and a closed connection.
    std::vector<std::string> replies(slow.fds.size());
    std::vector<bool> closed(slow.fds.size(), false);
    std::size_t closedCount = 0;
    for (auto deadline = SteadyClock::now() + 60s; closedCount < slow.fds.size() && SteadyClock::now() < deadline;) {
        for (std::size_t i = 0; i < slow.fds.size(); ++i) {
            if (closed[i])
                continue;
            pollfd p{slow.fds[i], POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                replies[i] = readFrom(slow.fds[i]);
                closed[i] = true;
                ++closedCount;
                continue;
            }
            send(slow.fds[i], " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(closedCount, slow.fds.size());
    for (const auto& raw : replies) {
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(parseHttpReply(raw).status, 408) << raw;
    }
}

TEST(RelayConnections, KeptAliveConnectionIsClosedWhenIdle)
{
    TempDir dir;
    RelayProcess relay({dir.file("keep.db"), {{"TAVRO_RELAY_IDLE_TIMEOUT_MS", "1500"}}, {}});
    int fd = connectFrom("127.0.0.2", relay.port());
    Sockets owner;
    owner.fds.push_back(fd);
    auto ask = [&] {
        const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return readFrom(fd, "\r\n\r\nok");
    };
    EXPECT_EQ(ask().rfind("HTTP/1.1 200", 0), 0u);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ask().rfind("HTTP/1.1 200", 0), 0u) << "a connection used within the idle timeout stays";
    auto quietSince = SteadyClock::now();
    EXPECT_TRUE(closedByRelay(fd, 20s));
    EXPECT_GE(SteadyClock::now() - quietSince, 1400ms);
}

TEST(RelayConnections, AcceptingResumesWhenAConnectionEnds)
{
    TempDir dir;
    RelayProcess relay({dir.file("total.db"),
                        {{"TAVRO_RELAY_MAX_CONNECTIONS", "20"}, {"TAVRO_RELAY_REQUEST_HEAD_TIMEOUT_MS", "600000"}},
                        {}});
    Sockets idle;
    for (int i = 0; i < 20; ++i)
        idle.fds.push_back(connectFrom("127.0.0.2", relay.port()));
    // The next connection waits in the backlog, its request unanswered, until one of the twenty ends.
    TimedReply waiting;
    SteadyClock::time_point answeredAt;
    std::thread other([&] {
        waiting = requestFrom("127.0.0.9", relay.port(), "GET", "/v1/health");
        answeredAt = SteadyClock::now();
    });
    // The other caller's request is in: sent, and not read by the relay.
    EXPECT_TRUE(eventually([&] { return unreadByRelay(relay.port(), "127.0.0.9") > 0; }));
    auto closedAt = SteadyClock::now();
    close(idle.fds.back());
    idle.fds.pop_back();
    other.join();
    EXPECT_EQ(waiting.reply.status, 200);
    EXPECT_GE(answeredAt, closedAt) << "answered while all twenty were open";
}

} // namespace
} // namespace tavro::relay
