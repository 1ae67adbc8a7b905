#pragma once
// The player's stream subscriptions: route-wide ones (remote commands) and the
// ones of the current backend (its player streams). Once closed, a subscription
// added later is cancelled at once.

#include "async/future.h"
#include "async/stream.h"

#include <functional>
#include <vector>

namespace tavro {

class PlaybackSubscriptions {
 public:
  template <class T>
  void addRoute(StreamSubscription<T> subscription) {
    add(route_, canceller(std::move(subscription)));
  }
  template <class T>
  void addBackend(StreamSubscription<T> subscription) {
    add(backend_, canceller(std::move(subscription)));
  }
  Future<void> replaceBackend() { return cancelAll(backend_); }
  Future<void> close() {
    closed_ = true;
    return whenAll(std::vector<Future<void>>{cancelAll(route_), cancelAll(backend_)});
  }
  bool closed() const { return closed_; }

 private:
  using Cancel = std::function<Future<void>()>;
  template <class T>
  static Cancel canceller(StreamSubscription<T> subscription) {
    return [subscription]() mutable { return subscription.cancel(); };
  }
  void add(std::vector<Cancel> &list, Cancel cancel) {
    if (closed_) {
      (void)cancel();
      return;
    }
    list.push_back(std::move(cancel));
  }
  static Future<void> cancelAll(std::vector<Cancel> &list) {
    std::vector<Cancel> snapshot;
    snapshot.swap(list);
    std::vector<Future<void>> cancelling;
    for (auto &cancel : snapshot) cancelling.push_back(cancel());
    return whenAll(std::move(cancelling));
  }

  std::vector<Cancel> route_;
  std::vector<Cancel> backend_;
  bool closed_ = false;
};

}  // namespace tavro
