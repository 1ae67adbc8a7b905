// Sync of one core instance: the household's keys while sync is on, and the
// one thread that runs every exchange with the relay in call order
// (configure, turn off, sync now, rebuild). Status reads never wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "addons/cancel_token.h"
#include "core/stream_sink.h"
#include "addons/http_client.h"
#include "sync/sync_crypto.h"
#include "sync/sync_store.h"

namespace tavro::core {
class CoreInstance;
class Database;
}  // namespace tavro::core

namespace tavro::sync {

using Json = nlohmann::ordered_json;

struct SyncSummary {
  int64_t pushed = 0;
  int64_t pulled = 0;
  int64_t applied = 0;
  int64_t rejected = 0;  // pulled rows that failed verification
  int64_t parked = 0;    // local records too large to push
  Json json() const { return Json{{"pushed", pushed}, {"pulled", pulled}, {"applied", applied}}; }
};

class SyncEngine {
 public:
  explicit SyncEngine(core::CoreInstance& core);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // The built-in relay: TAVRO_SYNC_RELAY_URL when set, else the build's default.
  static std::string defaultRelay();
  // A relay address as stored: http or https, no user info, no query or
  // fragment, trailing "/" trimmed. Throws "invalid".
  static std::string normaliseRelay(const std::string& text);

  Json status();
  Json localData(const std::string& relay, const std::string& code);
  SyncSummary configure(const std::string& relay, const std::string& code, const std::string& mode);
  void disable();
  SyncSummary syncNow();
  // Replaces the synced local data with the household's (rebuild from sync).
  SyncSummary fullResync();
  // A run within a second, coalesced with one already due; nothing while sync is off.
  void request();
  // Revision counters: the current ones at once when any is above 0, then each change.
  void subscribe(core::StreamSink sink);

  // The device id file beside tavro.db (a restore removes it).
  static constexpr const char* kDeviceFile = "sync-device-id";

  // Requests larger than these are split (tests lower them).
  struct Limits {
    size_t maxChanges = 2000;
    size_t maxRequestBytes = 3670016;  // 3.5 MiB, under the relay's 4 MiB body limit
    size_t pageApplyBatch = 500;
  };
  void setLimits(const Limits& limits) { limits_ = limits; }

 private:
  struct Run;
  struct Page;
  class TooLarge;

  template <class Fn>
  auto onThread(Fn fn) -> decltype(fn());
  void loop();
  void stop();

  enum class IdMode { Read, Create, Fresh };
  std::string deviceId(IdMode mode);
  void remember(const std::string& code, const HouseholdKeys& keys);
  std::shared_ptr<HouseholdKeys> keys();
  std::string relayOf(const std::optional<std::string>& stored) const;

  SyncSummary runConfigure(const std::string& relay, const std::string& code, const std::string& mode);
  SyncSummary runSyncNow();
  SyncSummary runFullResync();
  // Pulls everything into staging, then replaces or merges in one transaction.
  void download(Run& run, bool replace, const std::function<void(core::Database&)>& commit);
  void tick();
  void dropStaging();

  struct Counters {
    int64_t revision = 0;
    int64_t library = 0;
    int64_t addon = 0;
    int64_t settings = 0;
  };
  // Kinds of applied records: library/progress, add-ons, settings.
  struct Kinds {
    bool library = false;
    bool addon = false;
    bool settings = false;
    void add(const std::string& entity);
  };
  void grow(const Kinds& kinds);
  // The run's tail: status fields, the log line, the error.
  void finish(Run& run, const std::exception_ptr& error);

  Page post(Run& run, const Json& changes, int64_t since, const std::string& requestDevice);
  void pushDirty(Run& run, bool applyPages);
  void sendBatch(Run& run, std::vector<Json>& changes, std::vector<DirtyRecord>& records, size_t from,
                 size_t to, bool applyPages);
  void pullPages(Run& run, bool staged);
  std::vector<PulledRecord> verify(Run& run, const Json& rows);
  // Applies pulled rows and clears the pushed ones in one transaction, with the new cursor.
  void applyPage(Run& run, const std::vector<PulledRecord>& records, std::optional<int64_t> cursor,
                 const std::vector<DirtyRecord>& pushed, size_t from, size_t to);
  void waitBeforeRetry(Run& run, std::chrono::milliseconds delay);

  core::CoreInstance& core_;
  addons::HttpClient http_;
  Limits limits_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::shared_ptr<HouseholdKeys> keys_;  // while sync is on
  bool keysLoaded_ = false;
  addons::CancelTokenPtr running_;       // the exchange in progress

  // Scheduling of runs nobody waits for (sync thread only, but request() under mutex_).
  using Clock = std::chrono::steady_clock;
  std::chrono::seconds pullEvery_{60};
  std::optional<Clock::time_point> requested_;
  Clock::time_point nextPull_{};
  Clock::time_point retryAt_{};
  std::chrono::seconds backoff_{0};
  int64_t seenDirty_ = 0;
  int64_t seenStamp_ = 0;
  bool onlyProgress_ = false;
  Clock::time_point lastChange_{};

  std::mutex eventsMutex_;
  Counters counters_;
  std::vector<core::StreamSink> sinks_;

  std::thread thread_;
};

}  // namespace tavro::sync
