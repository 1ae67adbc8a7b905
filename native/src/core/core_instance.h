// One native core: a data folder with its database and log, the operation
// dispatcher, the worker threads and per-group state. The C interface wraps
// one default instance; tests create their own (one process can be two devices).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "cancel_token.h"
#include "database.h"
#include "operations.h"
#include "poster.h"
#include "trace_log.h"
#include "worker_pool.h"

namespace tavro::core {

// Work on the data folder before initCore opens tavro.db (a group swapping in a
// staged restore, for instance). Define one as a file-level constant:
//   const BeforeOpenStep step{"backup", [](const std::filesystem::path& dataDir) { … }};
// A step that throws fails initCore.
class BeforeOpenStep {
 public:
  using Fn = void (*)(const std::filesystem::path& dataDir);
  BeforeOpenStep(const char* name, Fn fn);
  static const std::vector<const BeforeOpenStep*>& all();
  const char* name() const { return name_; }
  void run(const std::filesystem::path& dataDir) const { fn_(dataDir); }

 private:
  const char* name_;
  Fn fn_;
};

class CoreInstance {
 public:
  struct Options {
    unsigned poolThreads = 8;
    TraceLog::Options trace;
    // Tests: registers handlers after the groups, replacing theirs.
    std::function<void(OpRegistry&)> extraOps;
  };

  explicit CoreInstance(Poster::Fn post = {}) : CoreInstance(Options{}, std::move(post)) {}
  CoreInstance(Options options, Poster::Fn post);
  ~CoreInstance();
  CoreInstance(const CoreInstance&) = delete;
  CoreInstance& operator=(const CoreInstance&) = delete;

  void setPoster(Poster::Fn post) { poster_->set(std::move(post)); }
  const std::shared_ptr<Poster>& poster() const { return poster_; }

  // Takes ownership of `vec` (malloc'ed), runs the operation and posts one reply to `port`.
  void dispatch(int32_t opId, int64_t port, uint8_t* vec, int32_t vecLen, int32_t dataLen);
  void dispatch(int32_t opId, int64_t port, const std::vector<uint8_t>& args);

  // Stops taking calls, cancels reserved operations, runs the shutdown hooks,
  // joins every worker, then drops group state, the log and the database. Idempotent.
  void shutdown();
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // Called at shutdown before the workers are joined: wake whatever waits.
  void onShutdown(std::function<void()> hook);

  // Opens the data folder (initCore): creates it, opens tavro.db (WAL) and
  // tavro.log, upgrades every schema. Safe to repeat with the same folder;
  // a different folder fails. Nothing is kept when it fails.
  void open(const std::filesystem::path& dataDir);
  bool isOpen() const;
  std::filesystem::path dataDir() const;
  // Exclusive use of the database; fails with "db" before open().
  DbLock db();

  TraceLog& trace() { return trace_; }
  // A line of the core's own under "core/<target>".
  void log(std::string_view level, std::string_view target, std::string_view message) {
    trace_.write(level, "core", target, message);
  }
  OperationIds& operations() { return operations_; }

  // Per-instance state of a group, built on first use as T(CoreInstance&) and
  // destroyed at shutdown (newest first) after the workers are joined.
  template <class T>
  T& service() {
    std::lock_guard lock(servicesMutex_);
    for (auto& [type, ptr] : services_) {
      if (type == std::type_index(typeid(T))) return *static_cast<T*>(ptr.get());
    }
    auto ptr = std::make_shared<T>(*this);
    services_.emplace_back(std::type_index(typeid(T)), ptr);
    return *ptr;
  }

 private:
  void run(int32_t opId, int64_t port, const Registration& registration, const uint8_t* data, size_t size);

  Options options_;
  std::shared_ptr<Poster> poster_;
  OpRegistry registry_;
  std::atomic<bool> stopping_{false};
  OperationIds operations_;
  TraceLog trace_;

  mutable std::recursive_mutex dbMutex_;
  std::unique_ptr<Database> db_;
  std::filesystem::path dataDir_;

  std::recursive_mutex servicesMutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> services_;
  std::mutex hooksMutex_;
  std::vector<std::function<void()>> shutdownHooks_;

  // Declared last: constructed after and joined before everything above. The
  // serial lane spins a little after each call: the client's calls come in
  // bursts, and the next one then starts without a thread wake-up.
  WorkerPool serial_{1, std::chrono::microseconds(50)};
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace tavro::core
