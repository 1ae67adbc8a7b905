// A board refresh over 10 add-ons on loopback, each answering after 50 ms: the
// add-ons are asked at once, so a refresh takes about one answer's time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "addon_service.h"
#include "fake_addon.h"

using namespace tavro::addons;
using namespace tavro::addons::testing;
using tavro::testing::HttpReply;

// Setup runs once, outside the timed loop: the fake server, the database and the ten installs. A
// round is one homeBoardRefresh().
static void BM_BoardRefreshTenSlowAddons(benchmark::State& state) {
  tavro::testing::HttpFixtureServer server;
  std::string metas;
  for (int i = 0; i < 50; ++i) {
    // The comma goes before each entry but the first, so the joined text is a valid JSON array
    // body.
    metas += (i ? "," : "") + std::string(R"({"id":"tt)") + std::to_string(i) +
             R"(","name":"Title","poster":"https://img/p.jpg"})";
  }
  for (int i = 0; i < 10; ++i) {
    addFakeAddon(server, "a" + std::to_string(i),
                 HttpReply::json(R"({"metas":[)" + metas + "]}").withDelay(std::chrono::milliseconds(50)));
  }
  // The process id keeps two runs at the same time from sharing a database.
  const auto dir = std::filesystem::temp_directory_path() / ("tavro-addons-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  sqlite3_open((dir / "tavro.db").string().c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  {
    AddonStore store(db);
    store.migrate();
    HttpClient http;
    AddonService service(store, http, AddonServiceConfig{});
    for (int i = 0; i < 10; ++i) {
      service.install(server.url("/a" + std::to_string(i) + "/manifest.json"));
    }
    for (auto _ : state) {
      int events = 0;
      // The count is read right after the call with no waiting, so all 11 callbacks must have run
      // before it returns: ten rows and one done.
      service.homeBoardRefresh(std::make_shared<CancelToken>(), [&events](const std::string&) { ++events; });
      if (events != 11) {
        state.SkipWithError("refresh did not deliver 10 rows and done");
        break;
      }
    }
  }
  // Closed after the inner scope has destroyed the service and the store, which work on this
  // handle.
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BoardRefreshTenSlowAddons)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

BENCHMARK_MAIN();
