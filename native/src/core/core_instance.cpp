/*
 * Runs client operations for one data folder. A call enters through dispatch, is matched to a
 * registered handler and runs on the calling thread, the serial lane or the pool; run then turns
 * the result or exception into a reply sent through the poster. Database access goes through db(),
 * which works only after open() has succeeded. Shutdown goes in a fixed order: workers are joined
 * while the services, log and database they may use still exist, and the poster is switched off
 * last.
 */
#include "core_instance.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "schema.h"

namespace tavro::core {

namespace {

// Argument buffers come from malloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// A peer that hangs up mid-write (the player seeking away from a stream) must
// fail that write, not end the process. Leaves a host's own handler alone.
void ignoreBrokenPipes() {
  // With a null new action, sigaction only reports the current handler.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// Normal groups register while replacing is off, so two of them claiming one id throw. Override
// groups and then extraOps may replace earlier handlers, and the last one wins. The registry is
// not changed after construction, which lets dispatch keep plain pointers into it.
CoreInstance::CoreInstance(Options options, Poster::Fn post)
    : options_(options), poster_(std::make_shared<Poster>()), trace_(options.trace) {
  ignoreBrokenPipes();
  poster_->set(std::move(post));
  for (const auto* group : OpGroup::all()) {
    if (group->kind() == OpGroup::Kind::Normal) group->registerInto(registry_);
  }
  registry_.allowReplace(true);
  for (const auto* group : OpGroup::all()) {
    if (group->kind() == OpGroup::Kind::Override) group->registerInto(registry_);
  }
  if (options_.extraOps) options_.extraOps(registry_);
  registry_.allowReplace(false);
  pool_ = std::make_unique<WorkerPool>(options_.poolThreads);
}

CoreInstance::~CoreInstance() { shutdown(); }

void CoreInstance::dispatch(int32_t opId, int64_t port, uint8_t* vec, int32_t vecLen, int32_t dataLen) {
  // Ownership is taken before any check, so each early return frees the buffer too.
  std::shared_ptr<uint8_t> args(vec, FreeDeleter{});
  // A length of 20 in a buffer of 16 is refused; a null buffer with length 0 is accepted.
  if (dataLen < 0 || vecLen < 0 || dataLen > vecLen || (dataLen > 0 && !vec)) {
    poster_->post(port, Poster::error(CoreError(errc::invalid, "malformed argument buffer")));
    return;
  }
  const Registration* registration = registry_.find(opId);
  if (!registration) {
    const auto name = wire::operationName(opId);
    const std::string what = name.empty() ? "unknown operation " + std::to_string(opId)
                                          : "operation " + std::string(name) + " is not available in this build";
    poster_->post(port, Poster::error(CoreError(errc::unavailable, what)));
    return;
  }
  const auto size = static_cast<size_t>(dataLen);
  // Fast path: the read runs on the calling thread if the database is free and the serial lane is
  // idle. The mutex is recursive, so the handler can still call db() while dbFree holds it. If
  // either condition fails, the call falls through to the queue.
  if (registration->lane == Lane::SerialRead && !stopping()) {
    // Waiting for the database here would stall the caller (the client's UI
    // thread): a held database sends the read to the lane like any other call.
    std::unique_lock dbFree(dbMutex_, std::try_to_lock);
    if (dbFree.owns_lock() &&
        serial_.runHereIfIdle([&] { run(opId, port, *registration, args.get(), size); })) {
      return;
    }
  }
  // Copying args into the task keeps the buffer alive until the handler is done.
  auto task = [this, opId, port, registration, args, size] { run(opId, port, *registration, args.get(), size); };
  WorkerPool& lane = registration->lane == Lane::Pool ? *pool_ : serial_;
  // A task the lane refuses still gets a reply, so the client is not left waiting.
  if (stopping() || !lane.post(std::move(task))) {
    poster_->post(port, Poster::error(CoreError(errc::unavailable, "the core is shutting down")));
  }
}

void CoreInstance::dispatch(int32_t opId, int64_t port, const std::vector<uint8_t>& args) {
  // malloc(0) may return null, so empty arguments ask for one byte. The other overload takes over
  // the buffer.
  auto* vec = static_cast<uint8_t*>(std::malloc(args.empty() ? 1 : args.size()));
  if (!args.empty()) std::memcpy(vec, args.data(), args.size());
  dispatch(opId, port, vec, static_cast<int32_t>(args.size()), static_cast<int32_t>(args.size()));
}

void CoreInstance::run(int32_t opId, int64_t port, const Registration& registration, const uint8_t* data,
                       size_t size) {
  std::vector<uint8_t> reply;
  // Stays true unless the handler returns normally. settle needs this to tell a failure, which
  // must be posted, from the return value of a handler that replies later.
  bool failed = true;
  Call call(*this, opId, port);
  try {
    WireReader in(data, size);
    reply = registration.handler(call, in);
    failed = false;
  } catch (const CoreError& e) {
    reply = Poster::error(e);
  } catch (const std::exception& e) {
    reply = Poster::fault(std::string(wire::operationName(opId)) + ": " + e.what());
  } catch (...) {
    reply = Poster::fault(std::string(wire::operationName(opId)) + ": unknown failure");
  }
  call.settle(reply, failed);
}

void CoreInstance::onShutdown(std::function<void()> hook) {
  std::lock_guard lock(hooksMutex_);
  shutdownHooks_.push_back(std::move(hook));
}

void CoreInstance::shutdown() {
  // Only the first caller does the work; a second one returns at once, without waiting for the
  // first to finish.
  if (stopping_.exchange(true)) return;
  operations_.cancelAll();
  // Hooks are moved out and run without the lock, so a hook that calls onShutdown does not
  // deadlock.
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooksMutex_);
    hooks.swap(shutdownHooks_);
  }
  for (auto& hook : hooks) hook();
  serial_.shutdown();
  pool_->shutdown();
  {
    std::lock_guard lock(servicesMutex_);
    while (!services_.empty()) services_.pop_back();
  }
  trace_.close();
  {
    std::lock_guard lock(dbMutex_);
    db_.reset();
  }
  poster_->disable();
}

namespace {
// A function-local static exists by its first use, whatever order the file-level steps of
// different files are constructed in.
std::vector<const BeforeOpenStep*>& beforeOpenSteps() {
  static std::vector<const BeforeOpenStep*> steps;
  return steps;
}
}  // namespace

BeforeOpenStep::BeforeOpenStep(const char* name, Fn fn) : name_(name), fn_(fn) { beforeOpenSteps().push_back(this); }

const std::vector<const BeforeOpenStep*>& BeforeOpenStep::all() { return beforeOpenSteps(); }

void CoreInstance::open(const std::filesystem::path& dataDir) {
  if (dataDir.empty()) throw CoreError(errc::invalid, "the data folder is empty");
  // Makes different spellings comparable: /x/a/../data and /x/data count as the same folder.
  const auto dir = std::filesystem::absolute(dataDir).lexically_normal();
  std::lock_guard lock(dbMutex_);
  if (db_) {
    if (dir == dataDir_) return;
    throw CoreError(errc::db, "the core is already open at " + dataDir_.string());
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw CoreError(errc::disk, "cannot create " + dir.string() + ": " + ec.message());
  for (const auto* step : BeforeOpenStep::all()) step->run(dir);
  // Kept in a local until every later step has succeeded. If the schema upgrade throws, db_ stays
  // null and open can be tried again.
  auto db = std::make_unique<Database>(dir / "tavro.db");
  upgradeAllSchemas(*db);
  trace_.open(dir);
  db_ = std::move(db);
  dataDir_ = dir;
  log("info", "core", "data folder opened");
}

// Waits while another thread holds the database.
bool CoreInstance::isOpen() const {
  std::lock_guard lock(dbMutex_);
  return db_ != nullptr;
}

std::filesystem::path CoreInstance::dataDir() const {
  std::lock_guard lock(dbMutex_);
  return dataDir_;
}

DbLock CoreInstance::db() {
  std::unique_lock lock(dbMutex_);
  if (!db_) throw CoreError(errc::db, "the database is not open yet (initCore first)");
  return DbLock(dbMutex_, *db_);  // a second (recursive) hold that outlives this one
}

}  // namespace tavro::core
