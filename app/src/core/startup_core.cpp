// The start-up steps' outside work, bound to the real playback library and core.
#include "async/worker.h"
#include "core/migrate.h"
#include "core/services.h"
#include "core/startup_sequence.h"
#include "reelkit/native_library.h"

#include <stdexcept>

namespace tavro {

StartupDeps defaultStartupDeps(StartupContext &context) {
  StartupDeps deps;
  // Loading libmpv pulls in a few hundred libraries: keep the window painting.
  deps.initPlayback = [] { return runOnWorker([] { Reelkit::ensureInitialized(); }); };
  deps.initBridge = [] {
    return Future<void>::failed(
        std::make_exception_ptr(std::runtime_error("The native bridge is not part of this build yet.")));
  };
  deps.bridgeBound = [] { return false; };
  deps.locateData = [&context] { return context.profile.applicationSupportDirectory(); };
  deps.migrate = [](const QString &dataFolder) { migrateLegacyData(dataFolder); };
  deps.initCore = [](const QString &) {
    return Future<void>::failed(
        std::make_exception_ptr(std::runtime_error("The native core is not part of this build yet.")));
  };
  deps.loadSettings = [] { return Services::settings().load(); };
  deps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
  deps.settingsSet = [](const QString &, const QString &) {};
  return deps;
}

}  // namespace tavro
