/* The C interface of the native core. The client loads the library at run
 * time and binds these entry points by name; both sides include this header. */
#ifndef TAVRO_NATIVE_H
#define TAVRO_NATIVE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TAVRO_NATIVE_API __declspec(dllexport)
#else
#define TAVRO_NATIVE_API __attribute__((visibility("default")))
#endif

/* One message posted by the core to a port: a reply or a stream item. The
 * host copies the bytes during the post; the core frees them afterwards. */
typedef struct TavroMessage {
  const uint8_t *data;
  uint32_t len;
} TavroMessage;

/* Delivers a message to a port; false when the port is unknown or closed. */
typedef bool (*TavroPostMessageFn)(int64_t port, const TavroMessage *message);

/* Called by the host when its runtime shuts down (with a null token). */
typedef void (*TavroShutdownFn)(void *token);

/* The 32-bit hash of the operation table the core was built from. */
TAVRO_NATIVE_API int32_t core_content_hash(void);

/* Stores the function through which every reply and stream item is posted. */
TAVRO_NATIVE_API void core_store_post_message(TavroPostMessageFn post);

/* The host runtime's native API data; may be null. The result is ignored. */
TAVRO_NATIVE_API intptr_t core_init_host_api(void *data);

/* The function the host calls at shutdown: it joins every worker of the core. */
TAVRO_NATIVE_API TavroShutdownFn core_create_shutdown_callback(void);

/* A new byte vector of `len` bytes in the core's heap. */
TAVRO_NATIVE_API uint8_t *core_vec_new(int32_t len);

/* Resizes a vector from core_vec_new; may move it. */
TAVRO_NATIVE_API uint8_t *core_vec_resize(uint8_t *vec, int32_t old_len, int32_t new_len);

/* Runs operation `func_id` with the encoded arguments in `vec[0, data_len)`.
 * The core takes ownership of the vector and posts one reply to `port`. */
TAVRO_NATIVE_API void core_dispatch(int32_t func_id, int64_t port, uint8_t *vec, int32_t vec_len,
                                    int32_t data_len);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_NATIVE_H */
