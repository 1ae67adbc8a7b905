/*
 * Starts the relay binary for the tests and talks to it over loopback TCP. spawn forks a child
 * with its output on pipes; runRelayBinary follows it to its end, while RelayProcess keeps it
 * running and gathers its output in out_ and err_. HTTP calls are layered: postSync uses
 * httpRequest, which sends through rawExchange and splits the answer with parseHttpReply. A child
 * has to be reaped exactly once, by wait or by the destructor. The code needs Linux, as it uses
 * pipe2 and /proc/net/tcp.
 */
#include "relay_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavro::relay::testing {

namespace {

// The pointers refer into the strings of v, so v must stay alive and unchanged until execve. The
// closing null marks the end of the array for execve.
std::vector<char*> cStrings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// fork/exec with stdout and stderr on pipes; the environment is ours plus `env`.
int spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& workDir,
          int& outFd, int& errFd)
{
    int outPipe[2], errPipe[2];
    // O_CLOEXEC closes the original pipe ends at exec, also in children spawned later. A stray
    // write end would keep the reader from ever seeing end of file. The dup2 copies on 1 and 2 do
    // not inherit the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> argv;
    argv.push_back(TAVRO_RELAY_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Limits set in the tester's own shell are dropped, so only those in env reach the child.
        if (entry.rfind("TAVRO_RELAY_", 0) == 0)
            continue;
        envp.push_back(entry);
    }
    for (auto& [k, v] : env)
        envp.push_back(k + "=" + v);
    // Both arrays are built before the fork, so the child does not allocate memory; that matters
    // when the test process has other threads.
    auto argvC = cStrings(argv);
    auto envC = cStrings(envp);
    int pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // A failed chdir or execve shows up as status 127. _exit skips the exit handlers and stdio
        // buffers copied from the parent.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        execve(argvC[0], argvC.data(), envC.data());
        _exit(127);
    }
    // The parent must give up its write ends, or reads would not reach end of file when the child
    // exits.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    return pid;
}

// Returns false for end of file and for errors alike. It blocks when nothing is waiting, so
// callers poll first.
bool readSome(int fd, std::string& into)
{
    char buf[4096];
    auto n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
}

int connectLoopback(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    // After 20 seconds of silence recv fails, so a stuck server cannot hang the test.
    timeval t{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

} // namespace

TempDir::TempDir()
{
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tavro-relay-test-" + std::to_string(rd()) + std::to_string(getpid()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Adds up the bytes the kernel holds for the relay but the relay has not read yet. 0 means a
// matching connection exists and is read empty; -1 means a bad address or no match. A clientPort
// of 0 matches any port.
long unreadByRelay(std::uint16_t serverPort, const std::string& clientAddress, std::uint16_t clientPort)
{
    in_addr client{};
    if (inet_pton(AF_INET, clientAddress.c_str(), &client) != 1)
        return -1;
    char clientHex[9];
    std::snprintf(clientHex, sizeof clientHex, "%08X", client.s_addr);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    long unread = -1;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        // Ports are in hex after the colon: "0100007F:1CB1" gives 7345.
        const auto portOf = [](const std::string& address) {
            return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        // A loopback connection has a row for each end; the local port picks the relay's.
        if (portOf(local) != serverPort || remote.substr(0, 8) != clientHex)
            continue;
        if (clientPort != 0 && portOf(remote) != clientPort)
            continue;
        // The column holds the send and receive queues, so "00000000:00000014" means 20 unread
        // bytes. max lifts the initial -1 to 0 at the first match.
        unread = std::max(unread, 0L) + std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return unread;
}

std::uint16_t localPortOf(int fd)
{
    sockaddr_in own{};
    socklen_t len = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len);
    return ntohs(own.sin_port);
}

// The condition is tested before the clock, so it runs at least once even with a zero deadline.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Binding to port 0 makes the kernel choose. The port is released again so that the relay can bind
// it; it is not reserved for the caller.
std::uint16_t freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

ProcessResult runRelayBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                             const std::string& workDir)
{
    int outFd, errFd;
    int pid = spawn(args, env, workDir, outFd, errFd);
    ProcessResult r;
    // Both pipes are watched together, because a child that fills one of them blocks until it is
    // read.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                if (!readSome(fds[i].fd, i == 0 ? r.out : r.err)) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so a finished stream is no longer reported.
                    fds[i].fd = -1;
                    --open;
                }
            }
    }
    // A pipe still open here means the 15 seconds ran out. Without the kill, waitpid could block
    // forever.
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal becomes 128 plus its number, so a run killed here gives 128 + 9 = 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    return r;
}

RelayProcess::RelayProcess(Options options)
{
    port_ = freePort();
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port_), "--db", options.databasePath};
    // Extra arguments come last so that they override the defaults before them.
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    pid_ = spawn(args, options.env, {}, outFd_, errFd_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first full line on stdout is the sign that the relay is up. End of file or 10 seconds
    // without it counts as a failed start.
    while (out_.find('\n') == std::string::npos) {
        pollfd p{outFd_, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || (poll(&p, 1, 100) == 1 && !readSome(outFd_, out_))) {
            // Collects stderr for the message below. The child must be killed and reaped here, as
            // the destructor does not run when a constructor throws.
            drain(false);
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("relay did not start: " + err_);
        }
    }
    listeningLine_ = out_.substr(0, out_.find('\n'));
}

RelayProcess::~RelayProcess()
{
    // Once wait has stored a status the child is reaped, and its process id may belong to another
    // process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

void RelayProcess::interrupt()
{
    ::kill(pid_, SIGINT);
}

void RelayProcess::kill()
{
    ::kill(pid_, SIGKILL);
}

// Without block it takes only what is already there. With block it waits up to a second for each
// piece until end of file, to catch the last output of an ended child.
void RelayProcess::drain(bool block)
{
    for (int fd : {outFd_, errFd_}) {
        if (fd < 0)
            continue;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, block ? 1000 : 0) != 1 || !readSome(fd, fd == outFd_ ? out_ : err_))
                break;
        }
    }
}

// Gives the exit status, or -1 when the child is still running at the timeout, after which it may
// be called again. The status is stored because a child can be reaped only once.
int RelayProcess::wait(std::chrono::milliseconds timeout)
{
    if (status_)
        return *status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        int r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            drain(true);
            return *status_;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        // Emptying the pipes while waiting keeps a talkative child from blocking on a full pipe
        // and never exiting.
        drain(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string RelayProcess::out()
{
    drain(false);
    return out_;
}

std::string RelayProcess::err()
{
    drain(false);
    return err_;
}

HttpReply parseHttpReply(const std::string& raw)
{
    HttpReply reply;
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        throw std::runtime_error("no complete reply: " + raw);
    std::string head = raw.substr(0, headEnd);
    reply.body = raw.substr(headEnd + 4);
    auto firstLineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, firstLineEnd);
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200.
    reply.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    std::size_t pos = firstLineEnd == std::string::npos ? head.size() : firstLineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        // Names are stored in lower case, so look them up as "connection" or "content-length".
        for (auto& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        reply.headers.emplace(name, value);
        pos = end + 2;
    }
    // Cuts off anything beyond the announced length; a shorter body is left as it came.
    if (reply.headers.count("content-length"))
        reply.body.resize(std::min<std::size_t>(reply.body.size(), std::stoul(reply.headers["content-length"])));
    return reply;
}

// Reads until the server closes or the receive timeout strikes, so a request should ask for the
// connection to be closed.
std::string rawExchange(std::uint16_t port, const std::string& bytes)
{
    int fd = connectLoopback(port);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the tests. send may take only part of the data, hence the loop.
        auto n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may answer and close before taking everything
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        auto n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return raw;
}

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (auto& [k, v] : headers)
        request += k + ": " + v + "\r\n";
    // A POST states its length even when the body is empty, so the server sees 0 rather than no
    // length.
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return parseHttpReply(rawExchange(port, request));
}

HttpReply postSync(std::uint16_t port, const std::string& json, const std::string& forwardedFor)
{
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (!forwardedFor.empty())
        headers.emplace_back("X-Forwarded-For", forwardedFor);
    return httpRequest(port, "POST", "/v1/sync", json, headers);
}

} // namespace tavro::relay::testing
