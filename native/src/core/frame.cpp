// Small pieces of the frame: errors, UTF-8 check, poster, sinks, operation ids,
// registry.
#include <charconv>
#include <mutex>

#include "core_instance.h"
#include "json_depth.h"

namespace tavro::core {

// The ordered JSON type keeps the keys in this order, and a missing status is written as null. For
// code "http", message "x" and status 404 the text is
// tavro-err:{"code":"http","msg":"x","status":404}.
std::string CoreError::wireText() const {
  nlohmann::ordered_json body;
  body["code"] = code_;
  body["msg"] = what();
  body["status"] = status_ ? nlohmann::ordered_json(*status_) : nlohmann::ordered_json(nullptr);
  // Replace keeps the text valid UTF-8 whatever a message holds.
  return "tavro-err:" + body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Decodes each character and checks the value, not just the byte pattern. C3 A9 gives 3, then (3
// << 6) | 0x29 = 0xE9, which is valid. C0 80 decodes to 0, which needs only one byte, so it is
// refused. Empty text is valid.
bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Poster

void Poster::set(Fn fn) {
  std::unique_lock lock(mutex_);
  fn_ = std::move(fn);
}

void Poster::disable() {
  // The exclusive lock waits for posts in progress, so once this returns the old function is no
  // longer running. Calling it from inside that function would deadlock.
  std::unique_lock lock(mutex_);
  fn_ = nullptr;
}

bool Poster::post(int64_t port, const std::vector<uint8_t>& message) {
  // A shared lock lets several threads post at once, so the function must cope with parallel
  // calls. False means the message was not delivered.
  std::shared_lock lock(mutex_);
  if (!fn_) return false;
  return fn_(port, message.data(), static_cast<uint32_t>(message.size()));
}

std::vector<uint8_t> Poster::success() { return {static_cast<uint8_t>(wire::Tag::Success)}; }

std::vector<uint8_t> Poster::error(const CoreError& error) {
  WireWriter out;
  out.byte(static_cast<uint8_t>(wire::Tag::Error)).string(error.wireText());
  return out.take();
}

std::vector<uint8_t> Poster::fault(std::string_view message) {
  WireWriter out;
  out.byte(static_cast<uint8_t>(wire::Tag::Fault)).string(message);
  return out.take();
}

std::vector<uint8_t> Poster::end() { return {static_cast<uint8_t>(wire::Tag::End)}; }

// Has the same tag as success(), but with the text after it.
std::vector<uint8_t> Poster::stringItem(std::string_view text) {
  WireWriter out;
  out.byte(static_cast<uint8_t>(wire::Tag::Success)).string(text);
  return out.take();
}

// StreamSink

struct StreamSink::State {
  State(std::shared_ptr<Poster> p, int64_t port) : poster(std::move(p)), port(port) {}
  ~State() {
    // The last copy is gone: a stream nobody ended ends here.
    if (!ended) poster->post(port, Poster::end());
  }
  std::shared_ptr<Poster> poster;
  int64_t port;
  std::mutex mutex;  // keeps items and the end in one order
  bool ended = false;
  CancelToken token;
};

StreamSink::StreamSink(std::shared_ptr<Poster> poster, int64_t port)
    : state_(std::make_shared<State>(std::move(poster), port)) {}

// False tells the producer to stop. Cancelling blocks further items but does not mark the stream
// as ended, so a closing message is still sent. The lock is held during the post so that no item
// can follow the end.
bool StreamSink::item(std::string_view json) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->ended || state_->token.cancelled()) return false;
  if (!state_->poster->post(state_->port, Poster::stringItem(json))) {
    // The client closed the port: nobody listens any more.
    state_->ended = true;
    return false;
  }
  return true;
}

// Of fail, fault and end, the first call wins and later ones do nothing. A cancelled token does
// not hold the error back.
void StreamSink::fail(const CoreError& error) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return;
  state_->ended = true;
  state_->poster->post(state_->port, Poster::error(error));
}

void StreamSink::fault(std::string_view message) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return;
  state_->ended = true;
  state_->poster->post(state_->port, Poster::fault(message));
}

void StreamSink::end() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return;
  state_->ended = true;
  state_->poster->post(state_->port, Poster::end());
}

// Replaces any earlier token; item() and open() look at the new one from their next call on.
void StreamSink::stopOn(CancelToken token) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->token = std::move(token);
}

// Only a snapshot: the stream can end or be cancelled right after, so item()'s result still has to
// be checked.
bool StreamSink::open() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->ended && !state_->token.cancelled();
}

int64_t StreamSink::port() const { return state_ ? state_->port : 0; }

// OperationIds

std::string OperationIds::reserve() {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not reused, so a late cancel cannot hit a newer operation.
  const uint64_t id = next_++;
  live_.emplace(id, CancelToken::make());
  return std::to_string(id);
}

namespace {

// The whole text must be an unsigned number: "12" gives 12, while "", "12x" and "-1" give nothing.
std::optional<uint64_t> parseId(const std::string& text) {
  uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

CancelToken OperationIds::token(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (const auto n = parseId(id)) {
    // The returned copy shares its flag with the stored token, so a later cancel(id) reaches work
    // that already holds it.
    if (const auto it = live_.find(*n); it != live_.end()) return it->second;
  }
  auto token = CancelToken::make();
  token.cancel();
  return token;
}

void OperationIds::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto n = parseId(id);
  if (!n) return;
  if (const auto it = live_.find(*n); it != live_.end()) {
    // Erasing the entry afterwards does not undo this: tokens already handed out share the flag
    // and stay cancelled.
    it->second.cancel();
    live_.erase(it);
  }
}

void OperationIds::cancelAll() {
  std::lock_guard lock(mutex_);
  for (auto& [id, token] : live_) token.cancel();
  live_.clear();
}

// Registry

const Registration* OpRegistry::find(int32_t id) const {
  // The range is checked before the table is indexed. A slot without a handler counts as not
  // registered.
  if (id < 0 || id > wire::kMaxOperationId) return nullptr;
  const auto& entry = table_[static_cast<size_t>(id)];
  return entry.handler ? &entry : nullptr;
}

// The id must lie within the table, from 0 to kMaxOperationId. Unless replacing is allowed, taking
// a filled slot throws, which makes the construction of the CoreInstance fail.
void OpRegistry::add(int32_t id, Registration registration) {
  auto& entry = table_[static_cast<size_t>(id)];
  if (entry.handler && !allowReplace_) throw std::logic_error("operation " + std::to_string(id) + " registered twice");
  entry = std::move(registration);
}

namespace {

std::vector<const OpGroup*>& groups() {
  static std::vector<const OpGroup*> all;
  return all;
}

}  // namespace

// Only the address is stored, so a group must live as long as instances may be created. The order
// of groups from different files is not fixed, so a group must not rely on another having
// registered first.
OpGroup::OpGroup(const char* name, RegisterFn fn, Kind kind) : name_(name), fn_(fn), kind_(kind) {
  groups().push_back(this);
}

const std::vector<const OpGroup*>& OpGroup::all() { return groups(); }

// Call and argument helpers

DbLock Call::db() const { return core_.db(); }

CancelToken Call::operation(const std::string& id) const { return core_.operations().token(id); }

// One reply shared by the Call and its LaterReply copies. If the last of them goes away without an
// answer, the destructor posts an error, so the client does not wait forever.
struct LaterReply::State {
  State(std::shared_ptr<Poster> p, int64_t port) : poster(std::move(p)), port(port) {}
  ~State() {
    if (!posted.exchange(true)) {
      poster->post(port, Poster::error(CoreError(errc::unavailable, "the operation ended without a reply")));
    }
  }
  void post(const std::vector<uint8_t>& message) {
    // The exchange lets exactly one caller through, even if ok, fail and settle race on different
    // threads.
    if (!posted.exchange(true)) poster->post(port, message);
  }
  std::shared_ptr<Poster> poster;
  int64_t port;
  std::atomic<bool> posted{false};
};

void LaterReply::ok() {
  if (state_) state_->post(Poster::success());
}

void LaterReply::fail(const CoreError& error) {
  if (state_) state_->post(Poster::error(error));
}

LaterReply Call::replyLater() {
  // Created once per call, so repeated requests share one reply. From here on, the value the
  // handler returns is no longer posted.
  if (!later_) later_ = std::make_shared<LaterReply::State>(core_.poster(), port_);
  LaterReply reply;
  reply.state_ = later_;
  return reply;
}

// Without a later reply the result is posted directly. With one, a normal return posts nothing and
// leaves the answer to the LaterReply, while a failure is posted through it unless an answer has
// already gone out.
void Call::settle(const std::vector<uint8_t>& reply, bool failed) {
  if (!later_) {
    core_.poster()->post(port_, reply);
  } else if (failed) {
    later_->post(reply);
  }
}

namespace detail {

Json parseJsonArg(const std::string& text) {
  // Checked first, so text nested too deeply is refused before a tree is built from it.
  if (!jsonNestingWithin(text)) {
    throw CoreError(errc::invalid, "JSON argument nested too deeply");
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // Converted to CoreError so the client gets an error with code "invalid" instead of a fault.
    throw CoreError(errc::invalid, std::string("invalid JSON argument: ") + e.what());
  }
}

// The whole text must be one 64-bit number, so "42" is accepted while "" and "42x" are refused.
// The sink uses the instance's poster, so its items fail once shutdown has disabled that.
StreamSink openSink(Call& call, const std::string& portText) {
  int64_t port = 0;
  const auto* end = portText.data() + portText.size();
  const auto [ptr, ec] = std::from_chars(portText.data(), end, port);
  if (portText.empty() || ec != std::errc() || ptr != end) {
    throw CoreError(errc::invalid, "stream sink is not a port number");
  }
  return StreamSink(call.core().poster(), port);
}

}  // namespace detail

}  // namespace tavro::core
