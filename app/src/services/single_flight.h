#pragma once
// A single-flight slot: while a run is pending, later calls get that same run.
// The slot clears itself when the run completes, successfully or not.
#include "async/future.h"

#include <memory>
#include <optional>
#include <type_traits>

namespace tavro {

template <class T>
class SingleFlight {
 public:
  bool running() const { return slot_->has_value(); }

  template <class Start>
  Future<T> run(Start &&start) {
    if (*slot_) return **slot_;
    Future<T> run = start();
    if (!run.isReady()) {
      *slot_ = run;
      std::weak_ptr<std::optional<Future<T>>> weak = slot_;
      const auto clear = [weak, state = run.state()] {
        const auto slot = weak.lock();
        if (slot && *slot && (*slot)->state() == state) slot->reset();
      };
      if constexpr (std::is_void_v<T>) {
        run.then(clear, [clear](std::exception_ptr) { clear(); });
      } else {
        run.then([clear](const T &) { clear(); }, [clear](std::exception_ptr) { clear(); });
      }
    }
    return run;
  }

 private:
  std::shared_ptr<std::optional<Future<T>>> slot_ = std::make_shared<std::optional<Future<T>>>();
};

}  // namespace tavro
