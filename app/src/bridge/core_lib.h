// CoreLib: loads the native core, checks that both sides were built from the
// same operation table, hands the core the post-message function and runs the
// core's initialiser. CoreLib::instance() is the process's bridge; tests may
// build their own.
//
//   co_await tavro::CoreLib::instance().init();
//   co_await tavro::bridge::initCore(dataDir);
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "async/future.h"
#include "core_lib_api.h"

namespace tavro {

class NativeBinding;

// Which file the bridge opens.
struct CoreLibraryLocation {
  QString openName;     // a full path, or the bare file name for the system's search
  QString description;  // for load error messages
};

class CoreLib {
 public:
  struct Options {
    // The executable's folder; empty: the running application's.
    QString executableDir;
    // Overrides TAVRO_CORE_LIB_DIR (tests); nullopt reads the environment.
    std::optional<QString> libraryDirOverride;
  };

  // The process-wide bridge, created on first use.
  static CoreLib& instance();

  CoreLib() : CoreLib(Options{}) {}
  explicit CoreLib(Options options);
  ~CoreLib();
  CoreLib(const CoreLib&) = delete;
  CoreLib& operator=(const CoreLib&) = delete;

  // Loads and initialises. Fails with BridgeStateError when already
  // initialised or when the core's interface hash differs; with the load or
  // lookup error when the library cannot be used (the bridge stays
  // uninitialised then and init may be retried). A failing core initialiser
  // leaves the bridge initialised.
  Future<void> init();
  bool isInitialized() const { return state_ != nullptr; }
  // Throws BridgeStateError while uninitialised.
  CoreLibApi& api();
  // "by open(<path>)" plus the fallback note; empty while uninitialised.
  QString libraryDescription() const;

  // The platform's file name of the core.
  static QString libraryFileName();
  // Search order: TAVRO_CORE_LIB_DIR if set (and not empty), else the
  // executable's folder joined with native/release/; a file there is opened by
  // full path, otherwise the bare name goes to the system's search.
  static CoreLibraryLocation locate(const QString& executableDir, const std::optional<QString>& libraryDir);

  // The hash of the table this client was built from.
  static constexpr int32_t kContentHash = wire::kContentHash;

 private:
  struct State;
  Options options_;
  std::unique_ptr<State> state_;
};

// Also the wire object of the original design: created beside the API, unused.
class CoreLibWire {};

namespace bridge {
namespace detail {
// The api of CoreLib::instance(); throws BridgeStateError before init.
inline CoreLibApi& checkedApi() { return CoreLib::instance().api(); }
}  // namespace detail

// One function per operation of the table (all but the initialiser, 24),
// named as the operation, with its arguments in wire order.
#include "core_ops.inc"
}  // namespace bridge

}  // namespace tavro
