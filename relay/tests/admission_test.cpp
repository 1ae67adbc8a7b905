/*
 * Covers the steps a request passes before its inner handling runs: the caller's address is worked
 * out from peer and forwarded header, reduced to a key, counted in the admission table, and then a
 * permit and a deadline apply. The table tests pass in the time of a manual clock, so minute and
 * hour windows are crossed without waiting, while the permit and deadline tests use real timers of
 * milliseconds. A guard or permit holds its slot for as long as it lives, so whether a test keeps
 * or drops the returned object decides what the next call sees.
 */
#include "admission_table.hpp"
#include "caller.hpp"
#include "relay_fixture.hpp"
#include "routes.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace tavro::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so the text must be a valid address literal.
IpAddress ip(const char* text)
{
    return *parseIpAddress(text);
}

TEST(CallerIdentification, TakesTheRightmostUntrustedForwardedAddress)
{
    struct Case {
        std::optional<const char*> peer;
        std::optional<std::string> header;
        const char* caller;
    };
    const Case cases[] = {
        {"10.0.0.5", "203.0.113.7, 10.0.0.1", "203.0.113.7"},
        {"198.51.100.3", "203.0.113.7", "198.51.100.3"}, // an untrusted peer is the caller
        {"127.0.0.1", "unknown, 198.51.100.9", "198.51.100.9"},
        // A client that prepends its own pick does not escape its key: the proxy appended the real one.
        {"127.0.0.1", "1.2.3.4, 198.51.100.9", "198.51.100.9"},
        {"127.0.0.1", "198.51.100.9, 10.1.1.1", "198.51.100.9"},
        {"127.0.0.1", "10.1.1.1, 192.168.0.7", "192.168.0.7"}, // all internal: the nearest
        {"127.0.0.1", "198.51.100.9:443", "127.0.0.1"},
        {"127.0.0.1", "junk, , name.example", "127.0.0.1"},
        {"127.0.0.1", "198.51.100.9\x7f", "127.0.0.1"},
        {"127.0.0.1", "198.51.100.9, \xc3\xa9", "127.0.0.1"},
        {"127.0.0.1", "[2001:db8::1]", "127.0.0.1"},
        {"127.0.0.1", "01.2.3.4", "127.0.0.1"},
        {"127.0.0.1", "fe80::1%eth0", "127.0.0.1"},
        {"::1", " 2001:db8::5 ", "2001:db8::5"},
        {"127.0.0.1", std::nullopt, "127.0.0.1"},
        {std::nullopt, std::nullopt, "127.0.0.1"},
        {std::nullopt, "203.0.113.8", "203.0.113.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.peer.value_or("-")) + " / " + c.header.value_or("-"));
        std::optional<IpAddress> peer;
        if (c.peer)
            peer = ip(*c.peer);
        // The view borrows the string inside the case, which outlives the call.
        std::optional<std::string_view> header;
        if (c.header)
            header = *c.header;
        EXPECT_EQ(identifyCaller(peer, header), ip(c.caller));
    }
}

TEST(CallerIdentification, TrustedPeers)
{
    const std::pair<const char*, bool> cases[] = {
        {"10.1.2.3", true},     {"127.9.9.9", true},        {"172.16.0.1", true},     {"172.31.255.255", true},
        {"172.32.0.1", false},  {"192.168.1.1", true},      {"169.254.3.3", true},    {"0.0.0.0", true},
        {"0.0.0.1", false},     {"100.64.0.1", false},      {"8.8.8.8", false},       {"224.0.0.1", false},
        {"::", true},           {"::1", true},              {"fc00::1", true},        {"fdff::1", true},
        {"fe80::1", true},      {"febf::1", true},          {"fec0::1", false},       {"2001:db8::1", false},
        {"::ffff:192.168.1.2", true}, {"::ffff:198.51.100.3", false},
    };
    for (const auto& [address, trusted] : cases)
        EXPECT_EQ(isTrustedPeer(ip(address)), trusted) << address;
}

TEST(CallerIdentification, KeysShareASlash64AndMappedIpv4)
{
    // The two addresses differ only in the lower 64 bits, which a single subscriber can choose
    // freely; one key for all of them keeps the limits from being spread over many addresses.
    EXPECT_EQ(callerKey(ip("2001:db8:1:2::1")), callerKey(ip("2001:db8:1:2::ffff")));
    EXPECT_NE(callerKey(ip("2001:db8:1:2::1")), callerKey(ip("2001:db8:1:3::1")));
    EXPECT_EQ(callerKey(ip("::ffff:198.51.100.3")), callerKey(ip("198.51.100.3")));
    // An IPv4 key is the four raw bytes, not the dotted text.
    EXPECT_EQ(callerKey(ip("198.51.100.3")).size(), 4u);
    // Every /64 of one /48 shares its network's connection cap; IPv4 callers have none beyond their own.
    EXPECT_EQ(networkKey(ip("2001:db8:1:2::1")), networkKey(ip("2001:db8:1:ff00::1")));
    EXPECT_NE(networkKey(ip("2001:db8:1:2::1")), networkKey(ip("2001:db8:2:2::1")));
    // Six bytes are the 48 bits of the network prefix.
    EXPECT_EQ(networkKey(ip("2001:db8:1:2::1")).size(), 6u);
    EXPECT_EQ(networkKey(ip("198.51.100.3")), "");
    EXPECT_EQ(networkKey(ip("::ffff:198.51.100.3")), "");
}

// Lowers the capacity only, so eviction starts after a few callers while the other limits keep
// their defaults.
RelayLimits smallTable(std::uint64_t capacity)
{
    RelayLimits limits;
    limits.admission_table_capacity = capacity;
    return limits;
}

// Relies on the default limit of three requests in flight per caller.
TEST(AdmissionTable, InFlightLimitPerCaller)
{
    auto table = std::make_shared<AdmissionTable>(RelayLimits{});
    ManualClock clock;
    // Admitted requests stay in flight only while their guards are kept here; popping one frees
    // its slot.
    std::vector<InFlightGuard> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::move(*table->admit("a", clock.now())));
    EXPECT_FALSE(table->admit("a", clock.now()));
    EXPECT_TRUE(table->admit("b", clock.now())); // another caller is not affected
    held.pop_back();
    EXPECT_TRUE(table->admit("a", clock.now()));
    // Three held requests and the one after the pop make 4; a counted refusal would make it 5.
    EXPECT_EQ(table->entry("a")->minute_count, 4u); // the refusal did not count
}

TEST(AdmissionTable, MinuteWindowIsFixed)
{
    auto table = std::make_shared<AdmissionTable>(RelayLimits{});
    ManualClock clock;
    // Each guard dies at the end of its statement, so the in-flight limit stays out of the way and
    // only the count of 240 a minute is tested. 240 steps of 200 ms end at second 48.
    for (int i = 0; i < 240; ++i) {
        ASSERT_TRUE(table->admit("a", clock.now()));
        clock.advance(200ms);
    }
    // 48 s into the window: refused until 60 s after its start.
    EXPECT_FALSE(table->admit("a", clock.now()));
    // 48 s + 11 s is second 59, still inside the window.
    clock.advance(11s);
    EXPECT_FALSE(table->admit("a", clock.now()));
    clock.advance(1s); // second 60
    EXPECT_TRUE(table->admit("a", clock.now()));
}

TEST(AdmissionTable, FullTableEvictsIdleThenLeastRecentlySeen)
{
    auto table = std::make_shared<AdmissionTable>(smallTable(3));
    ManualClock clock;
    // The result is dropped, so the entry remains but has no request in flight and may be evicted.
    table->admit("old", clock.now());
    clock.advance(1s);
    table->admit("mid", clock.now());
    clock.advance(1s);
    // The guard is kept to the end of the test, which protects this entry from both evictions
    // below.
    auto busy = table->admit("busy", clock.now());
    clock.advance(1s);
    // No entry is idle yet (seen within 60 s): the least recently seen without requests in flight goes.
    table->admit("new", clock.now());
    EXPECT_FALSE(table->entry("old"));
    EXPECT_TRUE(table->entry("mid") && table->entry("busy") && table->entry("new"));

    // After 60 s every entry but the busy one is idle and all of them go at once.
    clock.advance(61s);
    table->admit("later", clock.now());
    // "mid" was last seen 63 s ago and "new" 61 s ago, so both go; "busy" and "later" remain.
    EXPECT_EQ(table->size(), 2u);
    EXPECT_TRUE(table->entry("busy"));
}

// The capacity yields to requests in flight: with both entries busy, the third caller is admitted
// and the table grows to 3 entries instead of losing a count that a live guard still has to lower.
TEST(AdmissionTable, EntriesInFlightAreNeverEvicted)
{
    auto table = std::make_shared<AdmissionTable>(smallTable(2));
    ManualClock clock;
    auto a = table->admit("a", clock.now());
    auto b = table->admit("b", clock.now());
    auto c = table->admit("c", clock.now());
    EXPECT_TRUE(c);
    EXPECT_EQ(table->size(), 3u);
}

// An allowance is charged to an existing entry, so admit must come first. The window starts at the
// first charge and ends 3600 s later: refused at second 3599, granted again at 3600.
TEST(AdmissionTable, HourlyNewHouseholdAllowance)
{
    auto table = std::make_shared<AdmissionTable>(RelayLimits{});
    ManualClock clock;
    EXPECT_FALSE(table->allowNewHousehold("a", clock.now())); // no entry
    table->admit("a", clock.now());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(table->allowNewHousehold("a", clock.now()));
    EXPECT_FALSE(table->allowNewHousehold("a", clock.now()));
    clock.advance(3599s);
    EXPECT_FALSE(table->allowNewHousehold("a", clock.now()));
    clock.advance(1s);
    EXPECT_TRUE(table->allowNewHousehold("a", clock.now()));

    RelayLimits unlimited;
    // Zero switches the allowance off, and then nothing is counted either.
    unlimited.new_households_per_hour = 0;
    auto open = std::make_shared<AdmissionTable>(unlimited);
    open->admit("a", clock.now());
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(open->allowNewHousehold("a", clock.now()));
    EXPECT_EQ(open->entry("a")->hour_count, 0u);
}

// The hourly count lives in the entry. If the creator were evicted after a minute like other idle
// callers, coming back would give it a fresh allowance within the same hour.
TEST(AdmissionTable, RecentHouseholdCreatorIsNotIdle)
{
    auto table = std::make_shared<AdmissionTable>(smallTable(2));
    ManualClock clock;
    table->admit("creator", clock.now());
    table->allowNewHousehold("creator", clock.now());
    table->admit("other", clock.now());
    clock.advance(59min);
    table->admit("third", clock.now()); // "other" is idle; "creator" charged a household 59 min ago
    EXPECT_TRUE(table->entry("creator"));
    EXPECT_FALSE(table->entry("other"));
}

TEST(AdmissionTable, PoisonedTableRefusesEverything)
{
    auto table = std::make_shared<AdmissionTable>(RelayLimits{});
    ManualClock clock;
    try {
        // The lock is released by the exception leaving its scope, and that is what marks the
        // mutex as poisoned.
        auto lock = table->mutex().lock();
        throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(table->poisoned());
    // Refused although this caller has used nothing: after a fault under the lock the counts are
    // no longer relied on.
    EXPECT_FALSE(table->admit("a", clock.now()));
    EXPECT_FALSE(table->allowNewHousehold("a", clock.now()));
}

// Uses a single permit, first handed from its holder to a waiter and then withheld until the
// waiter gives up. The coroutines capture locals by reference, so each run() must finish before
// those go out of scope.
TEST(PermitSemaphore, WaiterGetsAFreedPermitOrGivesUp)
{
    asio::io_context io;
    auto permits = std::make_shared<PermitSemaphore>(1);
    auto first = permits->tryAcquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(permits->tryAcquire());

    bool gotIt = false, timedOut = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // The permit is a temporary that is dropped once compared with null, so it is free again
        // for the second half.
        gotIt = co_await permits->acquire(5s) != nullptr;
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer t(io, 20ms);
        co_await t.async_wait(asio::use_awaitable);
        first.reset(); // frees the permit for the first waiter
    }, asio::detached);
    io.run();
    EXPECT_TRUE(gotIt);

    // run() leaves the context stopped when it runs out of work; without restart() the next run()
    // would return at once.
    io.restart();
    auto held = permits->tryAcquire();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        timedOut = co_await permits->acquire(30ms) == nullptr;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(timedOut);
    held.reset();
    // The waiter that timed out neither kept the permit nor lost it.
    EXPECT_EQ(permits->available(), 1u);
}

// Runs admitRequest as a whole with short real limits: 50 ms to wait for a permit and 100 ms for
// the request, so the refusals come quickly.
class AdmissionLayer : public ::testing::Test {
protected:
    static RelayTiming shortDeadline()
    {
        RelayTiming t;
        t.requestDeadline = 100ms;
        return t;
    }
    static RelayLimits shortPermitWait()
    {
        RelayLimits l;
        l.permit_wait = 50ms;
        return l;
    }
    testing::RelayFixture fx{shortPermitWait(), shortDeadline()};

    // The peer is a public address and therefore the caller itself; key() must name the same
    // address to find its entry.
    RequestPtr request()
    {
        auto r = std::make_shared<RequestContext>();
        r->peer = ip("198.51.100.20");
        return r;
    }
    // Inner handling that takes d and then answers 200. The lambda outlives this call, so d is
    // captured by value.
    static InnerHandling sleeping(std::chrono::milliseconds d)
    {
        return [d](RequestPtr) -> asio::awaitable<Reply> {
            asio::steady_timer t(co_await asio::this_coro::executor, d);
            co_await t.async_wait(asio::use_awaitable);
            co_return statusReply(200);
        };
    }
    std::string key() { return callerKey(ip("198.51.100.20")); }
};

TEST_F(AdmissionLayer, InnerHandlingPastTheDeadlineIs408AndReleasesTheCaller)
{
    auto reply = fx.run(admitRequest(fx.state, request(), sleeping(2000ms)));
    EXPECT_EQ(reply.status, 408u);
    EXPECT_TRUE(reply.body.empty());
    // The guard was released although the inner handling never came to its own end.
    EXPECT_EQ(fx.state.admission->entry(key())->in_flight, 0u);
    auto quick = fx.run(admitRequest(fx.state, request(), sleeping(1ms)));
    EXPECT_EQ(quick.status, 200u);
}

TEST_F(AdmissionLayer, NoPermitInTimeIs503WithRetryAfter)
{
    std::vector<PermitHold> all;
    // Eight must be all the permits there are; with one left the request would be answered with
    // 200.
    for (int i = 0; i < 8; ++i)
        all.push_back(fx.state.permits->tryAcquire());
    auto reply = fx.run(admitRequest(fx.state, request(), sleeping(1ms)));
    EXPECT_EQ(reply.status, 503u);
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0], std::make_pair(std::string("retry-after"), std::string("1")));
    auto entry = fx.state.admission->entry(key());
    EXPECT_EQ(entry->in_flight, 0u);
    // Admission comes before the wait for a permit, so the refused request still counts in the
    // minute window.
    EXPECT_EQ(entry->minute_count, 1u);
}

TEST_F(AdmissionLayer, OverLimitCallerIs429AndPoisonedTableIs503)
{
    std::vector<InFlightGuard> held;
    // These take the three slots under the same key that request() resolves to, which makes the
    // next request the fourth.
    for (int i = 0; i < 3; ++i)
        held.push_back(std::move(*fx.state.admission->admit(key(), fx.clock->now())));
    auto limited = fx.run(admitRequest(fx.state, request(), sleeping(1ms)));
    EXPECT_EQ(limited.status, 429u);
    EXPECT_EQ(limited.headers.at(0).first, "retry-after");
    // Gives the slots back, so the 503 below can come only from the poisoned table and not from
    // the caller's limit.
    held.clear();

    try {
        auto lock = fx.state.admission->mutex().lock();
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = fx.run(admitRequest(fx.state, request(), sleeping(1ms)));
    EXPECT_EQ(poisoned.status, 503u);
    EXPECT_EQ(poisoned.body, "unhealthy: admission table poisoned");
    EXPECT_EQ(poisoned.contentType, kTextPlain);
}

} // namespace
} // namespace tavro::relay
