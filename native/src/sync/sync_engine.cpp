/*
 * Keeps the local sync records in step with a relay, with one worker thread doing the exchanges.
 * loop runs queued jobs and, when there are none, tick, which decides whether a push or pull is
 * due. An ordinary exchange pushes dirty records and then pulls pages from the stored cursor;
 * configure and a full resync stage the whole household first and apply it in one transaction.
 * mutex_ guards the keys, the job queue and the running token, eventsMutex_ the counters and
 * subscribers. Code that needs both the database and mutex_ takes the database first.
 */
#include "sync/sync_engine.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "core/core_instance.h"
#include "core/json_depth.h"

#ifndef TAVRO_SYNC_DEFAULT_RELAY
#define TAVRO_SYNC_DEFAULT_RELAY ""
#endif

namespace tavro::sync {

using core::CoreError;
namespace errc = core::errc;

namespace {

constexpr const char* kDeviceFile = "sync-device-id";
constexpr int kMaxTries = 3;
constexpr std::chrono::seconds kMaxRetryWait{60};
// A full download asks as nobody, so that the relay also returns the rows this device wrote.
const std::string kNobody;

int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A relay refusal that asks for smaller requests.
struct RequestTooLarge {};

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  bool has(CURLUPart part) const {
    char* value = nullptr;
    const auto rc = curl_url_get(h, part, &value, 0);
    const bool present = rc == CURLUE_OK && value && *value;
    curl_free(value);
    return present;
  }
  std::string get(CURLUPart part) const {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(h, part, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  }
};

std::string codeOf(const std::string& text) {
  auto code = normaliseCode(text);
  if (!code) throw CoreError(errc::invalid, "the pairing code is not valid");
  return *code;
}

// The relay's own error code, empty when the body is not JSON or names none. post uses it to tell
// a named refusal from a passing one.
std::string refusal(const addons::HttpResponse& response) {
  try {
    const auto body = core::parseJsonBounded<Json>(response.body);
    if (body.is_object() && body.contains("error") && body["error"].is_string()) return body["error"].get<std::string>();
  } catch (const Json::exception&) {
  }
  return {};
}

}  // namespace

// One exchange (or the first one of a configure): its keys, address and counts.
struct SyncEngine::Run {
  // Shared, so that the exchange keeps its keys even when disable drops the engine's pointer.
  std::shared_ptr<HouseholdKeys> keys;
  std::string url;
  std::string deviceId;
  addons::CancelTokenPtr token;
  SyncSummary summary;
  int64_t cursor = 0;
  bool paged = false;  // a push already brought a page back
  bool hasMore = false;
};

struct SyncEngine::Page {
  int64_t cursor = 0;
  bool hasMore = false;
  Json changes;
};

SyncEngine::SyncEngine(core::CoreInstance& core) : core_(core) {
  if (const char* secs = std::getenv("TAVRO_SYNC_PULL_SECS")) {
    const long value = std::strtol(secs, nullptr, 10);
    if (value > 0) pullEvery_ = std::chrono::seconds(value);
  }
  nextPull_ = Clock::now() + pullEvery_;
  core_.onShutdown([this] { stop(); });
  thread_ = std::thread([this] { loop(); });
}

SyncEngine::~SyncEngine() {
  stop();
  thread_.join();
}

// Called from the shutdown hook and again by the destructor, so it has to stand repetition.
// Cancelling the token ends a transfer or a retry wait in progress, and the wake-up lets loop see
// the flag.
void SyncEngine::stop() {
  addons::CancelTokenPtr running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    running = running_;
  }
  if (running) running->cancel();
  http_.cancelAll();
  wake_.notify_all();
}

void SyncEngine::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // While sync is on (or not known yet) the pending changes are looked at every second.
      auto wakeAt = Clock::now() + (!keysLoaded_ || keys_ ? std::chrono::seconds(1) : std::chrono::seconds(3600));
      // The wait ends early for a stop, a job or a request that is due; otherwise it times out and
      // the pass goes to tick.
      if (requested_) wakeAt = std::min(wakeAt, *requested_);
      wake_.wait_until(lock, wakeAt, [&] {
        return stopping_ || !jobs_.empty() || (requested_ && *requested_ <= Clock::now());
      });
      // Leaves only with the queue empty, since the caller of each queued job is blocked on its
      // result.
      if (stopping_ && jobs_.empty()) return;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (job) {
      job();  // a stopping engine still runs queued jobs: each fails at once and answers its caller
    } else {
      try {
        tick();
      } catch (...) {
        // An automatic run has no caller; its failure is in the status and the next tick tries again.
      }
    }
  }
}

// Decides whether an automatic exchange is due. It returns quietly when the database is closed or
// sync is off, notices new local changes by comparing the dirty count and the latest stamp with
// those last seen, and then runs a sync if one was requested, if the changes have rested long
// enough or if the pull timer ran out.
void SyncEngine::tick() {
  std::shared_ptr<HouseholdKeys> current;
  try {
    if (!core_.isOpen()) return;
    current = keys();
  } catch (const CoreError&) {
    return;  // tried again on the next tick
  }
  const auto now = Clock::now();
  bool requested = false;
  {
    std::lock_guard lock(mutex_);
    requested = requested_ && *requested_ <= now;
    // A request left standing with sync off would be due on every pass, and loop would never
    // sleep.
    if (!current) requested_.reset();
  }
  if (!current) return;
  int64_t dirty = 0;
  int64_t stamp = 0;
  int64_t others = 0;
  try {
    auto db = core_.db();
    auto st = db->prepare(
        "SELECT count(*), coalesce(max(updated_at), 0), coalesce(sum(entity <> 'prog'), 0) FROM sync_records"
        " WHERE dirty = 1");
    st.step();
    dirty = st.int64(0);
    stamp = st.int64(1);
    others = st.int64(2);
  } catch (const CoreError&) {
    return;
  }
  // Either value moving restarts the quiet period: a record changed a second time leaves the count
  // alone but raises the stamp.
  if (dirty != seenDirty_ || stamp != seenStamp_) {
    if (dirty != seenDirty_) grow({});  // the pending count is part of the status
    seenDirty_ = dirty;
    seenStamp_ = stamp;
    lastChange_ = now;
    onlyProgress_ = others == 0;
  }
  // The player reports progress every 5 s: such changes wait for a longer quiet period.
  const auto quiet = onlyProgress_ ? std::chrono::seconds(15) : std::chrono::seconds(3);
  // Reports every 5 s never leave a gap of 15 s, so progress alone is not pushed on this ground
  // during playback. A pull that falls due sends it too, as runSyncNow pushes first.
  const bool pushDue = dirty > 0 && now - lastChange_ >= quiet;
  const bool pullDue = now >= nextPull_;
  // A request goes ahead even during a back-off; automatic pushes and pulls both wait for
  // retryAt_.
  if (!requested && !((pushDue || pullDue) && now >= retryAt_)) return;
  {
    std::lock_guard lock(mutex_);
    requested_.reset();
  }
  try {
    runSyncNow();
  } catch (...) {
    // Recorded in the status by the run; the next automatic try waits longer each time.
    backoff_ = backoff_.count() == 0 ? std::chrono::seconds(5) : std::min(backoff_ * 2, std::chrono::seconds(300));
    // Failures in a row wait 5, 10, 20, 40, 80, 160 and then 300 s each; a good run sets the wait
    // back to 0.
    retryAt_ = Clock::now() + backoff_;
  }
}

void SyncEngine::request() {
  if (!keys()) return;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!requested_ || *requested_ > now) requested_ = now;
  }
  wake_.notify_all();
}

void SyncEngine::Kinds::add(const std::string& entity) {
  if (entity == kLibrary || entity == kProgress) library = true;
  if (entity == kAddon) addon = true;
  if (entity == kSetting) settings = true;
}

// Raises the overall revision on each call, even with no kind set, which tells subscribers that
// the status changed. The named kinds raise their own counters as well.
void SyncEngine::grow(const Kinds& kinds) {
  std::lock_guard lock(eventsMutex_);
  ++counters_.revision;
  if (kinds.library) ++counters_.library;
  if (kinds.addon) ++counters_.addon;
  if (kinds.settings) ++counters_.settings;
  const Json event{{"revision", counters_.revision},
                   {"libraryRevision", counters_.library},
                   {"addonRevision", counters_.addon},
                   {"settingsRevision", counters_.settings}};
  // A sink that refuses the event is dropped on the spot; nothing else here removes one.
  std::erase_if(sinks_, [&](core::StreamSink& sink) { return !sink.item(event); });
}

void SyncEngine::subscribe(core::StreamSink sink) {
  std::lock_guard lock(eventsMutex_);
  const auto& c = counters_;
  // A late subscriber first gets the present counters. The lock is held from there to the
  // insertion, so no event can slip in between.
  if (c.revision > 0 || c.library > 0 || c.addon > 0 || c.settings > 0) {
    const Json event{{"revision", c.revision},
                     {"libraryRevision", c.library},
                     {"addonRevision", c.addon},
                     {"settingsRevision", c.settings}};
    if (!sink.item(event)) return;
  }
  sinks_.push_back(std::move(sink));
}

// Queues fn for the worker thread and blocks until it has run; its result or exception comes back
// through the future. Never call it from the worker itself, which would then wait for its own
// queue.
template <class Fn>
auto SyncEngine::onThread(Fn fn) -> decltype(fn()) {
  using Result = decltype(fn());
  auto task = std::make_shared<std::packaged_task<Result()>>([this, fn = std::move(fn)]() mutable {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) throw CoreError(errc::unavailable, "the core is shutting down");
    }
    return fn();
  });
  auto result = task->get_future();
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the push: once loop has left, a job added would never run and
    // its caller would wait for ever.
    if (stopping_) throw CoreError(errc::unavailable, "the core is shutting down");
    jobs_.push_back([task] { (*task)(); });
  }
  wake_.notify_all();
  return result.get();
}

// The environment wins over the built-in address, even when it is set but empty, which means no
// default. An address that fails normaliseRelay also counts as none instead of raising an error.
std::string SyncEngine::defaultRelay() {
  const char* env = std::getenv("TAVRO_SYNC_RELAY_URL");
  const std::string text = env ? env : TAVRO_SYNC_DEFAULT_RELAY;
  if (text.empty()) return {};
  try {
    return normaliseRelay(text);
  } catch (const CoreError&) {
    return {};
  }
}

// Strips outer spaces and trailing slashes, then accepts only a plain http or https address
// without credentials, query or fragment. The result has to stay free of a query because the runs
// append a path to it.
std::string SyncEngine::normaliseRelay(const std::string& input) {
  std::string text = input;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) throw CoreError(errc::invalid, "the relay address is not valid");
  }
  CurlUrl url;
  if (text.empty() || curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw CoreError(errc::invalid, "the relay address is not valid");
  }
  const std::string scheme = url.get(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") throw CoreError(errc::invalid, "the relay address must use http or https");
  if (url.has(CURLUPART_USER) || url.has(CURLUPART_PASSWORD) || text.find('@') != std::string::npos) {
    throw CoreError(errc::invalid, "the relay address must not hold a user name or password");
  }
  // A bare ? or # at the end has an empty part, which has() reports as absent, hence the search in
  // the text.
  if (!url.has(CURLUPART_HOST) || url.has(CURLUPART_QUERY) || url.has(CURLUPART_FRAGMENT) ||
      text.find_first_of("?#") != std::string::npos) {
    throw CoreError(errc::invalid, "the relay address is not valid");
  }
  return text;
}

std::string SyncEngine::relayOf(const std::optional<std::string>& stored) const {
  const std::string relay = stored && !stored->empty() ? *stored : defaultRelay();
  if (relay.empty()) throw CoreError(errc::invalid, "no relay address is set");
  return relay;
}

// Read returns the stored id or an empty string, Create makes one when none is readable, and Fresh
// replaces it regardless. An id that is not 32 lower-case hexadecimal digits, the form
// randomHex(16) gives, is treated as missing.
std::string SyncEngine::deviceId(IdMode mode) {
  // Beside tavro.db, not inside it: a restored database must not bring another device's identity.
  const auto file = core_.dataDir() / kDeviceFile;
  if (mode != IdMode::Fresh) {
    std::ifstream in(file);
    std::string id;
    if (in && std::getline(in, id) && id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos) {
      return id;
    }
    if (mode == IdMode::Read) return {};
  }
  const std::string id = randomHex(16);
  // Written under another name and renamed when complete, so a reader finds the old id or the new
  // one and not half a line. The rights are narrowed before the rename.
  const auto temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << id << '\n';
    if (!out.flush()) throw CoreError(errc::disk, "cannot write the device id");
  }
  ::chmod(temp.c_str(), 0600);
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) throw CoreError(errc::disk, "cannot write the device id: " + ec.message());
  return id;
}

void SyncEngine::remember(const std::string& code, const HouseholdKeys& keys) {
  // A second guard beside never passing them to the log: any line that holds them is scrubbed.
  core_.trace().addScrub(code);
  core_.trace().addScrub(displayCode(code));
  core_.trace().addScrub(keys.space());
}

// Returns the cached keys, or loads them once; null means that sync is off, and that answer is
// cached too.
std::shared_ptr<HouseholdKeys> SyncEngine::keys() {
  {
    std::lock_guard lock(mutex_);
    if (keysLoaded_) return keys_;
  }
  // Keys live in memory only; after a restart they come back from the stored code.
  // Read before taking the engine's lock: a finishing configure holds the database, then the lock.
  std::shared_ptr<HouseholdKeys> loaded;
  std::string code;
  {
    auto db = core_.db();
    db->transaction([&] {
      auto state = readState(*db);
      if (!state.enabled || !state.pairCode) return;
      code = *state.pairCode;
      loaded = std::make_shared<HouseholdKeys>(code);
      // No id file, or another one than this database last synced with: a restored copy. The relay
      // would take rows written under the old id for this device's own and never return them, so
      // the device gets a fresh id and pulls the household from the start.
      std::string id = deviceId(IdMode::Read);
      if (id.empty() || (state.syncedDevice && *state.syncedDevice != id)) {
        id = deviceId(IdMode::Fresh);
        state.cursor = 0;
        state.syncedDevice = id;
        writeState(*db, state);
      } else if (!state.syncedDevice) {
        // A database with no recorded device adopts the present id and keeps its cursor.
        state.syncedDevice = id;
        writeState(*db, state);
      }
    });
  }
  if (loaded) remember(code, *loaded);
  std::lock_guard lock(mutex_);
  // A configure or disable that finished during the load has already set the answer, and the older
  // one read here is dropped.
  if (!keysLoaded_) {
    keys_ = std::move(loaded);
    keysLoaded_ = true;
  }
  return keys_;
}

// Answers even before the database is open, then with the bare defaults. It reads the device id
// without creating one, and optional fields are left out when they have no value.
Json SyncEngine::status() {
  Json out = Json::object();
  const std::string fallback = defaultRelay();
  if (!core_.isOpen()) {
    out["enabled"] = false;
    out["defaultRelay"] = fallback;
    out["dirtyCount"] = 0;
    return out;
  }
  SyncState state;
  int64_t dirty = 0;
  {
    auto db = core_.db();
    state = readState(*db);
    dirty = dirtyCount(*db);
  }
  out["enabled"] = state.enabled;
  if (state.relayUrl) out["relayUrl"] = *state.relayUrl;
  out["defaultRelay"] = fallback;
  if (state.enabled && state.pairCode) out["pairCode"] = displayCode(*state.pairCode);
  const std::string id = deviceId(IdMode::Read);
  if (!id.empty()) out["deviceId"] = id;
  if (state.lastSyncAt) out["lastSyncAt"] = *state.lastSyncAt;
  if (state.lastError) out["lastError"] = *state.lastError;
  out["dirtyCount"] = dirty;
  return out;
}

Json SyncEngine::localData(const std::string& relay, const std::string& codeText) {
  const std::string code = codeOf(codeText);
  if (!relay.empty()) normaliseRelay(relay);
  const HouseholdKeys joining(code);
  const auto current = keys();
  LocalCounts counts;
  SyncState state;
  {
    auto db = core_.db();
    counts = localCounts(*db);
    state = readState(*db);
  }
  Json out = Json::object();
  out["customAddons"] = counts.customAddons;
  out["library"] = counts.library;
  out["watch"] = counts.watch;
  out["pending"] = counts.pending;
  out["pairedBefore"] = state.pairedBefore;
  out["sameSpace"] = current && sodium_memcmp(current->space().data(), joining.space().data(), joining.space().size()) == 0;
  return out;
}

// The input is checked on the caller's thread, so a bad code, address or mode fails before a job
// is queued.
SyncSummary SyncEngine::configure(const std::string& relay, const std::string& codeText, const std::string& mode) {
  const std::string code = codeOf(codeText);
  const std::string stored = relay.empty() ? std::string() : normaliseRelay(relay);
  if (mode != "merge" && mode != "replace") throw CoreError(errc::invalid, "the join mode must be merge or replace");
  if (stored.empty() && defaultRelay().empty()) throw CoreError(errc::invalid, "no relay address is set");
  if (!core_.isOpen()) throw CoreError(errc::db, "the database is not open yet (initCore first)");
  return onThread([this, stored, code, mode] { return runConfigure(stored, code, mode); });
}

void SyncEngine::disable() {
  addons::CancelTokenPtr running;
  {
    std::lock_guard lock(mutex_);
    // Takes effect at once: the exchange in progress and any queued sync fail.
    keys_.reset();
    // Marked as loaded, since keys() would otherwise fetch the code that is still in the database
    // and turn sync on again.
    keysLoaded_ = true;
    running = running_;
  }
  if (running) running->cancel();
  // The stored state changes on the worker, after the cancelled exchange has ended. The relay
  // address, pairedBefore and the synced device are kept.
  onThread([this] {
    auto db = core_.db();
    db->transaction([&] {
      auto state = readState(*db);
      state.enabled = false;
      state.pairCode.reset();
      state.cursor = 0;
      state.lastError.reset();
      state.lastSyncAt.reset();
      writeState(*db, state);
      clearStaging(*db);
    });
    return 0;
  });
  grow({});
  core_.log("info", "sync", "sync turned off");
}

SyncSummary SyncEngine::syncNow() {
  if (!keys()) throw CoreError(errc::invalid, "sync is off");
  return onThread([this] { return runSyncNow(); });
}

SyncSummary SyncEngine::fullResync() {
  if (!keys()) throw CoreError(errc::invalid, "sync is off");
  return onThread([this] { return runFullResync(); });
}

// Fetches the whole household into the staging table, then applies it in one transaction. commit
// runs inside that transaction, so the caller's state and the rows are saved together or not at
// all, and replace clears the old rows only there.
void SyncEngine::download(Run& run, bool replace, const std::function<void(core::Database&)>& commit) {
  // Everything the household holds, staged: local rows change only once all of it arrived.
  {
    auto db = core_.db();
    clearStaging(*db);  // what an interrupted download left behind
  }
  run.cursor = 0;
  pullPages(run, true);
  Kinds kinds;
  {
    auto db = core_.db();
    db->transaction([&] {
      if (replace) clearSyncedData(*db);
      StatementCache sql(*db);
      int64_t after = std::numeric_limits<int64_t>::min();
      for (;;) {
        const auto batch = stagedAfter(*db, after, limits_.pageApplyBatch);
        if (batch.empty()) break;
        for (const auto& record : batch) {
          try {
            if (applyPulled(sql, record, run.deviceId)) {
              ++run.summary.applied;
              kinds.add(record.entity);
            }
          } catch (const std::invalid_argument&) {
            ++run.summary.rejected;
          } catch (const Json::exception&) {
            ++run.summary.rejected;
          }
        }
      }
      sql.clear();  // before the staging rows go
      clearStaging(*db);
      commit(*db);
    });
  }
  // A replacement may have removed local rows of every kind.
  grow(replace ? Kinds{true, true, true} : kinds);
}

// Joins a household. A merge first stamps the local records and pushes them without taking
// anything back, then both modes download everything; a replace pushes nothing. Sync counts as on
// only from the commit step.
SyncSummary SyncEngine::runConfigure(const std::string& relay, const std::string& code, const std::string& mode) {
  Run run;
  run.keys = std::make_shared<HouseholdKeys>(code);
  remember(code, *run.keys);
  run.url = relayOf(relay) + "/v1/sync";
  run.deviceId = deviceId(IdMode::Create);
  run.token = std::make_shared<addons::CancelToken>();
  {
    std::lock_guard lock(mutex_);
    running_ = run.token;
  }
  try {
    {
      auto db = core_.db();
      db->transaction([&] {
        clearStaging(*db);
        if (mode == "merge") stampForMerge(*db);
      });
    }
    if (mode == "merge") pushDirty(run, false);
    download(run, mode == "replace", [&](core::Database& db) {
      auto state = readState(db);
      state.enabled = true;
      state.relayUrl = relay.empty() ? std::nullopt : std::optional<std::string>(relay);
      state.pairCode = code;
      state.cursor = run.cursor;
      state.pairedBefore = true;
      state.syncedDevice = run.deviceId;
      writeState(db, state);
      std::lock_guard lock(mutex_);
      // disable may have cancelled the run since the last request. Throwing here fails the
      // transaction, so neither the rows nor the enabled state stay.
      if (run.token->cancelled()) throw CoreError(errc::unavailable, "sync was turned off");
      keys_ = run.keys;
      keysLoaded_ = true;
    });
  } catch (...) {
    dropStaging();
    finish(run, std::current_exception());
    throw;
  }
  nextPull_ = Clock::now() + pullEvery_;
  finish(run, nullptr);
  return run.summary;
}

SyncSummary SyncEngine::runFullResync() {
  Run run;
  run.keys = keys();
  if (!run.keys) throw CoreError(errc::invalid, "sync is off");
  SyncState state;
  {
    auto db = core_.db();
    state = readState(*db);
  }
  run.url = relayOf(state.relayUrl) + "/v1/sync";
  run.deviceId = deviceId(IdMode::Create);
  run.token = std::make_shared<addons::CancelToken>();
  {
    std::lock_guard lock(mutex_);
    running_ = run.token;
    // A disable that came before running_ was set had no token to cancel, so the missing keys are
    // turned into a cancel here.
    if (!keys_) run.token->cancel();
  }
  try {
    if (run.token->cancelled()) throw CoreError(errc::unavailable, "sync was turned off");
    download(run, true, [&](core::Database& db) {
      db.prepare("UPDATE sync_state SET cursor = ?1 WHERE id = 1 AND enabled = 1").bind(1, run.cursor).run();
    });
  } catch (...) {
    dropStaging();
    finish(run, std::current_exception());
    throw;
  }
  nextPull_ = Clock::now() + pullEvery_;
  finish(run, nullptr);
  return run.summary;
}

void SyncEngine::dropStaging() {
  try {
    auto db = core_.db();
    clearStaging(*db);
  } catch (const CoreError&) {
    // The staging rows are dropped again before the next download.
  }
}

// One ordinary exchange: push, then pull. Pushing first lets the relay's answers bring changes
// back already, and pullPages then has less or nothing to ask for.
SyncSummary SyncEngine::runSyncNow() {
  Run run;
  run.keys = keys();
  if (!run.keys) throw CoreError(errc::invalid, "sync is off");
  SyncState state;
  {
    auto db = core_.db();
    state = readState(*db);
  }
  run.url = relayOf(state.relayUrl) + "/v1/sync";
  run.deviceId = deviceId(IdMode::Create);
  run.cursor = state.cursor;
  run.token = std::make_shared<addons::CancelToken>();
  {
    std::lock_guard lock(mutex_);
    running_ = run.token;
    if (!keys_) run.token->cancel();  // turned off after this run was queued
  }
  try {
    if (run.token->cancelled()) throw CoreError(errc::unavailable, "sync was turned off");
    pushDirty(run, true);
    pullPages(run, false);
  } catch (...) {
    // Moved on after a failure too: with nothing to push, the next automatic try waits for the
    // pull interval and not just for retryAt_.
    nextPull_ = Clock::now() + pullEvery_;
    finish(run, std::current_exception());
    throw;
  }
  nextPull_ = Clock::now() + pullEvery_;
  backoff_ = std::chrono::seconds(0);  // a good run, by hand or not, ends the waiting
  retryAt_ = {};
  finish(run, nullptr);
  return run.summary;
}

void SyncEngine::finish(Run& run, const std::exception_ptr& error) {
  {
    std::lock_guard lock(mutex_);
    if (running_ == run.token) running_.reset();
  }
  std::optional<std::string> lastError;
  // A thrown error outranks rejected rows, and those outrank parked ones. The last two still count
  // as a good run: lastSyncAt is set along with lastError. A run with none of the three clears the
  // old error.
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const CoreError& e) {
      lastError = e.wireText();
    } catch (const std::exception& e) {
      lastError = CoreError("sync", e.what()).wireText();
    } catch (...) {
      lastError = CoreError("sync", "the exchange failed").wireText();
    }
  } else if (run.summary.rejected > 0) {
    lastError = CoreError("sync_rejected", std::to_string(run.summary.rejected) +
                                               " changes from the relay failed verification and were skipped")
                    .wireText();
  } else if (run.summary.parked > 0) {
    lastError = CoreError("sync_too_large", std::to_string(run.summary.parked) +
                                                " changes are too large to sync and were skipped")
                    .wireText();
  }
  core_.log(error ? "warn" : "info", "sync",
            "exchange: pushed " + std::to_string(run.summary.pushed) + ", pulled " +
                std::to_string(run.summary.pulled) + ", applied " + std::to_string(run.summary.applied) +
                ", rejected " + std::to_string(run.summary.rejected));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // cut short by the shutdown: nothing to report next time
  }
  try {
    auto db = core_.db();
    db->transaction([&] {
      // Read again inside the transaction: applyPage may have moved the cursor since the run
      // began, and writing back an older copy would undo that.
      auto state = readState(*db);
      if (!state.enabled) return;  // a failed first exchange leaves sync off, with nothing to report
      state.lastError = lastError;
      if (!error) state.lastSyncAt = nowSeconds();
      writeState(*db, state);
    });
  } catch (const CoreError&) {
    // The status keeps its last value; the caller still gets the run's own outcome.
  }
  grow({});  // last sync or last error changed
}

void SyncEngine::waitBeforeRetry(Run& run, std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  run.token->onCancel([this] { wake_.notify_all(); });
  // The condition is tested before sleeping and after each wake-up, so a new job or request on the
  // same wake_ does not shorten the wait, while a cancel or stop ends it.
  wake_.wait_for(lock, delay, [&] { return stopping_ || run.token->cancelled(); });
}

// Sends one request and returns the relay's page. since is the cursor to answer from, and
// requestDevice is the device whose own rows the relay leaves out. Only a 429 or 503 without a
// named error is tried again; other failures become a CoreError, except 413, which sendBatch
// handles by splitting.
SyncEngine::Page SyncEngine::post(Run& run, const Json& changes, int64_t since, const std::string& requestDevice) {
  Json body = Json::object();
  body["space"] = run.keys->space();
  body["deviceId"] = requestDevice;
  body["since"] = since;
  body["changes"] = changes;
  addons::HttpRequest request;
  request.url = run.url;
  request.method = "POST";
  request.body = body.dump();
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.timeout = std::chrono::seconds(30);
  request.maxBytes = 8u << 20;
  for (int attempt = 1;; ++attempt) {
    if (run.token->cancelled()) throw CoreError(errc::unavailable, "sync was turned off");
    const auto response = http_.fetch(request, run.token);
    using Outcome = addons::HttpResponse::Outcome;
    switch (response.outcome) {
      case Outcome::Ok:
        break;
      case Outcome::Cancelled:
        throw CoreError(errc::unavailable, "sync was turned off");
      case Outcome::Timeout:
        throw CoreError(errc::timeout, "the relay did not answer in time");
      case Outcome::Offline:
        throw CoreError(errc::offline, "the relay cannot be reached");
      case Outcome::TooLarge:
        throw CoreError(errc::parse, "the relay's reply is too large");
      case Outcome::Network:
        if (response.transportCode == CURLE_COULDNT_CONNECT) {
          throw CoreError(errc::offline, "the relay cannot be reached");
        }
        throw CoreError(errc::network, "the connection to the relay failed");
    }
    const int status = static_cast<int>(response.status);
    if (status == 200) {
      try {
        const auto reply = core::parseJsonBounded<Json>(response.body);
        if (!reply.is_object() || !reply.contains("cursor") || !reply["cursor"].is_number_integer() ||
            !reply.contains("changes") || !reply["changes"].is_array() || !reply.contains("hasMore") ||
            !reply["hasMore"].is_boolean()) {
          throw CoreError(errc::parse, "the relay's reply is not a sync page");
        }
        return Page{reply["cursor"].get<int64_t>(), reply["hasMore"].get<bool>(), reply["changes"]};
      } catch (const Json::exception&) {
        throw CoreError(errc::parse, "the relay's reply is not a sync page");
      }
    }
    if ((status == 429 || status == 503) && attempt < kMaxTries && refusal(response).empty()) {
      std::chrono::milliseconds wait{1000};
      const auto header = response.header("retry-after");
      // Plain seconds only, and fewer than six digits so that stoi cannot overflow: 5 waits 5 s,
      // 120 is cut to 60 s, and a date falls back to the 1 s default.
      if (!header.empty() && header.find_first_not_of("0123456789") == std::string::npos && header.size() < 6) {
        wait = std::min<std::chrono::milliseconds>(std::chrono::seconds(std::stoi(header)), kMaxRetryWait);
      }
      waitBeforeRetry(run, wait);
      continue;
    }
    if (status == 413) throw RequestTooLarge{};
    const std::string code = refusal(response);
    std::string message = "the relay refused the exchange (" + std::to_string(status) + ")";
    if (code == "relay_full") message = "the relay is full (" + std::to_string(status) + ", relay_full)";
    if (code == "too_many_households") {
      message = "the relay takes no more new households from this address now (" + std::to_string(status) +
                ", too_many_households)";
    }
    if (status == 507 && code.empty()) message = "the household's storage on the relay is full (507)";
    throw CoreError(errc::http, message, status);
  }
}

// Seals the dirty records in batches and sends them. Each batch starts after the last row id of
// the one before, so a record that stays dirty, or becomes dirty again below that point, is not
// visited twice in one run.
void SyncEngine::pushDirty(Run& run, bool applyPages) {
  int64_t after = 0;
  for (;;) {
    std::vector<DirtyRecord> records;
    std::vector<Json> changes;
    {
      auto db = core_.db();
      records = dirtyAfter(*db, after, limits_.maxChanges);
      if (records.empty()) return;
      StatementCache sql(*db);
      after = records.back().rowid;
      std::vector<DirtyRecord> kept;
      for (auto& record : records) {
        std::optional<Json> value = record.deleted ? std::nullopt : recordValue(sql, record.entity, record.key);
        const bool deleted = !value;  // a row gone without its removal seen is a removal
        const std::string relayKey = run.keys->relayKey(record.entity, record.key);
        // These fields are bound into the seal, so the change sent below has to carry the same
        // values or receivers cannot open it.
        const HouseholdKeys::Header header{record.entity, relayKey, record.updatedAt, deleted, run.deviceId};
        // The real key travels inside the sealed text, as the relay gets its hash only. Invalid
        // UTF-8 is replaced, since dump would otherwise throw.
        auto sealOf = [&](const std::optional<Json>& v) {
          Json plain = Json::object();
          plain["k"] = record.key;
          plain["v"] = v ? *v : Json(nullptr);
          return run.keys->seal(header, plain.dump(-1, ' ', false, Json::error_handler_t::replace));
        };
        std::string payload = sealOf(value);
        if (payload.size() > kMaxPayloadBytes && value && value->contains("manifest")) {
          // Receivers fetch a large manifest from its own address.
          value->erase("manifest");
          payload = sealOf(value);
        }
        if (payload.size() > kMaxPayloadBytes) {
          // Left out of both lists, so one oversized record does not block the rest.
          markParked(*db, record);
          ++run.summary.parked;
          continue;
        }
        Json change = Json::object();
        change["entity"] = record.entity;
        change["key"] = relayKey;
        change["payload"] = std::move(payload);
        change["updatedAt"] = record.updatedAt;
        change["deleted"] = deleted;
        change["deviceId"] = run.deviceId;
        changes.push_back(std::move(change));
        // kept and changes stay parallel: sendBatch uses one index to send a change and to mark
        // its record as pushed.
        kept.push_back(record);
      }
      records.swap(kept);
    }
    // Within the relay's body limit: split by size, then send.
    size_t start = 0;
    size_t bytes = 128;
    for (size_t i = 0; i < changes.size(); ++i) {
      // 200 allows for the fields around a payload and 128 for the request around the changes.
      // With a limit of 2000, a payload of 1000 makes 128 + 1200 = 1328; a second would make 2528,
      // so it opens a new request.
      const size_t size = changes[i]["payload"].get_ref<const std::string&>().size() + 200;
      if (i > start && bytes + size > limits_.maxRequestBytes) {
        sendBatch(run, changes, records, start, i, applyPages);
        start = i;
        bytes = 128;
      }
      bytes += size;
    }
    if (start < changes.size()) sendBatch(run, changes, records, start, changes.size(), applyPages);
  }
}

// Sends the changes of a half-open range, the one at index to excluded, and marks them pushed once
// the relay has answered. With applyPages it also applies the page that came back.
void SyncEngine::sendBatch(Run& run, std::vector<Json>& changes, std::vector<DirtyRecord>& records, size_t from,
                           size_t to, bool applyPages) {
  Json batch = Json::array();
  for (size_t i = from; i < to; ++i) batch.push_back(changes[i]);
  Page page;
  try {
    // A push-only request (first exchange) asks for nothing back.
    page = post(run, batch, applyPages ? run.cursor : std::numeric_limits<int64_t>::max(), run.deviceId);
  } catch (const RequestTooLarge&) {
    if (to - from <= 1) {
      throw CoreError(errc::http, "the relay refused a change as too large (413)", 413);
    }
    // Five changes split into two and three, and so on down to one. Each half is marked as soon as
    // it is accepted, so a failure in the second leaves the first one done.
    const size_t middle = from + (to - from) / 2;
    sendBatch(run, changes, records, from, middle, applyPages);
    sendBatch(run, changes, records, middle, to, applyPages);
    return;
  }
  run.summary.pushed += static_cast<int64_t>(to - from);
  std::vector<PulledRecord> pulled;
  if (applyPages) {
    run.summary.pulled += static_cast<int64_t>(page.changes.size());
    pulled = verify(run, page.changes);
  }
  applyPage(run, pulled, applyPages ? std::optional<int64_t>(page.cursor) : std::nullopt, records, from, to);
  if (applyPages) {
    run.cursor = page.cursor;
    run.paged = true;
    run.hasMore = page.hasMore;
  }
}

// Opens and checks each row by itself; a bad one is counted as rejected and skipped, so it cannot
// hold up the page.
std::vector<PulledRecord> SyncEngine::verify(Run& run, const Json& rows) {
  std::vector<PulledRecord> out;
  for (const auto& row : rows) {
    try {
      const auto& payload = row.at("payload");
      if (!payload.is_string()) throw std::invalid_argument("no payload");
      const auto& entity = row.at("entity").get_ref<const std::string&>();
      const auto& relayKey = row.at("key").get_ref<const std::string&>();
      PulledRecord record;
      record.entity = entity;
      record.updatedAt = row.at("updatedAt").get<int64_t>();
      record.deleted = row.at("deleted").get<bool>();
      record.deviceId = row.at("deviceId").get<std::string>();
      // Built from the relay's outer fields: if one was altered after sealing, the payload does
      // not open.
      const HouseholdKeys::Header header{entity, relayKey, record.updatedAt, record.deleted, record.deviceId};
      const auto plain = run.keys->open(header, payload.get_ref<const std::string&>());
      if (!plain) throw std::invalid_argument("does not open");
      const auto inner = core::parseJsonBounded<Json>(*plain);
      record.key = inner.at("k").get<std::string>();
      // The relay could copy a sealed payload onto another row's key: the inner key must hash to it.
      if (run.keys->relayKey(entity, record.key) != relayKey) throw std::invalid_argument("key mismatch");
      record.value = inner.at("v");
      if (!record.deleted && !record.value.is_object()) throw std::invalid_argument("no content");
      if (record.deleted) record.value = nullptr;
      // The other half of the size rule in pushDirty: a manifest left out for size is fetched from
      // manifestUrl and kept as text. Without a 200 and a JSON object the row is rejected.
      if (record.entity == kAddon && !record.deleted &&
          (!record.value.contains("manifest") || !record.value["manifest"].is_string())) {
        addons::HttpRequest request;
        request.url = record.value.at("manifestUrl").get<std::string>();
        request.timeout = std::chrono::seconds(15);
        request.maxBytes = 4u << 20;
        const auto response = http_.fetch(request, run.token);
        if (response.outcome != addons::HttpResponse::Outcome::Ok || response.status != 200 ||
            !core::parseJsonBounded<Json>(response.body).is_object()) {
          throw std::invalid_argument("manifest unavailable");
        }
        record.value["manifest"] = response.body;
      }
      out.push_back(std::move(record));
    } catch (const Json::exception&) {
      ++run.summary.rejected;
    } catch (const std::invalid_argument&) {
      ++run.summary.rejected;
    }
  }
  return out;
}

// Marks the pushed records, applies the pulled ones and moves the cursor in one transaction, so an
// error that is not caught per row leaves the stored cursor where it was and the page is fetched
// again. No cursor means a push-only batch.
void SyncEngine::applyPage(Run& run, const std::vector<PulledRecord>& records, std::optional<int64_t> cursor,
                           const std::vector<DirtyRecord>& pushed, size_t from, size_t to) {
  Kinds kinds;
  {
    auto db = core_.db();
    db->transaction([&] {
      StatementCache sql(*db);
      for (size_t i = from; i < to; ++i) markPushed(sql, pushed[i]);
      for (const auto& record : records) {
        try {
          if (applyPulled(sql, record, run.deviceId)) {
            ++run.summary.applied;
            kinds.add(record.entity);
          }
        } catch (const std::invalid_argument&) {
          ++run.summary.rejected;
        } catch (const Json::exception&) {
          ++run.summary.rejected;
        }
      }
      if (cursor) db->prepare("UPDATE sync_state SET cursor = ?1 WHERE id = 1 AND enabled = 1").bind(1, *cursor).run();
    });
  }
  if (kinds.library || kinds.addon || kinds.settings) grow(kinds);
}

// Fetches pages until the relay has no more. Staged pages wait in the staging table for download;
// the others are applied with their cursor one by one, so an interrupted pull goes on from its
// last finished page.
void SyncEngine::pullPages(Run& run, bool staged) {
  if (!staged && run.paged && !run.hasMore) return;  // the last push brought the last page
  int64_t seq = 0;
  for (;;) {
    const Page page = post(run, Json::array(), run.cursor, staged ? kNobody : run.deviceId);
    run.summary.pulled += static_cast<int64_t>(page.changes.size());
    auto records = verify(run, page.changes);
    if (staged) {
      auto db = core_.db();
      db->transaction([&] {
        for (const auto& record : records) stage(*db, ++seq, record);
      });
    } else {
      applyPage(run, records, page.cursor, {}, 0, 0);
    }
    const bool moved = page.cursor != run.cursor;
    run.cursor = page.cursor;
    if (!page.hasMore) return;
    // More promised from the same cursor would be the same request for ever: from 40, an answer of
    // 55 goes on, one of 40 stops here.
    if (!moved) throw CoreError(errc::parse, "the relay's page did not move the cursor");
  }
}

}  // namespace tavro::sync
