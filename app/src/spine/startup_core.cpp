// The start-up steps' outside work, bound to the real playback library and core.
#include "async/worker.h"
#include "model/core_native.h"
#include "spine/migrate.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "spine/startup_sequence.h"
#include "trace/trace.h"
#include "core_lib.h"
#include "reelkit/native_library.h"


namespace tavro {
namespace {

// Outcomes nobody waits for: a failure is dropped here, not reported as unhandled
// (a failed log call would otherwise log again).
void ignoreOutcome(const Future<void> &future) {
  future.then([] {}, [](std::exception_ptr) {});
}

}  // namespace

StartupDeps defaultStartupDeps(StartupContext &context) {
  Trace::setCoreSinks(
      [](const QString &level, const QString &target, const QString &message) {
        try {
          ignoreOutcome(bridge::traceLog(level, target, message));
        } catch (...) {
          // Logging never fails its caller.
        }
      },
      [](int count) { return TavroCore::traceRecent(static_cast<quint32>(count)); });

  StartupDeps deps;
  // Off the interface thread: when the quick check finds no file the library is
  // loaded right there, which takes a while.
  deps.initPlayback = [] { return runOnWorker([] { Reelkit::ensureAvailable(); }); };
  deps.loadPlayback = [] { return runOnWorker([] { Reelkit::ensureInitialized(); }); };
  deps.initBridge = [] { return CoreLib::instance().init(); };
  deps.bridgeBound = [] { return CoreLib::instance().isInitialized(); };
  deps.locateData = [&context] { return context.profile.applicationSupportDirectory(); };
  deps.migrate = [](const QString &dataFolder) { migrateLegacyData(dataFolder); };
  deps.initCore = [](const QString &dataFolder) { return bridge::initCore(dataFolder); };
  deps.loadSettings = [] { return Services::settings().load(); };
  deps.settingsGet = [](const QString &key) { return bridge::settingsGet(key); };
  deps.settingsSet = [](const QString &key, const QString &value) {
    ignoreOutcome(bridge::settingsSet(key, value));
  };
  return deps;
}

}  // namespace tavro
