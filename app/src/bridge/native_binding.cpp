/*
 * Opens the core's shared library and forwards calls to the functions it exports. The constructor
 * either gets a handle or throws, so the other methods can count on having one. Each wrapper hands
 * its cache field and symbol name to bound, which goes to lookup only while that field is null. A
 * missing symbol therefore shows up at the first call that needs it, as std::invalid_argument, and
 * not when the library is opened.
 */
#include "native_binding.h"

#include <QFile>

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tavro {

namespace {

#ifdef _WIN32
QString lastError() { return QString::number(GetLastError()); }
#endif

}  // namespace

NativeBinding::NativeBinding(const QString& pathOrName, QString description) : description_(std::move(description)) {
#ifdef _WIN32
  // QString holds UTF-16, as wchar_t does on Windows, so the text can be passed without
  // conversion.
  handle_ = LoadLibraryW(reinterpret_cast<const wchar_t*>(pathOrName.utf16()));
  if (!handle_) {
    throw std::invalid_argument("Failed to load dynamic library '" + pathOrName.toStdString() + "': error " +
                                lastError().toStdString());
  }
#else
  // RTLD_NOW resolves the library's undefined symbols right away, so a missing dependency fails
  // here and not in the middle of a call. RTLD_LOCAL keeps its symbols out of the lookups of
  // libraries loaded later.
  handle_ = dlopen(QFile::encodeName(pathOrName).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = dlerror();
    throw std::invalid_argument("Failed to load dynamic library '" + pathOrName.toStdString() +
                                "': " + (reason ? reason : "unknown reason"));
  }
#endif
}

void* NativeBinding::lookup(const char* name, bool explain) {
#ifdef _WIN32
  void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  const std::string reason = symbol ? "" : "error " + lastError().toStdString();
#else
  // Clears any older error, so that the text read after dlsym belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle_, name);
  // dlerror can still return null here, as a symbol may exist with a null address; the reason is
  // then "not found".
  const char* err = symbol ? nullptr : dlerror();
  const std::string reason = err ? err : "not found";
#endif
  if (symbol) return symbol;
  std::string message = "Failed to lookup symbol '" + std::string(name) + "': " + reason;
  if (explain) {
    // The first entry points used: a missing one usually means the wrong file.
    message += "\nThis usually means that the native core library was not loaded correctly.";
    message += "\nThe library was opened " + description_.toStdString();
  }
  throw std::invalid_argument(message);
}

int32_t NativeBinding::contentHash() { return bound(contentHash_, "core_content_hash", true)(); }

void NativeBinding::storePostMessage(TavroPostMessageFn post) {
  bound(storePostMessage_, "core_store_post_message", true)(post);
}

intptr_t NativeBinding::initHostApi(void* data) { return bound(initHostApi_, "core_init_host_api")(data); }

TavroShutdownFn NativeBinding::createShutdownCallback() {
  return bound(createShutdownCallback_, "core_create_shutdown_callback")();
}

uint8_t* NativeBinding::vecNew(int32_t len) { return bound(vecNew_, "core_vec_new")(len); }

uint8_t* NativeBinding::vecResize(uint8_t* vec, int32_t oldLen, int32_t newLen) {
  return bound(vecResize_, "core_vec_resize")(vec, oldLen, newLen);
}

void NativeBinding::dispatch(int32_t funcId, int64_t port, uint8_t* vec, int32_t vecLen, int32_t dataLen) {
  bound(dispatch_, "core_dispatch")(funcId, port, vec, vecLen, dataLen);
}

}  // namespace tavro
