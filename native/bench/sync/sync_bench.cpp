// Sync hot paths: sealing and opening a push batch (target: 2,000 records in
// under 20 ms), applying a pulled page (500 rows under 50 ms), pushing 10,000
// dirty records to a real relay on loopback (under 3 s), and an idle pull (one
// request, under 5 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "core/core_instance.h"
#include "sync/sync_crypto.h"
#include "sync/sync_engine.h"
#include "sync/sync_store.h"

// Handed to posix_spawn so the relay inherits this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

using namespace tavro;

// The process id and a random number keep folders apart, between processes and between calls in
// one process. The caller deletes the folder.
std::filesystem::path tempFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::string recordJson(int i) {
  return R"({"k":"movie\u001ftt)" + std::to_string(1000000 + i) +
         R"(","v":{"name":"A title of ordinary length","poster":"https://images.example/posters/)" +
         std::to_string(i) + R"(.jpg","addedAt":1765000000000}})";
}

void BM_SealAndOpen2000(benchmark::State& state) {
  const sync::HouseholdKeys keys("0123456789ABCDEFGHJK");
  std::vector<std::string> plains;
  std::vector<std::string> relayKeys;
  for (int i = 0; i < 2000; ++i) {
    plains.push_back(recordJson(i));
    // The keys are derived before the loop, so deriving them is not part of the sealing time.
    relayKeys.push_back(keys.relayKey("lib", "movie\x1ftt" + std::to_string(1000000 + i)));
  }
  const std::string device = "0123456789abcdef0123456789abcdef";
  for (auto _ : state) {
    size_t opened = 0;
    for (size_t i = 0; i < plains.size(); ++i) {
      const sync::HouseholdKeys::Header header{"lib", relayKeys[i], 1765000000000 + static_cast<int64_t>(i), false,
                                               device};
      const auto payload = keys.seal(header, plains[i]);
      // open() gets the same header that seal() got; a record that opens adds 1 to the count.
      opened += keys.open(header, payload).has_value();
    }
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_SealAndOpen2000)->Unit(benchmark::kMillisecond);

void BM_ApplyPage500(benchmark::State& state) {
  const auto dir = tempFolder("tavro-sync-apply");
  {
    core::CoreInstance core;
    core.open(dir);
    int64_t stamp = 1765000000000;
    int round = 0;
    for (auto _ : state) {
      std::vector<sync::PulledRecord> page;
      for (int i = 0; i < 500; ++i) {
        sync::Json value = {{"name", "Title " + std::to_string(i)}, {"poster", nullptr}, {"addedAt", stamp}};
        // Round 2, i = 3 gives tt1003: titles do not repeat between rounds, so each page brings
        // new records, with rising stamps.
        page.push_back({"lib", sync::libraryKey("movie", "tt" + std::to_string(round * 500 + i)), ++stamp, false,
                        "ffffffffffffffffffffffffffffffff", value});
      }
      ++round;
      auto db = core.db();
      // The records and the cursor are committed together, so the cursor cannot move past a page
      // that was not stored.
      db->transaction([&] {
        sync::StatementCache sql(*db);
        for (const auto& record : page) benchmark::DoNotOptimize(sync::applyPulled(sql, record, "0"));
        // After the loop above `stamp` equals the stamp of the page's last record.
        db->prepare("UPDATE sync_state SET cursor = ?1 WHERE id = 1").bind(1, stamp).run();
      });
    }
    core.shutdown();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ApplyPage500)->Unit(benchmark::kMillisecond);

// Binds to port 0, so the system picks a free port, then reads the number back. The socket is
// closed again to leave the port to the relay.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tries a real connection and drops it at once; it succeeds as soon as something accepts
// connections on the port.
bool listening(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The real relay on a free loopback port, for as long as the value lives.
class LocalRelay {
 public:
  explicit LocalRelay(const std::filesystem::path& dir) : port_(freePort()) {
    const std::string portText = std::to_string(port_);
    const std::string db = (dir / "relay.db").string();
    // The entries point into `portText` and `db`, which must live until posix_spawn returns; the
    // list ends with a null pointer.
    const char* argv[] = {TAVRO_RELAY_BINARY, "--host", "127.0.0.1", "--port", portText.c_str(), "--db", db.c_str(),
                          nullptr};
    // A pid_ of 0 stands for "no process" in the loop below, in running() and in the destructor.
    if (posix_spawn(&pid_, TAVRO_RELAY_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    // Polls until the relay answers, for at most 100 pauses of 50 ms, about 5 s; running() then
    // tells whether it came up.
    for (int i = 0; pid_ && i < 100 && !listening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~LocalRelay() {
    // Needed because kill() with pid 0 signals the caller's whole process group. Otherwise the
    // relay is interrupted and waited for, so it has ended before its folder is removed.
    if (!pid_) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
  }
  // Tests the connection again, since a process that was spawned may have exited since.
  bool running() const { return pid_ != 0 && listening(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_;
  pid_t pid_ = 0;
};

void BM_Push10000(benchmark::State& state) {
  const auto dir = tempFolder("tavro-sync-push");
  {
    // Declared before the core, so it is destroyed after it and the relay is there for the core's
    // whole life.
    LocalRelay relay(dir);
    if (!relay.running()) {
      state.SkipWithError("cannot start the relay");
      return;
    }
    core::CoreInstance core;
    core.open(dir / "device");
    auto& engine = core.service<sync::SyncEngine>();
    engine.configure(relay.url(), sync::generateCode(), "merge");
    {
      auto conn = core.db();
      // One transaction for all 10,000 inserts; a commit for each row would make the setup far
      // slower.
      conn->transaction([&] {
        for (int i = 0; i < 10000; ++i) {
          conn->prepare("INSERT INTO settings(key, value) VALUES(?1, ?2)")
              .bind(1, "player.bench" + std::to_string(i))
              .bind(2, std::string(200, 'v'))
              .run();
        }
      });
    }
    int round = 0;
    for (auto _ : state) {
      state.PauseTiming();
      {
        auto conn = core.db();
        // Adds one digit to each value, so all the rows differ from what was last pushed; round 12
        // appends "2".
        conn->exec("UPDATE settings SET value = value || '" + std::to_string(round++ % 10) + "'");
      }
      state.ResumeTiming();
      const auto summary = engine.syncNow();
      // A round that pushed fewer records would look faster than it is, so the exact count is
      // required.
      if (summary.pushed != 10000) state.SkipWithError("not every record was pushed");
    }
    core.shutdown();
  }
  std::filesystem::remove_all(dir);
}
// Few rounds: every push walks the relay's per-minute request allowance.
BENCHMARK(BM_Push10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdlePull(benchmark::State& state) {
  const auto dir = tempFolder("tavro-sync-idle");
  {
    LocalRelay relay(dir);
    if (!relay.running()) {
      state.SkipWithError("cannot start the relay");
      return;
    }
    core::CoreInstance core;
    core.open(dir / "device");
    auto& engine = core.service<sync::SyncEngine>();
    engine.configure(relay.url(), sync::generateCode(), "merge");
    // The bench writes no data after configure(), so the rounds have no new records of its own to
    // push.
    for (auto _ : state) benchmark::DoNotOptimize(engine.syncNow());
    core.shutdown();
  }
  std::filesystem::remove_all(dir);
}
// The relay allows 240 requests a minute from one address.
BENCHMARK(BM_IdlePull)->Unit(benchmark::kMillisecond)->Iterations(100);

// A title added on B until A's event stream shows a grown library counter,
// nobody pressing "Sync now" (target: within the pull interval + 3 s).
void BM_ChangeToEvent(benchmark::State& state) {
  ::setenv("TAVRO_SYNC_PULL_SECS", "1", 1);
  const auto dir = tempFolder("tavro-sync-event");
  {
    LocalRelay relay(dir);
    if (!relay.running()) {
      state.SkipWithError("cannot start the relay");
      return;
    }
    std::mutex mutex;
    std::condition_variable arrived;
    // The latest library counter seen in a's events. Guarded by `mutex`, as the callback writes it
    // while the loop below reads it.
    int64_t library = 0;
    core::CoreInstance a([&](int64_t, const uint8_t* data, uint32_t len) {
      // Stream items: a tag byte, then the JSON text with a 4-byte length.
      if (len > 5 && data[0] == 0) {
        // The `false` turns off parse exceptions: text that is not JSON gives a discarded value,
        // which is_object() then rejects.
        const auto event = sync::Json::parse(std::string(reinterpret_cast<const char*>(data) + 5, len - 5), nullptr,
                                             false);
        if (event.is_object()) {
          std::lock_guard lock(mutex);
          library = event.value("libraryRevision", int64_t{0});
          arrived.notify_all();
        }
      }
      return true;
    });
    core::CoreInstance b;
    a.open(dir / "a");
    b.open(dir / "b");
    const std::string code = sync::generateCode();
    // Both cores get the same relay and the same code, which is what lets a change on b reach a.
    a.service<sync::SyncEngine>().configure(relay.url(), code, "merge");
    b.service<sync::SyncEngine>().configure(relay.url(), code, "merge");
    a.service<sync::SyncEngine>().subscribe(core::StreamSink(a.poster(), 1));
    int n = 0;
    for (auto _ : state) {
      int64_t before = 0;
      {
        std::lock_guard lock(mutex);
        // Read before the insert, so even an event that comes at once counts as growth over it.
        before = library;
      }
      const auto start = std::chrono::steady_clock::now();
      {
        auto db = b.db();
        // Written straight into b's table; the running number makes each meta_id new, as in
        // "tt-bench-0".
        db->prepare("INSERT INTO library_items(meta_id, media_type, added_at) VALUES(?1, 'movie', 1)")
            .bind(1, "tt-bench-" + std::to_string(n++))
            .run();
      }
      std::unique_lock lock(mutex);
      // The predicate is checked first, so an event that arrived before this wait is not lost;
      // spurious wakeups are ignored as well.
      if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return library > before; })) {
        state.SkipWithError("no event within 30 s");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    a.shutdown();
    b.shutdown();
  }
  std::filesystem::remove_all(dir);
  ::unsetenv("TAVRO_SYNC_PULL_SECS");
}
// Manual time takes just what SetIterationTime() reports, the span from before the insert to the
// event.
BENCHMARK(BM_ChangeToEvent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
