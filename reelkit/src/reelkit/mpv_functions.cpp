/*
 * Calls libmpv through pointers looked up at run time, and converts text between Qt and C. open()
 * loads the library; after that each wrapper finds its function by name on first use and keeps the
 * pointer in a slot of its MPV object. A function the library lacks therefore shows up as a
 * ReelkitError from the first call that needs it, not from open(). The helpers at the end allocate
 * C memory and decode text that may not be valid UTF-8.
 */
#include "reelkit/mpv_functions.h"

#include "reelkit/errors.h"
#include "reelkit/native_library.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace tavro {

MPV::MPV(void *library) : library_(library) {}

std::shared_ptr<MPV> MPV::open(const QString &path) {
  // RTLD_NOW resolves the library's own undefined functions here, so a broken dependency fails now
  // and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the lookup for
  // libraries loaded afterwards.
  void *library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = ::dlerror();
    throw ReelkitError(QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(why ? why : "")));
  }
  return std::make_shared<MPV>(library);
}

// Shares the loaded library but has its own slots, so functions are looked up anew.
std::shared_ptr<MPV> MPV::fresh() { return std::make_shared<MPV>(library_); }

// Two threads may both miss the slot and look the name up; they get the same address, so the
// second store changes nothing. A failed lookup isn't stored, so the next call tries again and
// throws again.
void *MPV::resolveRaw(Slot slot, const char *name) {
  void *fn = slots_[slot].load(std::memory_order_acquire);
  if (fn) {
    return fn;
  }
  ::dlerror();
  fn = ::dlsym(library_, name);
  if (!fn) {
    const char *why = ::dlerror();
    throw ReelkitError(QStringLiteral("Failed to lookup symbol '%1': %2")
                           .arg(QString::fromLatin1(name), QString::fromLocal8Bit(why ? why : "not found")));
  }
  slots_[slot].store(fn, std::memory_order_release);
  return fn;
}

// Takes the pointer type from the mpv header through decltype, which doesn't evaluate its operand
// and so needs no linking against libmpv. The slot alone identifies the cached pointer: a new
// wrapper needs a slot of its own, or it would call another function through the wrong type.
#define TAVRO_MPV_CALL(slot, name) resolve<decltype(&::name)>(slot, #name)

mpv_handle *MPV::mpv_create() { return TAVRO_MPV_CALL(kCreate, mpv_create)(); }
int MPV::mpv_initialize(mpv_handle *ctx) { return TAVRO_MPV_CALL(kInitialize, mpv_initialize)(ctx); }
void MPV::mpv_terminate_destroy(mpv_handle *ctx) { TAVRO_MPV_CALL(kTerminateDestroy, mpv_terminate_destroy)(ctx); }
int MPV::mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data) {
  return TAVRO_MPV_CALL(kSetOptionString, mpv_set_option_string)(ctx, name, data);
}
void MPV::mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *), void *d) {
  TAVRO_MPV_CALL(kSetWakeupCallback, mpv_set_wakeup_callback)(ctx, cb, d);
}
// The event belongs to libmpv and is overwritten by the next call on the same handle.
mpv_event *MPV::mpv_wait_event(mpv_handle *ctx, double timeout) {
  return TAVRO_MPV_CALL(kWaitEvent, mpv_wait_event)(ctx, timeout);
}
int MPV::mpv_request_log_messages(mpv_handle *ctx, const char *minLevel) {
  return TAVRO_MPV_CALL(kRequestLogMessages, mpv_request_log_messages)(ctx, minLevel);
}
int MPV::mpv_observe_property(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format) {
  return TAVRO_MPV_CALL(kObserveProperty, mpv_observe_property)(ctx, replyUserdata, name, format);
}
int MPV::mpv_hook_add(mpv_handle *ctx, uint64_t replyUserdata, const char *name, int priority) {
  return TAVRO_MPV_CALL(kHookAdd, mpv_hook_add)(ctx, replyUserdata, name, priority);
}
// `id` comes from the hook event, not from the replyUserdata given to mpv_hook_add. The engine
// stays paused at the hook until this is called.
int MPV::mpv_hook_continue(mpv_handle *ctx, uint64_t id) {
  return TAVRO_MPV_CALL(kHookContinue, mpv_hook_continue)(ctx, id);
}
// `args` must end with a null pointer, as no count is passed.
int MPV::mpv_command_async(mpv_handle *ctx, uint64_t replyUserdata, const char **args) {
  return TAVRO_MPV_CALL(kCommandAsync, mpv_command_async)(ctx, replyUserdata, args);
}
int MPV::mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data) {
  return TAVRO_MPV_CALL(kSetProperty, mpv_set_property)(ctx, name, format, data);
}
int MPV::mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data) {
  return TAVRO_MPV_CALL(kSetPropertyString, mpv_set_property_string)(ctx, name, data);
}
int MPV::mpv_set_property_async(mpv_handle *ctx, uint64_t replyUserdata, const char *name, mpv_format format,
                                void *data) {
  return TAVRO_MPV_CALL(kSetPropertyAsync, mpv_set_property_async)(ctx, replyUserdata, name, format, data);
}
int MPV::mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data) {
  return TAVRO_MPV_CALL(kGetProperty, mpv_get_property)(ctx, name, format, data);
}
// The caller releases the result with mpv_free, not nativeFree; it is null when the property can't
// be read.
char *MPV::mpv_get_property_string(mpv_handle *ctx, const char *name) {
  return TAVRO_MPV_CALL(kGetPropertyString, mpv_get_property_string)(ctx, name);
}
void MPV::mpv_free(void *data) { TAVRO_MPV_CALL(kFree, mpv_free)(data); }
// Releases what the node points to, not the node itself, which may live on the stack.
void MPV::mpv_free_node_contents(mpv_node *node) { TAVRO_MPV_CALL(kFreeNodeContents, mpv_free_node_contents)(node); }
const char *MPV::mpv_error_string(int error) { return TAVRO_MPV_CALL(kErrorString, mpv_error_string)(error); }

int MPV::mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params) {
  return TAVRO_MPV_CALL(kRenderCreate, mpv_render_context_create)(res, mpv, params);
}
void MPV::mpv_render_context_set_update_callback(mpv_render_context *ctx, void (*cb)(void *), void *d) {
  TAVRO_MPV_CALL(kRenderSetUpdateCallback, mpv_render_context_set_update_callback)(ctx, cb, d);
}
uint64_t MPV::mpv_render_context_update(mpv_render_context *ctx) {
  return TAVRO_MPV_CALL(kRenderUpdate, mpv_render_context_update)(ctx);
}
int MPV::mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params) {
  return TAVRO_MPV_CALL(kRenderRender, mpv_render_context_render)(ctx, params);
}
void MPV::mpv_render_context_report_swap(mpv_render_context *ctx) {
  TAVRO_MPV_CALL(kRenderReportSwap, mpv_render_context_report_swap)(ctx);
}
int MPV::mpv_render_context_get_info(mpv_render_context *ctx, mpv_render_param param) {
  return TAVRO_MPV_CALL(kRenderGetInfo, mpv_render_context_get_info)(ctx, param);
}
// Has to come before mpv_terminate_destroy on the handle the context was made from.
void MPV::mpv_render_context_free(mpv_render_context *ctx) {
  TAVRO_MPV_CALL(kRenderFree, mpv_render_context_free)(ctx);
}

#undef TAVRO_MPV_CALL

// malloc(0) may return null, which would look like a failure, so an empty request takes one byte.
void *nativeAlloc(std::size_t bytes) {
  void *p = std::malloc(bytes == 0 ? 1 : bytes);
  if (!p) {
    throw ArgumentError(QStringLiteral("Could not allocate %1 bytes.").arg(bytes));
  }
  return p;
}

void *nativeCalloc(std::size_t bytes) {
  void *p = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (!p) {
    throw ArgumentError(QStringLiteral("Could not allocate %1 bytes.").arg(bytes));
  }
  return p;
}

// free() cannot report a failure; the message stays for symmetry with allocation.
void nativeFree(void *pointer) { std::free(pointer); }

// Room is made for the closing null: "é" is two bytes in UTF-8 and takes three. A null character
// inside the text is copied too, and C code will stop reading there.
NativeText toNativeText(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  auto *p = static_cast<char *>(nativeAlloc(static_cast<std::size_t>(utf8.size()) + 1));
  std::memcpy(p, utf8.constData(), static_cast<std::size_t>(utf8.size()));
  p[utf8.size()] = '\0';
  return NativeText(p);
}

namespace {

// Single-byte reading of a stray high byte. 127..160 are mostly blanks (the
// control characters of 129, 141, 143, 144 and 157 stay); from 161 on ISO 8859-1.
QChar fallbackFor(unsigned char byte) {
  switch (byte) {
    case 129:
    case 141:
    case 143:
    case 144:
    case 157:
      return QChar(byte);
    default:
      break;
  }
  if (byte >= 127 && byte <= 160) {
    return QChar(u' ');
  }
  return QChar(byte);
}

}  // namespace

// Decodes as UTF-8 and repairs stray bytes only where that can be done by position. The bytes 63
// 61 66 E9 decode to four units, the last a replacement character, which becomes "é". Null throws
// instead of giving an empty string.
QString fromNativeText(const char *text) {
  if (!text) {
    throw UnsupportedError(QStringLiteral("Cannot read text from a null pointer"));
  }
  const std::size_t n = std::strlen(text);
  const QByteArrayView bytes(text, static_cast<qsizetype>(n));
  QString decoded = QString::fromUtf8(bytes);
  if (!decoded.contains(QChar::ReplacementCharacter)) {
    return decoded;
  }
  // Only when every byte became one unit do positions line up with bytes.
  if (static_cast<std::size_t>(decoded.size()) != n) {
    return decoded;
  }
  for (qsizetype j = 0; j < decoded.size(); ++j) {
    if (decoded.at(j) == QChar::ReplacementCharacter) {
      decoded[j] = fallbackFor(static_cast<unsigned char>(text[j]));
    }
  }
  return decoded;
}

}  // namespace tavro
