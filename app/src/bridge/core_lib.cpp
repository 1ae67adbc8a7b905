/*
 * Finds and opens the native core library, checks that both sides were built from the same
 * interface, and keeps the resulting binding and call API for the process. init() has to run
 * before api(): it locates the file, compares content hashes, connects the reply path, arranges
 * the shutdown and then starts the core. Later calls leave through dispatch(), which names a reply
 * port for the answer. The small error builders turn unexpected replies into exceptions.
 */
#include "core_lib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "bridge_errors.h"
#include "native_binding.h"
#include "port_registry.h"

namespace tavro {

// Members are destroyed in reverse order, so the API goes before the binding it was built from.
struct CoreLib::State {
  std::unique_ptr<NativeBinding> binding;
  std::unique_ptr<CoreLibApiImpl> api;
  CoreLibWire wire;
};

namespace {

// The core's shutdown callback, called once when the application ends.
TavroShutdownFn gShutdown = nullptr;

void shutdownCore() {
  // Stop taking posts first: the UI event loop is going away.
  PortRegistry::instance().stopAccepting();
  if (gShutdown) gShutdown(nullptr);
}

}  // namespace

namespace bridge_detail {

std::exception_ptr unsupportedMessage(int tag) {
  return std::make_exception_ptr(std::runtime_error("Unsupported message (action=" + std::to_string(tag) + ")"));
}

// Lists the raw bytes in decimal, since no decoder can read them. The cast to uint8_t matters
// where char is signed: bytes 01 FF give "[1, 255]", not "[1, -1]". An empty reply gives "[]".
std::exception_ptr untypedErrorReply(const QByteArray& bytes) {
  std::string list = "[";
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i) list += ", ";
    list += std::to_string(static_cast<uint8_t>(bytes[i]));
  }
  list += "]";
  return std::make_exception_ptr(
      std::runtime_error("The native core sent an error reply to a call that has no error decoder: " + list));
}

std::exception_ptr notAByteArray() {
  return std::make_exception_ptr(std::runtime_error("The native core posted a message that is not a byte array"));
}

}  // namespace bridge_detail

// After release() the argument memory belongs to the handover, so the buffer must not be used
// again for this call.
void CoreLibApiImpl::dispatch(int32_t funcId, int64_t replyPort, ArgumentBuffer& buffer) {
  const auto handover = buffer.release();
  binding_.dispatch(funcId, replyPort, handover.vec, handover.capacity, handover.length);
}

CoreLib& CoreLib::instance() {
  static CoreLib lib;
  return lib;
}

CoreLib::CoreLib(Options options) : options_(std::move(options)) {}

CoreLib::~CoreLib() = default;

QString CoreLib::libraryFileName() {
#ifdef _WIN32
  return QStringLiteral("tavro_native.dll");
#elif defined(__APPLE__)
  return QStringLiteral("libtavro_native.dylib");
#else
  return QStringLiteral("libtavro_native.so");
#endif
}

// An empty libraryDir counts as none. With executableDir "/opt/app" on Linux the path tried is
// "/opt/app/native/release/libtavro_native.so". If that isn't a file, the bare library name is
// returned, and the description keeps the failed path for diagnosis.
CoreLibraryLocation CoreLib::locate(const QString& executableDir, const std::optional<QString>& libraryDir) {
  // The executable's folder, not the working directory: a library planted in
  // whatever folder the client starts from must not run as the client.
  const QString dir = libraryDir && !libraryDir->isEmpty()
                          ? *libraryDir
                          : QDir(executableDir).filePath(QStringLiteral("native/release"));
  const QString path = QDir(dir).filePath(libraryFileName());
  if (QFileInfo(path).isFile()) return {path, "by open(" + path + ")"};
  return {libraryFileName(),
          "by open(" + libraryFileName() + ")(after trying " + path + " but it does not exist)"};
}

CoreLibApi& CoreLib::api() {
  if (!state_) {
    throw BridgeStateError("The native core bridge has not been initialised: await CoreLib::init() first.");
  }
  return *state_->api;
}

QString CoreLib::libraryDescription() const { return state_ ? state_->binding->description() : QString(); }

Future<void> CoreLib::init() {
  if (state_) throw BridgeStateError("The native core bridge must not be initialised twice.");
  std::optional<QString> libraryDir = options_.libraryDirOverride;
  // The option wins over the environment variable. A variable that is set but empty reaches
  // locate() as an empty string and so selects the default folder.
  if (!libraryDir && qEnvironmentVariableIsSet("TAVRO_CORE_LIB_DIR")) {
    libraryDir = qEnvironmentVariable("TAVRO_CORE_LIB_DIR");
  }
  const QString exeDir =
      options_.executableDir.isEmpty() ? QCoreApplication::applicationDirPath() : options_.executableDir;
  const auto location = locate(exeDir, libraryDir);

  auto binding = std::make_unique<NativeBinding>(location.openName, location.description);
  const int32_t coreHash = binding->contentHash();
  // This check comes before any state is stored, so a mismatch leaves state_ null and api() keeps
  // throwing.
  if (coreHash != kContentHash) {
    throw BridgeStateError("The client's and the native core's interface code are out of sync: client content hash " +
                           std::to_string(kContentHash) + ", core content hash " + std::to_string(coreHash) +
                           ". Rebuild both from the same operation table.");
  }
  auto state = std::make_unique<State>();
  state->api = std::make_unique<CoreLibApiImpl>(*binding);
  // The post function has to be in place before the first dispatched call, because replies come
  // back through it.
  binding->storePostMessage(&PortRegistry::postMessage);
  binding->initHostApi(nullptr);
  static std::once_flag watcher;
  // The guard keeps the shutdown routine from being registered, and so run, more than once per
  // process. Qt runs it while the application object is being destroyed.
  std::call_once(watcher, [&] {
    gShutdown = binding->createShutdownCallback();
    qAddPostRoutine(&shutdownCore);
  });
  // Moving the unique_ptr leaves the NativeBinding at its address, so the API built from it above
  // stays valid.
  state->binding = std::move(binding);
  // Stored before the await because the start-up call itself goes through state_->api. From here
  // api() no longer throws, even though the core's own start-up is still pending.
  state_ = std::move(state);
  co_await state_->api->coreApiInitApp();
}

}  // namespace tavro
