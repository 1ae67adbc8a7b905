/*
 * Runs the relay binary as a child process and checks its command line, exit statuses, output,
 * health check and reaction to SIGINT. Runs expected to end by themselves go through
 * runRelayBinary; a server that must stay up is held by a RelayProcess, whose constructor returns
 * once the first output line has arrived. ParsedOptions and HealthCheckVerdicts instead call the
 * relay's functions directly in the test process. Databases are placed in a TempDir of the test's
 * own.
 */
#include "relay_app.hpp"
#include "relay_process.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tavro::relay {
namespace {

using namespace testing;

const std::string kUsageText = kUsage;

TEST(RelayCommandLine, RefusalsEndWithTheirStatusAndTouchNoFile)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // exact when it ends in a line feed, else a part
    };
    // An argument that is not understood ends with 2 and the usage text, a bad value for a known
    // option with 101. An option missing its value counts as unknown, and so does the joined form
    // --port=7345. 65536 is one above the largest 16-bit port. The last row shows that --host is
    // checked even for a health check.
    const Case cases[] = {
        {{"--help"}, 2, "unknown argument: --help\n" + kUsageText},
        {{"-h"}, 2, "unknown argument: -h\n" + kUsageText},
        {{"serve"}, 2, "unknown argument: serve\n" + kUsageText},
        {{"--port=7345"}, 2, "unknown argument: --port=7345\n" + kUsageText},
        {{"--db", "x.db", "--port"}, 2, "unknown argument: --port\n" + kUsageText},
        {{"--HOST", "::1"}, 2, "unknown argument: --HOST\n" + kUsageText},
        {{"--port", "70000"}, 101, "--port must be a number"},
        {{"--port", "65536"}, 101, "--port must be a number"},
        {{"--port", "-1"}, 101, "--port must be a number"},
        {{"--port", "abc"}, 101, "--port must be a number"},
        {{"--port", "+"}, 101, "--port must be a number"},
        {{"--port", ""}, 101, "--port must be a number"},
        {{"--host", "localhost"}, 101, "--host must be an IP address"},
        {{"--host", "[::1]"}, 101, "--host must be an IP address"},
        {{"--host", "127.0.0.1:80"}, 101, "--host must be an IP address"},
        {{"--health-check", "--host", "x"}, 101, "--host must be an IP address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        TempDir dir;
        // The child works in the empty folder, so a database created under the relative default
        // name would show up in the check below.
        auto r = runRelayBinary(c.args, {}, dir.path().string());
        EXPECT_EQ(r.status, c.status);
        // back() needs a non-empty string, so each row must give some error text.
        if (c.err.back() == '\n') {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was created";
    }
}

TEST(RelayCommandLine, ParsedOptions)
{
    auto parse = [](std::vector<std::string> args) {
        // The parser expects the program name first, as in argv. If it refuses the arguments,
        // std::get throws and the test fails.
        args.insert(args.begin(), "tavro-relay");
        return std::get<RelayOptions>(parseCommandLine(args));
    };
    auto defaults = parse({});
    EXPECT_EQ(defaults.host, "0.0.0.0");
    EXPECT_EQ(defaults.port, 7345);
    EXPECT_EQ(defaults.databasePath, "tavro-relay.db");
    EXPECT_FALSE(defaults.healthCheck);
    // The last of a repeated option wins, so port 0 replaces +8080, though "+8080" must still
    // parse. The long IPv6 address comes back in its short form, ::1.
    auto repeated = parse({"--db", "a.db", "--port", "+8080", "--db", "b.db", "--port", "0", "--host", "0:0:0:0:0:0:0:1"});
    EXPECT_EQ(repeated.databasePath, "b.db");
    EXPECT_EQ(repeated.port, 0);
    EXPECT_EQ(repeated.host, "::1");
    EXPECT_TRUE(parse({"--health-check", "--db", "x.db"}).healthCheck);
}

TEST(RelayCommandLine, LimitsErrorAndStoreErrors)
{
    TempDir dir;
    auto limits = runRelayBinary({"--port", "0", "--db", dir.file("l.db")}, {{"TAVRO_RELAY_MAX_ROWS", "x"}});
    EXPECT_EQ(limits.status, 2);
    EXPECT_EQ(limits.err, "Relay limits configuration error: TAVRO_RELAY_MAX_ROWS must be a whole number\n");
    // Limits are checked before the store is opened, so a bad variable must leave no database
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("l.db")));

    // The parent folders do not exist, so opening the database fails.
    auto store = runRelayBinary({"--host", "127.0.0.1", "--port", "0", "--db", dir.file("no/such/dir.db")});
    EXPECT_EQ(store.status, 101);
    EXPECT_NE(store.err.find("open relay db"), std::string::npos) << store.err;
}

TEST(RelayCommandLine, BindFailureAfterTheStoreIsReady)
{
    TempDir dir;
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the choice back. The blocker stays
    // open until the relay has ended, so its bind has to fail.
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t len = sizeof a;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
    auto r = runRelayBinary({"--host", "127.0.0.1", "--port", std::to_string(ntohs(a.sin_port)), "--db", dir.file("b.db")});
    close(blocker);
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find("bind relay port"), std::string::npos) << r.err;
    // The file shows that the store was opened before the bind was tried.
    EXPECT_TRUE(std::filesystem::exists(dir.file("b.db")));
}

TEST(RelayProcessTest, ListensAndAnswersTheHealthCheck)
{
    TempDir dir;
    // The braces fill databasePath, env and extraArgs, in that order.
    RelayProcess relay({dir.file("h.db"), {}, {}});
    EXPECT_EQ(relay.listeningLine(),
              "tavro-relay listening on http://127.0.0.1:" + std::to_string(relay.port()) + " (db: " + dir.file("h.db") + ")");
    // The health check reads no limits, so a bad variable does not matter there.
    auto healthy = runRelayBinary({"--health-check", "--port", std::to_string(relay.port()), "--db", "ignored.db"},
                                  {{"TAVRO_RELAY_MAX_ROWS", "x"}}, dir.path().string());
    EXPECT_EQ(healthy.status, 0);
    // The health check accepts --db but must not create the database.
    EXPECT_FALSE(std::filesystem::exists(dir.file("ignored.db")));
    relay.interrupt();
    EXPECT_EQ(relay.wait(), 0);

    // Nothing listens on this port, so the check fails with status 1 and prints no error.
    auto closed = runRelayBinary({"--health-check", "--port", std::to_string(freePort())});
    EXPECT_EQ(closed.status, 1);
    EXPECT_TRUE(closed.err.empty());
}

TEST(RelayProcessTest, HealthCheckVerdicts)
{
    // White space around the body is ignored but case matters, so "OK" fails. The blank line after
    // the head is required: without it the "ok" is not a body. HTTP/1.0 and 1.1 pass, HTTP/2 does
    // not.
    EXPECT_TRUE(healthyReply("HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nok\n"));
    EXPECT_TRUE(healthyReply("HTTP/1.0 200 OK\r\n\r\n  ok"));
    EXPECT_FALSE(healthyReply("HTTP/1.1 200 OK\r\n\r\nOK"));
    EXPECT_FALSE(healthyReply("HTTP/1.1 503 Service Unavailable\r\n\r\nunhealthy: database busy"));
    EXPECT_FALSE(healthyReply("HTTP/1.1 200 OK\r\nok"));
    EXPECT_FALSE(healthyReply("HTTP/2 200 \r\n\r\nok"));
}

TEST(RelayProcessTest, ListensOnIpv6Loopback)
{
    TempDir dir;
    auto port = freePort();
    // These arguments follow the constructor's own --host and --port and override them. Use the
    // local port here: r.port() still gives the one the constructor picked.
    auto r = RelayProcess({dir.file("v6.db"), {}, {"--host", "::1", "--port", std::to_string(port)}});
    EXPECT_EQ(r.listeningLine(), "tavro-relay listening on http://[::1]:" + std::to_string(port) + " (db: " + dir.file("v6.db") + ")");
}

TEST(RelayProcessTest, InterruptFinishesTheRequestInFlight)
{
    TempDir dir;
    RelayProcess relay({dir.file("s.db"), {}, {}});
    // A keep-alive connection that sits idle must not hold up the stop.
    int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(relay.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string body = R"({"space":")" + std::string(64, 'a') +
                       R"(","deviceId":"d","since":0,"changes":[{"entity":"e","key":"k","updatedAt":1,"deleted":false,"deviceId":"d"}]})";
    std::string head = "POST /v1/sync HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    // Content-Length announces the whole body but only 20 bytes of it go out, so the relay has to
    // keep the request open until the rest arrives.
    std::string firstHalf = head + body.substr(0, 20);
    ASSERT_EQ(send(fd, firstHalf.data(), firstHalf.size(), 0), static_cast<ssize_t>(firstHalf.size()));
    // The relay has the request in hand once it has read what was sent.
    ASSERT_TRUE(eventually([&] { return unreadByRelay(relay.port(), "127.0.0.1", localPortOf(fd)) == 0; }));
    // The signal may only go out after the relay has read the first half; otherwise it could stop
    // before the request counts as in flight.
    relay.interrupt();
    // Waiting for this line makes sure that the second half is sent after the stop has begun.
    ASSERT_TRUE(eventually([&] {
        return relay.out().find("tavro-relay: signal received, finishing in-flight requests\n") != std::string::npos;
    }));
    // Still there: the reply below must come from this same process.
    EXPECT_EQ(relay.wait(std::chrono::milliseconds(0)), -1) << "exited with a request in flight";
    std::string rest = body.substr(20);
    ASSERT_EQ(send(fd, rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
    std::string raw;
    char buf[4096];
    // Reads until the relay closes the connection, which it announces with the connection: close
    // header checked below.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        raw.append(buf, static_cast<std::size_t>(n));
    close(fd);
    close(idle);
    auto reply = parseHttpReply(raw);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["connection"], "close");
    EXPECT_EQ(relay.wait(), 0);
    EXPECT_NE(relay.out().find("tavro-relay: signal received, finishing in-flight requests\n"), std::string::npos);
}

} // namespace
} // namespace tavro::relay
