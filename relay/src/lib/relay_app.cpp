/*
 * Runs the relay process from its arguments to its exit status. The command line leads either to a
 * short health probe over loopback or to serving: limits are loaded, the store is opened, the
 * shared state is built, and the listener and background loops run on one event loop driven by a
 * thread per processor. Blocking work goes to a separate pool. SIGINT stops the server, and the
 * loop ends once the server has drained.
 */
#include "relay_app.hpp"

#include "caller.hpp"
#include "http_server.hpp"
#include "maintenance.hpp"
#include "relay_state.hpp"
#include "sync_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace tavro::relay {

namespace asio = boost::asio;

namespace {

// Owns one descriptor and closes it on every return path; a negative value means there is nothing
// to close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Five characters at most keep the value under 100000, so the sum below cannot overflow.
    // "+7345" gives 7345, while "65536" fails the later range check and "007345" is already too
    // long.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Raises the descriptor limit to its hard limit and returns how many connections fit under it, keeping room for
// the database files, the listener and the event loop.
std::uint64_t connectionsWithinDescriptorLimit(std::uint64_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    constexpr std::uint64_t reserved = 128;
    // A limit of 1024 leaves 896 connections. At 129 or below the result is 1, which also keeps
    // the unsigned subtraction from wrapping.
    const std::uint64_t available = limit.rlim_cur > reserved + 1 ? limit.rlim_cur - reserved : 1;
    return std::min(wanted, available);
}

// The processors this process may run on: a relay pinned to some cores runs one worker per core it has.
unsigned availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown, and at least one worker is
    // needed.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string socketAddressText(const std::string& host, std::uint16_t port)
{
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with 7345
    // becomes "[::1]:7345".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

// Options are read left to right and a repeated one overrides the earlier value. An option that
// lacks its value is reported as an unknown argument with status 2; a bad address or port gives
// 101.
std::variant<RelayOptions, CommandLineExit> parseCommandLine(const std::vector<std::string>& args)
{
    RelayOptions options;
    auto unknown = [](const std::string& arg) { return CommandLineExit{2, "unknown argument: " + arg + "\n" + kUsage}; };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--health-check") {
            options.healthCheck = true;
            continue;
        }
        if (arg != "--host" && arg != "--port" && arg != "--db")
            return unknown(arg);
        if (i + 1 >= args.size())
            return unknown(arg);
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // dashes.
        const std::string& value = args[++i];
        if (arg == "--db") {
            options.databasePath = value;
        } else if (arg == "--host") {
            auto address = parseIpAddress(value);
            if (!address)
                return CommandLineExit{101, "tavro-relay: --host must be an IP address: invalid IP address syntax: " + value + "\n"};
            options.host = address->to_string();
        } else {
            auto port = parsePort(value);
            if (!port)
                return CommandLineExit{101, "tavro-relay: --port must be a number: invalid digit or out of range: " + value + "\n"};
            options.port = *port;
        }
    }
    return options;
}

bool healthyReply(std::string_view reply)
{
    auto split = reply.find("\r\n\r\n");
    if (split == std::string_view::npos)
        return false;
    std::string_view head = reply.substr(0, split);
    std::string_view body = reply.substr(split + 4);
    if (head.size() < 7 || head.substr(0, 7) != "HTTP/1." || head.find(" 200 ") == std::string_view::npos)
        return false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!body.empty() && space(body.front()))
        body.remove_prefix(1);
    while (!body.empty() && space(body.back()))
        body.remove_suffix(1);
    // The trimmed body must match exactly: "ok\n" passes, "not ok" does not.
    return body == "ok";
}

bool healthCheck(std::uint16_t port)
{
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is non-blocking only while connecting, so that poll can limit the connect to 3 s;
    // the original flags are restored afterwards.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, 3000) != 1)
            return false;
        // A refused connection also makes the socket writable, so only SO_ERROR tells whether the
        // connect succeeded.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return false;
    }
    ::fcntl(fd.get(), F_SETFL, flags);
    // These timeouts apply to each send or receive call, not to the whole exchange.
    timeval timeout{3, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const std::string_view request = "GET /v1/health HTTP/1.0\r\nHost: localhost\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        auto n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    // The reply ends when the peer closes, which the HTTP/1.0 request asks for. A timeout or more
    // than 1 MiB counts as unhealthy.
    for (;;) {
        auto n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > (1u << 20))
            return false;
    }
    return isValidUtf8(reply) && healthyReply(reply);
}

int runRelay(const std::vector<std::string>& args, const RunEnvironment& environment)
{
    Console& console = *environment.console;
    auto parsed = parseCommandLine(args);
    if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
        std::string_view text = exit->message;
        // Each line goes out in its own call. The unknown-argument text has three lines, and its
        // final newline adds no empty fourth.
        while (!text.empty()) {
            auto nl = text.find('\n');
            console.err(text.substr(0, nl));
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        }
        return exit->status;
    }
    const auto options = std::get<RelayOptions>(parsed);
    // The probe finishes before the limits and the database are touched, so it can run beside a
    // serving relay.
    if (options.healthCheck)
        return healthCheck(options.port) ? 0 : 1;

    auto limits = loadLimits(environment.env);
    if (auto* error = std::get_if<std::string>(&limits)) {
        console.err("Relay limits configuration error: " + *error);
        return 2;
    }
    auto relayLimits = std::get<RelayLimits>(limits);
    // This must come before makeRelayState, which copies the limits.
    relayLimits.max_connections = connectionsWithinDescriptorLimit(relayLimits.max_connections);
    std::shared_ptr<RelayStore> store;
    try {
        store = openStore(options.databasePath);
    } catch (const StoreOpenError& e) {
        console.err(std::string("tavro-relay: ") + e.what());
        return 101;
    }

    warmReaders(*store);

    const unsigned workers = availableProcessors();
    // An allocator arena for each of the many threads that serve pulls took fresh memory into each, faulted in page
    // by page during the first pulls; as many arenas as processors keep the memory warm.
    mallopt(M_ARENA_MAX, static_cast<int>(workers));
    auto blocking = std::make_shared<asio::thread_pool>(32);
    RelayServices services;
    services.blocking = blocking;
    auto state = makeRelayState(std::move(store), relayLimits, std::move(services));

    asio::io_context io(static_cast<int>(workers));
    asio::co_spawn(io, runPruning(state), asio::detached);
    asio::co_spawn(io, runWatchdog(state), asio::detached);

    HttpServer server(io, state);
    try {
        server.listen(asio::ip::tcp::endpoint(asio::ip::make_address(options.host), options.port));
    } catch (const boost::system::system_error& e) {
        console.err("tavro-relay: bind relay port: " + e.code().message());
        return 101;
    }

    // The background loops never finish by themselves, so io.run() would not return without the
    // explicit stop. Waiting for drained() first lets requests in progress complete.
    auto stop = [&] {
        console.out("tavro-relay: signal received, finishing in-flight requests");
        server.beginStop();
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await server.drained();
                io.stop();
            },
            asio::detached);
    };
    asio::signal_set signals(io);
    boost::system::error_code signalError;
    signals.add(SIGINT, signalError);

    console.out("tavro-relay listening on http://" + socketAddressText(options.host, options.port) +
                " (db: " + options.databasePath + ")");
    server.start();
    // Without a SIGINT handler the relay could not be stopped in an orderly way, so it begins to
    // shut down at once.
    if (signalError)
        asio::post(io, stop);
    else
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (!ec)
                stop();
        });

    std::vector<std::thread> threads;
    // Counting starts at 1 because this thread is a worker too: four processors mean three extra
    // threads.
    for (unsigned i = 1; i < workers; ++i)
        threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : threads)
        t.join();
    // The event loop threads have ended by now, so they submit nothing more, and join() waits for
    // the jobs the pool still holds.
    blocking->join();
    return 0;
}

} // namespace tavro::relay
