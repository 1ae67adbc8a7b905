/* A stand-in libmpv whose engine never comes up: mpv_create gives no handle
 * (STUB_NULL_CREATE=1), or mpv_initialize refuses. Only what creation, teardown
 * and the function table tests touch is here; mpv_hook_continue is missing on
 * purpose. */
#include <stddef.h>
#include <stdint.h>

typedef struct mpv_handle mpv_handle;
__attribute__((unused)) static int dummy;

__attribute__((visibility("default"))) mpv_handle *mpv_create(void) {
#if STUB_NULL_CREATE
  return NULL;
#else
  return (mpv_handle *)&dummy;
#endif
}

__attribute__((visibility("default"))) int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data) {
  (void)ctx;
  (void)name;
  (void)data;
  return 0;
}

__attribute__((visibility("default"))) int mpv_initialize(mpv_handle *ctx) {
  (void)ctx;
  return -18; /* MPV_ERROR_UNSUPPORTED */
}

__attribute__((visibility("default"))) const char *mpv_error_string(int error) {
  (void)error;
  return "stub engine refuses to start";
}

__attribute__((visibility("default"))) void mpv_terminate_destroy(mpv_handle *ctx) { (void)ctx; }
