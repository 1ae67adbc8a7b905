#include "core_harness.h"

#include <cctype>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace tavro::testing {

namespace {

// Moves pos past the 4-byte length and the text: "abc" advances it by 7.
std::string readString(const std::vector<uint8_t>& body, size_t& pos) {
  core::WireReader in(body.data() + pos, body.size() - pos);
  auto text = in.string();
  pos += 4 + text.size();
  return text;
}

}  // namespace

// Records a test failure and also throws, so the failure stays on record even if the exception is
// caught, and no decoding of a wrong reply follows. Returns itself for chaining.
const CoreReply& CoreReply::expectOk() const {
  if (!ok()) {
    const std::string what = isError() || isFault() ? errorText() : "tag " + std::to_string(tag);
    ADD_FAILURE() << "expected a success reply, got " << what;
    throw std::runtime_error("expected a success reply: " + what);
  }
  return *this;
}

// Does not call expectOk, because errorText reads error replies through it and expectOk itself
// calls errorText.
std::string CoreReply::string() const {
  size_t pos = 0;
  return readString(body, pos);
}

std::optional<std::string> CoreReply::optString() const {
  expectOk();
  if (body.empty()) throw std::runtime_error("empty optional reply");
  // The first byte is a presence flag; the string starts right after it.
  if (body[0] == 0) return std::nullopt;
  size_t pos = 1;
  return readString(body, pos);
}

bool CoreReply::boolean() const {
  expectOk();
  if (body.empty()) throw std::runtime_error("empty bool reply");
  return body[0] != 0;
}

int64_t CoreReply::int64() const {
  expectOk();
  core::WireReader in(body.data(), body.size());
  return in.scalar<int64_t>();
}

Json CoreReply::json() const { return Json::parse(string()); }

std::string CoreReply::errorText() const { return string(); }

Json CoreReply::error() const {
  const auto text = errorText();
  const auto at = text.find("tavro-err:");
  if (at == std::string::npos) return Json::object();
  // The marker is 10 characters long and the JSON is all that follows it. Error text without a
  // marker gives an empty object.
  return Json::parse(text.substr(at + 10));
}

// Two random numbers keep the folders of parallel test runs apart. The core exists after this, but
// the data folder is opened only by initCore.
CoreHarness::CoreHarness(core::CoreInstance::Options options) : options_(options) {
  std::random_device rd;
  root_ = std::filesystem::temp_directory_path() /
          ("tavro-core-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(root_);
  dataDir_ = root_ / "data";
  // The callback holds this, so the harness must stay at its address for as long as the core
  // lives.
  core_ = std::make_unique<core::CoreInstance>(
      options, [this](int64_t port, const uint8_t* data, uint32_t len) { return post(port, data, len); });
}

CoreHarness::~CoreHarness() {
  // The core goes first, while the queues and the mutex that post uses still exist; only then is
  // its folder deleted. The error_code form keeps remove_all from reporting a failure by exception
  // in a destructor.
  core_->shutdown();
  core_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void CoreHarness::initCore() { call<Op::initCore>(dataDir_.string()).expectOk(); }

// Starts a new core on the same data folder, so tests can check what survives. The shutdown comes
// first because the new instance is built before the assignment destroys the old one. Ports and
// unread messages are kept.
void CoreHarness::restart() {
  core_->shutdown();
  core_ = std::make_unique<core::CoreInstance>(
      options_, [this](int64_t port, const uint8_t* data, uint32_t len) { return post(port, data, len); });
  initCore();
}

int64_t CoreHarness::newPort() {
  std::lock_guard lock(mutex_);
  return nextPort_++;
}

bool CoreHarness::post(int64_t port, const uint8_t* data, uint32_t len) {
  {
    std::lock_guard lock(mutex_);
    // False tells the core that nobody listens on this port any more.
    if (closed_.count(port)) return false;
    inbox_[port].emplace_back(data, data + len);
  }
  // Wakes all waiters, since each may be waiting for a different port and checks its own queue
  // again.
  arrived_.notify_all();
  return true;
}

// Drops unread messages too; later posts to this port are refused.
void CoreHarness::closePort(int64_t port) {
  std::lock_guard lock(mutex_);
  closed_[port] = true;
  inbox_.erase(port);
}

bool CoreHarness::hasMessage(int64_t port) {
  std::lock_guard lock(mutex_);
  const auto it = inbox_.find(port);
  return it != inbox_.end() && !it->second.empty();
}

int64_t CoreHarness::dispatchRaw(int32_t opId, const std::vector<uint8_t>& args) {
  const int64_t port = newPort();
  core_->dispatch(opId, port, args);
  return port;
}

// Removes one message, oldest first. The lookup in the wait condition creates an empty queue for
// an unknown port, which is why the report below skips empty ones.
CoreReply CoreHarness::wait(int64_t port, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return !inbox_[port].empty(); })) {
    // What did arrive tells a lost message from one sent to another port (an error on a stream's reply port).
    std::string waiting;
    for (const auto& [other, messages] : inbox_) {
      if (messages.empty()) continue;
      const auto& first = messages.front();
      std::string text;
      // Starts after the tag byte and shows up to 160 characters, with a dot for each unprintable
      // byte.
      for (size_t i = 1; i < first.size() && text.size() < 160; ++i) {
        text += std::isprint(first[i]) ? static_cast<char>(first[i]) : '.';
      }
      waiting += " " + std::to_string(other) + " (" + std::to_string(messages.size()) + ", first tag " +
                 std::to_string(first.empty() ? -1 : first[0]) + " \"" + text + "\")";
    }
    ADD_FAILURE() << "no message on port " << port << " within " << timeout.count() << " ms; unread on ports:"
                  << (waiting.empty() ? " none" : waiting);
    throw std::runtime_error("timed out waiting for a core message");
  }
  auto bytes = std::move(inbox_[port].front());
  inbox_[port].pop_front();
  CoreReply reply;
  if (!bytes.empty()) {
    reply.tag = bytes[0];
    reply.body.assign(bytes.begin() + 1, bytes.end());
  }
  return reply;
}

// The timeout applies to each item, not to the whole call. A reply that is not a success before n
// items arrive fails the test.
std::vector<CoreReply> CoreHarness::StreamCall::items(size_t n, std::chrono::milliseconds timeout) {
  std::vector<CoreReply> out;
  while (out.size() < n) {
    auto item = h_->wait(itemPort_, timeout);
    if (!item.ok()) {
      ADD_FAILURE() << "stream ended after " << out.size() << " of " << n << " items (tag " << int(item.tag) << ")";
      throw std::runtime_error("stream ended early");
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Collects until the first reply that is not a success and returns that one as the last element,
// so the caller can see how the stream ended.
std::vector<CoreReply> CoreHarness::StreamCall::all(std::chrono::milliseconds timeout) {
  std::vector<CoreReply> out;
  for (;;) {
    out.push_back(h_->wait(itemPort_, timeout));
    if (!out.back().ok()) return out;
  }
}

CoreReply CoreHarness::StreamCall::reply(std::chrono::milliseconds timeout) { return h_->wait(replyPort_, timeout); }

}  // namespace tavro::testing
