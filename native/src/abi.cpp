// The C interface: one default CoreInstance behind the seven entry points.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/core_instance.h"
#include "tavro_native.h"

namespace {

using tavro::core::CoreInstance;

struct DefaultCore {
  ~DefaultCore() {
    // The host may be gone at process exit: stop posting before joining.
    if (instance) {
      instance->poster()->disable();
      instance->shutdown();
    }
  }
  CoreInstance& get() {
    // Concurrent first callers wait here until one has built the instance. If construction throws,
    // the flag stays unset and the next call tries again.
    std::call_once(once, [this] { instance = std::make_unique<CoreInstance>(); });
    return *instance;
  }
  std::once_flag once;
  std::unique_ptr<CoreInstance> instance;
};

DefaultCore& defaultCore() {
  static DefaultCore core;
  return core;
}

// The destructor of DefaultCore calls shutdown() again at process exit, so it has to bear a second
// call.
void shutdownCore(void*) { defaultCore().get().shutdown(); }

}  // namespace

extern "C" {

int32_t core_content_hash(void) { return tavro::wire::kContentHash; }

void core_store_post_message(TavroPostMessageFn post) {
  if (!post) {
    // An empty function marks "no poster"; wrapping the null pointer in the lambda below would
    // look callable and crash on the first post.
    defaultCore().get().setPoster({});
    return;
  }
  defaultCore().get().setPoster([post](int64_t port, const uint8_t* data, uint32_t len) {
    // The message lives on this stack frame, so the host may not keep the pointer after post
    // returns.
    const TavroMessage message{data, len};
    return post(port, &message);
  });
}

intptr_t core_init_host_api(void*) { return 0; }

TavroShutdownFn core_create_shutdown_callback(void) { return &shutdownCore; }

uint8_t* core_vec_new(int32_t len) {
  if (len < 0) return nullptr;
  // Asking for at least one byte keeps a zero length from yielding null, which is left to mean a
  // negative length or no memory.
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(len > 0 ? len : 1), 1));
}

uint8_t* core_vec_resize(uint8_t* vec, int32_t old_len, int32_t new_len) {
  if (new_len < 0 || old_len < 0) return nullptr;
  auto* grown = static_cast<uint8_t*>(std::realloc(vec, static_cast<size_t>(new_len > 0 ? new_len : 1)));
  return grown;
}

void core_dispatch(int32_t func_id, int64_t port, uint8_t* vec, int32_t vec_len, int32_t data_len) {
  defaultCore().get().dispatch(func_id, port, vec, vec_len, data_len);
}

}  // extern "C"
