// Load, crash and recount checks against a running relay on loopback.
//   relay-load freeport
//   relay-load bench  PORT RAW_DB_PATH [clients] [batches]   (TAVRO_RELAY_PID: the relay's process, whose processor
//                                                            time per pushed row is then reported)
//   relay-load pull   PORT [clients] [batches]    (the pull phase alone, on the database of an earlier bench run)
//   relay-load crash  PORT ACK_LOG                (pushes until the relay dies; logs acknowledged batches)
//   relay-load recount DB_PATH                    (usage tables against a recount of the rows)
//   relay-load verify PORT ACK_LOG                (every acknowledged batch whole, no batch in part)
#include "limits.hpp"
#include "relay_store.hpp"
#include "sync_wire.hpp"

#include <nlohmann/json.hpp>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace tavro::relay;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBatchRows = 2000;
constexpr int kPayloadBytes = 256;
constexpr int kPageRows = 500;

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port) : port_(port) { connectNow(); }
    ~HttpClient() { ::close(fd_); }

    // POST /v1/sync on a keep-alive connection; returns the status and points `body` at the reply's body, which stays
    // as it is until the next request.
    int post(const std::string& json, const std::string& caller, std::string_view& body)
    {
        std::string request = "POST /v1/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Forwarded-For: " +
                              caller + "\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
        sendAll(request);
        return readReply(body);
    }

    // The relay's time for the last reply in milliseconds, or -1 when it gave none.
    double serverMs() const { return serverMs_; }

private:
    // Room for a page and its head; it grows for a bigger reply.
    static constexpr std::size_t kReceiveRoom = 1 << 20;

    void connectNow()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    void sendAll(const std::string& s)
    {
        std::size_t sent = 0;
        while (sent < s.size()) {
            auto n = ::send(fd_, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send");
            sent += static_cast<std::size_t>(n);
        }
    }
    int readReply(std::string_view& body)
    {
        // The reply is received into one buffer kept for the connection's life and read where it lies: a fresh
        // 150 KB string for each page cost the clients a page fault storm, as the allocator gave such blocks back
        // to the system and took them again, and the copies held their cores from the next replies.
        std::memmove(in_.get(), in_.get() + used_, have_ - used_);
        have_ -= used_;
        used_ = 0;
        std::size_t headEnd;
        while ((headEnd = received().find("\r\n\r\n")) == std::string_view::npos)
            fill();
        std::string lower(in_.get(), headEnd);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        int status = std::stoi(lower.substr(9, 3));
        std::size_t length = 0;
        auto cl = lower.find("content-length:");
        if (cl != std::string::npos)
            length = std::stoul(lower.substr(cl + 15));
        while (have_ < headEnd + 4 + length)
            fill();
        // The relay's own time for the request, from its "server-timing" header.
        serverMs_ = -1;
        auto timing = lower.find("\r\nserver-timing:");
        if (timing != std::string::npos) {
            auto dur = lower.find("dur=", timing);
            auto lineEnd = lower.find("\r\n", timing + 2);
            if (dur != std::string::npos && dur < lineEnd)
                serverMs_ = std::strtod(lower.c_str() + dur + 4, nullptr);
        }
        body = std::string_view(in_.get() + headEnd + 4, length);
        used_ = headEnd + 4 + length;
        if (lower.find("connection: close") != std::string::npos) {
            ::close(fd_);
            // Whatever the closed connection sent after this reply goes with it.
            have_ = used_;
            connectNow();
        }
        return status;
    }
    std::string_view received() const { return {in_.get(), have_}; }
    void fill()
    {
        if (have_ == room_) {
            auto bigger = std::make_unique_for_overwrite<char[]>(room_ * 2);
            std::memcpy(bigger.get(), in_.get(), have_);
            in_ = std::move(bigger);
            room_ *= 2;
        }
        auto n = ::recv(fd_, in_.get() + have_, room_ - have_, 0);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        have_ += static_cast<std::size_t>(n);
    }

    std::uint16_t port_;
    int fd_ = -1;
    std::unique_ptr<char[]> in_ = std::make_unique_for_overwrite<char[]>(kReceiveRoom);
    std::size_t room_ = kReceiveRoom;
    std::size_t have_ = 0; // bytes received
    std::size_t used_ = 0; // bytes of the last reply, dropped when the next is read
    double serverMs_ = -1;
};

std::string space(int client)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", client + 1);
    return std::string(56, 'c') + buf;
}

std::string caller(int client)
{
    return "203.0.113." + std::to_string(client % 250 + 1); // only a header value; traffic stays on loopback
}

std::vector<ChangeRow> batchRows(int batch, const std::string& device)
{
    std::vector<ChangeRow> rows;
    rows.reserve(kBatchRows);
    std::string payload(kPayloadBytes, 'p');
    for (int i = 0; i < kBatchRows; ++i) {
        std::string key = "b" + std::to_string(batch) + "-" + std::to_string(i);
        std::snprintf(payload.data(), payload.size(), "%s", key.c_str());
        payload[key.size()] = 'p';
        rows.push_back({"item", key, payload, batch, false, device});
    }
    return rows;
}

std::string requestJson(const std::string& household, const std::string& device, std::int64_t since, const std::vector<ChangeRow>& rows)
{
    std::string out = "{\"space\":\"" + household + "\",\"deviceId\":\"" + device + "\",\"since\":" + std::to_string(since) + ",\"changes\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i)
            out += ',';
        appendChangeRow(out, rows[i]);
    }
    return out + "]}";
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// What a load client needs of a reply page: its cursor, whether more follows and how many rows it holds. The page
// is read as a stream of JSON events, fully checked (strict syntax, well-formed UTF-8) but never built up as a
// document, with a reader fast enough that the clients' share of the machine stays small next to the relay's: the
// clients run on cores of their own, but sixteen of them parsing slowly made a reply wait for a free core.
class PageSummary {
public:
    std::int64_t cursor = -1;
    bool hasMore = false;
    long rows = 0;

    // Throws when the reply is no JSON or lacks its members.
    static PageSummary of(std::string_view reply)
    {
        PageSummary page;
        rapidjson::Reader reader;
        rapidjson::MemoryStream in(reply.data(), reply.size());
        // The reader's own check of the strings' encoding goes through a character at a time, at thrice the cost of
        // the whole parse; the relay's check of the whole text is as strict. The reader takes a zero byte for the
        // end of the text: the whole reply must have been read.
        const bool parsed = isValidUtf8(reply) && !reader.Parse(in, page).IsError() && in.Tell() == reply.size();
        if (!parsed || page.cursor < 0 || !page.sawHasMore_)
            throw std::runtime_error("reply is not a page: " + std::string(reply.substr(0, 200)));
        return page;
    }

    // The reader's handler.
    bool Null() { return true; }
    bool Bool(bool value)
    {
        if (depth_ == 1 && key_ == "hasMore") {
            hasMore = value;
            sawHasMore_ = true;
        }
        return true;
    }
    bool Int(int value) { return integer(value); }
    bool Uint(unsigned value) { return integer(value); }
    bool Int64(std::int64_t value) { return integer(value); }
    bool Uint64(std::uint64_t value) { return integer(value > INT64_MAX ? -1 : static_cast<std::int64_t>(value)); }
    bool Double(double) { return true; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char*, rapidjson::SizeType, bool) { return true; }
    bool StartObject()
    {
        // An element of "changes" is an object one level inside the array.
        if (depth_ == 2 && inChanges_)
            ++rows;
        ++depth_;
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool)
    {
        if (depth_ == 1)
            key_.assign(name, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --depth_;
        return true;
    }
    bool StartArray()
    {
        if (depth_ == 1 && key_ == "changes")
            inChanges_ = true;
        ++depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        if (--depth_ == 1)
            inChanges_ = false;
        return true;
    }

private:
    bool integer(std::int64_t value)
    {
        if (depth_ == 1 && key_ == "cursor")
            cursor = value;
        return true;
    }
    int depth_ = 0;
    bool inChanges_ = false;
    bool sawHasMore_ = false;
    std::string key_;
};

// The first three fields of /proc/loadavg: the machine is shared, so every figure comes with the load it ran under.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The processor time of the relay process so far (all its threads, user and system), from /proc; -1 without a pid
// or when the process is gone. TAVRO_RELAY_PID names the relay that the run measures.
double relayCpuSeconds()
{
    const char* pid = std::getenv("TAVRO_RELAY_PID");
    if (!pid || !*pid)
        return -1;
    std::ifstream in(std::string("/proc/") + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The command name may hold spaces: the fields are counted after its closing parenthesis.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// While it lives, the calling thread runs on the relay's processors (TAVRO_RELAY_PID), idle between the relay's
// phases: the anchor is measured on the cores the relay's figure comes from, not on the other half of the machine,
// whose load from other programs may differ. Without a relay process it changes nothing.
class OnRelayProcessors {
public:
    OnRelayProcessors()
    {
        const char* pid = std::getenv("TAVRO_RELAY_PID");
        cpu_set_t relay;
        CPU_ZERO(&relay);
        if (!pid || !*pid || ::sched_getaffinity(0, sizeof own_, &own_) != 0 ||
            ::sched_getaffinity(static_cast<pid_t>(std::atoi(pid)), sizeof relay, &relay) != 0)
            return;
        moved_ = ::sched_setaffinity(0, sizeof relay, &relay) == 0;
    }
    ~OnRelayProcessors()
    {
        if (moved_)
            ::sched_setaffinity(0, sizeof own_, &own_);
    }
    OnRelayProcessors(const OnRelayProcessors&) = delete;
    OnRelayProcessors& operator=(const OnRelayProcessors&) = delete;

private:
    cpu_set_t own_{};
    bool moved_ = false;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The processor time of the calling thread so far.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct RawRun {
    double rowsPerSecond = 0;
    double cpuMicrosPerRow = 0;
};

// Last-writer-wins upserts straight into SQLite, with the relay's schema and triggers: `batches` batches for each
// of `households` households, one transaction per batch, the households taking turns.
RawRun rawSqliteRate(const std::string& path, int households, int batches)
{
    auto store = openStore(path);
    auto lock = store->mutex.lock();
    auto& lookup = store->statement("SELECT updated_at, device_id, seq FROM changes WHERE space = ?1 AND entity = ?2 AND key = ?3");
    auto& remove = store->statement("DELETE FROM changes WHERE seq = ?1");
    auto& insert = store->statement("INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    std::vector<std::vector<ChangeRow>> data;
    for (int b = 0; b < batches; ++b)
        data.push_back(batchRows(b, "writer"));
    auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (int i = 0; i < households * batches; ++i) {
        const auto& rows = data[static_cast<std::size_t>(i / households)];
        const std::string household = space(i % households);
        execute(store->db(), "BEGIN DEFERRED");
        for (const auto& c : rows) {
            std::int64_t seq = -1;
            {
                auto use = lookup.use();
                use.bind(1, household).bind(2, c.entity).bind(3, c.key);
                if (use.step()) {
                    if (use.integer(0) >= c.updatedAt)
                        continue;
                    seq = use.integer(2);
                }
            }
            if (seq >= 0)
                remove.use().bind(1, seq).run();
            insert.use().bind(1, household).bind(2, c.entity).bind(3, c.key).bind(4, c.payload).bind(5, c.updatedAt)
                .bind(6, std::int64_t{0}).bind(7, c.deviceId).run();
        }
        execute(store->db(), "COMMIT");
    }
    const double rows = households * batches * kBatchRows;
    return {rows / seconds(Clock::now() - start), (threadCpuSeconds() - cpuStart) * 1e6 / rows};
}

// Every client pulls its household's rows page by page from cursor 0 until the relay has no more.
struct PullRun {
    std::vector<double> wall, atRelay;
    long rows = 0;
    int retries = 0;
    double seconds = 0;
    bool failed = false;
};

PullRun pullPages(std::uint16_t port, int clients)
{
    std::mutex mutex;
    PullRun run;
    std::atomic<long> pulledRows{0};
    std::atomic<bool> failed{false};
    std::atomic<int> pullRetries{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            try {
                HttpClient http(port);
                std::string_view reply;
                std::int64_t since = 0;
                for (;;) {
                    const std::string body = requestJson(space(c), "reader", since, {});
                    auto t0 = Clock::now();
                    int status = http.post(body, caller(c), reply);
                    // A page sent again after a 503 counts from its first attempt: the wait is part of its time.
                    while (status == 503) {
                        ++pullRetries;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        status = http.post(body, caller(c), reply);
                    }
                    double ms = seconds(Clock::now() - t0) * 1000;
                    if (status != 200)
                        throw std::runtime_error("pull status " + std::to_string(status));
                    const double atRelay = http.serverMs();
                    const auto page = PageSummary::of(reply);
                    pulledRows += page.rows;
                    since = page.cursor;
                    {
                        std::lock_guard lock(mutex);
                        run.wall.push_back(ms);
                        run.atRelay.push_back(atRelay);
                    }
                    if (!page.hasMore)
                        break;
                }
            } catch (const std::exception& e) {
                std::cerr << "pull client " << c << ": " << e.what() << "\n";
                failed = true;
            }
        });
    for (auto& t : threads)
        t.join();
    run.seconds = seconds(Clock::now() - start);
    run.rows = pulledRows.load();
    run.retries = pullRetries.load();
    run.failed = failed.load();
    return run;
}

// A reply without the relay's timing would leave its figure meaningless.
bool timedByRelay(const PullRun& run)
{
    return std::none_of(run.atRelay.begin(), run.atRelay.end(), [](double ms) { return ms < 0; });
}

bool pullsComplete(const PullRun& run, long expectedRows)
{
    return !run.failed && run.rows == expectedRows && timedByRelay(run);
}

// Prints the pull figures; returns their verdicts in the form of the "targets:" line.
std::string reportPulls(const PullRun& run, long expectedRows)
{
    const double wallP50 = percentile(run.wall, 0.5), wallP99 = percentile(run.wall, 0.99);
    const double relayP50 = percentile(run.atRelay, 0.5), relayP99 = percentile(run.atRelay, 0.99);
    std::printf("pull: %.0f rows/s  page latency p50 %.1f ms  p99 %.1f ms  (at the relay p50 %.1f ms  p99 %.1f ms)  (%ld rows in %zu pages)\n",
                static_cast<double>(run.rows) / run.seconds, wallP50, wallP99, relayP50, relayP99, run.rows, run.wall.size());
    std::printf("pages sent again after 503 (no permit within 750 ms): %d\n", run.retries);
    if (run.rows != expectedRows)
        std::cerr << "pulled " << run.rows << " rows, expected " << expectedRows << "\n";
    const bool timed = timedByRelay(run);
    if (!timed)
        std::cerr << "a page reply came without the relay's server-timing header\n";
    char text[256];
    std::snprintf(text, sizeof text,
                  "relay pull page p99 at the relay = %.1f ms (goal < 20 ms, anchor p50 %.1f ms): %s; "
                  "relay pull page p99 wall = %.1f ms (goal < 20 ms, anchor p50 %.1f ms): %s",
                  relayP99, relayP50, timed && relayP99 < 20 ? "met" : "MISSED", wallP99, wallP50, wallP99 < 20 ? "met" : "MISSED");
    return text;
}

int bench(std::uint16_t port, const std::string& rawPath, int clients, int batches)
{
    // Each push carries the writer's cursor, as a device does; the "since" value is patched in per request.
    std::vector<std::vector<std::string>> bodies(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c)
        for (int b = 0; b < batches; ++b)
            bodies[static_cast<std::size_t>(c)].push_back(requestJson(space(c), "writer", 0, batchRows(b, "writer")));
    auto withSince = [](const std::string& body, std::int64_t since) {
        auto at = body.find("\"since\":0,");
        return body.substr(0, at) + "\"since\":" + std::to_string(since) + body.substr(at + 9);
    };

    // The raw anchor runs before and after the relay's phases, so that a change in the machine's load between
    // them moves both figures alike; each run starts from a fresh file, on the relay's processors.
    auto rawRun = [&](int households) {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((rawPath + suffix).c_str());
        OnRelayProcessors pinned;
        return rawSqliteRate(rawPath, households, batches);
    };
    const RawRun rawBefore = rawRun(clients);

    std::mutex mutex;
    std::vector<double> pushLatency, pushAtRelay;
    std::atomic<bool> failed{false};
    std::atomic<int> pushRetries{0};
    const std::string loadBefore = loadAverage();
    const double relayCpuBefore = relayCpuSeconds();

    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            try {
                HttpClient http(port);
                std::string_view reply;
                std::int64_t cursor = 0;
                for (const auto& template_ : bodies[static_cast<std::size_t>(c)]) {
                    const std::string body = withSince(template_, cursor);
                    auto t0 = Clock::now();
                    int status = http.post(body, caller(c), reply);
                    // More clients than request permits: a push that found none in time is sent again.
                    while (status == 503) {
                        ++pushRetries;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        status = http.post(body, caller(c), reply);
                    }
                    double ms = seconds(Clock::now() - t0) * 1000;
                    if (status != 200)
                        throw std::runtime_error("push status " + std::to_string(status));
                    const double atRelay = http.serverMs();
                    // Rows of other writers would come back here; this household has one writer.
                    cursor = nlohmann::json::parse(reply)["cursor"].get<std::int64_t>();
                    std::lock_guard lock(mutex);
                    pushLatency.push_back(ms);
                    pushAtRelay.push_back(atRelay);
                }
            } catch (const std::exception& e) {
                std::cerr << "push client " << c << ": " << e.what() << "\n";
                failed = true;
            }
        });
    for (auto& t : threads)
        t.join();
    double pushSeconds = seconds(Clock::now() - start);
    const double relayCpuAfter = relayCpuSeconds();
    threads.clear();

    const PullRun pulls = pullPages(port, clients);
    failed = failed || pulls.failed;

    // The anchor writes the same rows into the same households as the pushes did; the one-household figure is the
    // smaller database that earlier versions of this benchmark measured against.
    const RawRun rawAfter = rawRun(clients);
    const double raw = (rawBefore.rowsPerSecond + rawAfter.rowsPerSecond) / 2;
    const double rawOneHousehold = rawRun(1).rowsPerSecond;
    double pushRate = clients * batches * kBatchRows / pushSeconds;
    std::printf("load average %s before the relay's phases, %s after\n", loadBefore.c_str(), loadAverage().c_str());
    std::printf("clients %d, push batches of %d rows x %d bytes, pages of %d rows\n", clients, kBatchRows, kPayloadBytes, kPageRows);
    std::printf("raw sqlite upserts, the same rows: %.0f rows/s (before %.0f, after %.0f)  one household of %d batches: %.0f rows/s\n",
                raw, rawBefore.rowsPerSecond, rawAfter.rowsPerSecond, batches, rawOneHousehold);
    std::printf("push: %.0f rows/s (%.2f of raw sqlite; %.2f of the one-household figure)  latency p50 %.1f ms  p99 %.1f ms"
                "  (at the relay p50 %.1f ms  p99 %.1f ms)\n",
                pushRate, pushRate / raw, pushRate / rawOneHousehold, percentile(pushLatency, 0.5), percentile(pushLatency, 0.99),
                percentile(pushAtRelay, 0.5), percentile(pushAtRelay, 0.99));
    if (relayCpuBefore >= 0 && relayCpuAfter >= 0)
        std::printf("relay processor time while pushing: %.2f s, %.1f us per pushed row (raw sqlite %.1f us per row)\n",
                    relayCpuAfter - relayCpuBefore, (relayCpuAfter - relayCpuBefore) * 1e6 / (clients * batches * kBatchRows),
                    (rawBefore.cpuMicrosPerRow + rawAfter.cpuMicrosPerRow) / 2);
    std::printf("requests sent again after 503 (no permit within 750 ms): %d pushes\n", pushRetries.load());
    const std::string pullVerdicts = reportPulls(pulls, static_cast<long>(clients) * batches * kBatchRows);
    // "name = figure (goal ..., anchor ...): verdict", read by scripts/bench's summary.
    std::printf("targets: relay push = %.2f x raw sqlite (goal >= 0.8 x, anchor raw sqlite %.0f rows/s, push %.0f rows/s): %s; %s\n",
                pushRate / raw, raw, pushRate, pushRate >= 0.8 * raw ? "met" : "MISSED", pullVerdicts.c_str());
    return failed || !pullsComplete(pulls, static_cast<long>(clients) * batches * kBatchRows) ? 1 : 0;
}

// The pull phase alone, against a relay that holds the rows of an earlier bench run (its database kept).
int pullOnly(std::uint16_t port, int clients, int batches)
{
    const std::string loadBefore = loadAverage();
    const PullRun pulls = pullPages(port, clients);
    std::printf("load average %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());
    const long expected = static_cast<long>(clients) * batches * kBatchRows;
    std::printf("targets: %s\n", reportPulls(pulls, expected).c_str());
    return pullsComplete(pulls, expected) ? 0 : 1;
}

// Small batches of 50 rows from 4 clients until the relay goes away; each acknowledged batch is logged.
int crash(std::uint16_t port, const std::string& ackLog)
{
    std::ofstream log(ackLog);
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&, c] {
            try {
                HttpClient http(port);
                std::string_view reply;
                for (int b = 0; b < 100000; ++b) {
                    auto rows = batchRows(b, "crash");
                    rows.resize(50);
                    if (http.post(requestJson(space(c), "crash", 0, rows), caller(c), reply) != 200)
                        continue;
                    std::lock_guard lock(mutex);
                    log << c << ' ' << b << '\n' << std::flush;
                }
            } catch (const std::exception&) {
                // The relay was killed: the stream ends here.
            }
        });
    for (auto& t : threads)
        t.join();
    return 0;
}

int recount(const std::string& path)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 1;
    SqliteHandle db(raw);
    auto scalar = [&](const char* sql) {
        Statement s(db.get(), sql);
        auto use = s.use();
        return use.step() ? use.integer(0) : -1;
    };
    auto mismatched = scalar("SELECT COUNT(*) FROM (SELECT space, COUNT(*) AS r, COALESCE(SUM(length(CAST(payload AS BLOB))), 0) AS b "
                             "FROM changes GROUP BY space) AS c FULL OUTER JOIN space_usage AS u USING (space) "
                             "WHERE c.r IS NOT u.rows OR c.b IS NOT u.bytes");
    auto totalOk = scalar("SELECT (SELECT spaces FROM total_usage) = (SELECT COUNT(DISTINCT space) FROM changes) "
                          "AND (SELECT rows FROM total_usage) = (SELECT COUNT(*) FROM changes) "
                          "AND (SELECT bytes FROM total_usage) = (SELECT COALESCE(SUM(length(CAST(payload AS BLOB))), 0) FROM changes)");
    std::printf("recount: %lld rows, households' usage mismatches %lld, total %s\n",
                static_cast<long long>(scalar("SELECT COUNT(*) FROM changes")), static_cast<long long>(mismatched),
                totalOk == 1 ? "equal" : "DIFFERENT");
    return mismatched == 0 && totalOk == 1 ? 0 : 1;
}

int verify(std::uint16_t port, const std::string& ackLog)
{
    std::map<int, std::set<int>> acked;
    std::ifstream in(ackLog);
    for (int c, b; in >> c >> b;)
        acked[c].insert(b);
    int failures = 0;
    std::size_t total = 0;
    for (int c = 0; c < 4; ++c) {
        HttpClient http(port);
        std::map<int, int> rowsPerBatch;
        std::int64_t since = 0;
        std::string_view reply;
        for (;;) {
            if (http.post(requestJson(space(c), "verifier", since, {}), caller(c), reply) != 200)
                return 1;
            auto page = nlohmann::json::parse(reply);
            for (const auto& row : page["changes"]) {
                auto key = row["key"].get<std::string>();
                int batch = std::stoi(key.substr(1, key.find('-') - 1));
                ++rowsPerBatch[batch];
                if (row["payload"].get<std::string>().rfind(key, 0) != 0)
                    ++failures;
            }
            since = page["cursor"].get<std::int64_t>();
            if (!page["hasMore"].get<bool>())
                break;
        }
        for (auto& [batch, n] : rowsPerBatch)
            if (n != 50) {
                std::cerr << "client " << c << " batch " << batch << " has " << n << " of 50 rows\n";
                ++failures;
            }
        for (int b : acked[c]) {
            ++total;
            if (!rowsPerBatch.count(b)) {
                std::cerr << "client " << c << " acknowledged batch " << b << " is missing\n";
                ++failures;
            }
        }
    }
    std::printf("verify: %zu acknowledged pushes checked, %d failures\n", total, failures);
    return failures == 0 && total > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv, argv + argc);
    try {
        if (a.size() == 2 && a[1] == "freeport") {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
            socklen_t len = sizeof s;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
            std::printf("%d\n", ntohs(s.sin_port));
            ::close(fd);
            return 0;
        }
        if (a.size() >= 4 && a[1] == "bench")
            return bench(static_cast<std::uint16_t>(std::stoi(a[2])), a[3], a.size() > 4 ? std::stoi(a[4]) : 16,
                         a.size() > 5 ? std::stoi(a[5]) : 5);
        if (a.size() >= 3 && a[1] == "pull")
            return pullOnly(static_cast<std::uint16_t>(std::stoi(a[2])), a.size() > 3 ? std::stoi(a[3]) : 16,
                            a.size() > 4 ? std::stoi(a[4]) : 5);
        if (a.size() == 4 && a[1] == "crash")
            return crash(static_cast<std::uint16_t>(std::stoi(a[2])), a[3]);
        if (a.size() == 3 && a[1] == "recount")
            return recount(a[2]);
        if (a.size() == 4 && a[1] == "verify")
            return verify(static_cast<std::uint16_t>(std::stoi(a[2])), a[3]);
    } catch (const std::exception& e) {
        std::cerr << "relay-load: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: relay-load freeport | bench PORT RAW_DB [clients] [batches] | pull PORT [clients] [batches] | crash PORT LOG | recount DB | verify PORT LOG\n";
    return 2;
}
