#include "port_registry.h"

#include "async/worker.h"

namespace tavro {

PortRegistry& PortRegistry::instance() {
  // Never destroyed: core threads may post while the process exits.
  static auto* registry = new PortRegistry();
  return *registry;
}

int64_t PortRegistry::open(Handler handler, bool oneShot) {
  std::lock_guard lock(mutex_);
  const int64_t port = nextPort_++;
  open_.insert(port);
  handlers_.emplace(port, Entry{std::move(handler), oneShot});
  return port;
}

void PortRegistry::close(int64_t port) {
  std::lock_guard lock(mutex_);
  open_.erase(port);
  handlers_.erase(port);
}

bool PortRegistry::isOpen(int64_t port) {
  std::lock_guard lock(mutex_);
  return open_.count(port) != 0;
}

void PortRegistry::stopAccepting() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
}

bool PortRegistry::postMessage(int64_t port, const TavroMessage* message) {
  return instance().accept(port, message);
}

bool PortRegistry::accept(int64_t port, const TavroMessage* message) {
  // Copied during the post: the core frees its buffer when this returns.
  std::optional<QByteArray> bytes;
  if (message && (message->data || message->len == 0) && message->len <= uint32_t(INT32_MAX)) {
    bytes = QByteArray(reinterpret_cast<const char*>(message->data), qsizetype(message->len));
  }
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_ || !open_.count(port)) return false;
    inbox_.emplace_back(port, std::move(bytes));
    schedule = !drainScheduled_;
    drainScheduled_ = true;
  }
  // One wake-up per batch: messages that arrive meanwhile ride along.
  if (schedule) postToUiThread([this] { drain(); });
  return true;
}

void PortRegistry::drain() {
  std::vector<std::pair<int64_t, std::optional<QByteArray>>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(inbox_);
    drainScheduled_ = false;
  }
  for (auto& [port, bytes] : batch) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      const auto it = handlers_.find(port);
      if (it == handlers_.end()) continue;  // closed since the post
      if (it->second.oneShot) {
        handler = std::move(it->second.handler);
        handlers_.erase(it);
        open_.erase(port);
      } else {
        handler = it->second.handler;  // a copy: the handler may close its own port
      }
    }
    handler(bytes);
  }
}

}  // namespace tavro
