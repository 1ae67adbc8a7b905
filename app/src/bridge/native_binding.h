// The opened core library and its entry points, each looked up by name on
// first use and then kept. The library is never unloaded: the core's threads
// may run until the process ends.
#pragma once

#include <QString>

#include <cstdint>

#include "tavro_native.h"

namespace tavro {

class NativeBinding {
 public:
  // Opens by full path or by bare name (the system's search). Throws
  // std::invalid_argument with the platform's reason.
  explicit NativeBinding(const QString& pathOrName, QString description);
  NativeBinding(const NativeBinding&) = delete;
  NativeBinding& operator=(const NativeBinding&) = delete;

  int32_t contentHash();
  void storePostMessage(TavroPostMessageFn post);
  intptr_t initHostApi(void* data);
  TavroShutdownFn createShutdownCallback();
  uint8_t* vecNew(int32_t len);
  uint8_t* vecResize(uint8_t* vec, int32_t oldLen, int32_t newLen);
  void dispatch(int32_t funcId, int64_t port, uint8_t* vec, int32_t vecLen, int32_t dataLen);

  const QString& description() const { return description_; }

 private:
  void* lookup(const char* name, bool explain);
  template <class F>
  F bound(F& cache, const char* name, bool explain = false) {
    if (!cache) cache = reinterpret_cast<F>(lookup(name, explain));
    return cache;
  }

  void* handle_ = nullptr;
  QString description_;
  decltype(&core_content_hash) contentHash_ = nullptr;
  decltype(&core_store_post_message) storePostMessage_ = nullptr;
  decltype(&core_init_host_api) initHostApi_ = nullptr;
  decltype(&core_create_shutdown_callback) createShutdownCallback_ = nullptr;
  decltype(&core_vec_new) vecNew_ = nullptr;
  decltype(&core_vec_resize) vecResize_ = nullptr;
  decltype(&core_dispatch) dispatch_ = nullptr;
};

}  // namespace tavro
