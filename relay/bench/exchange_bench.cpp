// The sync exchange's database step alone: a 2000-row push and a 500-row page.
#include "relay_state.hpp"
#include "sync_exchange.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

using namespace tavro::relay;

namespace {

// Times syncTransaction by direct calls, without HTTP, on a database in a fresh temporary
// directory. One benchmark pushes growing batches, two read pages in a loop, the last of them
// beside a writing thread. The cursor in each reply becomes the starting point of the next
// request.
struct Relay {
    Relay()
    {
        dir = std::filesystem::temp_directory_path() / ("tavro-relay-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        RelayLimits limits;
        // Each timed push adds 2000 new rows, so this leaves room for 500,000 batches.
        limits.household_max_rows = 1000000000;
        limits.max_rows = 1000000000;
        limits.new_households_per_hour = 0;
        state = makeRelayState(openStore((dir / "bench.db").string()), limits, {});
    }
    ~Relay()
    {
        // The order matters: join the workers, let go of the store, and only then delete the
        // directory that holds its database.
        state.blocking->join();
        state.store.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    RelayState state;
};

// The batch number is part of each key and also the update time: push(3) makes "3-0" to "3-1999"
// at time 3, so different batches insert new rows and overwrite none.
SyncRequest push(int batch)
{
    SyncRequest r{std::string(64, 'a'), "writer", 0, {}};
    for (int i = 0; i < 2000; ++i)
        r.changes.push_back({"item", std::to_string(batch) + "-" + std::to_string(i), std::string(256, 'p'), batch, false, "writer"});
    return r;
}

void BM_Push2000Rows(benchmark::State& st)
{
    Relay relay;
    int batch = 0;
    std::int64_t cursor = 0;
    for (auto _ : st) {
        // Building the 2000 rows is kept out of the measured time.
        st.PauseTiming();
        auto request = push(batch++);
        request.since = cursor;
        st.ResumeTiming();
        auto outcome = syncTransaction(relay.state, Caller{"c"}, request);
        // std::get throws if the outcome is no page, so a failed push is not counted as a fast
        // one.
        cursor = std::get<EncodedPage>(outcome).cursor;
    }
    st.SetItemsProcessed(st.iterations() * 2000);
}
BENCHMARK(BM_Push2000Rows)->Unit(benchmark::kMillisecond);

void BM_Pull500RowPage(benchmark::State& st)
{
    Relay relay;
    // 5 x 2000 = 10,000 rows, or 20 pages of 500.
    for (int b = 0; b < 5; ++b)
        syncTransaction(relay.state, Caller{"c"}, push(b));
    std::int64_t since = 0;
    for (auto _ : st) {
        SyncRequest pull{std::string(64, 'a'), "reader", since, {}};
        auto outcome = syncTransaction(relay.state, Caller{"c"}, pull);
        auto& page = std::get<EncodedPage>(outcome);
        benchmark::DoNotOptimize(encodePageReply(page));
        // After the last page the reading starts over at 0, so that the iterations keep finding
        // rows.
        since = page.hasMore ? page.cursor : 0;
    }
    st.SetItemsProcessed(st.iterations() * 500);
}
BENCHMARK(BM_Pull500RowPage)->Unit(benchmark::kMillisecond);

// The same page while another thread pushes 2000-row batches without a pause: the wall time a pull takes
// when it has to share the database with a writer.
void BM_Pull500RowPageDuringPushes(benchmark::State& st)
{
    Relay relay;
    for (int b = 0; b < 5; ++b)
        syncTransaction(relay.state, Caller{"c"}, push(b));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int batch = 5; !stop; ++batch) {
            auto request = push(batch);
            // Another household than the one being read, whose 10,000 rows therefore stay the same
            // while the database grows.
            request.space = std::string(64, 'b');
            syncTransaction(relay.state, Caller{"c"}, request);
        }
    });
    std::int64_t since = 0;
    for (auto _ : st) {
        SyncRequest pull{std::string(64, 'a'), "reader", since, {}};
        auto outcome = syncTransaction(relay.state, Caller{"c"}, pull);
        auto& page = std::get<EncodedPage>(outcome);
        benchmark::DoNotOptimize(encodePageReply(page));
        since = page.hasMore ? page.cursor : 0;
    }
    // The writer uses the relay by reference and must end before it is destroyed; it finishes its
    // current batch first.
    stop = true;
    writer.join();
    st.SetItemsProcessed(st.iterations() * 500);
}
// Processor time would leave out the waits for the writer.
BENCHMARK(BM_Pull500RowPageDuringPushes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
