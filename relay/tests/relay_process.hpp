#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavro::relay::testing {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A loopback port that was free a moment ago.
std::uint16_t freePort();

// Bytes the relay has not read yet from its IPv4 loopback connections on
// `serverPort` from `clientAddress` (and `clientPort`, when not 0): the sum of
// their receive queues in /proc/net/tcp, or -1 while the kernel lists none.
long unreadByRelay(std::uint16_t serverPort, const std::string& clientAddress, std::uint16_t clientPort = 0);

// The local port of a connected socket.
std::uint16_t localPortOf(int fd);

// Polls `done` until it holds; the deadline only guards against a hang.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60));

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the relay binary to its end (for command lines that exit at once).
ProcessResult runRelayBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                             const std::string& workDir = {});

// The real relay process serving on 127.0.0.1 with a free port.
class RelayProcess {
public:
    struct Options {
        std::string databasePath;
        std::map<std::string, std::string> env;
        std::vector<std::string> extraArgs;
    };
    explicit RelayProcess(Options options);
    ~RelayProcess();

    std::uint16_t port() const { return port_; }
    const std::string& listeningLine() const { return listeningLine_; }
    void interrupt();
    void kill();
    // Waits for the exit; the status, or -1 when it did not end within the timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything written to standard output and error so far (after wait: everything).
    std::string out();
    std::string err();

private:
    void drain(bool block);
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::uint16_t port_ = 0;
    std::string listeningLine_;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) != 0; }
};

// One request on its own connection ("connection: close"); throws on a transport failure.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = {}, const std::vector<std::pair<std::string, std::string>>& headers = {});
HttpReply postSync(std::uint16_t port, const std::string& json, const std::string& forwardedFor = {});
// Sends raw bytes and returns whatever arrives until the peer closes.
std::string rawExchange(std::uint16_t port, const std::string& bytes);
HttpReply parseHttpReply(const std::string& raw);

} // namespace tavro::relay::testing
