// Reply and item ports. The core posts from its own threads through
// postMessage, which copies the bytes and queues them for the UI thread; the
// UI thread hands each message to its port's handler. A post to a port that is
// closed (or was never opened) is refused and dropped.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavro_native.h"

namespace tavro {

class PortRegistry {
 public:
  // nullopt: the core posted something that is not a byte array.
  using Handler = std::function<void(const std::optional<QByteArray>&)>;

  static PortRegistry& instance();

  // UI thread only. A one-shot port closes itself on its first message.
  int64_t open(Handler handler, bool oneShot = false);
  void close(int64_t port);
  bool isOpen(int64_t port);

  // The post-message function given to the core. Any thread.
  static bool postMessage(int64_t port, const TavroMessage* message);
  // Refuse every post from now on (the process is shutting down).
  void stopAccepting();

 private:
  bool accept(int64_t port, const TavroMessage* message);
  void drain();

  std::mutex mutex_;
  std::unordered_set<int64_t> open_;
  std::vector<std::pair<int64_t, std::optional<QByteArray>>> inbox_;
  bool drainScheduled_ = false;
  bool accepting_ = true;
  int64_t nextPort_ = 1;
  // UI thread only.
  struct Entry {
    Handler handler;
    bool oneShot;
  };
  std::unordered_map<int64_t, Entry> handlers_;
};

}  // namespace tavro
