#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavro::addons {

// Cancellation of one running operation. cancel() runs the registered hooks
// (which stop transfers) and, once it returns, no further item is emitted:
// emitters publish through emitIfLive(), which holds the same lock.
class CancelToken {
 public:
  // cancelled() also asks the linked test (the core's flag of a reserved
  // operation id) and cancels this token when it says so.
  void linkTo(std::function<bool()> cancelledElsewhere);

  bool cancelled();
  void cancel();

  // Registers a hook; runs it at once when already cancelled.
  void onCancel(std::function<void()> hook);

  // Runs fn under the emit lock unless cancelled; returns whether it ran.
  bool emitIfLive(const std::function<void()>& fn);

 private:
  // Marks the token cancelled; the hooks to run (outside every lock) come back.
  std::vector<std::function<void()>> markCancelled();
  bool linkSaysCancelled();

  std::mutex mutex_;
  std::mutex emitMutex_;
  bool cancelled_ = false;
  std::function<bool()> link_;
  std::vector<std::function<void()>> hooks_;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

}  // namespace tavro::addons
