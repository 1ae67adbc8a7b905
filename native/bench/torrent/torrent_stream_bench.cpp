// Torrent streams on loopback: start to reply, start to the first MiB served,
// and sequential 256 KiB Range reads of a completed file against the disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>

#include "core/core_instance.h"
#include "support/http_get.h"
#include "support/torrent_peer.h"
#include "torrent/torrent_service.h"

namespace tavro::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The fixed seed gives the same bytes on every run, so a given size and piece size describe the
// same torrent each time. Bytes are filled eight at a time and a tail shorter than eight stays
// zero: n = 20 fills 0 to 15 and leaves 16 to 19. The sizes used here are multiples of eight.
std::string randomBytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

using Json = nlohmann::ordered_json;

// A seeder, a tracker and a core in a temp data folder, all on 127.0.0.1.
struct Swarm {
  explicit Swarm(size_t bytes, int pieceSize)
      : seeder({{"Film/film.mkv", randomBytes(bytes)}}, pieceSize),
        dataDir(std::filesystem::temp_directory_path() / ("tavro-torrent-bench-" + seeder.infoHash())) {
    setenv("TAVRO_TORRENT_LOOPBACK", "1", 1);
    tracker.setPeers({seeder.port()});
    core.open(dataDir);
  }
  ~Swarm() {
    // The core has to stop before its data folder is deleted, since its workers may still hold
    // files there. The error_code overload then keeps a failed removal from throwing out of the
    // destructor.
    core.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dataDir, ec);
  }
  torrent::TorrentService& service() { return core.service<torrent::TorrentService>(); }
  Json start() {
    // The outer braces become an object because each inner pair begins with a string, while the
    // lone address in its own braces becomes a one-element array.
    return service().start(Json{{"infoHash", seeder.infoHash()}, {"trackers", {tracker.announceUrl()}}, {"name", "Film"}});
  }
  void stop(const Json& started) { service().stop(started["id"].get<uint64_t>()); }

  // Declaration order matters: dataDir is built from seeder.infoHash(), so the seeder must come
  // first. The core comes last and is therefore destroyed before the seeder and tracker it talks
  // to.
  TorrentSeeder seeder;
  LoopbackTracker tracker;
  std::filesystem::path dataDir;
  core::CoreInstance core;
};

void BM_StartToReply(benchmark::State& state) {
  Swarm swarm(8 << 20, 256 * 1024);
  for (auto _ : state) {
    const auto before = Clock::now();
    const auto started = swarm.start();
    // With manual time only the span around start() counts; the stop() below stays out of the
    // result.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - before).count());
    swarm.stop(started);
  }
}
BENCHMARK(BM_StartToReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartToFirstMiBServed(benchmark::State& state) {
  Swarm swarm(32 << 20, 256 * 1024);
  for (auto _ : state) {
    const auto before = Clock::now();
    const auto started = swarm.start();
    // Range ends are inclusive, so 0-1048575 asks for 1,048,576 bytes, which is four pieces of 256
    // KiB. The clock stops only after the whole body has arrived.
    const auto got = httpGet(started["url"], "bytes=0-1048575");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - before).count());
    if (got.body.size() != 1048576) state.SkipWithError("short read");
    swarm.stop(started);
  }
}
BENCHMARK(BM_StartToFirstMiBServed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr size_t kBigFile = 200u << 20;
// Must divide kBigFile exactly, because the loops below step by it and expect full reads:
// 209,715,200 / 262,144 = 800 reads.
constexpr size_t kReadSize = 256 * 1024;

// Seconds to read the file in 256 KiB reads past the page cache (O_DIRECT), or
// a negative value where the file system does not allow it.
double uncachedReadSeconds(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
  if (fd < 0) return -1;
  void* aligned = nullptr;
  // O_DIRECT needs a buffer, offset and length aligned to the device's blocks, which a plain
  // vector does not promise.
  if (posix_memalign(&aligned, 4096, kReadSize) != 0) {
    ::close(fd);
    return -1;
  }
  const auto before = Clock::now();
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, aligned, kReadSize);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
  std::free(aligned);
  ::close(fd);
  // A read error ends the loop just as end of file does, so the total tells them apart: anything
  // but the full size makes the timing invalid.
  return total == kBigFile ? seconds : -1;
}

// Counts the body bytes and drops them, so storing them adds nothing to the HTTP time. It has to
// return the full size, as libcurl treats any other count as a write error and ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<size_t*>(user);
  (void)data;
  *received += size * count;
  return size * count;
}

// 256 KiB Range reads of a completed 200 MiB file, over HTTP and then from disk in the same run.
void BM_SequentialRangeReads(benchmark::State& state) {
  Swarm swarm(kBigFile, 1 << 20);
  const auto started = swarm.start();
  const std::string url = started["url"];
  // Fetching the whole file once makes the torrent complete before timing starts, so the loop
  // measures serving and not downloading.
  if (httpGet(url).body.size() != kBigFile) {
    state.SkipWithError("the file did not complete");
    return;
  }
  const auto onDisk = swarm.seeder.folder() / "Film" / "film.mkv";
  // One handle serves all requests, which lets libcurl keep the connection open between them.
  CURL* curl = curl_easy_init();
  size_t received = 0;
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  double httpSeconds = 0;
  double diskSeconds = 0;
  double uncachedSeconds = 0;
  std::vector<char> buffer(kReadSize);
  for (auto _ : state) {
    auto before = Clock::now();
    received = 0;
    for (size_t pos = 0; pos < kBigFile; pos += kReadSize) {
      // The second read, at pos 262144, asks for "262144-524287"; the last asks for
      // "209453056-209715199".
      const auto range = std::to_string(pos) + "-" + std::to_string(pos + kReadSize - 1);
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      curl_easy_perform(curl);
    }
    httpSeconds += std::chrono::duration<double>(Clock::now() - before).count();
    // Results of single requests are not looked at; a failed or short one shows up here as a wrong
    // total.
    if (received != kBigFile) state.SkipWithError("short HTTP read");

    before = Clock::now();
    std::ifstream in(onDisk, std::ios::binary);
    size_t read = 0;
    for (size_t pos = 0; pos < kBigFile; pos += kReadSize) {
      in.read(buffer.data(), static_cast<std::streamsize>(kReadSize));
      read += static_cast<size_t>(in.gcount());
      benchmark::DoNotOptimize(buffer.data());
    }
    diskSeconds += std::chrono::duration<double>(Clock::now() - before).count();
    if (read != kBigFile) state.SkipWithError("short disk read");
    const double uncached = uncachedReadSeconds(onDisk);
    // One failed pass makes the sum -1 and it stays there: 0.4, then a failure, gives -1 whatever
    // follows, and the uncached counters are left out.
    uncachedSeconds = uncached < 0 || uncachedSeconds < 0 ? -1 : uncachedSeconds + uncached;
  }
  curl_easy_cleanup(curl);
  const auto runs = static_cast<double>(state.iterations());
  // The integer division is exact and gives 200 MiB a pass, so three passes taking 1.5 s in total
  // report 400 MiB/s.
  state.counters["http_MiBps"] = kBigFile / (1 << 20) * runs / httpSeconds;
  state.counters["disk_MiBps"] = kBigFile / (1 << 20) * runs / diskSeconds;
  // Both sums cover the same number of passes, so the ratio needs no scaling: 0.3 s from disk
  // against 0.6 s over HTTP gives 0.5, half the disk's speed.
  state.counters["http_vs_disk"] = diskSeconds / httpSeconds;
  // The same reads past the page cache, where the file system allows it.
  if (uncachedSeconds > 0) {
    state.counters["uncached_disk_MiBps"] = kBigFile / (1 << 20) * runs / uncachedSeconds;
    state.counters["http_vs_uncached_disk"] = uncachedSeconds / httpSeconds;
  }
  swarm.stop(started);
}
BENCHMARK(BM_SequentialRangeReads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tavro::testing

BENCHMARK_MAIN();
