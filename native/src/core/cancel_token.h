// Operation ids for long operations: the client reserves one, passes it with
// the streaming call and gives it back to stop the work. Work checks its token.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavro::core {

class CancelToken {
 public:
  CancelToken() = default;
  bool cancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }
  void cancel() const {
    if (flag_) flag_->store(true, std::memory_order_release);
  }
  static CancelToken make() {
    CancelToken token;
    token.flag_ = std::make_shared<std::atomic<bool>>(false);
    return token;
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class OperationIds {
 public:
  // A new id, live until given back.
  std::string reserve();
  // The token of an id. An id already given back (or never issued by this
  // instance) yields a cancelled token, so late work stops at once.
  CancelToken token(const std::string& id);
  // Gives an id back and cancels its work; unknown ids are ignored.
  void cancel(const std::string& id);
  // Cancels every live id (shutdown).
  void cancelAll();

 private:
  std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, CancelToken> live_;
};

}  // namespace tavro::core
