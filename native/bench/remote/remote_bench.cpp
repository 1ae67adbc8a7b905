// Remote control between two cores on 127.0.0.1, through the dispatcher as the
// client drives it. Targets: pairing handshake (connect to "ready") below 20 ms
// median; command send to acknowledgement below 2 ms p99; one scan returns in
// 1.5 s ± 0.1 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_instance.h"
#include "core/wire_codec.h"
#include "remote/remote_service.h"

namespace {

using namespace tavro::core;
using Clock = std::chrono::steady_clock;

// One core with a port inbox.
class Device {
 public:
  Device() : dir_(makeDir()), core_([this](int64_t p, const uint8_t* d, uint32_t n) { return post(p, d, n); }) {
    core_.open(dir_);
  }
  // The core is shut down before its folder is deleted, so it no longer works on files in there.
  ~Device() {
    core_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  // Returns without waiting. Replies are queued by port, so the caller may call wait() later, or
  // not at all.
  int64_t dispatch(Op op, const std::vector<uint8_t>& args) {
    const int64_t port = nextPort_++;
    core_.dispatch(static_cast<int32_t>(op), port, args);
    return port;
  }
  // The next message on a port: tag and body.
  std::pair<uint8_t, std::string> wait(int64_t port) {
    std::unique_lock lock(mutex_);
    // operator[] adds an empty queue for a port without messages; that is a write, and it happens
    // under the lock.
    arrived_.wait(lock, [&] { return !inbox_[port].empty(); });
    auto bytes = std::move(inbox_[port].front());
    inbox_[port].pop_front();
    WireReader in(bytes.data() + 1, bytes.size() - 1);
    const uint8_t tag = bytes[0];
    // Text is decoded for tags 0 and 1; another tag, or a message of just the tag byte, gives an
    // empty body.
    return {tag, tag <= 1 && bytes.size() > 1 ? in.string() : std::string()};
  }
  // For operations that answer once: any tag but 0 becomes an exception with the body as its
  // message.
  std::string call(Op op, const std::vector<uint8_t>& args) {
    const auto [tag, body] = wait(dispatch(op, args));
    if (tag != 0) throw std::runtime_error(body);
    return body;
  }
  // For a port that is named inside an operation's arguments, apart from the port of its own
  // reply.
  int64_t newPort() { return nextPort_++; }
  tavro::remote::RemoteService& remote() { return core_.service<tavro::remote::RemoteService>(); }

 private:
  static std::filesystem::path makeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-remote-bench-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }
  bool post(int64_t port, const uint8_t* data, uint32_t len) {
    {
      std::lock_guard lock(mutex_);
      // Copies the bytes into the inbox, so nothing refers to the caller's buffer after the
      // return.
      inbox_[port].emplace_back(data, data + len);
    }
    arrived_.notify_all();
    return true;
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int64_t, std::deque<std::vector<uint8_t>>> inbox_;
  std::atomic<int64_t> nextPort_{1};
  // Declared last, so it is built after and destroyed before the inbox, mutex and condition
  // variable that its callback uses.
  CoreInstance core_;
};

// Runs before the Devices are created, so the settings are in place when their cores start. The
// hosts' actual ports are read back later, from the remoteStart reply and discoveryPort().
void loopbackOnly() {
  setenv("TAVRO_REMOTE_BIND", "127.0.0.1", 1);
  setenv("TAVRO_REMOTE_PORT", "0", 1);
  setenv("TAVRO_REMOTE_DISCOVERY_PORT", "0", 1);
  setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", "", 1);
}

struct Hosting {
  uint16_t port;
  std::string pin;
};

// Starts hosting on the device and returns the port and PIN that a controller needs to connect.
Hosting host(Device& d) {
  WireWriter name;
  name.string("Bench");
  const auto info = Json::parse(d.call(Op::remoteStart, name.take()));
  return {info["port"].get<uint16_t>(), info["pin"].get<std::string>()};
}

// Opens a connection and waits for "ready"; returns the operation id and item port.
std::pair<std::string, int64_t> connect(Device& d, const Hosting& h) {
  // The id is reserved first because connect, send and cancel all name the operation by it.
  const std::string id = d.call(Op::remoteClientReserve, {});
  const int64_t items = d.newPort();
  WireWriter args;
  args.string(id).string("127.0.0.1").scalar<uint16_t>(h.port).string(h.pin).string(std::to_string(items));
  // The outcome is read from the items port, passed as text in the arguments; the reply on the
  // dispatch port is not awaited.
  d.dispatch(Op::remoteClientConnect, args.take());
  const auto [tag, body] = d.wait(items);
  if (tag != 0 || Json::parse(body).value("kind", "") != "ready") throw std::runtime_error("not ready: " + body);
  return {id, items};
}

// Waits for the reply, so the cancel has been answered before the next round connects.
void cancel(Device& d, const std::string& id) {
  WireWriter args;
  args.string(id);
  d.call(Op::remoteClientCancel, args.take());
}

// Takes a copy because it sorts. With 200 values, p = 0.5 reads index 100; p = 1 would read index
// 200 and is held at 199, the largest.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(values.size() * p))];
}

// The recorded span covers reserving the id, connecting and "ready". The cancel falls outside it,
// so the counters, not the benchmark's own time, give the handshake.
void remoteHandshake(benchmark::State& state) {
  loopbackOnly();
  Device hostDevice, controller;
  const Hosting h = host(hostDevice);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto [id, items] = connect(controller, h);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cancel(controller, id);
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

void remoteSendToAck(benchmark::State& state) {
  loopbackOnly();
  Device hostDevice, controller;
  const Hosting h = host(hostDevice);
  // The host's command stream is open, as in the client.
  WireWriter sink;
  sink.string(std::to_string(hostDevice.newPort()));
  hostDevice.dispatch(Op::remoteCommands, sink.take());
  const auto [id, items] = connect(controller, h);
  WireWriter args;
  args.string(id).string(R"({"cmd":"seekBy","value":10})");
  // Encoded once before the loop, so a round measures the send and its acknowledgement without the
  // encoding.
  const auto bytes = args.take();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    controller.call(Op::remoteClientSend, bytes);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  cancel(controller, id);
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

void remoteScan(benchmark::State& state) {
  loopbackOnly();
  Device a, b, scanner;
  host(a);
  host(b);
  // The discovery ports are known only once both hosts run, so the target list is built after
  // host().
  const std::string targets = "127.0.0.1:" + std::to_string(a.remote().discoveryPort()) +
                              ",127.0.0.1:" + std::to_string(b.remote().discoveryPort());
  setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", targets.c_str(), 1);
  WireWriter args;
  args.scalar<int64_t>(4);
  const auto bytes = args.take();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto found = Json::parse(scanner.call(Op::remoteDiscover, bytes));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (found.size() != 2) state.SkipWithError("scan did not find both hosts");
  }
  // Cleared again so that a benchmark run later does not search for these two hosts.
  setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", "", 1);
  // The target is a band around 1.5 s, so both ends are reported: p = 0 is the fastest scan, p = 1
  // the slowest.
  state.counters["min_ms"] = percentile(ms, 0);
  state.counters["max_ms"] = percentile(ms, 1);
}

// Real time, because the work happens on the cores' threads while this one sleeps in wait().
BENCHMARK(remoteHandshake)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(remoteSendToAck)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(remoteScan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
