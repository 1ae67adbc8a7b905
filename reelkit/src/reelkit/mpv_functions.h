#pragma once
// The table through which every libmpv call goes. Each function is looked up in
// the loaded library on its first call through a table and kept afterwards, so a
// library that lacks a function fails only when that function is used. Nothing
// links libmpv.
//
// The methods are virtual so tests can record the exact traffic while still
// forwarding to the real library.
#include <QString>

#include <mpv/client.h>
#include <mpv/render.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace tavro {

class MPV {
 public:
  // Binds to an already opened library (a dlopen handle).
  explicit MPV(void *library);
  virtual ~MPV() = default;
  MPV(const MPV &) = delete;
  MPV &operator=(const MPV &) = delete;

  // Opens the library at `path` (the one the loader found) and binds a table to it.
  static std::shared_ptr<MPV> open(const QString &path);

  // A new table for the same library; the destroy worker and other one-off users
  // take one of their own.
  virtual std::shared_ptr<MPV> fresh();

  virtual mpv_handle *mpv_create();
  virtual int mpv_initialize(mpv_handle *ctx);
  virtual void mpv_terminate_destroy(mpv_handle *ctx);
  virtual int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data);
  virtual void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *), void *d);
  virtual mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout);
  virtual int mpv_request_log_messages(mpv_handle *ctx, const char *minLevel);
  virtual int mpv_observe_property(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format);
  virtual int mpv_hook_add(mpv_handle *ctx, uint64_t replyUserdata, const char *name, int priority);
  virtual int mpv_hook_continue(mpv_handle *ctx, uint64_t id);
  virtual int mpv_command_async(mpv_handle *ctx, uint64_t replyUserdata, const char **args);
  virtual int mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data);
  virtual int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data);
  virtual int mpv_set_property_async(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format,
                                     void *data);
  virtual int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data);
  virtual char *mpv_get_property_string(mpv_handle *ctx, const char *name);
  virtual void mpv_free(void *data);
  virtual void mpv_free_node_contents(mpv_node *node);
  virtual const char *mpv_error_string(int error);

  // The render API (video output).
  virtual int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params);
  virtual void mpv_render_context_set_update_callback(mpv_render_context *ctx, void (*cb)(void *), void *d);
  virtual uint64_t mpv_render_context_update(mpv_render_context *ctx);
  virtual int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params);
  virtual void mpv_render_context_report_swap(mpv_render_context *ctx);
  virtual int mpv_render_context_get_info(mpv_render_context *ctx, mpv_render_param param);
  virtual void mpv_render_context_free(mpv_render_context *ctx);

  void *library() const { return library_; }

 private:
  enum Slot : std::size_t {
    kCreate,
    kInitialize,
    kTerminateDestroy,
    kSetOptionString,
    kSetWakeupCallback,
    kWaitEvent,
    kRequestLogMessages,
    kObserveProperty,
    kHookAdd,
    kHookContinue,
    kCommandAsync,
    kSetProperty,
    kSetPropertyString,
    kSetPropertyAsync,
    kGetProperty,
    kGetPropertyString,
    kFree,
    kFreeNodeContents,
    kErrorString,
    kRenderCreate,
    kRenderSetUpdateCallback,
    kRenderUpdate,
    kRenderRender,
    kRenderReportSwap,
    kRenderGetInfo,
    kRenderFree,
    kSlotCount
  };
  template <class Fn>
  Fn resolve(Slot slot, const char *name) {
    return reinterpret_cast<Fn>(resolveRaw(slot, name));
  }
  void *resolveRaw(Slot slot, const char *name);

  void *library_;
  std::atomic<void *> slots_[kSlotCount] = {};
};

// Native memory handed to libmpv. On failure these throw ArgumentError with the
// messages "Could not allocate <n> bytes." and "Could not free <address>.".
void *nativeAlloc(std::size_t bytes);
void *nativeCalloc(std::size_t bytes);
void nativeFree(void *pointer);

struct NativeFree {
  void operator()(void *p) const { nativeFree(p); }
};
using NativeText = std::unique_ptr<char, NativeFree>;

// A new NUL-terminated UTF-8 copy of `text`.
NativeText toNativeText(const QString &text);
// Reads NUL-terminated engine text: UTF-8, with a single-byte fallback for text
// whose stray high bytes stood alone. A null pointer is an UnsupportedError.
QString fromNativeText(const char *text);

}  // namespace tavro
