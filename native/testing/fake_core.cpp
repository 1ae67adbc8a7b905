// The scriptable fake core (see fake_core.h). Not thread-safe beyond one
// mutex: tests drive it from the UI thread.
#include "fake_core.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tavro_native.h"
#include "tavro_operations.h"

namespace {

using namespace tavro::wire;

// The target is kept as reply or item and turned into a real port in core_dispatch, so a script
// can be written before the call and its ports exist.
struct Message {
  int32_t target;
  std::vector<uint8_t> bytes;
};
using Script = std::vector<Message>;

// itemPort is -1 for a non-streaming or unknown operation and for arguments that cannot be walked.
// vecLen is the length passed for the whole buffer, while args holds just the first data_len
// bytes.
struct RecordedCall {
  int32_t func;
  int64_t port;
  int64_t itemPort;
  int32_t vecLen;
  std::vector<uint8_t> args;
};

struct Fake {
  std::recursive_mutex mutex;
  TavroPostMessageFn post = nullptr;
  // Scripts queue per operation id: core_dispatch takes the front one, while
  // fake_core_script_message adds to the back one.
  std::map<int32_t, std::deque<Script>> scripts;
  std::vector<RecordedCall> calls;
  std::map<std::string, int32_t> entries;
};

Fake& fake() {
  static Fake f;
  return f;
}

// Takes the lock itself and releases it on return, so callers lock again for their own work.
void count(const char* entry) {
  std::lock_guard lock(fake().mutex);
  ++fake().entries[entry];
}

// Walks the arguments by the table's wire types; the sink is the last one.
struct Walker {
  // Borrowed, not copied: the buffer must outlive the walker.
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  // Nothing sets this back to true, so one failed read marks the whole walk as failed.
  bool ok = true;
  std::string lastString;

  // Compares with the bytes left instead of adding n to pos, so a huge n cannot wrap around. This
  // relies on pos never passing size, which the other readers keep too.
  bool take(size_t n) {
    if (!ok || n > size - pos) return ok = false;
    pos += n;
    return true;
  }
  // Reads a 4-byte length in host byte order, then the text. On a little-endian machine 02 00 00
  // 00 68 69 moves pos by 6 and leaves "hi" in lastString.
  void string() {
    int32_t len = 0;
    if (pos + 4 > size) {
      ok = false;
      return;
    }
    std::memcpy(&len, data + pos, 4);
    pos += 4;
    if (len < 0 || !take(static_cast<size_t>(len))) {
      ok = false;
      return;
    }
    // take has already moved pos past the text, so the text starts len bytes back.
    lastString.assign(reinterpret_cast<const char*>(data + pos - static_cast<size_t>(len)), static_cast<size_t>(len));
  }
  bool flag() {
    if (pos >= size) return ok = false;
    return data[pos++] != 0;
  }
  template <class W>
  void arg() {
    // Fixed-width values are skipped by size alone; the walk keeps no value but the latest string.
    if constexpr (std::is_same_v<W, Bool>) take(1);
    else if constexpr (std::is_same_v<W, U16>) take(2);
    else if constexpr (std::is_same_v<W, U32>) take(4);
    else if constexpr (std::is_same_v<W, I64> || std::is_same_v<W, U64> || std::is_same_v<W, F64>) take(8);
    else if constexpr (std::is_same_v<W, Str> || std::is_same_v<W, Json> || std::is_same_v<W, Sink>) string();
    else if constexpr (std::is_same_v<W, OptStr> || std::is_same_v<W, OptJson>) {
      // An absent optional is a single zero byte; otherwise the value follows the flag.
      if (flag()) string();
    } else if constexpr (std::is_same_v<W, OptI64>) {
      if (flag()) take(8);
    } else if constexpr (std::is_same_v<W, StrList>) {
      uint32_t n = 0;
      if (pos + 4 > size) {
        ok = false;
        return;
      }
      std::memcpy(&n, data + pos, 4);
      pos += 4;
      // Checking ok ends the loop at the first item that does not fit, so a wrong count cannot
      // keep it running.
      for (uint32_t i = 0; i < n && ok; ++i) string();
    }
  }
  // The tuple pointer serves to deduce the types and is never read, so null is fine. The fold runs
  // left to right, which matches the order of the encoded arguments.
  template <class... W>
  void all(std::tuple<W...>*) {
    (arg<W>(), ...);
  }
};

template <Op op>
int64_t itemPortOf(const uint8_t* data, size_t size) {
  if constexpr (!OpInfo<op>::streaming) {
    return -1;
  } else {
    Walker w{data, size, 0, true, {}};
    w.all(static_cast<typename OpInfo<op>::Args*>(nullptr));
    // lastString may hold an earlier argument after a failed walk, so it must not be read as a
    // port then.
    if (!w.ok) return -1;
    // The sink travels as decimal text: "1001" becomes port 1001.
    return std::strtoll(w.lastString.c_str(), nullptr, 10);
  }
}

// Turns the runtime id into the compile-time operation that itemPortOf needs, with one case
// generated per table entry.
int64_t itemPort(int32_t func, const uint8_t* data, size_t size) {
  switch (func) {
#define TAVRO_OP(opId, name, result, ...) \
  case opId:                              \
    return itemPortOf<Op::name>(data, size);
#include "tavro_operations.def"
#undef TAVRO_OP
    default:
      return -1;
  }
}

// Call with the mutex held and finish with the result before releasing it: a later dispatch or
// reset can invalidate the pointer.
const RecordedCall* recorded(int32_t index) {
  auto& calls = fake().calls;
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return nullptr;
  return &calls[static_cast<size_t>(index)];
}

// The hash of the table this library was built from (a skewed build uses a
// different table; see CMakeLists.txt).
constexpr int32_t kReportedHash = kContentHash;

}  // namespace

extern "C" {

TAVRO_NATIVE_API int32_t core_content_hash(void) {
  count("core_content_hash");
  return kReportedHash;
}

TAVRO_NATIVE_API void core_store_post_message(TavroPostMessageFn post) {
  count("core_store_post_message");
  std::lock_guard lock(fake().mutex);
  fake().post = post;
}

TAVRO_NATIVE_API intptr_t core_init_host_api(void*) {
  count("core_init_host_api");
  return 0;
}

// Counted under "shutdown" when the callback runs, apart from the count for creating it.
static void fakeShutdown(void*) { count("shutdown"); }

TAVRO_NATIVE_API TavroShutdownFn core_create_shutdown_callback(void) {
  count("core_create_shutdown_callback");
  return &fakeShutdown;
}

// A length of zero or less still allocates one byte. The buffer must come from the malloc family
// because core_vec_resize reallocates it and core_dispatch frees it.
TAVRO_NATIVE_API uint8_t* core_vec_new(int32_t len) {
  count("core_vec_new");
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(len > 0 ? len : 1), 1));
}

TAVRO_NATIVE_API uint8_t* core_vec_resize(uint8_t* vec, int32_t, int32_t new_len) {
  count("core_vec_resize");
  return static_cast<uint8_t*>(std::realloc(vec, static_cast<size_t>(new_len > 0 ? new_len : 1)));
}

// Takes ownership of vec and frees it before any message is posted; the caller must not touch it
// afterwards.
TAVRO_NATIVE_API void core_dispatch(int32_t func_id, int64_t port, uint8_t* vec, int32_t vec_len, int32_t data_len) {
  count("core_dispatch");
  Script script{{FAKE_TO_REPLY, {0}}};
  int64_t items = -1;
  {
    std::lock_guard lock(fake().mutex);
    const auto size = static_cast<size_t>(data_len > 0 ? data_len : 0);
    items = itemPort(func_id, vec, size);
    // The arguments are copied here because the tests read them long after vec is freed.
    fake().calls.push_back({func_id, port, items, vec_len, std::vector<uint8_t>(vec, vec + size)});
    auto& queue = fake().scripts[func_id];
    // An empty queue keeps the default reply, but a queued script without messages replaces it,
    // and so the call stays unanswered.
    if (!queue.empty()) {
      script = std::move(queue.front());
      queue.pop_front();
    }
  }
  std::free(vec);
  // Posting happens outside the lock, on the caller's thread, so replies can arrive before
  // core_dispatch returns.
  for (const auto& message : script) {
    const int64_t to = message.target == FAKE_TO_ITEMS ? items : port;
    fake_core_post(to, message.bytes.data(), static_cast<uint32_t>(message.bytes.size()));
  }
}

// The stored post function survives, so a host that registered it once still gets messages after a
// reset.
void fake_core_reset(void) {
  std::lock_guard lock(fake().mutex);
  fake().scripts.clear();
  fake().calls.clear();
  fake().entries.clear();
}

void fake_core_script(int32_t func_id) {
  std::lock_guard lock(fake().mutex);
  fake().scripts[func_id].emplace_back();
}

// Starts a script itself when none is queued, for example after the last one was used up.
void fake_core_script_message(int32_t func_id, int32_t target, const uint8_t* data, uint32_t len) {
  std::lock_guard lock(fake().mutex);
  auto& queue = fake().scripts[func_id];
  if (queue.empty()) queue.emplace_back();
  queue.back().push_back({target, std::vector<uint8_t>(data, data + len)});
}

// The function is copied under the lock and called without it. The message points at the caller's
// bytes, which are promised just for the duration of the call. Returns false when no post function
// is stored.
bool fake_core_post(int64_t port, const uint8_t* data, uint32_t len) {
  TavroPostMessageFn post;
  {
    std::lock_guard lock(fake().mutex);
    post = fake().post;
  }
  if (!post) return false;
  const TavroMessage message{data, len};
  return post(port, &message);
}

int32_t fake_core_call_count(void) {
  std::lock_guard lock(fake().mutex);
  return static_cast<int32_t>(fake().calls.size());
}

int32_t fake_core_call_func(int32_t index) {
  std::lock_guard lock(fake().mutex);
  const auto* call = recorded(index);
  return call ? call->func : -1;
}

int64_t fake_core_call_port(int32_t index) {
  std::lock_guard lock(fake().mutex);
  const auto* call = recorded(index);
  return call ? call->port : -1;
}

int64_t fake_core_call_item_port(int32_t index) {
  std::lock_guard lock(fake().mutex);
  const auto* call = recorded(index);
  return call ? call->itemPort : -1;
}

int32_t fake_core_call_vec_len(int32_t index) {
  std::lock_guard lock(fake().mutex);
  const auto* call = recorded(index);
  return call ? call->vecLen : -1;
}

// Returns the full length even when cap cuts the copy short: 10 bytes with cap 4 copies 4 and
// returns 10. With cap 0, out may be null, which is how a caller asks for the size first. An
// unknown index gives -1.
int32_t fake_core_call_args(int32_t index, uint8_t* out, int32_t cap) {
  std::lock_guard lock(fake().mutex);
  const auto* call = recorded(index);
  if (!call) return -1;
  const auto n = std::min<size_t>(call->args.size(), static_cast<size_t>(cap > 0 ? cap : 0));
  if (n > 0) std::memcpy(out, call->args.data(), n);
  return static_cast<int32_t>(call->args.size());
}

int32_t fake_core_entry_count(const char* entry) {
  std::lock_guard lock(fake().mutex);
  const auto it = fake().entries.find(entry);
  return it == fake().entries.end() ? 0 : it->second;
}

int32_t fake_core_reported_hash(void) { return kReportedHash; }

}  // extern "C"
